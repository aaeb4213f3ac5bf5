#include "Machine.h"

#include "Files.h"
#include "Process.h"
#include "Text.h"
#include "UTF8.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// A file's text up to its first zero byte, as valid UTF-8 and trimmed; none when unreadable or
// empty.
std::optional<std::string> factFile(const fs::path& path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    std::string text = trimmedWhitespace(decodedUTF8(bytes->substr(0, bytes->find('\0'))));
    if (text.empty())
        return std::nullopt;
    return text;
}

// The value of the first "key : value" line of a /proc text file whose key is `key`.
std::optional<std::string> procField(const std::string& text, std::string_view key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (trimmedWhitespace(line.substr(0, colon)) == key) {
            std::string value = trimmedWhitespace(line.substr(colon + 1));
            if (!value.empty())
                return value;
        }
    }
    return std::nullopt;
}

// The CPUs of a list such as "0-3,8,10-11".
std::set<int> cpuList(const std::string& text)
{
    std::set<int> cpus;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        try {
            size_t dash = part.find('-');
            int first = std::stoi(part.substr(0, dash));
            int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
            for (int cpu = first; cpu <= last && cpu - first < 65536; ++cpu)
                cpus.insert(cpu);
        } catch (const std::exception&) {
        }
    }
    return cpus;
}

// The logical CPUs this process may run on (its affinity, which a cpuset cgroup or a batch
// system narrows), none when the system does not say.
std::optional<std::set<int>> allowedCPUs(const fs::path& root)
{
    auto status = readFile(root / "proc/self/status");
    auto list = status ? procField(*status, "Cpus_allowed_list") : std::nullopt;
    if (!list)
        return std::nullopt;
    std::set<int> cpus = cpuList(*list);
    if (cpus.empty())
        return std::nullopt;
    return cpus;
}

// The folders of the cgroups that hold this process for `controller`, its own first and then
// each parent up to the hierarchy's root: cgroup v2 (one hierarchy of every controller) and the
// v1 hierarchy of the controller. A limit anywhere on the way applies to the process.
std::vector<fs::path> cgroupFolders(const fs::path& root, std::string_view controller)
{
    std::vector<fs::path> folders;
    const std::string text = readFile(root / "proc/self/cgroup").value_or("");
    for (std::string_view line : split(text, '\n')) {
        std::vector<std::string_view> fields = split(line, ':', 2);
        if (fields.size() != 3 || fields[2].empty())
            continue;
        fs::path base = root / "sys/fs/cgroup";
        if (!fields[1].empty()) {
            std::vector<std::string_view> controllers = split(fields[1], ',');
            if (std::find(controllers.begin(), controllers.end(), controller) == controllers.end())
                continue;
            base /= std::string(fields[1]);
        } else if (fields[0] != "0") {
            continue;
        }
        // A cgroup outside the namespace's root reads as a path up from it; only the root's own
        // folder can be read then.
        fs::path path = fs::path(std::string(fields[2])).relative_path();
        if (std::find(path.begin(), path.end(), "..") != path.end())
            path.clear();
        for (;;) {
            folders.push_back(path.empty() ? base : base / path);
            if (path.empty())
                break;
            path = path.parent_path();
        }
    }
    return folders;
}

// A whole number of a cgroup file; none for "max", "-1" or anything else.
std::optional<std::uint64_t> cgroupNumber(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// The smallest memory limit on the cgroups of this process, in bytes; none when unlimited.
std::optional<std::uint64_t> cgroupMemoryLimit(const fs::path& root)
{
    std::optional<std::uint64_t> smallest;
    for (const fs::path& folder : cgroupFolders(root, "memory")) {
        for (const char* name : {"memory.max", "memory.limit_in_bytes"}) {
            auto text = factFile(folder / name);
            auto limit = text ? cgroupNumber(*text) : std::nullopt;
            if (limit && (!smallest || *limit < *smallest))
                smallest = limit;
        }
    }
    return smallest;
}

// The smallest CPU quota on the cgroups of this process, as whole CPUs (rounded up); none when
// unlimited.
std::optional<int> cgroupCPULimit(const fs::path& root)
{
    std::optional<int> smallest;
    auto take = [&](std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
        if (!quota || !period || *period == 0)
            return;
        const std::uint64_t cpus = std::max<std::uint64_t>(1, (*quota + *period - 1) / *period);
        const int limit = static_cast<int>(std::min<std::uint64_t>(cpus, 1 << 20));
        if (!smallest || limit < *smallest)
            smallest = limit;
    };
    for (const fs::path& folder : cgroupFolders(root, "cpu")) {
        if (auto max = factFile(folder / "cpu.max")) { // "max 100000" or "400000 100000"
            std::vector<std::string_view> fields = split(*max, ' ');
            if (fields.size() == 2)
                take(cgroupNumber(fields[0]), cgroupNumber(fields[1]));
        }
        auto quota = factFile(folder / "cpu.cfs_quota_us"); // -1 when unlimited
        auto period = factFile(folder / "cpu.cfs_period_us");
        if (quota && period)
            take(cgroupNumber(*quota), cgroupNumber(*period));
    }
    return smallest;
}

std::vector<fs::path> sortedEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// What names the physical core of a logical CPU in its sysfs topology: the logical CPUs that
// share the core. Core ids alone do not tell cores apart: they count from 0 again in each
// cluster of an ARM processor, within one package. Older kernels give only the ids.
std::optional<std::string> physicalCore(const fs::path& topology)
{
    for (const char* name : {"core_cpus_list", "thread_siblings_list"}) {
        auto list = factFile(topology / name);
        std::string key;
        for (int cpu : list ? cpuList(*list) : std::set<int>())
            key += std::to_string(cpu) + ",";
        if (!key.empty())
            return "cpus " + key;
    }
    auto package = factFile(topology / "physical_package_id");
    auto core = factFile(topology / "core_id");
    if (!package || !core)
        return std::nullopt;
    return "package " + *package + " core " + *core;
}

// Physical cores of the logical CPUs in sysfs, and those of them that the kernel lists as
// efficiency ("atom") cores on a hybrid processor.
std::pair<int, int> coreCounts(const fs::path& root, const std::optional<std::set<int>>& allowed)
{
    const fs::path cpus = root / "sys/devices/system/cpu";
    std::set<int> efficiencyCPUs;
    if (auto atoms = factFile(root / "sys/devices/cpu_atom/cpus"))
        efficiencyCPUs = cpuList(*atoms);

    std::set<std::string> cores, efficiencyCores;
    for (const fs::path& entry : sortedEntries(cpus)) {
        std::string name = entry.filename().string();
        if (name.rfind("cpu", 0) != 0 || name.size() == 3 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        const int cpu = std::stoi(name.substr(3));
        if (allowed && !allowed->count(cpu))
            continue;
        auto core = physicalCore(entry / "topology");
        if (!core)
            continue;
        cores.insert(*core);
        if (efficiencyCPUs.count(cpu))
            efficiencyCores.insert(*core);
    }
    return {static_cast<int>(cores.size() - efficiencyCores.size()),
            static_cast<int>(efficiencyCores.size())};
}

struct NvidiaBoard {
    GPU gpu;
    std::string uuid; // "GPU-8932f937-…", empty when the driver does not say
};

// The boards that CUDA_VISIBLE_DEVICES leaves to CUDA programs, in its order: indices (in the
// order of the PCI bus, as the driver lists the boards) or the beginnings of GPU UUIDs; the list
// ends at the first entry that names no board. Entries of another form (MIG instances) are not
// among the boards: then the boards stand as found.
std::vector<GPU> visibleBoards(const std::vector<NvidiaBoard>& boards, std::string_view visible)
{
    std::vector<GPU> chosen;
    std::set<std::size_t> taken;
    for (std::string_view entry : split(visible, ',')) {
        const std::string name = trimmedWhitespace(entry);
        std::optional<std::size_t> index;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            if (name.size() < 6 && std::stoul(name) < boards.size())
                index = std::stoul(name);
        } else if (name.rfind("GPU-", 0) == 0) {
            for (std::size_t i = 0; i < boards.size(); ++i) {
                if (boards[i].uuid.rfind(name, 0) != 0)
                    continue;
                if (index) { // a beginning that more than one board shares names none
                    index.reset();
                    break;
                }
                index = i;
            }
        } else if (name.rfind("MIG-", 0) == 0) {
            std::vector<GPU> all;
            for (const NvidiaBoard& board : boards)
                all.push_back(board.gpu);
            return all;
        }
        if (!index)
            break;
        if (taken.insert(*index).second)
            chosen.push_back(boards[*index].gpu);
    }
    return chosen;
}

std::vector<GPU> findGPUs(const fs::path& root)
{
    std::vector<GPU> found;
    // The NVIDIA driver describes each board it drives.
    std::vector<NvidiaBoard> boards;
    for (const fs::path& board : sortedEntries(root / "proc/driver/nvidia/gpus")) {
        auto bytes = readFile(board / "information");
        const std::string information = bytes ? decodedUTF8(*bytes) : std::string();
        boards.push_back(
            {{GPU::Vendor::nvidia, procField(information, "Model").value_or("NVIDIA GPU")},
             procField(information, "GPU UUID").value_or("")});
    }
    // Runs are started with this process's environment.
    if (const char* visible = std::getenv("CUDA_VISIBLE_DEVICES")) {
        found = visibleBoards(boards, visible);
    } else {
        for (const NvidiaBoard& board : boards)
            found.push_back(board.gpu);
    }
    // AMD GPUs are the DRM cards (not their connectors) of PCI vendor 0x1002.
    for (const fs::path& card : sortedEntries(root / "sys/class/drm")) {
        std::string name = card.filename().string();
        if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos)
            continue;
        if (factFile(card / "device/vendor") != "0x1002")
            continue;
        found.push_back({GPU::Vendor::amd, factFile(card / "device/product_name").value_or("AMD GPU")});
    }
    return found;
}

std::string gpuNames(const std::vector<GPU>& gpus, GPU::Vendor vendor)
{
    // "2 × NVIDIA A100, NVIDIA T4": equal names counted once, in the order found.
    std::vector<std::pair<std::string, int>> counted;
    for (const GPU& gpu : gpus) {
        if (gpu.vendor != vendor)
            continue;
        auto it = std::find_if(counted.begin(), counted.end(),
                               [&](const auto& entry) { return entry.first == gpu.name; });
        if (it == counted.end())
            counted.push_back({gpu.name, 1});
        else
            ++it->second;
    }
    std::string text;
    for (const auto& [name, count] : counted) {
        if (!text.empty())
            text += ", ";
        if (count > 1)
            text += std::to_string(count) + " \u00d7 ";
        text += name;
    }
    return text;
}

} // namespace

Machine Machine::current(const SystemSources& sources)
{
    const fs::path& root = sources.root;
    Machine machine;
    machine.model = factFile(root / "sys/class/dmi/id/product_name")
                        .value_or(factFile(root / "proc/device-tree/model").value_or("Computer"));

    std::string cpuinfo = decodedUTF8(readFile(root / "proc/cpuinfo").value_or(""));
    machine.chip = procField(cpuinfo, "model name")
                       .value_or(procField(cpuinfo, "Hardware").value_or("unknown processor"));

    // Runs inherit this process's affinity and cgroups: they may use fewer cores than the
    // computer has, and are told only of those.
    const std::optional<std::set<int>> allowed = allowedCPUs(root);
    auto [performance, efficiency] = coreCounts(root, allowed);
    if (performance + efficiency == 0) {
        // No topology to read: count the logical processors instead.
        std::istringstream lines(cpuinfo);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("processor", 0) != 0)
                continue;
            auto number = procField(line, "processor");
            auto cpu = number ? cgroupNumber(*number) : std::nullopt;
            if (!allowed || (cpu && allowed->count(static_cast<int>(*cpu))))
                ++performance;
        }
        if (performance == 0 && root == "/")
            performance = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    }
    if (auto limit = cgroupCPULimit(root); limit && *limit < performance + efficiency) {
        performance = std::min(performance, *limit);
        efficiency = std::min(efficiency, *limit - performance);
    }
    machine.performanceCores = performance;
    machine.efficiencyCores = efficiency;
    machine.gpus = findGPUs(root);

    std::string meminfo = decodedUTF8(readFile(root / "proc/meminfo").value_or(""));
    if (auto total = procField(meminfo, "MemTotal")) {
        try {
            machine.memory = std::stoull(*total) * 1024; // "16318704 kB"
        } catch (const std::exception&) {
        }
    }
    if (machine.memory == 0 && root == "/")
        machine.memory = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                         static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    if (auto limit = cgroupMemoryLimit(root); limit && *limit < machine.memory)
        machine.memory = *limit;
    return machine;
}

std::string Machine::text() const
{
    std::string cpu = "- CPU: " + chip + ", " + std::to_string(performanceCores + efficiencyCores) +
                      " cores";
    if (efficiencyCores > 0)
        cpu += " (" + std::to_string(performanceCores) + " performance, " +
               std::to_string(efficiencyCores) + " efficiency)";

    std::string nvidia = gpuNames(gpus, GPU::Vendor::nvidia);
    std::string amd = gpuNames(gpus, GPU::Vendor::amd);
    std::string gpu;
    if (!nvidia.empty()) {
        gpu = "- GPU: " + nvidia + ", CUDA; PyTorch calls it the `cuda` device.";
        if (!amd.empty())
            gpu += " Also " + amd + ".";
    } else if (!amd.empty()) {
        gpu = "- GPU: " + amd + ", ROCm; PyTorch's ROCm build calls it the `cuda` device.";
    } else {
        gpu = "- GPU: none that runs can use; PyTorch runs on the `cpu` device. There is no CUDA.";
    }

    // Whole gigabytes, rounded down; a cgroup may allow a run less than one, which is then told
    // in megabytes rather than as none at all.
    const std::string amount = memory >= (1ull << 30) ? std::to_string(memory >> 30) + " GB"
                                                      : std::to_string(memory >> 20) + " MB";
    return "This computer\n- Computer: " + model + "\n" + cpu + "\n" + gpu +
           "\n- Memory: " + amount + ", shared with everything else running on this computer.";
}

} // namespace tollin

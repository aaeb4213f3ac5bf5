#include "Machine.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "Files.h"
#include "Process.h"
#include "Text.h"
#include "UTF8.h"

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

std::vector<fs::path> sortedEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Physical cores (package, core) of the logical CPUs in sysfs, and those of them that the
// kernel lists as efficiency ("atom") cores on a hybrid processor.
std::pair<int, int> coreCounts(const fs::path& root)
{
    const fs::path cpus = root / "sys/devices/system/cpu";
    std::set<int> efficiencyCPUs;
    if (auto atoms = factFile(root / "sys/devices/cpu_atom/cpus"))
        efficiencyCPUs = cpuList(*atoms);

    std::set<std::pair<std::string, std::string>> cores, efficiencyCores;
    for (const fs::path& entry : sortedEntries(cpus)) {
        std::string name = entry.filename().string();
        if (name.rfind("cpu", 0) != 0 || name.size() == 3 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        auto package = factFile(entry / "topology/physical_package_id");
        auto core = factFile(entry / "topology/core_id");
        if (!package || !core)
            continue;
        cores.insert({*package, *core});
        if (efficiencyCPUs.count(std::stoi(name.substr(3))))
            efficiencyCores.insert({*package, *core});
    }
    return {static_cast<int>(cores.size() - efficiencyCores.size()),
            static_cast<int>(efficiencyCores.size())};
}

std::vector<GPU> findGPUs(const fs::path& root)
{
    std::vector<GPU> found;
    // The NVIDIA driver describes each board it drives.
    for (const fs::path& board : sortedEntries(root / "proc/driver/nvidia/gpus")) {
        auto information = readFile(board / "information");
        auto model = information ? procField(decodedUTF8(*information), "Model") : std::nullopt;
        found.push_back({GPU::Vendor::nvidia, model.value_or("NVIDIA GPU")});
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

    auto [performance, efficiency] = coreCounts(root);
    if (performance + efficiency == 0) {
        // No topology to read: count the logical processors instead.
        std::istringstream lines(cpuinfo);
        std::string line;
        while (std::getline(lines, line))
            performance += line.rfind("processor", 0) == 0 ? 1 : 0;
        if (performance == 0 && root == "/")
            performance = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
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

    return "This computer\n- Computer: " + model + "\n" + cpu + "\n" + gpu + "\n- Memory: " +
           std::to_string(memory >> 30) +
           " GB, shared with everything else running on this computer.";
}

} // namespace tollin

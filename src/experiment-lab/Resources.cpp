/*
 * Measures what a process group uses: its CPU time and memory from /proc, and the whole machine's
 * GPU load from the NVIDIA tool and sysfs. A reading walks the process ids, keeps those whose stat
 * names the group, adds up their figures and asks for the GPU last. CPU time is a running total,
 * so a load needs two readings, which the caller passes to cpuLoad. The only state that changes
 * between calls is the NVIDIA tool's last answers, guarded by a mutex.
 */
#include "Resources.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "Files.h"
#include "Process.h"
#include "ProcessGroup.h"

namespace tollin {

namespace fs = std::filesystem;

namespace {

// The proportional set size from /proc/<pid>/smaps_rollup, in bytes; none when the file cannot
// be read (another user's process, or one that has exited and is only a zombie).
std::optional<std::uint64_t> readPss(const fs::path& file)
{
    auto text = readFile(file);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // The colon is part of the match, so that longer names such as "Pss_Anon:" are passed
        // over.
        if (line.rfind("Pss:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        std::uint64_t kilobytes = 0;
        // The kernel counts in kB of 1024 bytes: "Pss: 2048 kB" gives 2097152, the unit being left
        // unread.
        if (fields >> kilobytes)
            return kilobytes * 1024;
    }
    return std::nullopt;
}

// The utilisation the NVIDIA query tool reports for each board, as fractions. A hung driver makes
// the tool hang: it is given a time limit, and then the boards' last answer stands in, for a few
// time limits at most: a tool that keeps hanging reports nothing, rather than one figure for ever.
std::vector<double> nvidiaUtilization(const SystemSources& sources)
{
    struct Answer {
        std::vector<double> values;
        std::chrono::steady_clock::time_point at;
    };
    static std::mutex mutex;
    // Kept per tool path, so that sources naming different tools never see each other's answers.
    static std::map<fs::path, Answer> lastAnswers;

    std::vector<double> values;
    std::error_code error;
    if (!fs::exists(sources.nvidiaSmi, error))
        return values;
    try {
        ProcessStart start;
        start.executable = sources.nvidiaSmi.string();
        start.arguments = {"--query-gpu=utilization.gpu", "--format=csv,noheader,nounits"};
        start.environment = processEnvironment();
        start.grouping = ProcessGrouping::newProcessGroup;
        ProcessOutput output = runProcess(start, sources.nvidiaTimeLimit);
        if (output.timedOut) {
            std::lock_guard lock(mutex);
            auto last = lastAnswers.find(sources.nvidiaSmi);
            // The age runs from the last real answer, as a timeout does not renew it: with a limit
            // of 2 seconds, an answer older than 10 is dropped.
            if (last == lastAnswers.end() ||
                std::chrono::steady_clock::now() - last->second.at > 5 * sources.nvidiaTimeLimit)
                return values;
            return last->second.values;
        }
        if (output.exitCode != 0)
            return values;
        std::istringstream lines(output.output);
        std::string line;
        while (std::getline(lines, line)) {
            double percent = 0;
            std::istringstream field(line);
            // A board whose line is not a number is left out, so a value's position does not tell
            // which board it came from.
            if (field >> percent)
                values.push_back(percent / 100);
        }
        std::lock_guard lock(mutex);
        // Reached only after a successful exit, so a failed query leaves the earlier answer in
        // place.
        lastAnswers[sources.nvidiaSmi] = {values, std::chrono::steady_clock::now()};
    } catch (const std::exception&) {
    }
    return values;
}

} // namespace

std::vector<pid_t> Resources::processIDs(const SystemSources& sources)
{
    std::vector<pid_t> ids;
    std::error_code error;
    for (fs::directory_iterator it(sources.root / "proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        long long id = 0;
        auto [last, parseError] = std::from_chars(name.data(), name.data() + name.size(), id);
        // The whole name must be a number, which drops entries such as "self". Parsing into a
        // wider type lets an id too large for pid_t be refused rather than wrapped.
        if (parseError == std::errc() && last == name.data() + name.size() && id > 0 &&
            id <= std::numeric_limits<pid_t>::max())
            ids.push_back(static_cast<pid_t>(id));
    }
    return ids;
}

std::optional<ResourceReading> Resources::reading(pid_t processGroup, const SystemSources& sources)
{
    if (processGroup <= 1)
        return std::nullopt;
    static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    ResourceReading reading;
    std::uint64_t ticks = 0;
    for (pid_t pid : processIDs(sources)) {
        const fs::path folder = sources.root / "proc" / std::to_string(pid);
        auto stat = readProcessStat(folder / "stat");
        if (!stat || stat->group != processGroup)
            continue;
        auto pss = readPss(folder / "smaps_rollup");
        // Skipped before anything is added, so a process counts with both its time and its memory
        // or not at all.
        if (!pss)
            continue;
        ++reading.processes;
        ticks += stat->cpuTicks;
        reading.memory += *pss;
    }
    // Returning here also spares starting the GPU tool for a group that has ended.
    if (reading.processes == 0)
        return std::nullopt;
    reading.cpuSeconds = static_cast<double>(ticks) / ticksPerSecond;
    reading.gpu = gpuUtilization(sources);
    return reading;
}

std::optional<double> Resources::gpuUtilization(const SystemSources& sources)
{
    std::vector<double> values = nvidiaUtilization(sources);
    // AMD cards report their own busy percentage in sysfs.
    std::error_code error;
    for (fs::directory_iterator it(sources.root / "sys/class/drm", error), end; !error && it != end;
         it.increment(error)) {
        // Entries without this file are skipped; a card met through two entries does no harm, as
        // only the highest value is used.
        auto text = readFile(it->path() / "device/gpu_busy_percent");
        if (!text)
            continue;
        std::istringstream field(*text);
        double percent = 0;
        if (field >> percent)
            values.push_back(percent / 100);
    }
    if (values.empty())
        return std::nullopt;
    // Values are held within 0 to 1: 0.3 and 1.2 give 1.0.
    double busiest = std::max(0.0, std::min(values.front(), 1.0));
    for (double value : values)
        busiest = std::max(busiest, std::min(value, 1.0));
    return busiest;
}

double Resources::cpuLoad(const CPUSample& from, const CPUSample& to)
{
    double elapsed = to.time - from.time;
    // Written as a negation so that a NaN is caught too, along with equal or reversed times.
    if (!(elapsed > 0))
        return 0;
    // The total can fall when a process leaves the group, hence the floor at 0. From 4 to 7 CPU
    // seconds within 2 seconds gives 1.5 cores.
    return std::max(0.0, to.cpuSeconds - from.cpuSeconds) / elapsed;
}

} // namespace tollin

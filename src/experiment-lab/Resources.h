#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "Machine.h"

namespace tollin {

// One sample of a run's process group.
struct ResourceReading {
    int processes = 0;        // processes of the group that were measured (at least 1)
    double cpuSeconds = 0;    // their user and system time since each started
    std::uint64_t memory = 0; // the sum of their proportional set sizes, in bytes
    std::optional<double> gpu; // the whole machine's GPU utilisation, 0 to 1, when reported

    bool operator==(const ResourceReading&) const = default;
};

namespace Resources {

// Sums every live process of the group; none when the group id is 1 or less, or when no process
// of it could be measured. A process that ends meanwhile is simply not counted.
std::optional<ResourceReading> reading(pid_t processGroup, const SystemSources& sources = {});

// Every process id of the system.
std::vector<pid_t> processIDs(const SystemSources& sources = {});

// The busiest GPU's utilisation as a fraction from 0 to 1, or none when no GPU reports one.
std::optional<double> gpuUtilization(const SystemSources& sources = {});

struct CPUSample {
    double time = 0; // seconds
    double cpuSeconds = 0;
};

// CPU seconds used per second between two samples (1 = one core fully busy); never negative.
double cpuLoad(const CPUSample& from, const CPUSample& to);

} // namespace Resources

} // namespace tollin

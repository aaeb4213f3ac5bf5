/*
 * Checks how a process group's CPU time, memory and GPU use are measured. The first three tests
 * give Resources a temporary folder as the system root, filled with made-up proc or sys files, and
 * a path where a shell script may stand in for nvidia-smi, so exact results can be expected. The
 * last one starts real processes and can only check their count and that CPU time grows. Steps
 * within the GPU tests depend on their order, because the same files are rewritten and a tool's
 * earlier answer can come back from a later call.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Process.h"
#include "Resources.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// A fake /proc entry: `name` may hold spaces and parentheses, as command names can.
void fakeProcess(const fs::path& root, int pid, const std::string& name, int group, long user,
                 long system, std::optional<long> pssKilobytes)
{
    fs::path folder = root / "proc" / std::to_string(pid);
    // The group is field 5 of stat, and user and system time are fields 14 and 15, in clock ticks.
    test::writeTestFile(folder / "stat", std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(group) +
                               " " + std::to_string(group) + " 0 -1 4194560 100 0 0 0 " +
                               std::to_string(user) + " " + std::to_string(system) +
                               " 0 0 20 0 1 0 100 1000 10\n");
    if (pssKilobytes)
        test::writeTestFile(folder / "smaps_rollup", "00400000-7ffd [rollup]\nRss:  9 kB\nPss:   " +
                                           std::to_string(*pssKilobytes) + " kB\n");
}

TEST(Resources, SumsTheLiveProcessesOfOneGroup)
{
    TemporaryFolder root;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    fakeProcess(root.path(), 500, "python", 500, 100, 50, 1000);
    // The name imitates the end of a name and the fields after it. Splitting at the first
    // parenthesis would still find group 500, but would read 100 and 0 ticks instead of 30 and 20.
    fakeProcess(root.path(), 501, "data loader) S 1 500 (x", 500, 30, 20, 24);
    fakeProcess(root.path(), 502, "zombie", 500, 7, 7, std::nullopt); // cannot be measured
    fakeProcess(root.path(), 600, "other", 600, 999, 999, 5);
    test::writeTestFile(root / "proc/self/stat", "not a pid folder");
    test::writeTestFile(root / "proc/cpuinfo", "");

    auto reading = Resources::reading(500, {root.path(), root / "none"});
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->processes, 2);
    // 100 + 50 + 30 + 20 ticks: the zombie's 14 are left out along with its place in the count.
    EXPECT_DOUBLE_EQ(reading->cpuSeconds, 200 / tick);
    // 1000 + 24 kB of Pss, in bytes; the Rss lines do not count.
    EXPECT_EQ(reading->memory, 1024u * 1024);
    EXPECT_EQ(reading->gpu, std::nullopt);

    // No fake process is in any of these groups, which gives no reading rather than one of zeros.
    for (pid_t group : {0, 1, -5, 700})
        EXPECT_EQ(Resources::reading(group, {root.path(), root / "none"}), std::nullopt) << group;
}

TEST(Resources, GPUUtilizationIsTheBusiestCappedToOne)
{
    TemporaryFolder root;
    fs::path smi = root / "nvidia-smi";
    test::writeTestFile(smi, "#!/bin/sh\nprintf '35\\n250\\n'\n");
    // Set once: the later rewrites of the script rely on the file staying executable.
    fs::permissions(smi, fs::perms::owner_all);
    EXPECT_EQ(Resources::gpuUtilization({root.path(), smi}), 1.0);

    test::writeTestFile(smi, "#!/bin/sh\nprintf '35\\n'\n");
    test::writeTestFile(root / "sys/class/drm/card0/device/gpu_busy_percent", "60\n");
    // Both sources are compared: 60 from sysfs beats 35 from the tool.
    EXPECT_EQ(Resources::gpuUtilization({root.path(), smi}), 0.6);

    // A tool that fails gives no answer, and its earlier 35 is not reused as it would be after a
    // hang. The -3 still counts as an answer, raised to 0.
    test::writeTestFile(smi, "#!/bin/sh\nexit 9\n");
    fs::remove(root / "sys/class/drm/card0/device/gpu_busy_percent");
    test::writeTestFile(root / "sys/class/drm/card1/device/gpu_busy_percent", "-3\n");
    EXPECT_EQ(Resources::gpuUtilization({root.path(), smi}), 0.0);
    fs::remove(root / "sys/class/drm/card1/device/gpu_busy_percent");
    EXPECT_EQ(Resources::gpuUtilization({root.path(), smi}), std::nullopt);

    // Boards split into MIG instances, or that do not measure utilisation, answer in brackets:
    // they count as no answer, not as an idle board.
    test::writeTestFile(smi, "#!/bin/sh\nprintf '[N/A]\\n42\\n[Not Supported]\\n'\n");
    EXPECT_EQ(Resources::gpuUtilization({root.path(), smi}), 0.42);
    test::writeTestFile(smi, "#!/bin/sh\nprintf '[N/A]\\n[N/A]\\n'\n");
    EXPECT_EQ(Resources::gpuUtilization({root.path(), smi}), std::nullopt);
}

TEST(Resources, HungNVIDIAToolGivesItsLastAnswer)
{
    TemporaryFolder root;
    const fs::path smi = root / "nvidia-smi";
    // The script hangs while a file named after it with ".hangs" exists, so the test can switch it
    // without touching the script.
    test::writeTestFile(smi, "#!/bin/sh\nif [ -e \"$0.hangs\" ]; then exec sleep 1234; fi\n"
                             "printf '40\\n'\n");
    fs::permissions(smi, fs::perms::owner_all);
    const SystemSources sources{root.path(), smi, std::chrono::milliseconds(300)};
    EXPECT_EQ(Resources::gpuUtilization(sources), 0.4);

    // Taken after the answer, so that at the end of the wait below the answer is at least 6 * 300
    // ms old.
    const auto answered = std::chrono::steady_clock::now();
    test::writeTestFile(root / "nvidia-smi.hangs", "");
    EXPECT_EQ(Resources::gpuUtilization(sources), 0.4);

    // A tool that keeps hanging has nothing to report: its answer of long ago does not stand in
    // for the boards' use now.
    std::this_thread::sleep_until(answered + 6 * sources.nvidiaTimeLimit);
    EXPECT_EQ(Resources::gpuUtilization(sources), std::nullopt);
    fs::remove(root / "nvidia-smi.hangs");
    EXPECT_EQ(Resources::gpuUtilization(sources), 0.4);

    // A tool that never answered has nothing to stand in.
    const fs::path other = root / "other-smi";
    // The copy looks for its own ".hangs" file, and the 0.4 remembered for the first tool must not
    // be given for this one.
    fs::copy_file(smi, other);
    test::writeTestFile(root / "other-smi.hangs", "");
    EXPECT_EQ(Resources::gpuUtilization({root.path(), other, std::chrono::milliseconds(300)}),
              std::nullopt);
}

TEST(Resources, CpuLoadBetweenSamples)
{
    // Each sample is a time and the CPU seconds used by then: (9 - 5) / (12 - 10) = 2.0, or two
    // cores kept busy.
    struct Case {
        Resources::CPUSample from, to;
        double load;
    } cases[] = {
        {{10, 5}, {12, 9}, 2.0},
        {{10, 5}, {10, 9}, 0.0}, // same instant
        {{10, 5}, {11, 3}, 0.0}, // a process ended: never negative
        {{12, 5}, {10, 9}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Resources::cpuLoad(c.from, c.to), c.load);
}

TEST(Resources, MeasuresARealBusyGroup)
{
    ProcessStart start;
    start.executable = "/bin/sh";
    // Three busy processes: two yes and the shell itself, which loops without starting more.
    start.arguments = {"-c", "yes > /dev/null & yes > /dev/null & while :; do :; done"};
    start.environment = processEnvironment();
    start.grouping = ProcessGrouping::newProcessGroup;
    pid_t leader = startProcess(start);

    std::optional<ResourceReading> first;
    // The shell needs a moment to start its children, so this polls for about a second at most.
    for (int attempt = 0; attempt < 50; ++attempt) {
        first = Resources::reading(leader);
        if (first && first->processes == 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto second = Resources::reading(leader);
    ::kill(-leader, SIGKILL);
    waitForProcessExit(leader);

    // Asserted only after the kill, since a failed ASSERT returns at once and would leave the
    // group running.
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->processes, 3);
    EXPECT_EQ(second->processes, 3);
    EXPECT_GT(second->cpuSeconds, first->cpuSeconds);
    EXPECT_GT(second->memory, 0u);
}

} // namespace
} // namespace tollin

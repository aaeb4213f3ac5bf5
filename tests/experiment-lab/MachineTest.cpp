/*
 * Checks how a description of the computer is put together from the text files that Linux keeps
 * under /proc and /sys. Seven tests build a fake tree in a temporary folder, hand its root to
 * `Machine::current`, and compare the fields or the sentences of `text()` with what the tree says.
 * Cgroup limits, the CPU affinity and CUDA_VISIBLE_DEVICES narrow the result, so they have to be
 * in place before that call. One test reads the real computer instead, and the last one checks
 * that the playbook's instructions end with the same text.
 */
#include "Machine.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// A fake /proc and /sys of a machine with `cores` physical cores of two threads each.
void fakeMachine(const fs::path& root, const std::string& model, int cores)
{
    // The line break belongs to the file, not to the name: the tests expect the model without it.
    test::writeTestFile(root / "sys/class/dmi/id/product_name", model + "\n");
    std::string cpuinfo;
    // With 16 cores the loop writes 32 logical CPUs.
    for (int cpu = 0; cpu < cores * 2; ++cpu) {
        cpuinfo += "processor\t: " + std::to_string(cpu) +
                   "\nmodel name\t: AMD Ryzen 9 7950X 16-Core Processor\n\n";
        fs::path topology = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        // One package for all, so `core_id` alone tells the cores apart here.
        test::writeTestFile(topology / "physical_package_id", "0\n");
        // The modulo puts the two threads of a core `cores` numbers apart: with 16 cores, CPUs 0
        // and 16 both get core 0. Counting logical CPUs instead of cores would give twice the
        // expected figure.
        test::writeTestFile(topology / "core_id", std::to_string(cpu % cores) + "\n");
    }
    // An entry beside the cpuN folders whose name also starts with "cpu" but has no number after
    // it. It must not be counted as a processor.
    test::writeTestFile(root / "sys/devices/system/cpu/cpufreq/policy0", "");
    test::writeTestFile(root / "proc/cpuinfo", cpuinfo);
    // Only MemTotal may be used; the tiny MemFree line would show at once if the wrong line were
    // read.
    test::writeTestFile(root / "proc/meminfo", "MemTotal:       65536000 kB\nMemFree:  1 kB\n");
}

TEST(Machine, DescribesAComputerWithNvidiaGPUs)
{
    TemporaryFolder root;
    fakeMachine(root.path(), "Workstation X1", 16);
    // Two boards of the same model under different bus addresses, which `text()` must join into
    // one entry with a count of 2.
    for (const char* bus : {"0000:01:00.0", "0000:02:00.0"})
        test::writeTestFile(root / "proc/driver/nvidia/gpus" / bus / "information",
              "Model: \t\t NVIDIA GeForce RTX 4090\nIRQ:   \t\t 130\n");

    // The second path leads to nothing in the folder, so the GPUs can only come from the driver's
    // files written above.
    Machine machine = Machine::current({root.path(), root / "no-nvidia-smi"});
    EXPECT_EQ(machine.model, "Workstation X1");
    EXPECT_EQ(machine.chip, "AMD Ryzen 9 7950X 16-Core Processor");
    EXPECT_EQ(machine.performanceCores, 16);
    EXPECT_EQ(machine.efficiencyCores, 0);
    // The file counts in units of 1024 bytes. 65536000 kB are 62.5 times 2^30 bytes, which the
    // text below gives as 62 GB because it rounds down.
    EXPECT_EQ(machine.memory, 65536000ull * 1024);
    EXPECT_EQ(machine.text(),
              "This computer\n"
              "- Computer: Workstation X1\n"
              "- CPU: AMD Ryzen 9 7950X 16-Core Processor, 16 cores\n"
              "- GPU: 2 \u00d7 NVIDIA GeForce RTX 4090, CUDA; PyTorch calls it the `cuda` device.\n"
              "- Memory: 62 GB, shared with everything else running on this computer.");
}

TEST(Machine, DescribesAHybridComputerWithoutGPU)
{
    TemporaryFolder root;
    fakeMachine(root.path(), "Laptop", 6);
    // CPUs 2-5, the other threads of these cores, are not in the list. One listed thread is enough
    // to make its core an efficiency core, which leaves cores 0 and 1 as the two performance
    // cores.
    test::writeTestFile(root / "sys/devices/cpu_atom/cpus", "8-11\n"); // logical CPUs 8-11 sit on cores 2-5
    // A DRM card of another vendor is no GPU for runs.
    test::writeTestFile(root / "sys/class/drm/card0/device/vendor", "0x8086\n");

    Machine machine = Machine::current({root.path(), root / "none"});
    EXPECT_EQ(machine.performanceCores, 2);
    EXPECT_EQ(machine.efficiencyCores, 4);
    EXPECT_TRUE(machine.gpus.empty());
    // Kept in a variable so that a failing search can print the whole text.
    const std::string text = machine.text();
    EXPECT_NE(text.find("- CPU: AMD Ryzen 9 7950X 16-Core Processor, 6 cores (2 performance, 4 "
                        "efficiency)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("- GPU: none that runs can use; PyTorch runs on the `cpu` device. There "
                        "is no CUDA.\n"),
              std::string::npos)
        << text;
}

TEST(Machine, FallbacksAndMemoryRounding)
{
    TemporaryFolder root;
    // The device tree ends its strings with a zero byte. The length of 15 takes in the 14
    // characters and that byte; without it the string would stop before the zero, and the test
    // would not show that the byte is stripped from the model.
    test::writeTestFile(root / "proc/device-tree/model", std::string("Raspberry Pi 5\0", 15));
    // There is no "model name" line, so the chip has to come from the Hardware line. The two
    // processor entries are the only source for the core count.
    test::writeTestFile(root / "proc/cpuinfo", "processor : 0\nHardware : BCM2712\n\nprocessor : 1\n");
    test::writeTestFile(root / "sys/class/drm/card1/device/vendor", "0x1002\n");
    // The folder of a connector carries the same vendor id as its card. Counted as well, it would
    // make two GPUs out of one.
    test::writeTestFile(root / "sys/class/drm/card1-HDMI-A-1/device/vendor", "0x1002\n"); // a connector
    Machine machine = Machine::current({root.path(), root / "none"});
    EXPECT_EQ(machine.model, "Raspberry Pi 5");
    EXPECT_EQ(machine.chip, "BCM2712");
    EXPECT_EQ(machine.performanceCores, 2); // no topology: logical processors
    ASSERT_EQ(machine.gpus.size(), 1u);
    EXPECT_NE(machine.text().find("- GPU: AMD GPU, ROCm;"), std::string::npos);

    // This root does not exist, so every file is missing. The call still has to return a machine,
    // with placeholder words for the model and the chip.
    Machine empty = Machine::current({root / "nothing", root / "none"});
    EXPECT_EQ(empty.model, "Computer");
    EXPECT_EQ(empty.chip, "unknown processor");

    // Rounded down to whole gigabytes; below one gigabyte (a container's or a job's limit) in
    // megabytes, never "0 GB".
    const std::pair<std::uint64_t, const char*> memories[] = {
        {(24ull << 30) - 1, "- Memory: 23 GB,"}, {1ull << 30, "- Memory: 1 GB,"},
        {2048ull << 30, "- Memory: 2048 GB,"},   {(1ull << 30) - 1, "- Memory: 1023 MB,"},
        {512ull << 20, "- Memory: 512 MB,"},
    };
    for (const auto& [memory, line] : memories) {
        // `text()` works from the fields as they are when it is called, so one machine serves all
        // rows. The first row is one byte short of 24 GB and therefore reads 23 GB.
        machine.memory = memory;
        EXPECT_NE(machine.text().find(line), std::string::npos) << machine.text();
    }
}

// A process in a container, a Slurm allocation or a systemd slice may use less than the
// computer has; the agent plans its runs by what it is told, so it is told the smaller figure.
TEST(Machine, LimitsOfTheProcessCountBeforeTheComputers)
{
    // One row is a set of files laid over the fake machine of 16 cores, with the cores and the
    // bytes of memory that must remain.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // below the root
        int cores;
        std::uint64_t memory;
    };
    // What the fake machine has in all. Rows that expect this figure and 16 cores are those in
    // which no limit takes effect.
    const std::uint64_t total = 65536000ull * 1024;
    // The same file serves both cgroup versions: a line starting with "0::" gives the path in the
    // single v2 tree, while the v1 lines name their controllers before the path.
    const std::string v2 = "proc/self/cgroup";
    // A CPU limit is the quota divided by the period, rounded up to whole cores: 400000 / 100000
    // gives 4, 250000 / 100000 gives 3 and 50000 / 100000 gives 1, so a limit never leaves zero
    // cores. For memory the smallest figure among the cgroup, its parents and the computer counts:
    // 8 GB on the parent beats 16 GB on the step. The huge v1 figure lies above the computer's
    // memory and so changes nothing, and a period of 0 must not be divided by.
    const Case cases[] = {
        {"no cgroup file", {}, 16, total},
        {"v2 without limits",
         {{v2, "0::/user.slice/run.scope\n"},
          {"sys/fs/cgroup/user.slice/run.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/run.scope/cpu.max", "max 100000\n"}},
         16,
         total},
        {"v2 limits on the process's cgroup",
         {{v2, "0::/job/step\n"},
          {"sys/fs/cgroup/job/step/memory.max", "17179869184\n"},
          {"sys/fs/cgroup/job/step/cpu.max", "400000 100000\n"}},
         4,
         16ull << 30},
        {"v2 limits on a parent cgroup are the tighter ones",
         {{v2, "0::/job/step\n"},
          {"sys/fs/cgroup/job/memory.max", "8589934592\n"},
          {"sys/fs/cgroup/job/step/memory.max", "17179869184\n"},
          {"sys/fs/cgroup/job/cpu.max", "250000 100000\n"}},
         3,
         8ull << 30},
        {"a container sees its own cgroup as the root",
         {{v2, "0::/\n"},
          {"sys/fs/cgroup/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/cpu.max", "50000 100000\n"}},
         1,
         4ull << 30},
        {"a cgroup above the namespace's root is not followed up",
         {{v2, "0::/../../elsewhere\n"}, {"sys/fs/cgroup/memory.max", "4294967296\n"}},
         16,
         4ull << 30},
        {"v1 controllers, unlimited",
         {{v2, "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n0::/\n"},
          {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         16,
         total},
        {"v1 controllers with limits, mounted at the container's cgroup",
         {{v2, "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "2147483648\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         2,
         2ull << 30},
        {"a limit above the computer's memory and cores",
         {{v2, "0::/big\n"},
          {"sys/fs/cgroup/big/memory.max", "999999999999999\n"},
          {"sys/fs/cgroup/big/cpu.max", "6400000 100000\n"}},
         16,
         total},
        {"unreadable limits count as none",
         {{v2, "0::/odd\n"},
          {"sys/fs/cgroup/odd/memory.max", "lots\n"},
          {"sys/fs/cgroup/odd/cpu.max", "400000 0\n"}},
         16,
         total},
        // Logical CPUs 0-3 and their siblings 16-19 are four physical cores.
        {"an affinity of some logical CPUs",
         {{"proc/self/status", "Name:\tx\nCpus_allowed:\tf000f\nCpus_allowed_list:\t0-3,16-19\n"}},
         4,
         total},
        {"an affinity of one thread of each of six cores",
         {{"proc/self/status", "Cpus_allowed_list:\t2-7\n"}},
         6,
         total},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since limit files left by an earlier row would count in the
        // next one.
        TemporaryFolder root;
        fakeMachine(root.path(), "Node", 16);
        for (const auto& [path, text] : c.files)
            test::writeTestFile(root / path, text);
        Machine machine = Machine::current({root.path(), root / "none"});
        // The sum is compared because a limit says how many cores may be used, not of which kind.
        EXPECT_EQ(machine.performanceCores + machine.efficiencyCores, c.cores);
        EXPECT_EQ(machine.memory, c.memory);
    }
}

TEST(Machine, AffinityWithoutTopologyCountsTheAllowedProcessors)
{
    // Without topology files there are no cores to map the allowed CPUs to, so each allowed
    // logical CPU counts as one: 1, 3 and 5 give 3 out of 8.
    TemporaryFolder root;
    std::string cpuinfo;
    for (int cpu = 0; cpu < 8; ++cpu)
        cpuinfo += "processor\t: " + std::to_string(cpu) + "\nmodel name\t: Virtual CPU\n\n";
    test::writeTestFile(root / "proc/cpuinfo", cpuinfo);
    test::writeTestFile(root / "proc/self/status", "Cpus_allowed_list:\t1,3,5\n");
    EXPECT_EQ(Machine::current({root.path(), root / "none"}).performanceCores, 3);
}

// A core is told apart by the logical CPUs that share it: an ARM processor numbers the cores of
// each cluster from 0 again, all in one package.
TEST(Machine, CoresOfEveryCluster)
{
    // The layout to write and the number of cores that must be found in it.
    struct Case {
        const char* name;
        const char* siblingsFile; // none: only the ids, as older kernels give them
        int clusters, coresPerCluster, threadsPerCore;
        int cores;
    };
    const Case cases[] = {
        {"three clusters of four cores", "core_cpus_list", 3, 4, 1, 12},
        {"two clusters, an older kernel's sibling list", "thread_siblings_list", 2, 4, 1, 8},
        {"two threads on each of four cores", "core_cpus_list", 1, 4, 2, 4},
        {"ids only", nullptr, 1, 4, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder root;
        // Physical cores over all clusters, 3 * 4 = 12 in the first row.
        const int cores = c.clusters * c.coresPerCluster;
        for (int cpu = 0; cpu < cores * c.threadsPerCore; ++cpu) {
            // Threads of one core are `cores` apart, as x86 numbers them.
            const int core = cpu % cores;
            const fs::path topology =
                root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
            test::writeTestFile(topology / "physical_package_id", "0\n");
            test::writeTestFile(topology / "cluster_id", std::to_string(core / c.coresPerCluster));
            // The number starts again in each cluster: with four cores per cluster, cores 0, 4 and
            // 8 all get 0. Package and `core_id` alone would find 4 cores instead of 12.
            test::writeTestFile(topology / "core_id",
                                std::to_string(core % c.coresPerCluster) + "\n");
            // All threads of a core write the same list, which makes it usable as the core's
            // identity. With four cores of two threads, CPUs 1 and 5 both write "1,5".
            std::string siblings = std::to_string(core);
            for (int thread = 1; thread < c.threadsPerCore; ++thread)
                siblings += "," + std::to_string(core + thread * cores);
            // The row without a file has a single cluster, so there the ids are still unambiguous.
            if (c.siblingsFile)
                test::writeTestFile(topology / c.siblingsFile, siblings + "\n");
        }
        const Machine machine = Machine::current({root.path(), root / "none"});
        EXPECT_EQ(machine.performanceCores, c.cores);
        EXPECT_EQ(machine.efficiencyCores, 0);
    }
}

// Runs get the environment of the program that starts them, so the GPUs that CUDA_VISIBLE_DEVICES
// leaves them are the ones the agent is told of; CUDA ends the list at its first entry that names
// no GPU.
TEST(Machine, VisibleDevicesChooseTheGPUs)
{
    TemporaryFolder root;
    fakeMachine(root.path(), "Server", 16);
    // The second string holds the rest of the Model line and a whole UUID line after it. The
    // position in this list is also the index that the cases use: 0 and 1 are the A100 boards, 2
    // and 3 the T4 boards.
    const std::pair<const char*, const char*> boards[] = {
        {"0000:01:00.0",
         "NVIDIA A100-SXM4-80GB\nGPU UUID: \t GPU-0a1b2c3d-0000-0000-0000-000000000000"},
        {"0000:41:00.0",
         "NVIDIA A100-SXM4-80GB\nGPU UUID: \t GPU-1b2c3d4e-0000-0000-0000-000000000000"},
        {"0000:81:00.0", "Tesla T4\nGPU UUID: \t GPU-2c3d4e5f-0000-0000-0000-000000000000"},
        {"0000:c1:00.0", "Tesla T4\nGPU UUID: \t GPU-3d4e5f60-0000-0000-0000-000000000000"},
    };
    for (const auto& [bus, model] : boards)
        test::writeTestFile(root / "proc/driver/nvidia/gpus" / bus / "information",
                            std::string("Model: \t\t ") + model + "\nBus Location: \t " + bus +
                                "\n");

    // Entries may be indices, full UUIDs or beginnings of UUIDs. The text keeps the order of the
    // list, so "3,0" names the T4 before the A100.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "- GPU: 2 \u00d7 NVIDIA A100-SXM4-80GB, 2 \u00d7 Tesla T4, CUDA;"},
        {"", "- GPU: none that runs can use;"},
        {"-1", "- GPU: none that runs can use;"},
        {"2", "- GPU: Tesla T4, CUDA;"},
        {"3,0", "- GPU: Tesla T4, NVIDIA A100-SXM4-80GB, CUDA;"},
        {"0,7,2", "- GPU: NVIDIA A100-SXM4-80GB, CUDA;"}, // 7 names no GPU: the list ends
        {"GPU-2c3d4e5f-0000-0000-0000-000000000000", "- GPU: Tesla T4, CUDA;"},
        {"GPU-1b2c,GPU-3d4e", "- GPU: NVIDIA A100-SXM4-80GB, Tesla T4, CUDA;"}, // unique prefixes
        {"GPU-ffff", "- GPU: none that runs can use;"},
        // A MIG instance is not among the boards the driver lists: the boards stand as found.
        {"MIG-5c6d7e8f-0000-0000-0000-000000000000",
         "- GPU: 2 \u00d7 NVIDIA A100-SXM4-80GB, 2 \u00d7 Tesla T4, CUDA;"},
    };
    for (const auto& [visible, line] : cases) {
        SCOPED_TRACE(visible ? visible : "(unset)");
        // The variable has to be set before `Machine::current` runs, since the files are the same
        // for all cases and only the variable differs.
        test::ScopedEnvironment environment("CUDA_VISIBLE_DEVICES", visible);
        const std::string text = Machine::current({root.path(), root / "none"}).text();
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

TEST(Machine, ThisComputerIsDescribedTruthfully)
{
    // Without arguments the real system is read. Its values differ from one computer to the next,
    // so only what must hold on any of them is checked.
    Machine machine = Machine::current();
    EXPECT_FALSE(machine.model.empty());
    EXPECT_GT(machine.performanceCores, 0);
    EXPECT_GT(machine.memory, 0u);
}

TEST(Playbook, InstructionsEndWithTheMachine)
{
    // The values are given by position, so a change in the order of the fields of `Machine` has to
    // be followed here.
    Machine machine{"M", "C", 4, 0, {}, 8ull << 30};
    std::string instructions = Playbook::instructions(machine);
    EXPECT_EQ(instructions, std::string(Playbook::text) + "\n\n" + machine.text());
    // Exactly one empty line before the machine, and the sections in order.
    EXPECT_NE(instructions.find("headline number.\n\nThis computer\n"), std::string::npos);
    // Each search starts where the previous title was found, so a title that stands too early is
    // not found. The line breaks around the titles keep a mention within a sentence from counting.
    size_t at = 0;
    for (const char* title : {"\nThe tree\n", "\nRuns\n", "\nShape: stacked bushes\n",
                              "\nThe loop\n", "\nPapers\n", "\nReviewing the literature\n",
                              "\nAsking the person\n"}) {
        size_t found = instructions.find(title, at);
        ASSERT_NE(found, std::string::npos) << title;
        // Stays at the start of the title and not after it, so the break that ends one title may
        // also be the one that begins the next.
        at = found;
    }
    // Names the instructions have to mention somewhere; their place and order are not checked.
    for (const char* word : {"VANDREL_RESULT_PATH", "VANDREL_TELEMETRY_PATH", "telemetry.toml",
                             "experiment_tree", "run_experiment", "wait_for_runs", "get_run",
                             "search_papers", "get_paper", "save_paper", "list_library",
                             "download_paper", "cite_paper", "ask_user", "tollin/<slug>",
                             ".tollin/worktrees/<slug>"})
        EXPECT_NE(instructions.find(word), std::string::npos) << word;
}

} // namespace
} // namespace tollin

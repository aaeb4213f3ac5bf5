#include <fstream>

#include <gtest/gtest.h>

#include "Machine.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// A fake /proc and /sys of a machine with `cores` physical cores of two threads each.
void fakeMachine(const fs::path& root, const std::string& model, int cores)
{
    test::writeTestFile(root / "sys/class/dmi/id/product_name", model + "\n");
    std::string cpuinfo;
    for (int cpu = 0; cpu < cores * 2; ++cpu) {
        cpuinfo += "processor\t: " + std::to_string(cpu) +
                   "\nmodel name\t: AMD Ryzen 9 7950X 16-Core Processor\n\n";
        fs::path topology = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        test::writeTestFile(topology / "physical_package_id", "0\n");
        test::writeTestFile(topology / "core_id", std::to_string(cpu % cores) + "\n");
    }
    test::writeTestFile(root / "sys/devices/system/cpu/cpufreq/policy0", "");
    test::writeTestFile(root / "proc/cpuinfo", cpuinfo);
    test::writeTestFile(root / "proc/meminfo", "MemTotal:       65536000 kB\nMemFree:  1 kB\n");
}

TEST(Machine, DescribesAComputerWithNvidiaGPUs)
{
    TemporaryFolder root;
    fakeMachine(root.path(), "Workstation X1", 16);
    for (const char* bus : {"0000:01:00.0", "0000:02:00.0"})
        test::writeTestFile(root / "proc/driver/nvidia/gpus" / bus / "information",
              "Model: \t\t NVIDIA GeForce RTX 4090\nIRQ:   \t\t 130\n");

    Machine machine = Machine::current({root.path(), root / "no-nvidia-smi"});
    EXPECT_EQ(machine.model, "Workstation X1");
    EXPECT_EQ(machine.chip, "AMD Ryzen 9 7950X 16-Core Processor");
    EXPECT_EQ(machine.performanceCores, 16);
    EXPECT_EQ(machine.efficiencyCores, 0);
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
    test::writeTestFile(root / "sys/devices/cpu_atom/cpus", "8-11\n"); // logical CPUs 8-11 sit on cores 2-5
    // A DRM card of another vendor is no GPU for runs.
    test::writeTestFile(root / "sys/class/drm/card0/device/vendor", "0x8086\n");

    Machine machine = Machine::current({root.path(), root / "none"});
    EXPECT_EQ(machine.performanceCores, 2);
    EXPECT_EQ(machine.efficiencyCores, 4);
    EXPECT_TRUE(machine.gpus.empty());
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
    test::writeTestFile(root / "proc/device-tree/model", std::string("Raspberry Pi 5\0", 15));
    test::writeTestFile(root / "proc/cpuinfo", "processor : 0\nHardware : BCM2712\n\nprocessor : 1\n");
    test::writeTestFile(root / "sys/class/drm/card1/device/vendor", "0x1002\n");
    test::writeTestFile(root / "sys/class/drm/card1-HDMI-A-1/device/vendor", "0x1002\n"); // a connector
    Machine machine = Machine::current({root.path(), root / "none"});
    EXPECT_EQ(machine.model, "Raspberry Pi 5");
    EXPECT_EQ(machine.chip, "BCM2712");
    EXPECT_EQ(machine.performanceCores, 2); // no topology: logical processors
    ASSERT_EQ(machine.gpus.size(), 1u);
    EXPECT_NE(machine.text().find("- GPU: AMD GPU, ROCm;"), std::string::npos);

    Machine empty = Machine::current({root / "nothing", root / "none"});
    EXPECT_EQ(empty.model, "Computer");
    EXPECT_EQ(empty.chip, "unknown processor");

    machine.memory = (24ull << 30) - 1;
    EXPECT_NE(machine.text().find("- Memory: 23 GB,"), std::string::npos);
}

TEST(Machine, ThisComputerIsDescribedTruthfully)
{
    Machine machine = Machine::current();
    EXPECT_FALSE(machine.model.empty());
    EXPECT_GT(machine.performanceCores, 0);
    EXPECT_GT(machine.memory, 0u);
}

TEST(Playbook, InstructionsEndWithTheMachine)
{
    Machine machine{"M", "C", 4, 0, {}, 8ull << 30};
    std::string instructions = Playbook::instructions(machine);
    EXPECT_EQ(instructions, std::string(Playbook::text) + "\n\n" + machine.text());
    // Exactly one empty line before the machine, and the sections in order.
    EXPECT_NE(instructions.find("headline number.\n\nThis computer\n"), std::string::npos);
    size_t at = 0;
    for (const char* title : {"\nThe tree\n", "\nRuns\n", "\nShape: stacked bushes\n",
                              "\nThe loop\n", "\nPapers\n", "\nReviewing the literature\n",
                              "\nAsking the person\n"}) {
        size_t found = instructions.find(title, at);
        ASSERT_NE(found, std::string::npos) << title;
        at = found;
    }
    for (const char* word : {"VANDREL_RESULT_PATH", "VANDREL_TELEMETRY_PATH", "telemetry.toml",
                             "experiment_tree", "run_experiment", "wait_for_runs", "get_run",
                             "search_papers", "get_paper", "save_paper", "list_library",
                             "download_paper", "cite_paper", "ask_user", "tollin/<slug>",
                             ".tollin/worktrees/<slug>"})
        EXPECT_NE(instructions.find(word), std::string::npos) << word;
}

} // namespace
} // namespace tollin

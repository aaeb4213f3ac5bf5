#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

// Where the facts of the machine are read: the root of /proc and /sys (a test replaces it with a
// fake tree) and the NVIDIA query tool, when installed.
struct SystemSources {
    std::filesystem::path root = "/";
    std::filesystem::path nvidiaSmi = "/usr/bin/nvidia-smi";
    // How long the NVIDIA query tool may take before its last answer, while recent, is used
    // instead.
    std::chrono::milliseconds nvidiaTimeLimit{2000};
};

// One accelerator that runs can use.
struct GPU {
    enum class Vendor { nvidia, amd };

    Vendor vendor = Vendor::nvidia;
    std::string name;
    bool operator==(const GPU&) const = default;
};

// The computer the runs execute on, as agents are told about it.
struct Machine {
    std::string model;
    std::string chip;
    int performanceCores = 0; // physical cores (the big ones on a hybrid processor)
    int efficiencyCores = 0;  // physical efficiency cores of a hybrid processor, else 0
    std::vector<GPU> gpus;
    std::uint64_t memory = 0; // bytes

    // Read afresh from the running system; never fails (every fact has a fallback).
    static Machine current(const SystemSources& sources = {});

    // The Markdown description: "This computer", then one line each for the computer, the CPU,
    // the GPU and the memory.
    std::string text() const;

    bool operator==(const Machine&) const = default;
};

// How the lab wants agents to work, with the machine's description appended.
namespace Playbook {

extern const char* const text;

// The playbook, one empty line, then the machine's description.
std::string instructions(const Machine& machine);

} // namespace Playbook

} // namespace tollin

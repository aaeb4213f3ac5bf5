#pragma once

// A project's file candidates for an "@" completion, shaped like a real repository's paths
// (nested folders, mixed case, extensions); the same for a given count on every run.

#include "Completion.h"

#include <random>
#include <string>
#include <vector>

inline std::vector<tollin::MentionCandidate> mentionCandidates(std::size_t count)
{
    const char* folders[] = {"src",  "tests",   "data",      "Models",      "scripts",
                             "docs", "configs", "notebooks", "experiments", "utils"};
    const char* words[] = {"train",  "eval",    "loader",    "Transformer", "attention", "config",
                           "README", "metrics", "optimizer", "schedule",    "dataset",   "plot"};
    const char* extensions[] = {".py", ".md", ".yaml", ".json", ".csv", ".ipynb", ".txt"};
    std::mt19937 random(7);
    std::vector<tollin::MentionCandidate> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string path;
        const int depth = static_cast<int>(random() % 4);
        for (int d = 0; d < depth; ++d)
            path += std::string(folders[random() % 10]) + "_" + std::to_string(random() % 50) + "/";
        path +=
            std::string(words[random() % 12]) + "_" + std::to_string(i) + extensions[random() % 7];
        result.push_back({std::move(path), false});
    }
    return result;
}

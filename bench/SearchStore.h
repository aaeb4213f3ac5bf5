/*
 * Fills a project database in a temporary folder with generated text and hands out one shared
 * instance of it. Projects are made one after another: conversations come first, then experiments,
 * then the runs that refer to those experiments. A single random generator is passed through all
 * the text, so an added or reordered draw changes the text that follows it. The first call to
 * fixture() pays for the filling, so a benchmark has to call it before its timed loop. The folder
 * is removed when the program's statics are destroyed.
 */
#pragma once

// The store of realistic size that the search benchmarks share: 10,000 conversations (2,000 of
// them with 200 stored messages each, about 400,000 in the full-text table, of words drawn as in
// real text), 2,000 experiments and 20,000 runs over ten projects. Made once per program.

#include "Files.h"
#include "Ids.h"
#include "ProjectStore.h"
#include "ZipfWords.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>

namespace tollin::bench {

namespace fs = std::filesystem;

inline constexpr int kProjects = 10;
inline constexpr int kConversationsEach = 1000;
inline constexpr int kSpokenEach = 200; // conversations of a project with a stored transcript
// Messages in one transcript, while the counts around it are per project.
inline constexpr int kItemsEach = 200;
inline constexpr int kExperimentsEach = 200;
inline constexpr int kRunsEach = 2000;

inline std::string phrase(std::mt19937& random, int words)
{
    static ZipfWords vocabulary({"baseline", "sweep", "learning", "rate", "warmup", "cosine",
                                 "dropout", "ablation", "resnet", "loss"});
    std::string text;
    for (int i = 0; i < words; ++i)
        text += (i ? " " : "") + vocabulary.next(random);
    return text;
}

inline std::string transcript(std::mt19937& random)
{
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < kItemsEach; ++i) {
        const char* kind = i % 2 == 0 ? "user" : "agent";
        // The doubled braces make JSON objects of one key; with single braces the pair of strings
        // would become an array. Item 0 comes out as {"id":"item-0","kind":{"user":{"_0":"..."}}},
        // and odd items have "agent" as the key.
        items.push_back({{"id", "item-" + std::to_string(i)},
                         {"kind", {{kind, {{"_0", phrase(random, 30)}}}}}});
    }
    return items.dump();
}

struct Fixture {
    // The process id keeps two benchmark programs running at once out of each other's folder.
    fs::path folder =
        fs::temp_directory_path() / ("tollin-bench-search-store-" + std::to_string(::getpid()));
    std::shared_ptr<ProjectStore> store;

    Fixture()
    {
        // Process ids are reused, so a run that was killed may have left a folder of this name
        // behind.
        removeFileIfPresent(folder);
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        // The fixed seed starts the generator alike in every run, which keeps timings comparable
        // between runs.
        std::mt19937 random(7);
        for (int p = 0; p < kProjects; ++p) {
            const Project project =
                store->createProject(phrase(random, 2), {(folder / std::to_string(p)).string()});
            for (int c = 0; c < kConversationsEach; ++c) {
                const Conversation conversation =
                    store->createConversation(project.id, phrase(random, 4), "Codex");
                if (c < kSpokenEach)
                    store->saveTranscript(conversation.id, transcript(random));
            }
            std::vector<Experiment> experiments;
            for (int e = 0; e < kExperimentsEach; ++e) {
                const std::string slug = "node-" + std::to_string(e);
                Experiment experiment{newId(),
                                      project.id,
                                      std::nullopt,
                                      slug,
                                      "tollin/" + slug,
                                      phrase(random, 3),
                                      phrase(random, 25),
                                      "python train.py",
                                      false,
                                      std::nullopt,
                                      static_cast<double>(e)};
                store->insertExperiment(experiment);
                experiments.push_back(experiment);
            }
            for (int r = 0; r < kRunsEach; ++r) {
                // Runs go round the experiments in turn: run 200 is back at experiment 0, so each
                // experiment gets 2000 / 200 = 10. The modulo needs at least one experiment.
                const Run run = store->createRun(newId(), experiments[r % experiments.size()],
                                                 "abc", folder / "runs");
                store->finishRun(run.id, Run::Status::succeeded, 0,
                                 R"({"loss":)" + std::to_string(r) + "}");
            }
        }
    }
    ~Fixture() { removeFileIfPresent(folder); }
};

inline Fixture& fixture()
{
    static Fixture fixture;
    return fixture;
}

} // namespace tollin::bench

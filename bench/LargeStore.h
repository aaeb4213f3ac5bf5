#pragma once

#include "Files.h"
#include "ProjectStore.h"
#include "ZipfWords.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

// A store of realistic size for the benchmarks of saving and searching: `conversations`
// conversations of 200 items each (2,000 of them hold about 400,000 messages in the full-text
// table), in a folder of its own that goes with it.
struct LargeStore {
    static constexpr int kConversations = 2000;
    static constexpr int kItemsEach = 200;

    // A transcript of `count` alternating user and agent messages of 8 to 60 words.
    static std::string transcript(std::mt19937& random, int count)
    {
        static ZipfWords words;
        std::uniform_int_distribution<int> length(8, 60);
        nlohmann::json items = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            std::string text;
            for (int n = length(random); n > 0; --n)
                text.append(words.next(random)).push_back(' ');
            const char* kind = i % 2 == 0 ? "user" : "agent";
            items.push_back(
                {{"id", "item-" + std::to_string(i)}, {"kind", {{kind, {{"_0", text}}}}}});
        }
        return items.dump();
    }

    LargeStore(const std::string& name, int conversations)
    {
        folder = std::filesystem::temp_directory_path() /
                 ("tollin-bench-" + name + "-" + std::to_string(conversations));
        tollin::removeFileIfPresent(folder);
        store = std::make_shared<tollin::ProjectStore>(folder / "tollin.sqlite");
        projectID = store->createProject("bench", {"/bench"}).id;
        random.seed(42);
        for (int c = 0; c < conversations; ++c) {
            auto conversation = store->createConversation(projectID, "c", "Codex");
            store->saveTranscript(conversation.id, transcript(random, kItemsEach));
        }
        conversationID = store->createConversation(projectID, "target", "Codex").id;
    }
    ~LargeStore() { tollin::removeFileIfPresent(folder); }

    std::filesystem::path folder;
    std::shared_ptr<tollin::ProjectStore> store;
    std::string projectID;
    std::string conversationID; // an empty conversation to save into
    std::mt19937 random;
};

// One fixture of each size for the whole run: filling a large store takes a while.
template <typename Fixture> Fixture& sharedFixture(int conversations)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[conversations];
    if (!fixture)
        fixture = std::make_unique<Fixture>(conversations);
    return *fixture;
}

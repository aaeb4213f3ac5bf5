#include "Harness.h"

#include "Files.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;

TEST(Harness, TheThreeAgentsAndTheirNames)
{
    const auto& all = Harness::all();
    // Stops the test here on a wrong size, because the next lines index into the list.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Harness::claudeCode());
    EXPECT_EQ(all[1], Harness::codex());
    EXPECT_EQ(all[2], Harness::openCode());
    EXPECT_EQ(Harness::openCode().arguments,
              (std::vector<std::string>{"-y", "opencode-ai@1.19.5", "acp"}));
    EXPECT_EQ(Harness::claudeCode().autoMode, "auto");

    // Names match with case, and an unknown or empty one falls back to the first agent: "Codex" is
    // found, "codex" is not.
    EXPECT_EQ(Harness::named("Codex"), Harness::codex());
    EXPECT_EQ(Harness::named("OpenCode"), Harness::openCode());
    for (const char* other : {"codex", "", "Gemini"})
        EXPECT_EQ(Harness::named(other), Harness::claudeCode()) << other;

    Harness copy = Harness::claudeCode();
    EXPECT_EQ(std::hash<Harness>{}(copy), std::hash<Harness>{}(Harness::claudeCode()));
    // Changing this one field is enough to make two harnesses unequal.
    copy.installPage = "https://example.com/other";
    EXPECT_NE(copy, Harness::claudeCode());
}

TEST(Harness, MissingNamesTheProgramThatIsNotOnThePath)
{
    test::TemporaryFolder folder;
    auto program = [&](const std::string& folderName, const std::string& name) {
        fs::create_directories(folder / folderName);
        writeFileAtomically(folder / folderName / name, "#!/bin/sh\n");
        fs::permissions(folder / folderName / name, fs::perms::owner_all);
    };
    program("node-only", "npx");
    program("both", "npx");
    program("both", "claude");
    program("tool", "agent-tool");
    fs::create_directories(folder / "folder-named-claude" / "claude"); // not a file

    // This harness runs its own program and has no need of npx: in "both" npx exists yet the
    // command is missing, while in "tool" npx is absent and nothing is.
    Harness custom{"Custom", "agent-tool", {}, std::nullopt, std::nullopt, std::nullopt};
    using Missing = Harness::Missing;
    struct Case {
        Harness harness;
        std::string path;
        std::optional<Missing> missing;
    };
    auto in = [&](const std::string& name) { return (folder / name).string(); };
    // The search for npx comes before the one for the agent's command, so an empty path reports
    // node. Empty entries between colons do no harm, and the two programs may sit in different
    // folders.
    const std::vector<Case> cases = {
        {Harness::claudeCode(), "", Missing::node},
        {Harness::codex(), "", Missing::node},
        {Harness::openCode(), "", Missing::node},
        {Harness::claudeCode(), in("node-only"), Missing::command},
        {Harness::claudeCode(), in("node-only") + ":" + in("folder-named-claude"),
         Missing::command},
        {Harness::claudeCode(), "::" + in("both") + ":", std::nullopt},
        {Harness::claudeCode(), in("node-only") + ":" + in("both"), std::nullopt},
        {custom, in("both"), Missing::command},
        {custom, in("tool"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.harness.missing(c.path), c.missing) << c.harness.name << " on " << c.path;
}

} // namespace
} // namespace tollin

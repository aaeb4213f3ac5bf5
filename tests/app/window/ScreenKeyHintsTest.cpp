#include "ScreenKeyHints.h"

#include "SessionModel.h"
#include "Shell.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using SendKey = TollinSettings::SendKey;

// A workspace without agents over one project with two conversations.
struct Screens {
    test::TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {"/src/vision"});
    Conversation asking = store->createConversation(project.id, "Tune", "Claude Code");
    Conversation quiet = store->createConversation(project.id, "Sweep", "Claude Code");
    Workspace workspace{store,
                        Harness::all(),
                        Harness::claudeCode(),
                        [](OutcomeHandler<std::map<std::string, std::string>> done) {
                            done(Outcome<std::map<std::string, std::string>>::success({}));
                        },
                        false,
                        std::nullopt,
                        folder / "Runs",
                        folder / "New",
                        nullptr};
    SendKey send = SendKey::enter;
    ShellState shell{true, std::nullopt};
    ScreenKeyHints hints{workspace, &shell, [this] { return send; }};
    std::vector<KeyHintList> told;

    Screens()
    {
        QObject::connect(&hints, &ScreenKeyHints::listChanged,
                         [this](KeyHintList list) { told.push_back(list); });
    }
    ~Screens() { workspace.closeAll(); }

    SessionModel& session(const Conversation& conversation)
    {
        return *workspace.existingSession(conversation.id);
    }
};

AgentQuestions asked(const std::string& conversation)
{
    AgentQuestions questions;
    questions.id = "q1";
    questions.conversationID = conversation;
    questions.questions = {Question{
        "Which dataset?", std::nullopt, {{"CIFAR", std::nullopt}, {"MNIST", std::nullopt}}}};
    return questions;
}

TEST(ScreenKeyHints, ListForEachScreenAndSendKey)
{
    Screens s;
    using Screen = Workspace::Screen;
    EXPECT_EQ(s.hints.list(), KeyHintList::home);
    s.workspace.navigate(Screen::library());
    EXPECT_EQ(s.hints.list(), KeyHintList::library);
    s.workspace.navigate(Screen::demo());
    EXPECT_EQ(s.hints.list(), KeyHintList::composerReturn);
    s.send = SendKey::commandEnter;
    s.hints.refresh();
    EXPECT_EQ(s.hints.list(), KeyHintList::composerCommandReturn);
    s.workspace.navigate(Screen::conversation(s.asking.id));
    EXPECT_EQ(s.hints.list(), KeyHintList::composerCommandReturn);
    EXPECT_EQ(s.told, (std::vector<KeyHintList>{KeyHintList::library, KeyHintList::composerReturn,
                                                KeyHintList::composerCommandReturn}));
}

// The question card takes the keys while the shown conversation's agent asks, and gives them back
// when the ask ends; an ask in a conversation that is not shown changes nothing, and one that
// was open before its conversation was shown counts at once.
TEST(ScreenKeyHints, FollowsTheShownConversationsQuestions)
{
    Screens s;
    using Screen = Workspace::Screen;
    s.workspace.navigate(Screen::conversation(s.asking.id));
    s.workspace.navigate(Screen::conversation(s.quiet.id));
    ASSERT_EQ(s.hints.list(), KeyHintList::composerReturn);

    s.session(s.asking).preview(asked(s.asking.id));
    EXPECT_EQ(s.hints.list(), KeyHintList::composerReturn);

    s.session(s.quiet).preview(asked(s.quiet.id));
    EXPECT_EQ(s.hints.list(), KeyHintList::question);
    s.session(s.quiet).preview(std::optional<AgentQuestions>());
    EXPECT_EQ(s.hints.list(), KeyHintList::composerReturn);

    s.workspace.navigate(Screen::conversation(s.asking.id));
    EXPECT_EQ(s.hints.list(), KeyHintList::question);
    // The conversation left behind no longer moves the bar.
    s.session(s.quiet).preview(asked(s.quiet.id));
    s.session(s.asking).preview(std::optional<AgentQuestions>());
    EXPECT_EQ(s.hints.list(), KeyHintList::composerReturn);
}

// While the run pane is up its Escape closes it and the window's commands wait, so the bar offers
// that and nothing of the composer's or the question card's; closing it gives their keys back.
TEST(ScreenKeyHints, TheRunPaneHoldsTheKeysWhileUp)
{
    Screens s;
    using Screen = Workspace::Screen;
    s.workspace.navigate(Screen::conversation(s.quiet.id));
    s.shell.setShowsRunTail(true);
    EXPECT_EQ(s.hints.list(), KeyHintList::runPane);
    const std::vector<KeyBar::Hint> shown = keyHints(s.hints.list());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].keys, "esc");
    EXPECT_EQ(shown[0].label, "Close");

    s.session(s.quiet).preview(asked(s.quiet.id));
    EXPECT_EQ(s.hints.list(), KeyHintList::runPane);
    s.shell.setShowsRunTail(false);
    EXPECT_EQ(s.hints.list(), KeyHintList::question);
    s.session(s.quiet).preview(std::optional<AgentQuestions>());

    s.workspace.navigate(Screen::demo());
    s.shell.setShowsRunTail(true);
    EXPECT_EQ(s.hints.list(), KeyHintList::runPane);
    s.shell.setShowsRunTail(false);
    EXPECT_EQ(s.hints.list(), KeyHintList::composerReturn);
    EXPECT_EQ(s.told, (std::vector<KeyHintList>{KeyHintList::composerReturn,
                                                KeyHintList::runPane, KeyHintList::question,
                                                KeyHintList::composerReturn,
                                                KeyHintList::runPane,
                                                KeyHintList::composerReturn}));

    // A screen without a pane keeps its own keys.
    s.workspace.navigate(Screen::library());
    EXPECT_EQ(ScreenKeyHints::listFor(s.workspace, SendKey::enter, true), KeyHintList::library);
}

} // namespace
} // namespace tollin

#include "SessionModel.h"

#include "DemoTranscript.h"
#include "QtTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tollin {
namespace {

using State = SessionModel::State;
using test::TemporaryFolder;

// An environment provider that keeps every request for the test to answer when it likes.
struct HeldEnvironment {
    HeldEnvironment() = default;
    HeldEnvironment(const HeldEnvironment&) = delete;
    // Requests never answered would keep their coroutines suspended while their model lives.
    ~HeldEnvironment()
    {
        for (auto& done : *asked)
            done(Outcome<SessionModel::Environment>::failure(
                std::make_exception_ptr(std::runtime_error("test over"))));
        QCoreApplication::processEvents();
    }

    std::shared_ptr<std::vector<OutcomeHandler<SessionModel::Environment>>> asked =
        std::make_shared<std::vector<OutcomeHandler<SessionModel::Environment>>>();

    SessionModel::EnvironmentProvider provider() const
    {
        return [asked = asked](OutcomeHandler<SessionModel::Environment> done) {
            asked->push_back(std::move(done));
        };
    }
    // Answers the oldest request with a PATH that finds nothing.
    void answer() const
    {
        auto done = std::move(asked->front());
        asked->erase(asked->begin());
        done(Outcome<SessionModel::Environment>::success({{"PATH", "/nonexistent"}}));
    }
};

// How often the signal fired since this call.
template <typename... Args>
std::shared_ptr<int> counting(SessionModel& model, void (SessionModel::*signal)(Args...))
{
    auto count = std::make_shared<int>(0);
    QObject::connect(&model, signal, [count] { ++*count; });
    return count;
}

const Harness kHarness{"Scripted", "no-such-agent-program", {}, "auto", {}, {}};

std::vector<TranscriptItem> userItems(const std::string& text)
{
    Transcript transcript;
    transcript.appendUser(text);
    return transcript.items().copy();
}

std::string numberedLines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += (i > from ? "\n" : "") + std::string("l") + std::to_string(i);
    return text;
}

TEST(SessionModel, FailureOutputKeepsTheLastFortyLinesEmptyOnesIncluded)
{
    struct Case {
        std::string output;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"a\n\n\nb", "a\n\n\nb"},
        {numberedLines(1, 40), numberedLines(1, 40)},
        {numberedLines(1, 45), numberedLines(6, 45)},
        // The line feed at the end opens an empty last line, which counts.
        {numberedLines(1, 45) + "\n", numberedLines(7, 45) + "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionModel::lastLines(c.output), c.shown);
}

// The agent's own answer to the failed request comes first in the card's box; data that is not
// text, or empty, adds nothing.
TEST(SessionModel, FailureOutputBeginsWithTheAgentsAnswer)
{
    struct Case {
        const char* name;
        std::optional<JSONRPCError> answered;
        std::string lastOutput;
        std::string shown;
    };
    const Case cases[] = {
        {"no answer", std::nullopt, "npm warn", "npm warn"},
        {"nothing at all", std::nullopt, "", ""},
        {"message", JSONRPCError(-32603, "Internal error"), "npm warn", "Internal error\nnpm warn"},
        {"text data", JSONRPCError(-32603, "Internal error", JSONValue("closed early")), "",
         "Internal error\nclosed early"},
        {"empty text data", JSONRPCError(-32603, "Internal error", JSONValue("")), "a",
         "Internal error\na"},
        {"object data",
         JSONRPCError(-32603, "Internal error", JSONValue::object({{"retry", true}})), "a\nb",
         "Internal error\na\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionModel::failureOutput(c.answered, c.lastOutput), c.shown);
    }
}

// A start that cannot reach an agent's folder, or has none, launches nothing.
TEST(SessionModel, StartWithoutAUsableFolderLaunchesNothing)
{
    test::application();
    TemporaryFolder root;
    test::writeTestFile(root / "file", "not a folder");
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> folders;
        std::optional<State> state;
    };
    const Case cases[] = {
        {"no folders", {}, State::idle()},
        {"folder gone",
         {root / "gone"},
         State::failed("The source folder " + (root / "gone").string() +
                           " is gone. It was moved or deleted, or is on a disk that is not "
                           "connected: put it back at that path, then open the conversation "
                           "again.",
                       "")},
        {"a file",
         {root / "file", root.path()},
         State::failed("The source folder " + (root / "file").string() +
                           " is gone. It was moved or deleted, or is on a disk that is not "
                           "connected: put it back at that path, then open the conversation "
                           "again.",
                       "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldEnvironment environment;
        SessionModel model(kHarness, environment.provider());
        model.start(c.folders, {}, std::nullopt);
        EXPECT_EQ(model.state(), c.state);
        EXPECT_TRUE(environment.asked->empty());
        EXPECT_FALSE(model.process());
    }
}

// A folder that is back (a disk mounted late, a move undone) lets the conversation start again
// when it is shown again, without the project being removed and added anew; the message that
// waited for the agent still goes out.
TEST(SessionModel, AFolderThatIsBackStartsTheAgentWhenShownAgain)
{
    test::application();
    TemporaryFolder root;
    const std::filesystem::path folder = root / "project";
    HeldEnvironment environment;
    SessionModel model(kHarness, environment.provider());
    model.start({folder}, {}, std::nullopt, TemplateStart{"Sweep", "# Sweep"});
    ASSERT_EQ(model.state().is(), State::Case::failed);
    EXPECT_TRUE(model.restartsWhenShown());
    EXPECT_TRUE(environment.asked->empty());
    const std::vector<TranscriptItem> said = model.transcript().items().copy();
    ASSERT_EQ(said.size(), 1u);

    // Shown again while it is still gone: the same failure, and still a way out.
    model.restart(std::nullopt);
    EXPECT_EQ(model.state().is(), State::Case::failed);
    EXPECT_TRUE(model.restartsWhenShown());

    std::filesystem::create_directory(folder);
    model.restart(std::nullopt);
    EXPECT_EQ(model.state(), State::starting());
    EXPECT_EQ(environment.asked->size(), 1u);
    EXPECT_EQ(model.queued(), "Run the Sweep template.");
    EXPECT_EQ(model.transcript().items().copy(), said);
}

// The environment comes back after the conversation was closed: that connection is over.
TEST(SessionModel, EnvironmentArrivingAfterCloseLaunchesNothing)
{
    test::application();
    TemporaryFolder folder;
    HeldEnvironment environment;
    SessionModel model(kHarness, environment.provider());
    model.start({folder.path()}, {}, std::nullopt);
    ASSERT_EQ(model.state(), State::starting());
    ASSERT_EQ(environment.asked->size(), 1u);

    model.close();
    EXPECT_EQ(model.state(), State::idle());
    auto states = counting(model, &SessionModel::stateChanged);
    environment.answer(); // from this thread: the answer still goes through the channel
    test::processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(*states, 0);
    EXPECT_EQ(model.state(), State::idle());
    EXPECT_FALSE(model.process());
}

// A model destroyed while its start waits for the environment: the waiting coroutine ends with
// the model, and lets go of all it holds (here the provider's token), whether the answer never
// comes or comes afterwards (and then reaches nothing).
TEST(SessionModel, DestroyedWhileStartingEndsItsWait)
{
    test::application();
    TemporaryFolder folder;
    for (bool answeredAfterwards : {false, true}) {
        SCOPED_TRACE(answeredAfterwards);
        auto token = std::make_shared<int>(0);
        std::vector<OutcomeHandler<SessionModel::Environment>> asked;
        auto model = std::make_unique<SessionModel>(
            kHarness, [token, &asked](OutcomeHandler<SessionModel::Environment> done) {
                asked.push_back(std::move(done));
            });
        model->start({folder.path()}, {}, std::nullopt);
        ASSERT_EQ(model->state(), State::starting());
        ASSERT_EQ(asked.size(), 1u);

        model.reset();
        if (answeredAfterwards)
            asked.front()(Outcome<SessionModel::Environment>::success({{"PATH", "/nonexistent"}}));
        asked.clear();
        test::processEventsUntil([] { return false; }, 100);
        EXPECT_EQ(token.use_count(), 1) << "the waiting coroutine still holds the provider";
    }
}

// Without the program on the PATH the person is told what to install; no process exists.
TEST(SessionModel, MissingExecutableNamesTheHarnessAndTheProgram)
{
    test::application();
    TemporaryFolder folder;
    HeldEnvironment environment;
    SessionModel model(kHarness, environment.provider());
    model.start({folder.path()}, {}, std::nullopt);
    environment.answer();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return model.state().is() == State::Case::failed; }));
    EXPECT_EQ(model.state().failure()->message,
              "Scripted needs no-such-agent-program, which is not on your shell's PATH. Install "
              "Node.js, then open the conversation again.");
    EXPECT_EQ(model.state().failure()->output, "");
}

// A fresh conversation of a template project sends the template's prompt as its first message
// before any agent exists; it waits in the queue, and the model counts as working.
TEST(SessionModel, TemplateStartQueuesItsPromptOnlyInAFreshConversation)
{
    test::application();
    TemporaryFolder folder;
    const TemplateStart start{"Sweep", "# Sweep\nTry three rates."};
    struct Case {
        const char* name;
        std::vector<TranscriptItem> items;
        std::optional<std::string> resuming;
        bool prompts;
    };
    Transcript noticeOnly;
    noticeOnly.notice("Stopped.");
    const Case cases[] = {
        {"fresh", {}, std::nullopt, true},
        {"only a notice said", noticeOnly.items().copy(), std::nullopt, true},
        {"a user message", userItems("hello"), std::nullopt, false},
        {"a stored agent session", {}, "session-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldEnvironment environment;
        SessionModel model(kHarness, environment.provider());
        std::vector<std::string> firstPrompts;
        int saves = 0;
        model.onFirstPrompt = [&](const std::string& text) { firstPrompts.push_back(text); };
        model.onSave = [&](const std::vector<TranscriptItem>&) { ++saves; };
        model.start({folder.path()}, c.items, c.resuming, start);
        EXPECT_EQ(model.state(), State::starting());
        EXPECT_TRUE(model.hasSent());
        if (!c.prompts) {
            EXPECT_FALSE(model.queued());
            EXPECT_FALSE(model.brief());
            EXPECT_FALSE(model.isWorking());
            EXPECT_TRUE(model.canSend());
            EXPECT_TRUE(firstPrompts.empty());
            continue;
        }
        EXPECT_EQ(model.queued(), "Run the Sweep template.");
        EXPECT_EQ(model.brief(), start.brief);
        EXPECT_EQ(firstPrompts, std::vector<std::string>{"Run the Sweep template."});
        EXPECT_EQ(saves, 1);
        auto* echo = std::get_if<TranscriptItem::User>(&model.transcript().items().back().kind);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->text, "Run the Sweep template.");
        EXPECT_TRUE(model.isWorking());
        EXPECT_FALSE(model.canSend()); // one queued message at most
        ASSERT_TRUE(model.activity());
        EXPECT_EQ(model.activity()->phase, TranscriptActivity::Phase::starting);
    }
}

// Derived values announce themselves when their inputs move them, and only then.
TEST(SessionModel, DerivedValuesSignalWhenTheyChange)
{
    test::application();
    TemporaryFolder folder;
    HeldEnvironment environment;
    SessionModel model(kHarness, environment.provider());
    auto working = counting(model, &SessionModel::isWorkingChanged);
    auto activity = counting(model, &SessionModel::activityChanged);
    auto sends = counting(model, &SessionModel::canSendChanged);
    EXPECT_FALSE(model.canSend());

    model.start({folder.path()}, {}, std::nullopt);
    EXPECT_FALSE(model.isWorking()); // starting, nothing queued
    EXPECT_FALSE(model.activity());
    EXPECT_TRUE(model.canSend());
    EXPECT_EQ(*working, 0);
    EXPECT_EQ(*sends, 1);

    model.send("first");
    EXPECT_TRUE(model.isWorking());
    EXPECT_FALSE(model.canSend());
    EXPECT_EQ(*working, 1);
    EXPECT_EQ(*activity, 1);
    EXPECT_EQ(*sends, 2);

    model.send("second is refused while one waits");
    EXPECT_EQ(model.queued(), "first");
    EXPECT_EQ(model.transcript().items().size(), 1u);

    model.close();
    EXPECT_EQ(model.state(), State::idle());
    EXPECT_FALSE(model.isWorking());
    EXPECT_FALSE(model.queued());
    EXPECT_EQ(*working, 2);
    EXPECT_EQ(*activity, 2);
}

// Close keeps a state that says something about the agent and ends any other in idle; it
// saves only a transcript that holds something.
TEST(SessionModel, CloseSavesWhatWasSaidAndEndsStartingInIdle)
{
    test::application();
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> folders;
        std::vector<TranscriptItem> items;
        State before;
        int saves;
    };
    const Case cases[] = {
        {"starting, empty", {folder.path()}, {}, State::starting(), 0},
        {"starting, said", {folder.path()}, userItems("hi"), State::starting(), 1},
        {"failed",
         {folder / "gone"},
         userItems("hi"),
         State::failed("The source folder " + (folder / "gone").string() +
                           " is gone. It was moved or deleted, or is on a disk that is not "
                           "connected: put it back at that path, then open the conversation "
                           "again.",
                       ""),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldEnvironment environment;
        SessionModel model(kHarness, environment.provider());
        int saves = 0;
        model.onSave = [&](const std::vector<TranscriptItem>&) { ++saves; };
        model.start(c.folders, c.items, std::nullopt);
        ASSERT_EQ(model.state(), c.before);
        const std::uint64_t generation = model.generation();
        model.close();
        EXPECT_EQ(saves, c.saves);
        EXPECT_GT(model.generation(), generation);
        EXPECT_EQ(model.state(), c.before.is() == State::Case::starting ? State::idle() : c.before);
    }
}

TEST(SessionModel, DemoFillsTheSameItemsWithoutAnAgent)
{
    test::application();
    HeldEnvironment environment;
    SessionModel model(kHarness, environment.provider());
    model.loadDemo(40);
    EXPECT_EQ(model.transcript().items(), DemoTranscript::items(40, 42));
    EXPECT_EQ(model.state(), State::idle());
    EXPECT_TRUE(model.folders().empty());
    EXPECT_FALSE(model.followsTail());
    EXPECT_FALSE(model.canSend());
    EXPECT_TRUE(environment.asked->empty());
}

// The screenshot mode stages each part of a conversation without an agent; a running stage is
// a turn 42 seconds old that the derived values follow like a real one.
TEST(SessionModel, PreviewsStageAConversationWithoutAnAgent)
{
    test::application();
    HeldEnvironment environment;
    auto clock = std::make_shared<ManualClock>(1000);
    SessionModel model(kHarness, environment.provider(), clock);
    auto transcripts = counting(model, &SessionModel::transcriptChanged);
    auto options = counting(model, &SessionModel::configOptionsChanged);
    auto working = counting(model, &SessionModel::isWorkingChanged);

    ConfigOption mode{"mode", "Mode", "mode", "select", JSONValue("plan"), {}};
    model.preview({mode});
    EXPECT_EQ(model.configOptions(), std::vector<ConfigOption>{mode});
    EXPECT_EQ(*transcripts, 0); // no items given: the transcript stays
    model.preview({mode}, userItems("staged"));
    EXPECT_EQ(model.transcript().items(), userItems("staged"));
    EXPECT_EQ(*transcripts, 1);
    EXPECT_EQ(*options, 1); // an equal list tells nobody

    const std::vector<std::filesystem::path> folders{"/staged/project"};
    const std::vector<AvailableCommand> commands{{"review", "Review", std::nullopt}};
    model.preview(folders, commands, {"held"}, false, true);
    EXPECT_EQ(model.folders(), folders);
    EXPECT_EQ(model.commands(), commands);
    EXPECT_EQ(model.pending(), std::vector<std::string>{"held"});
    EXPECT_TRUE(model.steers());
    EXPECT_EQ(model.state(), State::idle());
    EXPECT_FALSE(model.sessionId());
    EXPECT_FALSE(model.isWorking());

    model.preview(folders, commands, {}, true, false);
    EXPECT_EQ(model.state(), State::running());
    EXPECT_EQ(model.sessionId(), "preview");
    EXPECT_EQ(model.turnBegan(), 958.0);
    EXPECT_TRUE(model.isWorking());
    EXPECT_EQ(*working, 1);
    EXPECT_TRUE(model.canSend());
    EXPECT_EQ(model.activity(), (TranscriptActivity{TranscriptActivity::Phase::working, 958.0}));

    AgentQuestions asked;
    asked.id = "q1";
    asked.questions = {{"Which optimiser?", std::nullopt, {}, false}};
    model.preview(asked);
    EXPECT_EQ(model.questions(), asked);
    EXPECT_EQ(model.activity(), (TranscriptActivity{TranscriptActivity::Phase::waiting, 958.0}));
    model.preview(std::optional<AgentQuestions>());
    EXPECT_FALSE(model.questions());
    EXPECT_TRUE(environment.asked->empty());
}

// Stopping while the agent still starts drops the queued message; nothing reaches an agent.
TEST(SessionModel, CancelWhileAMessageIsQueuedDropsIt)
{
    test::application();
    TemporaryFolder folder;
    HeldEnvironment environment;
    SessionModel model(kHarness, environment.provider());
    std::vector<std::vector<TranscriptItem>> saves;
    model.onSave = [&](const std::vector<TranscriptItem>& items) { saves.push_back(items); };
    model.start({folder.path()}, {}, std::nullopt);
    model.send("never mind");
    ASSERT_EQ(model.queued(), "never mind");

    model.cancel();
    EXPECT_FALSE(model.queued());
    EXPECT_EQ(model.state(), State::starting());
    EXPECT_TRUE(model.canSend());
    const auto& items = model.transcript().items();
    ASSERT_EQ(items.size(), 2u);
    auto* notice = std::get_if<TranscriptItem::Notice>(&items[1].kind);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "Stopped.");
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back(), items);
}

} // namespace
} // namespace tollin

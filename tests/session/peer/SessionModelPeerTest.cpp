// The session model with a real agent: the scripted agent on the official SDK, started through
// its harness entry in place of an agent's npx.
#include "LogCapture.h"
#include "ProjectStore.h"
#include "QtTestSupport.h"
#include "ScriptedAgent.h"
#include "SessionModel.h"
#include "TemporaryFolder.h"
#include "URLs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <utility>

namespace tollin {
namespace {

using State = SessionModel::State;
using test::answer;
using test::outcomeOf;
using test::permission;
using test::textUpdate;

JSONValue capabilities(bool load, bool resume)
{
    JSONValue::Object session;
    if (resume)
        session["resume"] = JSONValue::object({});
    return JSONValue::object(
        {{"protocolVersion", 1},
         {"agentCapabilities",
          JSONValue::object({{"loadSession", load}, {"sessionCapabilities", session}})},
         {"authMethods",
          JSONValue::array({JSONValue::object({{"id", "browser"}, {"name", "Sign in"}})})}});
}

JSONValue failure(int code, const char* message)
{
    return JSONValue::object(
        {{"steps", JSONValue::Array{}},
         {"error", JSONValue::object({{"code", code}, {"message", message}})}});
}

JSONValue modeOption(const char* current)
{
    return JSONValue::object(
        {{"id", "mode"},
         {"name", "Mode"},
         {"category", "mode"},
         {"currentValue", current},
         {"options",
          JSONValue::array({JSONValue::object({{"value", "default"}, {"name", "Ask"}}),
                            JSONValue::object({{"value", "plan"}, {"name", "Plan"}}),
                            JSONValue::object({{"value", "auto"}, {"name", "Auto"}})})}});
}

JSONValue sessionResult(const char* id = nullptr, const char* mode = "default")
{
    JSONValue::Object result{{"configOptions", JSONValue::array({modeOption(mode)})}};
    if (id)
        result["sessionId"] = id;
    return JSONValue(result);
}

JSONValue play(JSONValue initialize, JSONValue::Object answers, bool authRequired = false)
{
    return JSONValue::object({{"initialize", std::move(initialize)},
                              {"answers", JSONValue(std::move(answers))},
                              {"authRequired", authRequired}});
}

// One conversation's model on one scripted agent, with what its hooks were handed.
struct Conversation {
    explicit Conversation(const JSONValue& scenario,
                          std::optional<std::string> autoMode = std::nullopt)
        : script(scenario),
          model(script.harness("Scripted", std::move(autoMode)),
                [environment = script.environment()](auto done) {
                    done(Outcome<SessionModel::Environment>::success(environment));
                })
    {
        test::application();
        model.onSave = [this](const std::vector<TranscriptItem>& items) { saves.push_back(items); };
        model.onAgentSession = [this](const std::string& id) { sessions.push_back(id); };
    }

    ~Conversation()
    {
        std::shared_ptr<AgentProcess> process = model.process();
        model.close();
        // Let the requests the agent's end fails come back, so no coroutine stays suspended.
        if (process)
            process->waitForExit();
        test::processEventsUntil([] { return false; }, 100);
    }

    bool settles()
    {
        return test::processEventsUntil([&] {
            auto is = model.state().is();
            return is == State::Case::idle || is == State::Case::failed ||
                   is == State::Case::needsSignIn || is == State::Case::ended;
        });
    }

    // Runs the model until the agent has received a message of the method.
    bool reaches(std::string_view method)
    {
        return test::processEventsUntil([&] { return !script.received(method).empty(); });
    }

    // The session methods the agent received, in order.
    std::vector<std::string> sessionMethods() const
    {
        std::vector<std::string> methods;
        for (const std::string& method : script.methods())
            if (method.rfind("session/", 0) == 0 || method == "authenticate")
                methods.push_back(method);
        return methods;
    }

    std::vector<std::string> notices() const
    {
        std::vector<std::string> texts;
        for (const TranscriptItem& item : model.transcript().items())
            if (auto* notice = std::get_if<TranscriptItem::Notice>(&item.kind))
                texts.push_back(notice->text);
        return texts;
    }

    test::AgentScript script;
    test::TemporaryFolder project;
    SessionModel model;
    std::vector<std::vector<TranscriptItem>> saves;
    std::vector<std::string> sessions;
};

std::vector<TranscriptItem> said(const std::string& text)
{
    Transcript transcript;
    transcript.appendUser(text);
    return transcript.items().copy();
}

const JSONValue kTurn = JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}))});

const std::string kAfresh = "Scripted starts afresh here. It does not remember the turns above.";

TEST(SessionModelPeer, AgentExitingDuringTheHandshakeShowsItsLastOutput)
{
    test::LogCapture log;
    std::string output;
    for (int i = 1; i <= 45; ++i)
        output += "trace " + std::to_string(i) + (i == 44 ? "\n\n" : "\n");
    struct Case {
        const char* name;
        std::string stderrText;
        std::string shown;
    };
    const Case cases[] = {
        {"silent", "", ""},
        {"long", output, SessionModel::lastLines(output)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue exit = JSONValue::object({{"exit", 3}, {"stderr", c.stderrText}});
        Conversation conversation(
            play(capabilities(false, false),
                 {{"initialize", JSONValue::array({answer(nullptr, {exit})})}}));
        conversation.model.start({conversation.project.path()}, said("hello"), std::nullopt);
        ASSERT_TRUE(conversation.settles());
        const State& state = conversation.model.state();
        ASSERT_EQ(state.is(), State::Case::failed);
        EXPECT_EQ(state.failure()->message, "Scripted stopped. Its last output is below.");
        EXPECT_EQ(state.failure()->output, c.shown);
        EXPECT_EQ(conversation.saves.size(), 1u); // the transcript is saved on failure
        // The agent is let go of: nothing it still sends can reach the failed model.
        EXPECT_FALSE(conversation.model.process());
        EXPECT_FALSE(conversation.model.client());
    }
    auto lines = test::LogCapture::lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("session: session failed: ", 0) == 0;
    }));
}

TEST(SessionModelPeer, NoNodeOnThePathFailsWithTheHarnessMessage)
{
    test::AgentScript script(play(capabilities(false, false), {}));
    SessionModel model(script.harness("Scripted"), [](auto done) {
        done(Outcome<SessionModel::Environment>::success({{"PATH", "/nonexistent:/also-not"}}));
    });
    test::TemporaryFolder project;
    test::application();
    model.start({project.path()}, {}, std::nullopt);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return model.state().is() == State::Case::failed; }));
    EXPECT_EQ(model.state(),
              State::failed("Scripted needs node, which is not on your shell's PATH. Install "
                            "Node.js, then open the conversation again.",
                            ""));
    EXPECT_FALSE(model.process());
}

// A failed model's agent is ended: a permission request it would still send cannot pull the
// failed model back into a turn.
TEST(SessionModelPeer, FailedModelIgnoresItsAgent)
{
    JSONValue ask = JSONValue::object(
        {{"permission",
          JSONValue::object(
              {{"sessionId", "s"},
               {"toolCall", JSONValue::object({{"toolCallId", "t1"}})},
               {"options",
                JSONValue::array({JSONValue::object(
                    {{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}})})}})}});
    JSONValue broken = JSONValue::object(
        {{"steps", JSONValue::array({JSONValue::object({{"after", 200}, {"then", ask}})})},
         {"error", JSONValue::object({{"code", -32603}, {"message", "no sessions today"}})}});
    Conversation conversation(
        play(capabilities(false, false), {{"session/new", JSONValue::array({broken})}}));
    conversation.model.start({conversation.project.path()}, {}, std::nullopt);
    ASSERT_TRUE(conversation.settles());
    test::processEventsUntil([] { return false; }, 600);
    ASSERT_EQ(conversation.model.state().is(), State::Case::failed);
    EXPECT_EQ(conversation.model.state().failure()->message,
              "Scripted stopped. Its last output is below.");
    EXPECT_FALSE(conversation.model.process());
}

JSONValue pause(int milliseconds)
{
    return JSONValue::object({{"sleep", milliseconds}});
}

JSONValue silent(JSONValue result = nullptr)
{
    return JSONValue::array({answer(std::move(result), {JSONValue::object({{"silent", true}})})});
}

// Each handshake step that the agent never answers ends the session as failed once the
// handshake's time has passed, naming the step; the agent is let go of, and showing the
// conversation again is what starts it afresh. Node starts slowly on a busy machine, so the short
// time is set only once the agent has the first request, which it answers a second later.
TEST(SessionModelPeer, AHandshakeStepLeftUnansweredFailsTheSession)
{
    using namespace std::chrono_literals;
    const JSONValue slowInitialize =
        JSONValue::array({answer(capabilities(true, true), {pause(1000)})});
    struct Case {
        const char* step;
        JSONValue::Object answers;
        std::optional<std::string> resuming;
        bool replaying;
    };
    const Case cases[] = {
        {"initialize", {{"initialize", silent(capabilities(true, true))}}, std::nullopt, false},
        {"session/new",
         {{"initialize", slowInitialize}, {"session/new", silent()}},
         std::nullopt,
         false},
        {"session/load", {{"initialize", slowInitialize}, {"session/load", silent()}}, "old", true},
        {"session/resume",
         {{"initialize", slowInitialize}, {"session/resume", silent()}},
         "old",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Conversation conversation(play(nullptr, c.answers));
        // The agent may not even have started when initialize's time is up: that fails alike.
        const bool first = std::string(c.step) == "initialize";
        conversation.model.setHandshakeTimeout(first ? 1s : 60s);
        conversation.model.start({conversation.project.path()},
                                 c.replaying ? std::vector<TranscriptItem>{} : said("hi"),
                                 c.resuming);
        if (!first) {
            ASSERT_TRUE(conversation.reaches("initialize"));
            conversation.model.setHandshakeTimeout(1s);
            ASSERT_TRUE(conversation.reaches(c.step));
        }
        EXPECT_EQ(conversation.model.state(), State::starting());
        EXPECT_FALSE(conversation.model.restartsWhenShown());
        ASSERT_TRUE(conversation.settles());
        EXPECT_EQ(conversation.model.state(),
                  State::failed("Scripted did not answer " + std::string(c.step) +
                                    " within 1 second. Open the conversation again to start it "
                                    "afresh.",
                                ""));
        EXPECT_FALSE(conversation.model.process());
        EXPECT_TRUE(conversation.model.restartsWhenShown());
        // No fallback to a new session: an agent that does not answer would not answer that.
        if (std::string(c.step) != "session/new") {
            EXPECT_TRUE(conversation.script.received("session/new").empty());
        }
    }
    EXPECT_EQ(SessionModel::unansweredMessage(Harness::claudeCode(), "session/new",
                                              SessionModel::kHandshakeTimeout),
              "Claude Code did not answer session/new within 120 seconds. Open the conversation "
              "again to start it afresh.");
}

// The failure card's box begins with what the agent answered to the request that failed (its
// data too when that is text), then its last output.
TEST(SessionModelPeer, TheFailureCardShowsTheAgentsOwnErrorFirst)
{
    JSONValue::Object error{{"code", -32603}, {"message", "Internal error"}};
    struct Case {
        const char* name;
        std::optional<JSONValue> data;
        std::string output;
    };
    const Case cases[] = {
        {"text data", JSONValue("Query closed before response received"),
         "Internal error\nQuery closed before response received\nnpm warn deprecated glob"},
        {"other data", JSONValue::object({{"retry", false}}),
         "Internal error\nnpm warn deprecated glob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Object refusal = error;
        if (c.data)
            refusal["data"] = *c.data;
        JSONValue refused = JSONValue::object(
            {{"steps",
              JSONValue::array(
                  {JSONValue::object({{"stderr", "npm warn deprecated glob"}}), pause(200)})},
             {"error", JSONValue(refusal)}});
        Conversation conversation(
            play(capabilities(false, false), {{"session/new", JSONValue::array({refused})}}));
        conversation.model.start({conversation.project.path()}, {}, std::nullopt);
        ASSERT_TRUE(conversation.settles());
        EXPECT_EQ(conversation.model.state(),
                  State::failed("Scripted stopped. Its last output is below.", c.output));
        EXPECT_FALSE(conversation.model.restartsWhenShown());
    }
}

struct Opening {
    const char* name;
    bool resuming;
    bool replaying;
    bool load;
    bool resume;
    JSONValue::Object answers;
    std::vector<std::string> methods;
    bool notice;
    bool logged; // a failed load or resume is logged
};

TEST(SessionModelPeer, OpeningLoadsResumesOrStartsAfresh)
{
    const JSONValue newSession = JSONValue::array({answer(sessionResult("fresh"))});
    const JSONValue opened = JSONValue::array({answer(sessionResult())});
    const JSONValue broken = JSONValue::array({failure(-32603, "gone")});
    const Opening cases[] = {
        {"nothing stored",
         false,
         true,
         true,
         true,
         {{"session/new", newSession}},
         {"session/new"},
         false,
         false},
        {"load",
         true,
         true,
         true,
         true,
         {{"session/load", opened}, {"session/new", newSession}},
         {"session/load"},
         false,
         false},
        {"transcript kept, resume",
         true,
         false,
         true,
         true,
         {{"session/resume", opened}, {"session/new", newSession}},
         {"session/resume"},
         false,
         false},
        {"no load, resume",
         true,
         true,
         false,
         true,
         {{"session/resume", opened}, {"session/new", newSession}},
         {"session/resume"},
         false,
         false},
        {"neither",
         true,
         false,
         false,
         false,
         {{"session/new", newSession}},
         {"session/new"},
         true,
         false},
        {"failed load never resumes",
         true,
         true,
         true,
         true,
         {{"session/load", broken}, {"session/resume", opened}, {"session/new", newSession}},
         {"session/load", "session/new"},
         true,
         true},
        {"failed resume",
         true,
         false,
         false,
         true,
         {{"session/resume", broken}, {"session/new", newSession}},
         {"session/resume", "session/new"},
         true,
         true},
    };
    for (const Opening& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Conversation conversation(play(capabilities(c.load, c.resume), c.answers));
        conversation.model.setStartsInAuto(false);
        conversation.model.start({conversation.project.path()},
                                 c.replaying ? std::vector<TranscriptItem>{} : said("hi"),
                                 c.resuming ? std::optional<std::string>("stored") : std::nullopt);
        ASSERT_TRUE(conversation.settles());
        EXPECT_EQ(conversation.model.state(), State::idle());
        EXPECT_EQ(conversation.sessionMethods(), c.methods);
        const bool fresh = c.methods.back() == "session/new";
        const std::string id = fresh ? "fresh" : "stored";
        EXPECT_EQ(conversation.model.sessionId(), id);
        EXPECT_EQ(conversation.sessions, std::vector<std::string>{id});
        EXPECT_EQ(conversation.notices(),
                  c.notice ? std::vector<std::string>{kAfresh} : std::vector<std::string>{});
        ASSERT_EQ(conversation.model.configOptions().size(), 1u);
        EXPECT_EQ(conversation.model.configOptions()[0].id, "mode");
        // Only an agent that can resume may be put to sleep.
        EXPECT_EQ(conversation.model.canSleep(), c.resume);
        EXPECT_TRUE(conversation.model.canSend());
        auto lines = test::LogCapture::lines();
        bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("session: could not load a session: ", 0) == 0 ||
                   line.rfind("session: could not resume a session: ", 0) == 0;
        });
        EXPECT_EQ(logged, c.logged);
    }
}

// The history a loaded session replays becomes the transcript and is saved once; a message
// the person sends while it arrives is kept after it and sent once the session is open.
TEST(SessionModelPeer, ReplayIsAdoptedOnceAndKeepsWhatWasTypedMeanwhile)
{
    JSONValue steps = JSONValue::array(
        {textUpdate("first answer"), JSONValue::object({{"sleep", 800}}), textUpdate(" goes on")});
    Conversation conversation(
        play(capabilities(true, true),
             {{"session/load", JSONValue::array({answer(sessionResult(), *steps.asArray())})},
              {"session/prompt", kTurn}}));
    conversation.model.setStartsInAuto(false);
    conversation.model.start({conversation.project.path()}, {}, "stored");
    ASSERT_TRUE(conversation.reaches("session/load"));
    conversation.model.send("typed while loading");
    EXPECT_EQ(conversation.model.queued(), "typed while loading");
    ASSERT_TRUE(conversation.settles());
    ASSERT_EQ(conversation.model.state(), State::ended(StopReason("end_turn")));

    const auto& items = conversation.model.transcript().items();
    ASSERT_EQ(items.size(), 3u);
    auto* agent = std::get_if<TranscriptItem::Agent>(&items[0].kind);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->text, "first answer goes on");
    auto* typed = std::get_if<TranscriptItem::User>(&items[1].kind);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->text, "typed while loading");
    EXPECT_NE(items[0].id(), items[1].id());
    EXPECT_TRUE(std::holds_alternative<TranscriptItem::TurnEnd>(items[2].kind));

    // The queued message went out once, after the session was open.
    EXPECT_EQ(conversation.sessionMethods(),
              (std::vector<std::string>{"session/load", "session/prompt"}));
    auto prompts = conversation.script.received("session/prompt");
    EXPECT_EQ(
        *prompts[0].member("params")->member("prompt"),
        JSONValue::array({JSONValue::object({{"type", "text"}, {"text", "typed while loading"}})}));
    EXPECT_FALSE(conversation.model.queued());

    // Saved when sent, when the replay was adopted, and at the turn's end.
    ASSERT_EQ(conversation.saves.size(), 3u);
    EXPECT_EQ(conversation.saves[1], std::vector<TranscriptItem>(items.begin(), items.end() - 1));
}

// A sign-in request interrupts the opening; signing in opens the stored session again, and
// neither a refused sign-in nor a failed reopen loses it.
TEST(SessionModelPeer, AuthenticationRequiredLeadsToSignInThatContinuesTheSession)
{
    JSONValue::Object answers{
        {"authenticate",
         JSONValue::array({failure(-32001, "The code has expired"), answer(nullptr)})},
        {"session/resume",
         JSONValue::array({failure(-32603, "resume broke"), answer(sessionResult())})},
        {"session/new", JSONValue::array({failure(-32602, "no new sessions now")})},
    };
    Conversation conversation(play(capabilities(false, true), answers, true));
    conversation.model.setStartsInAuto(false);
    conversation.model.start({conversation.project.path()}, said("before"), "stored");
    ASSERT_TRUE(conversation.settles());
    const std::vector<AuthMethod> methods{{"browser", "Sign in", std::nullopt}};
    EXPECT_EQ(conversation.model.state(), State::needsSignIn(methods));
    EXPECT_EQ(conversation.model.pendingResume(), (SessionModel::PendingResume{"stored", false}));

    struct Attempt {
        const char* name;
        State after;
        std::vector<std::string> methods; // received by this attempt
    };
    const Attempt attempts[] = {
        {"refused", State::needsSignIn(methods, "The code has expired"), {"authenticate"}},
        {"reopen fails",
         State::needsSignIn(methods, "no new sessions now"),
         {"authenticate", "session/resume", "session/new"}},
        {"resumes", State::idle(), {"authenticate", "session/resume"}},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        std::size_t before = conversation.sessionMethods().size();
        conversation.model.authenticate("browser");
        EXPECT_EQ(conversation.model.state(), State::starting());
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return conversation.model.state().is() != State::Case::starting; }));
        EXPECT_EQ(conversation.model.state(), attempt.after);
        auto all = conversation.sessionMethods();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), attempt.methods);
    }
    EXPECT_EQ(conversation.model.sessionId(), "stored");
    EXPECT_FALSE(conversation.model.pendingResume());
    EXPECT_TRUE(conversation.notices().empty());
}

// The start mode selects the harness's auto mode after opening, once and only when needed.
TEST(SessionModelPeer, StartModeSelectsTheAutoModeWhenItIsOffered)
{
    struct Case {
        const char* name;
        bool startsInAuto;
        std::optional<std::string> autoMode;
        const char* current;
        bool sent;
    };
    const Case cases[] = {
        {"selects", true, "auto", "default", true},
        {"already there", true, "auto", "auto", false},
        {"not offered", true, "yolo", "default", false},
        {"turned off", false, "auto", "default", false},
        {"harness without one", true, std::nullopt, "default", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation conversation(
            play(capabilities(false, true),
                 {{"session/new", JSONValue::array({answer(sessionResult("s", c.current))})},
                  {"session/set_config_option",
                   JSONValue::array({answer(sessionResult(nullptr, "auto"))})}}),
            c.autoMode);
        conversation.model.setStartsInAuto(c.startsInAuto);
        conversation.model.start({conversation.project.path()}, {}, std::nullopt);
        ASSERT_TRUE(conversation.settles());
        auto sets = conversation.script.received("session/set_config_option");
        EXPECT_EQ(sets.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(*sets[0].member("params")->member("value"), JSONValue("auto"));
            EXPECT_EQ(conversation.model.configOptions()[0].currentValue, JSONValue("auto"));
        }
    }
}

// Sleep ends the agent but keeps the conversation as the person sees it; a message sent while
// asleep wakes it, the session is resumed, and the option chosen meanwhile is set again.
TEST(SessionModelPeer, SleepEndsTheAgentAndWakeResumesTheSession)
{
    JSONValue commands = JSONValue::object(
        {{"update",
          JSONValue::object(
              {{"sessionUpdate", "available_commands_update"},
               {"availableCommands", JSONValue::array({JSONValue::object(
                                         {{"name", "review"}, {"description", "Review"}})})}})}});
    Conversation conversation(
        play(capabilities(true, true),
             {{"session/new", JSONValue::array({answer(sessionResult("s1"), {commands})})},
              {"session/resume", JSONValue::array({answer(sessionResult())})},
              {"session/prompt", kTurn},
              {"session/set_config_option",
               JSONValue::array({answer(sessionResult(nullptr, "plan"))})}}),
        "auto");
    conversation.model.setStartsInAuto(false);
    conversation.model.start({conversation.project.path()}, said("hi"), std::nullopt);
    ASSERT_TRUE(conversation.settles());
    ASSERT_EQ(conversation.model.sessionId(), "s1");
    ASSERT_TRUE(test::processEventsUntil([&] { return !conversation.model.commands().empty(); }));
    EXPECT_TRUE(conversation.model.canSleep());

    std::shared_ptr<AgentProcess> process = conversation.model.process();
    const std::size_t saved = conversation.saves.size();
    conversation.model.sleep();
    EXPECT_EQ(process->waitForExit(), 128 + SIGTERM);
    EXPECT_TRUE(conversation.model.isAsleep());
    EXPECT_EQ(conversation.model.asleepIn(), "s1");
    EXPECT_FALSE(conversation.model.sessionId());
    EXPECT_EQ(conversation.saves.size(), saved + 1);
    EXPECT_EQ(conversation.model.commands().size(), 1u);
    EXPECT_EQ(conversation.model.configOptions().size(), 1u);
    EXPECT_FALSE(conversation.model.canSleep());
    EXPECT_TRUE(conversation.model.canSend());

    // Changed while asleep: only here, until the session is back.
    conversation.model.setConfigOption("mode", "plan");
    conversation.model.send("wake up");
    EXPECT_FALSE(conversation.model.isAsleep());
    EXPECT_EQ(conversation.model.state(), State::starting());
    EXPECT_EQ(conversation.model.queued(), "wake up");
    ASSERT_TRUE(conversation.settles());
    EXPECT_EQ(conversation.model.state(), State::ended(StopReason("end_turn")));
    EXPECT_EQ(conversation.model.sessionId(), "s1");
    EXPECT_EQ(conversation.sessionMethods(),
              (std::vector<std::string>{"session/new", "session/resume",
                                        "session/set_config_option", "session/prompt"}));
    EXPECT_EQ(conversation.model.configOptions()[0].currentValue, JSONValue("plan"));
    const auto& items = conversation.model.transcript().items();
    ASSERT_GE(items.size(), 2u);
    auto* typed = std::get_if<TranscriptItem::User>(&items[items.size() - 2].kind);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->text, "wake up");
    EXPECT_TRUE(conversation.notices().empty());
}

// Closing while the agent is still creating the session: its answer, when it comes, changes
// nothing.
TEST(SessionModelPeer, CloseWhileTheSessionOpensDropsTheLateAnswer)
{
    JSONValue slow =
        JSONValue::array({answer(sessionResult("late"), {JSONValue::object({{"sleep", 300}})})});
    Conversation conversation(play(capabilities(false, false), {{"session/new", slow}}));
    conversation.model.start({conversation.project.path()}, {}, "stored");
    ASSERT_TRUE(conversation.reaches("session/new"));
    conversation.model.close();
    test::processEventsUntil([] { return false; }, 600);
    EXPECT_EQ(conversation.model.state(), State::idle());
    EXPECT_FALSE(conversation.model.sessionId());
    EXPECT_TRUE(conversation.sessions.empty());
    EXPECT_TRUE(conversation.notices().empty());
}

// Turns ------------------------------------------------------------------------------------------

JSONValue steering(JSONValue initialize)
{
    JSONValue::Object result = *initialize.asObject();
    result["_meta"] = JSONValue::object({{"steering", JSONValue::object({{"supported", true}})}});
    return JSONValue(result);
}

JSONValue stopping(const char* reason, JSONValue::Array steps = {})
{
    return answer(JSONValue::object({{"stopReason", reason}}), std::move(steps));
}

// The blocks of every message of the method that the agent received.
std::vector<std::vector<ContentBlock>> sentBlocks(const Conversation& conversation,
                                                  std::string_view method)
{
    std::vector<std::vector<ContentBlock>> sent;
    for (const JSONValue& message : conversation.script.received(method)) {
        std::vector<ContentBlock> blocks;
        for (const JSONValue& block : *message.member("params")->member("prompt")->asArray())
            blocks.push_back(ContentBlock::fromJSON(block));
        sent.push_back(std::move(blocks));
    }
    return sent;
}

// The text of every prompt the agent received, its text blocks joined.
std::vector<std::string> promptTexts(const Conversation& conversation)
{
    std::vector<std::string> texts;
    for (const std::vector<ContentBlock>& blocks : sentBlocks(conversation, "session/prompt")) {
        std::string text;
        for (const ContentBlock& block : blocks)
            if (const ContentBlock::Text* part = block.asText())
                text += part->text;
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> userTexts(const SessionModel& model)
{
    std::vector<std::string> texts;
    for (const TranscriptItem& item : model.transcript().items())
        if (auto* user = std::get_if<TranscriptItem::User>(&item.kind))
            texts.push_back(user->text);
    return texts;
}

// Opens a session on the scenario and waits until it is idle.
void open(Conversation& conversation)
{
    conversation.model.setStartsInAuto(false);
    conversation.model.start({conversation.project.path()}, said("hi"), std::nullopt);
    ASSERT_TRUE(conversation.settles());
    ASSERT_EQ(conversation.model.state(), State::idle());
}

bool endsTurns(Conversation& conversation, std::size_t prompts)
{
    return test::processEventsUntil([&] {
        return conversation.script.received("session/prompt").size() >= prompts &&
               conversation.model.state().is() == State::Case::ended;
    });
}

// A first turn that takes its time, then quick ones.
JSONValue slowThenQuick(int milliseconds)
{
    return JSONValue::array({stopping("end_turn", {pause(milliseconds)}), stopping("end_turn")});
}

const JSONValue kNewSession = JSONValue::array({answer(sessionResult("s1"))});

// A start that fails before the session is open, for a cause the person mends outside the
// application (no node on the PATH, an agent that ends at once because it is not signed in, one
// that never answers), starts afresh when the conversation is opened again; the message typed
// while it started is kept, and goes out to the agent that then starts.
TEST(SessionModelPeer, AStartThatFailedGoesAgainWithTheMessageTypedMeanwhile)
{
    using namespace std::chrono_literals;
    const JSONValue opening = capabilities(false, false);
    const JSONValue ends = JSONValue::object({{"exit", 1}, {"stderr", "Please run /login"}});
    struct Case {
        const char* name;
        bool nodeMissing;
        JSONValue::Object answers; // going on from the first agent process to the next
        std::string message;
        std::string output;
    };
    const Case cases[] = {
        {"no node on the PATH",
         true,
         {{"initialize", JSONValue::array({answer(opening)})}},
         "Scripted needs node, which is not on your shell's PATH. Install Node.js, then open the "
         "conversation again.",
         ""},
        {"the agent ends at once",
         false,
         {{"initialize", JSONValue::array({answer(nullptr, {ends}), answer(opening)})}},
         "Scripted stopped. Its last output is below.",
         "Please run /login"},
        // The short time is set once the agent has initialize, which it answers a second later.
        {"session/new unanswered",
         false,
         {{"initialize", JSONValue::array({answer(opening, {pause(1000)}), answer(opening)})},
          {"session/new",
           JSONValue::array({answer(nullptr, {JSONValue::object({{"silent", true}})}),
                             answer(sessionResult("s1"))})}},
         "Scripted did not answer session/new within 1 second. Open the conversation again to "
         "start it afresh.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Object answers = c.answers;
        answers.emplace("session/new", kNewSession);
        answers.emplace("session/prompt", kTurn);
        test::AgentScript script(
            JSONValue::object({{"acrossProcesses", true}, {"answers", JSONValue(answers)}}));
        auto environment = std::make_shared<SessionModel::Environment>(script.environment());
        if (c.nodeMissing)
            (*environment)["PATH"] = "/nonexistent";
        SessionModel model(script.harness("Scripted"), [environment](auto done) {
            done(Outcome<SessionModel::Environment>::success(*environment));
        });
        test::TemporaryFolder project;
        test::application();
        model.start({project.path()}, {}, std::nullopt);
        ASSERT_EQ(model.state(), State::starting());
        ASSERT_TRUE(model.canSend());
        model.send("typed while it started");
        if (c.answers.count("session/new")) {
            ASSERT_TRUE(
                test::processEventsUntil([&] { return !script.received("initialize").empty(); }));
            model.setHandshakeTimeout(1s);
        }
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return model.state().is() == State::Case::failed; }, 30000));
        EXPECT_EQ(model.state(), State::failed(c.message, c.output));
        EXPECT_TRUE(model.restartsWhenShown());

        // The person installs node, signs in or waits, then opens the conversation again.
        *environment = script.environment();
        model.setHandshakeTimeout(60s);
        model.restart(std::nullopt);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return model.state().is() == State::Case::ended; }, 30000));
        const std::vector<JSONValue> prompts = script.received("session/prompt");
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_NE(prompts[0].serialized().find("typed while it started"), std::string::npos);
        EXPECT_EQ(userTexts(model), std::vector<std::string>{"typed while it started"});

        std::shared_ptr<AgentProcess> process = model.process();
        model.close();
        if (process)
            process->waitForExit();
        test::processEventsUntil([] { return false; }, 100);
    }
}

// The agent ends by itself between turns (it crashed, ran out of memory, was killed). The next
// message starts it again, resuming its session when it can, and goes out exactly once: whether
// the end was noticed before the message, the message came first, or the idle sweep did.
TEST(SessionModelPeer, AnAgentEndingBetweenTurnsIsStartedAgainForTheNextMessage)
{
    enum class Then { noticed, sentAtOnce, sleptAtOnce };
    struct Case {
        const char* name;
        bool resumes;
        Then then;
        std::vector<std::string> methods;
    };
    const std::vector<std::string> resumed{"session/new", "session/prompt", "session/resume",
                                           "session/prompt"};
    const std::vector<std::string> afresh{"session/new", "session/prompt", "session/new",
                                          "session/prompt"};
    const Case cases[] = {
        {"resumable, the end noticed first", true, Then::noticed, resumed},
        {"resumable, the message before the notice", true, Then::sentAtOnce, resumed},
        {"resumable, the idle sweep before the notice", true, Then::sleptAtOnce, resumed},
        {"not resumable, the end noticed first", false, Then::noticed, afresh},
        {"not resumable, the message before the notice", false, Then::sentAtOnce, afresh},
    };
    const JSONValue ends = JSONValue::object(
        {{"after", 100},
         {"then", JSONValue::object({{"exit", 137}, {"stderr", "out of memory"}})}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue scenario = play(
            capabilities(false, c.resumes),
            {{"session/new",
              JSONValue::array({answer(sessionResult("s1")), answer(sessionResult("s2"))})},
             {"session/resume", JSONValue::array({answer(sessionResult())})},
             {"session/prompt",
              JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}), {ends}),
                                answer(JSONValue::object({{"stopReason", "end_turn"}}))})}});
        (*scenario.asObject())["acrossProcesses"] = true;
        Conversation conversation(scenario);
        open(conversation);
        std::shared_ptr<AgentProcess> first = conversation.model.process();
        conversation.model.send("first");
        ASSERT_TRUE(endsTurns(conversation, 1));
        EXPECT_EQ(first->waitForExit(), 137);

        switch (c.then) {
        case Then::noticed:
            if (c.resumes) {
                ASSERT_TRUE(
                    test::processEventsUntil([&] { return conversation.model.isAsleep(); }));
                EXPECT_EQ(conversation.model.asleepIn(), "s1");
                EXPECT_TRUE(conversation.model.canSend());
            } else {
                ASSERT_TRUE(test::processEventsUntil(
                    [&] { return conversation.model.state().is() == State::Case::failed; }));
                EXPECT_EQ(
                    conversation.model.state(),
                    State::failed("Scripted stopped. Its last output is below.", "out of memory"));
                ASSERT_TRUE(conversation.model.restartsWhenShown());
                conversation.model.restart(std::nullopt); // what showing it again does
                ASSERT_TRUE(conversation.settles());
                ASSERT_EQ(conversation.model.state(), State::idle());
            }
            conversation.model.send("again");
            break;
        case Then::sentAtOnce:
            conversation.model.send("again");
            if (!c.resumes) {
                ASSERT_TRUE(conversation.model.restartsWhenShown());
                EXPECT_EQ(conversation.model.queued(), "again");
                conversation.model.restart(std::nullopt);
            }
            break;
        case Then::sleptAtOnce:
            conversation.model.sleep();
            ASSERT_TRUE(conversation.model.isAsleep());
            test::processEventsUntil([] { return false; }, 100);
            ASSERT_TRUE(conversation.model.isAsleep());
            conversation.model.send("again");
            break;
        }
        ASSERT_TRUE(endsTurns(conversation, 2));
        EXPECT_EQ(conversation.sessionMethods(), c.methods);
        const std::vector<JSONValue> prompts = conversation.script.received("session/prompt");
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_NE(prompts[1].serialized().find("again"), std::string::npos);
        EXPECT_EQ(userTexts(conversation.model),
                  (std::vector<std::string>{"hi", "first", "again"}));
    }
}

// An agent that ends during a turn fails it; opening the conversation again starts the agent
// and resumes its session, without sending the turn's message a second time.
TEST(SessionModelPeer, AnAgentEndingDuringATurnStartsAgainWhenShown)
{
    JSONValue scenario = play(
        capabilities(false, true),
        {{"session/new", kNewSession},
         {"session/resume", JSONValue::array({answer(sessionResult())})},
         {"session/prompt",
          JSONValue::array(
              {answer(nullptr, {JSONValue::object({{"exit", 137}, {"stderr", "Killed"}})})})}});
    (*scenario.asObject())["acrossProcesses"] = true;
    Conversation conversation(scenario);
    open(conversation);
    conversation.model.send("first");
    ASSERT_TRUE(conversation.settles());
    EXPECT_EQ(conversation.model.state(),
              State::failed("Scripted stopped. Its last output is below.", "Killed"));
    ASSERT_TRUE(conversation.model.restartsWhenShown());

    conversation.model.restart("s1");
    ASSERT_TRUE(conversation.settles());
    EXPECT_EQ(conversation.model.state(), State::idle());
    EXPECT_EQ(conversation.model.sessionId(), "s1");
    EXPECT_EQ(conversation.sessionMethods(),
              (std::vector<std::string>{"session/new", "session/prompt", "session/resume"}));
}

// Chunks stream in while the answer is on its way: every chunk lands in the transcript before
// the turn's end, which stays the last row, turn after turn.
TEST(SessionModelPeer, EveryChunkArrivesBeforeItsTurnEnds)
{
    JSONValue::Array steps;
    std::string whole;
    for (int i = 0; i < 30; ++i) {
        std::string chunk = "c" + std::to_string(i) + " ";
        steps.push_back(textUpdate(chunk));
        whole += chunk;
    }
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession},
              {"session/prompt", JSONValue::array({stopping("end_turn", steps)})}}));
    open(conversation);
    for (int turn = 1; turn <= 20; ++turn) {
        SCOPED_TRACE(turn);
        conversation.model.send("turn " + std::to_string(turn));
        ASSERT_TRUE(endsTurns(conversation, turn));
        const auto& items = conversation.model.transcript().items();
        ASSERT_GE(items.size(), 3u);
        ASSERT_TRUE(std::holds_alternative<TranscriptItem::TurnEnd>(items.back().kind));
        auto* agent = std::get_if<TranscriptItem::Agent>(&items[items.size() - 2].kind);
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->text, whole);
        auto* user = std::get_if<TranscriptItem::User>(&items[items.size() - 3].kind);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->text, "turn " + std::to_string(turn));
    }
}

// An agent that speaks for a session this conversation did not open: its updates stay out of
// the transcript, and its ask is refused rather than put to the person.
TEST(SessionModelPeer, TrafficForAnotherSessionStaysOutOfTheConversation)
{
    JSONValue foreignUpdate = textUpdate("foreign ");
    foreignUpdate.asObject()->insert_or_assign("session", "s2");
    JSONValue foreignAsk = permission("t9", true);
    foreignAsk.asObject()->at("permission").asObject()->insert_or_assign("sessionId", "s2");
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession},
              {"session/prompt",
               JSONValue::array({stopping("end_turn", {textUpdate("mine "), foreignUpdate,
                                                       foreignAsk, textUpdate("done")})})}}));
    open(conversation);
    conversation.model.send("go");
    ASSERT_TRUE(endsTurns(conversation, 1));
    const auto& items = conversation.model.transcript().items();
    ASSERT_GE(items.size(), 2u);
    auto* agent = std::get_if<TranscriptItem::Agent>(&items[items.size() - 2].kind);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->text, "mine done");
    ASSERT_EQ(conversation.script.replies().size(), 1u);
    EXPECT_EQ(outcomeOf(conversation.script.replies().front()), "cancelled");
}

// An agent that cannot steer gets the messages sent during its turn as one prompt at its end,
// in one row; the first message alone fires the first-prompt hook.
TEST(SessionModelPeer, HeldMessagesGoOutAsOnePromptWhenTheTurnEnds)
{
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession}, {"session/prompt", slowThenQuick(800)}}));
    std::vector<std::string> firsts;
    conversation.model.onFirstPrompt = [&](const std::string& text) { firsts.push_back(text); };
    conversation.model.setStartsInAuto(false);
    conversation.model.start({conversation.project.path()}, {}, std::nullopt);
    ASSERT_TRUE(conversation.settles());
    conversation.model.send("go");
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    for (const char* text : {"one", "two", "three"})
        conversation.model.send(text);
    EXPECT_EQ(conversation.model.pending(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(userTexts(conversation.model), std::vector<std::string>{"go"});

    ASSERT_TRUE(endsTurns(conversation, 2));
    EXPECT_EQ(promptTexts(conversation), (std::vector<std::string>{"go", "one\n\ntwo\n\nthree"}));
    EXPECT_EQ(userTexts(conversation.model),
              (std::vector<std::string>{"go", "one\n\ntwo\n\nthree"}));
    EXPECT_TRUE(conversation.model.pending().empty());
    EXPECT_EQ(firsts, std::vector<std::string>{"go"});
}

TEST(SessionModelPeer, SteeringOutcomes)
{
    struct Case {
        const char* name;
        JSONValue steered; // the agent's answer to the steering request
        std::vector<std::string> prompts;
        std::vector<std::string> rows;
        std::vector<std::string> notices;
        std::vector<std::string> heldDuringTurn;
    };
    const std::string refused =
        "Scripted did not take that message. It is sent when the turn ends.";
    const Case cases[] = {
        {"injected",
         answer(JSONValue::object({{"outcome", "injected"}})),
         {"go"},
         {"hi", "go", "also"},
         {},
         {}},
        {"prompt required",
         answer(JSONValue::object({{"outcome", "promptRequired"}})),
         {"go", "also"},
         {"hi", "go", "also", "also"},
         {},
         {"also"}},
        {"error",
         failure(-32603, "busy"),
         {"go", "also"},
         {"hi", "go", "also", "also"},
         {refused},
         {"also"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Conversation conversation(play(steering(capabilities(false, false)),
                                       {{"session/new", kNewSession},
                                        {"session/prompt", slowThenQuick(800)},
                                        {"_session/steering", JSONValue::array({c.steered})}}));
        open(conversation);
        ASSERT_TRUE(conversation.model.steers());
        conversation.model.send("go");
        ASSERT_TRUE(conversation.reaches("session/prompt"));
        conversation.model.send("also");
        ASSERT_TRUE(conversation.reaches("_session/steering"));
        ASSERT_TRUE(test::processEventsUntil([&] {
            return conversation.model.pending() == c.heldDuringTurn &&
                   conversation.notices() == c.notices;
        }));
        EXPECT_EQ(conversation.model.state(), State::running());
        ASSERT_TRUE(endsTurns(conversation, c.prompts.size()));
        test::processEventsUntil([] { return false; }, 200);
        EXPECT_EQ(promptTexts(conversation), c.prompts);
        EXPECT_EQ(userTexts(conversation.model), c.rows);
        EXPECT_EQ(conversation.notices(), c.notices);
        EXPECT_TRUE(conversation.model.pending().empty());
        auto lines = test::LogCapture::lines();
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& line) {
                                  return line.rfind("session: could not steer: ", 0) == 0;
                              }),
                  !c.notices.empty());
    }
}

// The stop button: the agent hears "session/cancel", the turn ends with "Stopped." after its
// turn-end row, and what waits in the composer's list stays there.
TEST(SessionModelPeer, CancelStopsTheTurnAndKeepsWhatIsHeld)
{
    Conversation conversation(play(
        capabilities(false, false),
        {{"session/new", kNewSession},
         {"session/prompt", JSONValue::array({stopping(
                                "cancelled", {permission("t1", false),
                                              JSONValue::object({{"waitForCancel", true}})})})}}));
    open(conversation);
    conversation.model.send("go");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() == State::Case::waitingForPermission; }));
    conversation.model.send("later");
    conversation.model.cancel();
    EXPECT_EQ(conversation.model.state(), State::running()); // the ask is answered at once
    ASSERT_TRUE(endsTurns(conversation, 1));
    EXPECT_EQ(conversation.model.state(), State::ended(StopReason("cancelled")));
    EXPECT_EQ(conversation.script.received("session/cancel").size(), 1u);
    ASSERT_TRUE(test::processEventsUntil([&] { return !conversation.script.replies().empty(); }));
    EXPECT_EQ(outcomeOf(conversation.script.replies()[0]), "cancelled");
    const auto& items = conversation.model.transcript().items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<TranscriptItem::TurnEnd>(items[items.size() - 2].kind));
    EXPECT_EQ(conversation.notices(), std::vector<std::string>{"Stopped."});
    EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"later"});
    EXPECT_EQ(conversation.script.received("session/prompt").size(), 1u);

    // The held message is the person's to take back, or to withdraw one by one.
    conversation.model.withdrawPending(5);
    EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"later"});
    EXPECT_EQ(conversation.model.takePending(), std::vector<std::string>{"later"});
    EXPECT_TRUE(conversation.model.pending().empty());
}

// A stopped turn sends nothing typed around the stop, also with an agent that steers: a message
// sent while the stop winds the turn down is held, not steered into a turn that is going away
// (an agent that says it took it would drop it with the turn), and a steering message the agent
// turns down only after the turn has ended stopped is held too, not sent as a prompt of its own.
// Held, they wait for the person to send, edit or withdraw.
TEST(SessionModelPeer, NothingTypedAroundAStopGoesOutAfterIt)
{
    const JSONValue takenLate = answer(JSONValue::object({{"outcome", "promptRequired"}}),
                                       {JSONValue::object({{"waitForCancel", true}}), pause(800)});
    JSONValue refusedLate = failure(-32603, "busy");
    (*refusedLate.asObject())["steps"] =
        JSONValue::array({JSONValue::object({{"waitForCancel", true}}), pause(800)});
    struct Case {
        const char* name;
        bool sentAfterStop; // else steered before it
        JSONValue steered;  // the agent's answer to a steering request
        JSONValue::Array windsDown;
        std::vector<std::string> rows;
        std::vector<std::string> notices;
        std::size_t steeringRequests;
    };
    const Case cases[] = {
        {"sent while the stop winds down",
         true,
         answer(JSONValue::object({{"outcome", "injected"}})),
         {JSONValue::object({{"waitForCancel", true}}), pause(1500)},
         {"hi", "go"},
         {"Stopped."},
         0},
        {"steered before the stop, turned down after it",
         false,
         takenLate,
         {JSONValue::object({{"waitForCancel", true}})},
         {"hi", "go", "typed"},
         {"Stopped."},
         1},
        {"steered before the stop, failed after it",
         false,
         refusedLate,
         {JSONValue::object({{"waitForCancel", true}})},
         {"hi", "go", "typed"},
         {"Stopped.", "Scripted did not take that message."},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation conversation(
            play(steering(capabilities(false, false)),
                 {{"session/new", kNewSession},
                  {"session/prompt", JSONValue::array({stopping("cancelled", c.windsDown)})},
                  {"_session/steering", JSONValue::array({c.steered})}}));
        open(conversation);
        conversation.model.send("go");
        ASSERT_TRUE(conversation.reaches("session/prompt"));
        if (!c.sentAfterStop) {
            conversation.model.send("typed");
            ASSERT_TRUE(conversation.reaches("_session/steering"));
        }
        conversation.model.cancel();
        ASSERT_TRUE(conversation.reaches("session/cancel"));
        if (c.sentAfterStop)
            conversation.model.send("typed");
        ASSERT_TRUE(endsTurns(conversation, 1));
        EXPECT_EQ(conversation.model.state(), State::ended(StopReason("cancelled")));
        // The late answer to the steering request comes after the turn's end.
        test::processEventsUntil(
            [&] { return conversation.model.pending() == std::vector<std::string>{"typed"}; },
            5000);
        test::processEventsUntil([] { return false; }, 500);
        EXPECT_EQ(conversation.script.received("session/prompt").size(), 1u);
        EXPECT_EQ(conversation.script.received("_session/steering").size(), c.steeringRequests);
        EXPECT_EQ(conversation.model.state(), State::ended(StopReason("cancelled")));
        EXPECT_EQ(userTexts(conversation.model), c.rows);
        EXPECT_EQ(conversation.notices(), c.notices);
        EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"typed"});
    }
}

// An agent that dies in its turn while a steering message is on its way fails that request after
// the turn's own: the message is held for the person, and the notice promises no turn's end
// that will never come.
TEST(SessionModelPeer, ASteeringMessageTheAgentDiesWithIsHeldWithoutAPromise)
{
    Conversation conversation(play(
        steering(capabilities(false, false)),
        {{"session/new", kNewSession},
         {"session/prompt",
          JSONValue::array({stopping("end_turn", {pause(800), JSONValue::object({{"exit", 3}})})})},
         {"_session/steering", silent()}}));
    open(conversation);
    conversation.model.send("go");
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    conversation.model.send("typed");
    ASSERT_TRUE(conversation.reaches("_session/steering"));
    ASSERT_TRUE(test::processEventsUntil([&] {
        return conversation.model.state().is() == State::Case::failed &&
               !conversation.model.pending().empty();
    }));
    EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"typed"});
    EXPECT_EQ(conversation.notices(),
              std::vector<std::string>{"Scripted did not take that message."});
}

// A steering message still unanswered when the turn has ended and the agent is let go of (it
// ended by itself, or the idle sweep put it to sleep) is held with the follow-ups, not dropped
// with the connection: it goes out when the next turn ends.
TEST(SessionModelPeer, ASteeringMessageUnansweredWhenTheAgentRestsIsHeld)
{
    struct Case {
        const char* name;
        bool agentEnds; // else the idle sweep puts the session to sleep
    };
    const Case cases[] = {{"the agent ends", true}, {"the idle sweep", false}};
    const JSONValue ends = JSONValue::object(
        {{"after", 300}, {"then", JSONValue::object({{"exit", 137}, {"stderr", "gone"}})}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Array first{pause(800)};
        if (c.agentEnds)
            first.push_back(ends);
        JSONValue scenario = play(
            steering(capabilities(false, true)),
            {{"session/new", kNewSession},
             {"session/resume", JSONValue::array({answer(sessionResult())})},
             {"session/prompt",
              JSONValue::array({stopping("end_turn", std::move(first)), stopping("end_turn")})},
             {"_session/steering", silent()}});
        (*scenario.asObject())["acrossProcesses"] = true;
        Conversation conversation(scenario);
        open(conversation);
        std::shared_ptr<AgentProcess> agent = conversation.model.process();
        conversation.model.send("go");
        ASSERT_TRUE(conversation.reaches("session/prompt"));
        conversation.model.send("typed");
        ASSERT_TRUE(conversation.reaches("_session/steering"));
        ASSERT_TRUE(endsTurns(conversation, 1));
        if (c.agentEnds)
            EXPECT_EQ(agent->waitForExit(), 137);
        else
            conversation.model.sleep();
        ASSERT_TRUE(test::processEventsUntil([&] { return conversation.model.isAsleep(); }));
        test::processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"typed"});
        EXPECT_EQ(conversation.notices(),
                  std::vector<std::string>{
                      "Scripted did not take that message. It is sent when the turn ends."});

        conversation.model.send("again");
        ASSERT_TRUE(endsTurns(conversation, 3));
        EXPECT_EQ(promptTexts(conversation), (std::vector<std::string>{"go", "again", "typed"}));
        EXPECT_EQ(userTexts(conversation.model),
                  (std::vector<std::string>{"hi", "go", "typed", "again", "typed"}));
        EXPECT_TRUE(conversation.model.pending().empty());
    }
}

// What the person sent during a turn is not sent into an agent that ended right after answering
// the turn (its end already seen, its notice still on its way): it would never take it, yet the
// message would count as sent, and nothing would send it after the restart. Held messages, and a
// steering message the agent asked to have sent as a prompt, stay held, as for an agent that
// ends between turns: for the resumed session's next turn to send, or, when the session cannot
// be resumed, for the person to take back.
TEST(SessionModelPeer, NothingSentDuringATurnGoesIntoAnAgentThatHasEnded)
{
    struct Case {
        const char* name;
        bool resumes;
        bool steers; // "typed" is steered, and the agent asks for a prompt once its turn is over
        std::vector<std::string> rowsHeld;
        std::vector<std::string> rowsAfter;
    };
    const Case cases[] = {
        {"held, resumable", true, false, {"hi", "go"}, {"hi", "go", "again", "typed"}},
        {"held, not resumable", false, false, {"hi", "go"}, {}},
        {"steered, resumable",
         true,
         true,
         {"hi", "go", "typed"},
         {"hi", "go", "typed", "again", "typed"}},
        {"steered, not resumable", false, true, {"hi", "go", "typed"}, {}},
    };
    const JSONValue ends = JSONValue::object(
        {{"after", 1500}, {"then", JSONValue::object({{"exit", 137}, {"stderr", "gone"}})}});
    const JSONValue late =
        answer(JSONValue::object({{"outcome", "promptRequired"}}), {pause(1200)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue initialize = capabilities(false, c.resumes);
        JSONValue scenario = play(
            c.steers ? steering(initialize) : initialize,
            {{"session/new", kNewSession},
             {"session/resume", JSONValue::array({answer(sessionResult())})},
             {"session/prompt",
              JSONValue::array({stopping("end_turn", {pause(800), ends}), stopping("end_turn")})},
             {"_session/steering", JSONValue::array({late})}});
        (*scenario.asObject())["acrossProcesses"] = true;
        Conversation conversation(scenario);
        open(conversation);
        std::shared_ptr<AgentProcess> agent = conversation.model.process();
        // The turn's end, and a steering answer that came meanwhile, are handled once the agent
        // has ended.
        conversation.model.onTurnEnd = [&](const StopReason&) {
            if (agent) {
                EXPECT_EQ(std::exchange(agent, nullptr)->waitForExit(), 137);
            }
        };
        conversation.model.send("go");
        ASSERT_TRUE(conversation.reaches("session/prompt"));
        conversation.model.send("typed");
        ASSERT_TRUE(test::processEventsUntil([&] {
            return conversation.model.isAsleep() ||
                   conversation.model.state().is() == State::Case::failed;
        }));
        test::processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(conversation.model.isAsleep(), c.resumes);
        EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"typed"});
        EXPECT_EQ(userTexts(conversation.model), c.rowsHeld);
        if (!c.resumes)
            continue;
        conversation.model.send("again");
        ASSERT_TRUE(endsTurns(conversation, 3));
        EXPECT_EQ(promptTexts(conversation), (std::vector<std::string>{"go", "again", "typed"}));
        EXPECT_EQ(userTexts(conversation.model), c.rowsAfter);
    }
}

// An ask that reaches the app after the person pressed Stop (the agent sent it before it heard
// "session/cancel", or asked once more on its way out) is answered cancelled at once: no sheet
// comes up for a stopped turn, and the turn ends without anybody answering. The next turn asks
// as usual.
TEST(SessionModelPeer, AnAskArrivingAfterStopIsAnsweredCancelled)
{
    Conversation conversation(play(
        capabilities(false, false),
        {{"session/new", kNewSession},
         {"session/prompt",
          JSONValue::array({stopping("cancelled", {permission("t1", false),
                                                   JSONValue::object({{"waitForCancel", true}}),
                                                   permission("t2", true)}),
                            stopping("end_turn", {permission("t3", true)})})}}));
    open(conversation);
    std::vector<std::string> shown;
    QObject::connect(&conversation.model, &SessionModel::stateChanged, [&] {
        if (const RequestPermissionParams* request = conversation.model.state().request())
            shown.push_back(request->toolCall.toolCallId);
    });
    conversation.model.send("go");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() == State::Case::waitingForPermission; }));
    conversation.model.cancel();
    ASSERT_TRUE(endsTurns(conversation, 1));
    EXPECT_EQ(conversation.model.state(), State::ended(StopReason("cancelled")));
    EXPECT_EQ(shown, std::vector<std::string>{"t1"});

    conversation.model.send("again");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() == State::Case::waitingForPermission; }));
    conversation.model.answerPermission(PermissionOutcome::selected("allow-t3"));
    ASSERT_TRUE(endsTurns(conversation, 2));
    ASSERT_TRUE(
        test::processEventsUntil([&] { return conversation.script.replies().size() >= 3; }));
    std::vector<std::string> answered;
    for (const JSONValue& reply : conversation.script.replies())
        answered.push_back(outcomeOf(reply));
    EXPECT_EQ(answered, (std::vector<std::string>{"cancelled", "cancelled", "allow-t3"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"t1", "t3"}));
}

// Each ask gets its own answer, in the order the sheet shows them; an ask left open when the
// turn ends, and one that arrives between turns, are answered cancelled.
TEST(SessionModelPeer, PermissionAsksGetTheirOwnAnswers)
{
    JSONValue late = JSONValue::object({{"after", 300}, {"then", permission("t4", true)}});
    Conversation conversation(play(
        capabilities(false, true),
        {{"session/new", kNewSession},
         {"session/prompt",
          JSONValue::array({stopping("end_turn", {permission("t1", false), permission("t2", false),
                                                  JSONValue::object({{"awaitRequests", true}})}),
                            stopping("end_turn", {permission("t3", false), pause(300), late})})}}));
    open(conversation);
    conversation.model.send("go");
    auto shows = [&](const char* tool) {
        return test::processEventsUntil([&] {
            const RequestPermissionParams* request = conversation.model.state().request();
            return request && request->toolCall.toolCallId == tool;
        });
    };
    // The two requests may reach the model either way round; the sheet shows the first.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() == State::Case::waitingForPermission; }));
    std::string first = conversation.model.state().request()->toolCall.toolCallId;
    std::string second = first == "t1" ? "t2" : "t1";
    conversation.model.answerPermission(PermissionOutcome::selected("allow-" + first));
    ASSERT_TRUE(shows(second.c_str()));
    conversation.model.answerPermission(PermissionOutcome::cancelled());
    ASSERT_TRUE(endsTurns(conversation, 1));

    // The agent ends this turn without waiting for its ask, then asks again between turns.
    conversation.model.send("again");
    ASSERT_TRUE(endsTurns(conversation, 2));
    EXPECT_TRUE(conversation.model.canSleep());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return conversation.script.replies().size() >= 4; }));
    EXPECT_EQ(conversation.model.state(), State::ended(StopReason("end_turn")));

    std::vector<std::string> answered;
    for (const JSONValue& reply : conversation.script.replies())
        answered.push_back(outcomeOf(reply));
    EXPECT_EQ(answered,
              (std::vector<std::string>{"allow-" + first, "cancelled", "cancelled", "cancelled"}));
}

// A sign-in asked for by the first prompt, not by the session's opening: the message waits
// and goes out once the person has signed in.
TEST(SessionModelPeer, AuthenticationRequiredByAPromptKeepsTheMessageForAfterSignIn)
{
    Conversation conversation(play(
        capabilities(false, false),
        {{"session/new", kNewSession},
         {"authenticate", JSONValue::array({answer(nullptr)})},
         {"session/prompt",
          JSONValue::array({failure(-32000, "Authentication required"), stopping("end_turn")})}}));
    open(conversation);
    conversation.model.send("hello");
    const std::vector<AuthMethod> methods{{"browser", "Sign in", std::nullopt}};
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() != State::Case::running; }));
    EXPECT_EQ(conversation.model.state(), State::needsSignIn(methods));
    EXPECT_EQ(conversation.model.queued(), "hello");

    conversation.model.authenticate("browser");
    ASSERT_TRUE(endsTurns(conversation, 2));
    EXPECT_EQ(promptTexts(conversation), (std::vector<std::string>{"hello", "hello"}));
    EXPECT_EQ(userTexts(conversation.model), (std::vector<std::string>{"hi", "hello"}));
    EXPECT_EQ(conversation.sessionMethods(),
              (std::vector<std::string>{"session/new", "session/prompt", "authenticate",
                                        "session/prompt"}));
    EXPECT_FALSE(conversation.model.queued());
}

// A sign-in the agent accepts that does not take: the session it opens, or the prompt that waited
// for it, is refused again. The card comes back with the agent's words under its title, so the
// person sees that the attempt failed; the message still waits, and a sign-in that takes sends it.
TEST(SessionModelPeer, ASignInThatDoesNotTakeSaysSoAndKeepsTheMessage)
{
    const std::vector<AuthMethod> methods{{"browser", "Sign in", std::nullopt}};
    const JSONValue again = failure(-32000, "The token was not saved");
    struct Case {
        const char* name;
        bool refusesOpening;
        JSONValue answers;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {"opening refused again", true,
         JSONValue::object({{"session/new", JSONValue::array({again, answer(sessionResult("s1"))})},
                            {"session/prompt", kTurn}}),
         std::nullopt},
        {"prompt refused again", false,
         JSONValue::object(
             {{"session/new", kNewSession},
              {"session/prompt", JSONValue::array({failure(-32000, "Authentication required"),
                                                   again, stopping("end_turn")})}}),
         "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Object answers = *c.answers.asObject();
        answers["authenticate"] = JSONValue::array({answer(nullptr)});
        Conversation conversation(
            play(capabilities(false, false), std::move(answers), c.refusesOpening));
        conversation.model.setStartsInAuto(false);
        conversation.model.start({conversation.project.path()}, said("hi"), std::nullopt);
        ASSERT_TRUE(conversation.settles());
        if (c.kept) {
            conversation.model.send(*c.kept);
            ASSERT_TRUE(test::processEventsUntil(
                [&] { return conversation.model.state().is() == State::Case::needsSignIn; }));
        }
        EXPECT_EQ(conversation.model.state(), State::needsSignIn(methods)); // nothing tried yet

        conversation.model.authenticate("browser");
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return conversation.model.state().is() == State::Case::needsSignIn; }));
        EXPECT_EQ(conversation.model.state(),
                  State::needsSignIn(methods, "The token was not saved"));
        EXPECT_EQ(conversation.model.queued(), c.kept);

        conversation.model.authenticate("browser");
        ASSERT_TRUE(conversation.settles());
        EXPECT_EQ(conversation.model.state().is(), c.kept ? State::Case::ended : State::Case::idle);
        if (c.kept) {
            ASSERT_TRUE(endsTurns(conversation, 3));
            EXPECT_EQ(promptTexts(conversation), std::vector<std::string>(3, *c.kept));
            EXPECT_EQ(userTexts(conversation.model), (std::vector<std::string>{"hi", *c.kept}));
        }
        EXPECT_EQ(conversation.script.received("authenticate").size(), 2u);
    }
}

// The agent ends while the person signs in for a message it refused: that message was never
// taken, so it waits, and opening the conversation again starts the agent and sends it.
TEST(SessionModelPeer, AnAgentEndingDuringASignInKeepsTheRefusedMessageForTheNextStart)
{
    const JSONValue ends = JSONValue::object({{"exit", 1}, {"stderr", "login helper crashed"}});
    JSONValue scenario =
        play(capabilities(false, true),
             {{"session/new", kNewSession},
              {"session/resume", JSONValue::array({answer(sessionResult())})},
              {"authenticate", JSONValue::array({answer(nullptr, {ends})})},
              {"session/prompt",
               JSONValue::array({stopping("end_turn"), failure(-32000, "Authentication required"),
                                 stopping("end_turn")})}});
    (*scenario.asObject())["acrossProcesses"] = true;
    Conversation conversation(scenario);
    open(conversation);
    conversation.model.send("first");
    ASSERT_TRUE(endsTurns(conversation, 1));
    conversation.model.send("second");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() == State::Case::needsSignIn; }));

    conversation.model.authenticate("browser");
    ASSERT_TRUE(conversation.settles());
    const State& state = conversation.model.state();
    ASSERT_EQ(state.is(), State::Case::failed);
    EXPECT_EQ(state.failure()->output, "login helper crashed");
    EXPECT_EQ(conversation.model.queued(), "second");
    EXPECT_TRUE(conversation.model.restartsWhenShown());

    conversation.model.restart("s1"); // what showing it again does
    ASSERT_TRUE(endsTurns(conversation, 3));
    EXPECT_EQ(promptTexts(conversation), (std::vector<std::string>{"first", "second", "second"}));
    EXPECT_EQ(userTexts(conversation.model), (std::vector<std::string>{"hi", "first", "second"}));
    EXPECT_FALSE(conversation.model.queued());
    EXPECT_EQ(conversation.script.received("session/resume").size(), 1u);
}

// A sign-in asked for by a prompt while follow-ups wait for its turn: whether the person signs in
// or, with no way offered, opens the conversation again to start the agent afresh, the message
// goes out and the follow-ups after it; none of them is dropped on the way.
TEST(SessionModelPeer, FollowUpsHeldWhenAPromptAsksForASignInGoOutAfterIt)
{
    const JSONValue withoutMethods =
        JSONValue::object({{"protocolVersion", 1},
                           {"agentCapabilities",
                            JSONValue::object({{"loadSession", false},
                                               {"sessionCapabilities", JSONValue::object({})}})}});
    JSONValue refused = failure(-32000, "Authentication required");
    (*refused.asObject())["steps"] = JSONValue::array({pause(1500)});
    for (const bool signsIn : {true, false}) {
        SCOPED_TRACE(signsIn ? "signs in" : "starts afresh");
        JSONValue scenario =
            play(signsIn ? capabilities(false, false) : withoutMethods,
                 {{"session/new", kNewSession},
                  {"authenticate", JSONValue::array({answer(nullptr)})},
                  {"session/prompt", JSONValue::array({refused, stopping("end_turn")})}});
        (*scenario.asObject())["acrossProcesses"] = true;
        Conversation conversation(scenario);
        open(conversation);
        conversation.model.send("hello");
        ASSERT_TRUE(conversation.reaches("session/prompt"));
        conversation.model.send("and then this");
        ASSERT_EQ(conversation.model.pending(), std::vector<std::string>{"and then this"});
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return conversation.model.state().is() == State::Case::needsSignIn; }));
        EXPECT_EQ(conversation.model.restartsWhenShown(), !signsIn);

        if (signsIn)
            conversation.model.authenticate("browser");
        else
            conversation.model.restart(std::nullopt); // what showing it again does
        EXPECT_EQ(conversation.model.pending(), std::vector<std::string>{"and then this"});
        ASSERT_TRUE(endsTurns(conversation, 3));
        EXPECT_EQ(promptTexts(conversation),
                  (std::vector<std::string>{"hello", "hello", "and then this"}));
        EXPECT_EQ(userTexts(conversation.model),
                  (std::vector<std::string>{"hi", "hello", "and then this"}));
        EXPECT_TRUE(conversation.model.pending().empty());
    }
}

// The agent's questions arrive through the store the lab tools write: shown while the turn
// runs, answered into the store, and withdrawn when nobody answered them in time.
TEST(SessionModelPeer, QuestionsAskedDuringATurnAreShownAnsweredAndWithdrawn)
{
    test::TemporaryFolder data;
    auto store = std::make_shared<ProjectStore>(data.path() / "tollin.sqlite");
    Project project = store->createProject("p", {data.path().string()});
    std::string conversationID = store->createConversation(project.id, "c", "Scripted").id;
    // The tool runs in another process, with its own connection. The first turn lasts long
    // enough for both sets of questions to be shown on a loaded machine.
    ProjectStore tool(data.path() / "tollin.sqlite");
    const std::vector<Question> asked{{"Which optimiser?", std::nullopt, {{"Adam", {}}}, false}};

    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession}, {"session/prompt", slowThenQuick(5000)}}));
    conversation.model.setQuestionSource(SessionModel::QuestionSource{store, conversationID});
    open(conversation);

    conversation.model.send("go");
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    AgentQuestions first = tool.askQuestions(asked, conversationID);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return conversation.model.questions() == first; }, 2000));
    const std::vector<Answer> answers{{{"Adam"}, std::nullopt}};
    conversation.model.answerQuestions(answers);
    EXPECT_EQ(tool.questions(first.id)->status, AgentQuestions::Status::answered);
    EXPECT_EQ(tool.questions(first.id)->answers, answers);
    EXPECT_FALSE(conversation.model.questions());

    // Two sets: the older is shown; closing it shows the next at once, which is left
    // unanswered until the turn's end withdraws it.
    AgentQuestions dismissed =
        tool.askQuestions({{"Learning rate?", std::nullopt, {}, false}}, conversationID);
    AgentQuestions second =
        tool.askQuestions({{"Batch size?", std::nullopt, {}, false}}, conversationID);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.questions() == dismissed; }, 2000));
    conversation.model.dismissQuestions();
    EXPECT_EQ(tool.questions(dismissed.id)->status, AgentQuestions::Status::dismissed);
    EXPECT_EQ(conversation.model.questions(), second);
    ASSERT_TRUE(endsTurns(conversation, 1));
    EXPECT_EQ(tool.questions(second.id)->status, AgentQuestions::Status::withdrawn);
    EXPECT_FALSE(conversation.model.questions());

    // Asked between turns: the next prompt withdraws it before it could be shown.
    AgentQuestions third = tool.askQuestions({{"Seed?", std::nullopt, {}, false}}, conversationID);
    conversation.model.send("next");
    EXPECT_EQ(tool.questions(third.id)->status, AgentQuestions::Status::withdrawn);
    EXPECT_FALSE(conversation.model.questions());
    ASSERT_TRUE(endsTurns(conversation, 2));
}

// The notice each stop reason calls for follows the turn-end row; the hook hears every reason.
TEST(SessionModelPeer, TurnEndNoticesFollowTheStopReason)
{
    struct Case {
        const char* reason;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"max_tokens", "Scripted stopped at its limit for one turn."},
        {"max_turn_requests", "Scripted stopped at its limit for one turn."},
        {"refusal", "Scripted declined."},
        {"end_turn", std::nullopt},
        {"out_of_coffee", std::nullopt},
    };
    JSONValue::Array answers;
    for (const Case& c : cases)
        answers.push_back(stopping(c.reason));
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession}, {"session/prompt", JSONValue(std::move(answers))}}));
    std::vector<std::string> heard;
    conversation.model.onTurnEnd = [&](const StopReason& reason) {
        heard.push_back(reason.rawValue());
    };
    open(conversation);
    std::size_t turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        conversation.model.send("go");
        ASSERT_TRUE(endsTurns(conversation, ++turn));
        EXPECT_EQ(conversation.model.state(), State::ended(StopReason(c.reason)));
        const auto& items = conversation.model.transcript().items();
        std::size_t last = items.size() - 1;
        if (c.notice) {
            auto* notice = std::get_if<TranscriptItem::Notice>(&items[last].kind);
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->text, *c.notice);
            --last;
        }
        EXPECT_TRUE(std::holds_alternative<TranscriptItem::TurnEnd>(items[last].kind));
        EXPECT_TRUE(std::holds_alternative<TranscriptItem::User>(items[last - 1].kind));
        EXPECT_EQ(heard.size(), turn);
        EXPECT_EQ(heard.back(), c.reason);
    }
}

// Closing while a prompt is out: the agent's end fails the prompt, and that failure, like any
// late answer, changes nothing any more.
TEST(SessionModelPeer, CloseDuringATurnDropsItsOutcome)
{
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession},
              {"session/prompt", JSONValue::array({stopping("end_turn", {pause(400)})})}}));
    bool ended = false;
    conversation.model.onTurnEnd = [&](const StopReason&) { ended = true; };
    open(conversation);
    conversation.model.send("go");
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    std::shared_ptr<AgentProcess> process = conversation.model.process();
    const std::size_t rows = conversation.model.transcript().items().size();
    conversation.model.close();
    process->waitForExit();
    test::processEventsUntil([] { return false; }, 700);
    EXPECT_EQ(conversation.model.state(), State::idle());
    EXPECT_EQ(conversation.model.transcript().items().size(), rows);
    EXPECT_FALSE(ended);
}

JSONValue toolStep(const char* kind, const char* id, const char* status)
{
    return JSONValue::object(
        {{"update",
          JSONValue::object(
              {{"sessionUpdate", kind}, {"toolCallId", id}, {"title", id}, {"status", status}})}});
}

// The status of every tool item, in order ("" for none).
std::vector<std::string> toolStatuses(const std::vector<TranscriptItem>& items)
{
    std::vector<std::string> statuses;
    for (const TranscriptItem& item : items)
        if (auto* tool = std::get_if<TranscriptItem::Tool>(&item.kind))
            statuses.push_back(tool->status ? std::string(rawValue(*tool->status)) : "");
    return statuses;
}

// An agent that answers every prompt with the steps and then the stop reason.
JSONValue everyTurn(const char* reason, JSONValue::Array steps)
{
    return play(capabilities(false, false),
                {{"session/new", kNewSession},
                 {"session/prompt", JSONValue::array({stopping(reason, std::move(steps))})}});
}

// Runs the model until its transcript holds the number of tool items.
bool showsToolCalls(const Conversation& conversation, std::size_t count)
{
    return test::processEventsUntil([&] {
        return toolStatuses(conversation.model.transcript().items().copy()).size() == count;
    });
}

// However a turn ends, none of its tool calls shows as still going afterwards, in the model or
// in what is stored; the ends the agent did report stay.
TEST(SessionModelPeer, NoToolCallStaysGoingAfterItsTurn)
{
    enum class Then { waitForTheEnd, stop, close };
    struct Case {
        const char* name;
        JSONValue::Array finish; // the steps after the tool calls
        const char* reason;
        Then then;
    };
    const Case cases[] = {
        {"the agent ends the turn with a call unfinished", {}, "end_turn", Then::waitForTheEnd},
        {"the person stops the turn and the agent never reports the calls' end",
         {JSONValue::object({{"waitForCancel", true}})},
         "cancelled",
         Then::stop},
        {"the agent dies mid-turn",
         {JSONValue::object({{"exit", 3}, {"stderr", "boom"}})},
         "end_turn",
         Then::waitForTheEnd},
        {"the conversation is closed mid-turn", {pause(5000)}, "end_turn", Then::close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Array steps{
            toolStep("tool_call", "t1", "in_progress"), toolStep("tool_call", "t2", "pending"),
            toolStep("tool_call", "t3", "in_progress"),
            toolStep("tool_call_update", "t3", "completed"), toolStep("tool_call", "t4", "failed")};
        for (const JSONValue& step : c.finish)
            steps.push_back(step);
        Conversation conversation(everyTurn(c.reason, std::move(steps)));
        open(conversation);
        conversation.model.send("go");
        ASSERT_TRUE(test::processEventsUntil([&] {
            return toolStatuses(conversation.model.transcript().items().copy()).size() == 4 ||
                   conversation.model.state().is() != State::Case::running;
        }));
        const std::vector<std::string> going{"in_progress", "pending", "completed", "failed"};
        if (c.then != Then::waitForTheEnd) {
            EXPECT_EQ(toolStatuses(conversation.model.transcript().items().copy()), going);
        }
        if (c.then == Then::stop)
            conversation.model.cancel();
        if (c.then == Then::close)
            conversation.model.close();
        ASSERT_TRUE(conversation.settles());
        const std::vector<std::string> settled{"", "", "completed", "failed"};
        EXPECT_EQ(toolStatuses(conversation.model.transcript().items().copy()), settled);
        ASSERT_FALSE(conversation.saves.empty());
        EXPECT_EQ(toolStatuses(conversation.saves.back()), settled);
    }
}

// A conversation read back after the program ended mid-turn shows nothing going: from the
// store, or from the history an agent replays.
TEST(SessionModelPeer, ToolCallsStoredMidTurnAreNotGoingWhenReadBack)
{
    const std::vector<std::string> settled{"", "completed"};
    {
        SCOPED_TRACE("from the store");
        Conversation conversation(play(capabilities(false, false), {{"session/new", kNewSession}}));
        std::vector<TranscriptItem> stored = said("go");
        stored.emplace_back(
            "t1#2", TranscriptItem::Tool{"Run", ToolKind::execute, ToolCallStatus::inProgress});
        stored.emplace_back("t2#3",
                            TranscriptItem::Tool{"Read", std::nullopt, ToolCallStatus::completed});
        std::vector<TranscriptItem> announced;
        QObject::connect(&conversation.model, &SessionModel::transcriptChanged,
                         [&] { announced = conversation.model.transcript().items().copy(); });
        conversation.model.setStartsInAuto(false);
        conversation.model.start({conversation.project.path()}, stored, std::nullopt);
        EXPECT_EQ(toolStatuses(announced), settled);
        ASSERT_TRUE(conversation.settles());
        EXPECT_EQ(toolStatuses(conversation.model.transcript().items().copy()), settled);
    }
    {
        SCOPED_TRACE("from the agent's replay");
        JSONValue::Array steps{toolStep("tool_call", "t1", "in_progress"),
                               toolStep("tool_call", "t2", "completed")};
        Conversation conversation(
            play(capabilities(true, true),
                 {{"session/load", JSONValue::array({answer(sessionResult(), steps)})}}));
        conversation.model.setStartsInAuto(false);
        conversation.model.start({conversation.project.path()}, {}, "stored");
        ASSERT_TRUE(conversation.settles());
        EXPECT_EQ(conversation.sessionMethods(), std::vector<std::string>{"session/load"});
        EXPECT_EQ(toolStatuses(conversation.model.transcript().items().copy()), settled);
        ASSERT_FALSE(conversation.saves.empty());
        EXPECT_EQ(toolStatuses(conversation.saves.back()), settled);
    }
}

// An agent may report tool calls after it has answered the prompt (a stop it heard of while a
// call was under way, most often). Nothing of that turn will report their end any more, so they
// do not show as going; an end the agent does report still shows.
TEST(SessionModelPeer, ToolCallsReportedAfterTheirTurnAreNotGoing)
{
    auto late = [](int milliseconds, JSONValue step) {
        return JSONValue::object({{"after", milliseconds}, {"then", std::move(step)}});
    };
    struct Case {
        const char* name;
        const char* reason;
        bool stop;
    };
    const Case cases[] = {{"the turn ends", "end_turn", false},
                          {"the person stops the turn", "cancelled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Array steps{toolStep("tool_call", "t1", "in_progress"),
                               toolStep("tool_call", "t2", "in_progress")};
        if (c.stop)
            steps.push_back(JSONValue::object({{"waitForCancel", true}}));
        steps.push_back(late(100, toolStep("tool_call_update", "t1", "in_progress")));
        steps.push_back(late(200, toolStep("tool_call_update", "t2", "completed")));
        steps.push_back(late(300, toolStep("tool_call", "t3", "pending")));
        Conversation conversation(everyTurn(c.reason, std::move(steps)));
        open(conversation);
        conversation.model.send("go");
        if (c.stop) {
            ASSERT_TRUE(showsToolCalls(conversation, 2));
            conversation.model.cancel();
        }
        ASSERT_TRUE(endsTurns(conversation, 1));
        ASSERT_TRUE(showsToolCalls(conversation, 3));
        EXPECT_EQ(conversation.model.state(), State::ended(StopReason(c.reason)));
        const std::vector<std::string> settled{"", "completed", ""};
        EXPECT_EQ(toolStatuses(conversation.model.transcript().items().copy()), settled);
    }
}

// A turn the agent breaks off to ask for a sign-in is over: the calls it started show as
// going neither under the sign-in card nor after it.
TEST(SessionModelPeer, ToolCallsOfATurnEndedBySignInAreNotGoing)
{
    JSONValue refused = failure(-32000, "Authentication required");
    refused.asObject()->insert_or_assign(
        "steps", JSONValue::array({toolStep("tool_call", "t1", "in_progress"),
                                   toolStep("tool_call", "t2", "completed")}));
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession}, {"session/prompt", JSONValue::array({refused})}}));
    open(conversation);
    conversation.model.send("go");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return conversation.model.state().is() == State::Case::needsSignIn; }));
    const std::vector<std::string> settled{"", "completed"};
    EXPECT_EQ(toolStatuses(conversation.model.transcript().items().copy()), settled);
}

// An agent's tool call ids are its session's own: a session started afresh may use again an id
// that an earlier session's call in the transcript has. Its call is a new row at the end, and
// the earlier row stays as it was; a resumed session still reaches its own calls.
TEST(SessionModelPeer, ASessionStartedAfreshDoesNotRewriteAnEarlierSessionsToolCall)
{
    const TranscriptItem::Tool earlier{"Read old.py", ToolKind::read, ToolCallStatus::completed};
    struct Case {
        const char* name;
        bool resume;
        JSONValue::Object answers;
        bool afresh; // the call is another session's
    };
    const JSONValue opened = JSONValue::array({answer(sessionResult())});
    const JSONValue broken = JSONValue::array({failure(-32603, "gone")});
    const JSONValue turn =
        JSONValue::array({stopping("end_turn", {toolStep("tool_call", "t1", "in_progress"),
                                                toolStep("tool_call_update", "t1", "completed")})});
    const Case cases[] = {
        {"no session to resume",
         false,
         {{"session/new", kNewSession}, {"session/prompt", turn}},
         true},
        {"a resume that failed",
         true,
         {{"session/resume", broken}, {"session/new", kNewSession}, {"session/prompt", turn}},
         true},
        {"resumed", true, {{"session/resume", opened}, {"session/prompt", turn}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Conversation conversation(play(capabilities(false, c.resume), c.answers));
        std::vector<TranscriptItem> stored = said("go");
        stored.emplace_back("t1#2", earlier);
        conversation.model.setStartsInAuto(false);
        conversation.model.start({conversation.project.path()}, stored,
                                 c.resume ? std::optional<std::string>("stored") : std::nullopt);
        ASSERT_TRUE(conversation.settles());
        conversation.model.send("again");
        ASSERT_TRUE(endsTurns(conversation, 1));
        const std::vector<TranscriptItem> items = conversation.model.transcript().items().copy();
        ASSERT_GE(items.size(), 2u);
        if (c.afresh) {
            EXPECT_EQ(encodeTranscript({items[1]}),
                      encodeTranscript({TranscriptItem("t1#2", earlier)}));
            EXPECT_EQ(toolStatuses(items), (std::vector<std::string>{"completed", "completed"}));
            const auto last = std::find_if(items.rbegin(), items.rend(), [](const auto& item) {
                return std::holds_alternative<TranscriptItem::Tool>(item.kind);
            });
            EXPECT_EQ(std::get<TranscriptItem::Tool>(last->kind).title, "t1");
            EXPECT_GT(last.base() - items.begin(), 2);
        } else {
            EXPECT_EQ(toolStatuses(items), std::vector<std::string>{"completed"});
            EXPECT_EQ(items[1].id(), "t1#2");
            EXPECT_EQ(std::get<TranscriptItem::Tool>(items[1].kind).title, "t1");
        }
        ASSERT_FALSE(conversation.saves.empty());
        EXPECT_EQ(conversation.saves.back(), items);
    }
}

// A template's brief travels with the prompts of the first turn and no further.
TEST(SessionModelPeer, TemplateBriefGoesWithTheFirstTurnOnly)
{
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession}, {"session/prompt", slowThenQuick(600)}}));
    conversation.model.setStartsInAuto(false);
    const TemplateStart start{"Warm-up", "Train the small model first."};
    conversation.model.start({conversation.project.path()}, {}, std::nullopt, start);
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    conversation.model.send("and report");
    ASSERT_TRUE(endsTurns(conversation, 2));
    auto prompts = conversation.script.received("session/prompt");
    ASSERT_EQ(prompts.size(), 2u);
    auto blocks = [&](std::size_t i) {
        std::vector<std::string> texts;
        for (const JSONValue& block : *prompts[i].member("params")->member("prompt")->asArray())
            texts.push_back(*block.member("text")->asString());
        return texts;
    };
    EXPECT_EQ(blocks(0), (std::vector<std::string>{start.prompt(), start.brief}));
    EXPECT_EQ(blocks(1), std::vector<std::string>{"and report"});
    EXPECT_FALSE(conversation.model.brief());
}

// Closing while a woken session sets its options again: the restore neither goes on nor
// reports the failure that the agent's end causes, and the waiting message is not sent.
TEST(SessionModelPeer, CloseDuringTheRestoreOfOptionsDropsItsOutcome)
{
    test::LogCapture log;
    Conversation conversation(
        play(capabilities(false, true),
             {{"session/new", kNewSession},
              {"session/resume", JSONValue::array({answer(sessionResult())})},
              {"session/prompt", kTurn},
              {"session/set_config_option",
               JSONValue::array({answer(sessionResult(nullptr, "plan"), {pause(400)})})}}));
    open(conversation);
    conversation.model.sleep();
    conversation.model.setConfigOption("mode", "plan");
    conversation.model.send("wake up");
    ASSERT_TRUE(conversation.reaches("session/set_config_option"));
    std::shared_ptr<AgentProcess> process = conversation.model.process();
    conversation.model.close();
    process->waitForExit();
    test::processEventsUntil([] { return false; }, 700);
    EXPECT_TRUE(conversation.script.received("session/prompt").empty());
    EXPECT_EQ(conversation.model.state(), State::idle());
    auto lines = test::LogCapture::lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("session: could not set mode again", 0) == 0;
    }));
}

// Config options --------------------------------------------------------------------------------

JSONValue refusal(int pauseMilliseconds)
{
    return JSONValue::object(
        {{"steps", JSONValue::array({pause(pauseMilliseconds)})},
         {"error", JSONValue::object({{"code", -32603}, {"message", "not now"}})}});
}

// The current value of the "mode" option as the model shows it.
std::string shownMode(const SessionModel& model)
{
    for (const ConfigOption& option : model.configOptions())
        if (option.id == "mode" && option.currentValue && option.currentValue->asString())
            return *option.currentValue->asString();
    return "";
}

bool loggedCouldNotSet(const std::string& id)
{
    auto lines = test::LogCapture::lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("session: could not set " + id + ": ", 0) == 0;
    });
}

// A change shows at once; then the agent's answer, whatever it says, is shown; a refused change
// falls back to the options the agent last announced, its own later change included; and an
// outcome that arrives after the conversation was closed changes nothing.
TEST(SessionModelPeer, ConfigOptionChangesShowAtOnceAndTheAgentHasTheLastWord)
{
    const JSONValue announced = JSONValue::object(
        {{"update",
          JSONValue::object({{"sessionUpdate", "config_option_update"},
                             {"configOptions", JSONValue::array({modeOption("plan")})}})}});
    struct Case {
        const char* name;
        const char* id; // the option the person changes to "auto"
        JSONValue answered;
        bool announcesFirst; // a turn in which the agent changes its mode to "plan" comes first
        bool closes;         // the conversation is closed while the change is out
        const char* atOnce;
        const char* atEnd;
        bool logged;
    };
    const Case cases[] = {
        {"answer wins", "mode", answer(sessionResult(nullptr, "plan"), {pause(300)}), false, false,
         "auto", "plan", false},
        {"refused", "mode", refusal(300), false, false, "auto", "default", true},
        {"refused after the agent's own change", "mode", refusal(300), true, false, "auto", "plan",
         true},
        {"no such option", "effort", answer(sessionResult(nullptr, "plan"), {pause(300)}), false,
         false, "default", "plan", false},
        {"closed meanwhile", "mode", answer(sessionResult(nullptr, "plan"), {pause(400)}), false,
         true, "auto", "auto", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Conversation conversation(
            play(capabilities(false, false),
                 {{"session/new", kNewSession},
                  {"session/prompt", JSONValue::array({stopping("end_turn", {announced})})},
                  {"session/set_config_option", JSONValue::array({c.answered})}}));
        open(conversation);
        if (c.announcesFirst) {
            conversation.model.send("plan first");
            ASSERT_TRUE(endsTurns(conversation, 1));
            ASSERT_EQ(shownMode(conversation.model), "plan");
        }
        conversation.model.setConfigOption(c.id, "auto");
        EXPECT_EQ(shownMode(conversation.model), c.atOnce);
        ASSERT_TRUE(conversation.reaches("session/set_config_option"));
        const JSONValue params =
            *conversation.script.received("session/set_config_option")[0].member("params");
        EXPECT_EQ(*params.member("configId"), JSONValue(c.id));
        EXPECT_EQ(*params.member("value"), JSONValue("auto"));
        if (c.closes) {
            std::shared_ptr<AgentProcess> process = conversation.model.process();
            conversation.model.close();
            process->waitForExit();
            test::processEventsUntil([] { return false; }, 600);
        } else {
            EXPECT_TRUE(test::processEventsUntil([&] {
                return shownMode(conversation.model) == c.atEnd &&
                       loggedCouldNotSet(c.id) == c.logged;
            }));
        }
        EXPECT_EQ(shownMode(conversation.model), c.atEnd);
        EXPECT_EQ(loggedCouldNotSet(c.id), c.logged);
    }
}

// Asleep, a change stays here and nothing is sent; made while the session reopens, it replaces
// what the reopened session is set to.
TEST(SessionModelPeer, OptionChangesWhileAsleepOrWakingReachTheReopenedSession)
{
    Conversation conversation(
        play(capabilities(false, true),
             {{"session/new", kNewSession},
              {"session/resume", JSONValue::array({answer(sessionResult(), {pause(400)})})},
              {"session/prompt", kTurn},
              {"session/set_config_option",
               JSONValue::array({answer(sessionResult(nullptr, "auto"))})}}));
    open(conversation);
    conversation.model.sleep();
    ASSERT_TRUE(conversation.model.isAsleep());
    conversation.model.setConfigOption("mode", "plan");
    EXPECT_EQ(shownMode(conversation.model), "plan");
    EXPECT_FALSE(conversation.model.process());
    EXPECT_TRUE(conversation.script.received("session/set_config_option").empty());

    conversation.model.send("wake up");
    ASSERT_TRUE(conversation.reaches("session/resume"));
    ASSERT_FALSE(conversation.model.sessionId());
    conversation.model.setConfigOption("mode", "auto");
    EXPECT_EQ(shownMode(conversation.model), "auto");
    ASSERT_TRUE(endsTurns(conversation, 1));
    auto sets = conversation.script.received("session/set_config_option");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(*sets[0].member("params")->member("value"), JSONValue("auto"));
    EXPECT_EQ(conversation.sessionMethods(),
              (std::vector<std::string>{"session/new", "session/resume",
                                        "session/set_config_option", "session/prompt"}));
    EXPECT_EQ(shownMode(conversation.model), "auto");
}

// A session's options, mode and effort, as an answer's result.
JSONValue modeAndEffort(const char* mode, const char* effort)
{
    JSONValue effortOption = JSONValue::object(
        {{"id", "effort"},
         {"name", "Effort"},
         {"category", "thought_level"},
         {"currentValue", effort},
         {"options",
          JSONValue::array({JSONValue::object({{"value", "low"}, {"name", "Low"}}),
                            JSONValue::object({{"value", "medium"}, {"name", "Medium"}}),
                            JSONValue::object({{"value", "high"}, {"name", "High"}})})}});
    return JSONValue::object(
        {{"configOptions", JSONValue::array({modeOption(mode), std::move(effortOption)})}});
}

std::string shownEffort(const SessionModel& model)
{
    for (const ConfigOption& option : model.configOptions())
        if (option.id == "effort" && option.currentValue && option.currentValue->asString())
            return *option.currentValue->asString();
    return "";
}

// The changes the agent was asked for, as "id=value", in order.
std::vector<std::string> askedChanges(const Conversation& conversation)
{
    std::vector<std::string> changes;
    for (const JSONValue& set : conversation.script.received("session/set_config_option"))
        changes.push_back(*set.member("params")->member("configId")->asString() + "=" +
                          *set.member("params")->member("value")->asString());
    return changes;
}

// An option the person changes while a woken session is set to the options kept for it is not
// set back afterwards to the value kept from before: the person's later choice stands.
TEST(SessionModelPeer, AChoiceMadeWhileTheWokenSessionIsRestoredStands)
{
    JSONValue::Object opened = *modeAndEffort("default", "low").asObject();
    opened["sessionId"] = "s1";
    Conversation conversation(
        play(capabilities(false, true),
             {{"session/new", JSONValue::array({answer(JSONValue(opened))})},
              {"session/resume", JSONValue::array({answer(modeAndEffort("default", "low"))})},
              {"session/prompt", kTurn},
              {"session/set_config_option",
               // The restore's mode, answered once the person's effort is taken; the person's
               // effort; the restore's effort, if it goes on.
               JSONValue::array({answer(modeAndEffort("plan", "medium"), {pause(400)}),
                                 answer(modeAndEffort("plan", "medium")),
                                 answer(modeAndEffort("plan", "high"))})}}));
    open(conversation);
    conversation.model.sleep();
    conversation.model.setConfigOption("mode", "plan");
    conversation.model.setConfigOption("effort", "high");
    conversation.model.send("wake up");
    ASSERT_TRUE(conversation.reaches("session/set_config_option"));
    conversation.model.setConfigOption("effort", "medium");
    EXPECT_EQ(shownEffort(conversation.model), "medium");
    ASSERT_TRUE(endsTurns(conversation, 1));
    test::processEventsUntil([] { return false; }, 300);

    EXPECT_EQ(askedChanges(conversation), (std::vector<std::string>{"mode=plan", "effort=medium"}));
    EXPECT_EQ(shownMode(conversation.model), "plan");
    EXPECT_EQ(shownEffort(conversation.model), "medium");
}

// The agent announces its own options while the woken session reopens; a change the person
// makes then adds to the options kept for the session, and the other kept ones are still set.
TEST(SessionModelPeer, AChoiceMadeAfterTheReopeningAgentAnnouncedItsOptionsKeepsTheOthers)
{
    JSONValue::Object opened = *modeAndEffort("default", "low").asObject();
    opened["sessionId"] = "s1";
    const JSONValue announced = JSONValue::object(
        {{"update",
          JSONValue::object(
              {{"sessionUpdate", "config_option_update"},
               {"configOptions", *modeAndEffort("default", "low").member("configOptions")}})}});
    Conversation conversation(play(
        capabilities(false, true),
        {{"session/new", JSONValue::array({answer(JSONValue(opened))})},
         {"session/resume",
          JSONValue::array({answer(modeAndEffort("default", "low"), {announced, pause(400)})})},
         {"session/prompt", kTurn},
         {"session/set_config_option",
          JSONValue::array(
              {answer(modeAndEffort("plan", "low")), answer(modeAndEffort("plan", "high"))})}}));
    open(conversation);
    conversation.model.sleep();
    conversation.model.setConfigOption("mode", "plan");
    conversation.model.send("wake up");
    ASSERT_TRUE(
        test::processEventsUntil([&] { return shownMode(conversation.model) == "default"; }));
    ASSERT_FALSE(conversation.model.sessionId());
    conversation.model.setConfigOption("effort", "high");
    ASSERT_TRUE(endsTurns(conversation, 1));

    EXPECT_EQ(askedChanges(conversation), (std::vector<std::string>{"mode=plan", "effort=high"}));
    EXPECT_EQ(shownMode(conversation.model), "plan");
    EXPECT_EQ(shownEffort(conversation.model), "high");
}

// A wake whose agent fails before the session is open is started again when the conversation
// is opened again: the options the person chose, before the sleep or while asleep, are set on
// the reopened session as a wake sets them, and the start mode does not put them back to auto.
TEST(SessionModelPeer, OptionsChosenBeforeAFailedWakeReachTheRestartedSession)
{
    const JSONValue opening = capabilities(false, true);
    const JSONValue ends = JSONValue::object({{"exit", 1}, {"stderr", "npx: network down"}});
    struct Case {
        const char* name;
        const char* chosenBeforeSleep;
        const char* chosenAsleep; // none: nothing changed while asleep
        std::vector<std::string> setsAfterRestart;
        const char* shown;
    };
    const Case cases[] = {
        {"kept from before the sleep", "default", nullptr, {}, "default"},
        {"changed while asleep", "default", "plan", {"plan"}, "plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start mode's "auto", the person's choice, then whatever the restart sets.
        JSONValue::Array sets = {answer(sessionResult(nullptr, "auto")),
                                 answer(sessionResult(nullptr, c.chosenBeforeSleep))};
        for (const std::string& value : c.setsAfterRestart)
            sets.push_back(answer(sessionResult(nullptr, value.c_str())));
        Conversation conversation(
            JSONValue::object(
                {{"acrossProcesses", true},
                 {"answers",
                  JSONValue::object(
                      {{"initialize", JSONValue::array({answer(opening), answer(nullptr, {ends}),
                                                        answer(opening)})},
                       {"session/new", kNewSession},
                       {"session/resume", JSONValue::array({answer(sessionResult())})},
                       {"session/set_config_option", JSONValue(sets)}})}}),
            "auto");
        conversation.model.start({conversation.project.path()}, said("hi"), std::nullopt);
        ASSERT_TRUE(test::processEventsUntil([&] {
            return conversation.model.state() == State::idle() &&
                   shownMode(conversation.model) == "auto";
        }));
        conversation.model.setConfigOption("mode", c.chosenBeforeSleep);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return conversation.script.received("session/set_config_option").size() == 2; }));
        ASSERT_TRUE(conversation.settles());
        test::processEventsUntil([] { return false; }, 200);
        ASSERT_EQ(shownMode(conversation.model), c.chosenBeforeSleep);

        conversation.model.sleep();
        ASSERT_TRUE(conversation.model.isAsleep());
        if (c.chosenAsleep)
            conversation.model.setConfigOption("mode", c.chosenAsleep);
        conversation.model.wake();
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return conversation.model.state().is() == State::Case::failed; }));
        ASSERT_TRUE(conversation.model.restartsWhenShown());

        conversation.model.restart("s1");
        ASSERT_TRUE(test::processEventsUntil([&] {
            return conversation.model.state() == State::idle() &&
                   conversation.script.received("session/resume").size() == 1;
        }));
        test::processEventsUntil([] { return false; }, 300);
        std::vector<std::string> sent;
        auto received = conversation.script.received("session/set_config_option");
        for (std::size_t i = 2; i < received.size(); ++i)
            sent.push_back(*received[i].member("params")->member("value")->asString());
        EXPECT_EQ(sent, c.setsAfterRestart);
        EXPECT_EQ(shownMode(conversation.model), c.shown);
    }
}

// Mentions ----------------------------------------------------------------------------------------

// The files a message mentions go with it as resource links after its whole text, in the prompt
// and in a steering message alike; a mention of nothing adds nothing.
TEST(SessionModelPeer, MentionsGoWithPromptsAndSteeringAsResourceLinks)
{
    Conversation conversation(
        play(steering(capabilities(false, false)),
             {{"session/new", kNewSession},
              {"session/prompt", slowThenQuick(800)},
              {"_session/steering",
               JSONValue::array({answer(JSONValue::object({{"outcome", "injected"}}))})}}));
    const std::filesystem::path notes = conversation.project / "notes.md";
    const std::filesystem::path train = conversation.project / "data" / "train.csv";
    test::writeTestFile(notes, "n");
    test::writeTestFile(train, "t");
    auto link = [](const std::filesystem::path& path) {
        return ContentBlock::resourceLink(fileURL(path.string()), path.filename().string());
    };
    open(conversation);
    const std::string asked = "compare @notes.md, @data/train.csv and @missing.txt";
    conversation.model.send(asked);
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    conversation.model.send("also @notes.md");
    ASSERT_TRUE(conversation.reaches("_session/steering"));
    ASSERT_TRUE(endsTurns(conversation, 1));
    EXPECT_EQ(sentBlocks(conversation, "session/prompt"),
              (std::vector<std::vector<ContentBlock>>{
                  {ContentBlock::text(asked), link(notes), link(train)}}));
    EXPECT_EQ(sentBlocks(conversation, "_session/steering"),
              (std::vector<std::vector<ContentBlock>>{
                  {ContentBlock::text("also @notes.md"), link(notes)}}));
}

// Sign-in -----------------------------------------------------------------------------------------

// An agent that names no sign-in method (the published Claude adapter refuses only the first
// prompt so): the model waits in the sign-in state with no methods, keeps the message that was
// refused, and takes no other until then.
TEST(SessionModelPeer, AnAgentWithoutSignInMethodsWaitsWithTheMessageKept)
{
    JSONValue noMethods = JSONValue::object({{"protocolVersion", 1},
                                             {"agentCapabilities", JSONValue::object({})},
                                             {"authMethods", JSONValue::array({})}});
    JSONValue unnamed = JSONValue::object({{"protocolVersion", 1}});
    struct Case {
        const char* name;
        JSONValue initialize;
        bool refusesOpening;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {"refused prompt", noMethods, false, "hello"},
        {"refused opening", unnamed, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation conversation(play(
            c.initialize,
            {{"session/new", kNewSession},
             {"session/prompt", JSONValue::array({failure(-32000, "Authentication required")})}},
            c.refusesOpening));
        conversation.model.setStartsInAuto(false);
        conversation.model.start({conversation.project.path()}, said("hi"), std::nullopt);
        ASSERT_TRUE(conversation.settles());
        if (!c.refusesOpening) {
            conversation.model.send("hello");
            ASSERT_TRUE(test::processEventsUntil(
                [&] { return conversation.model.state().is() == State::Case::needsSignIn; }));
        }
        EXPECT_EQ(conversation.model.state(), State::needsSignIn({}));
        EXPECT_EQ(conversation.model.queued(), c.kept);
        EXPECT_FALSE(conversation.model.isWorking());
        EXPECT_FALSE(conversation.model.canSend());
        conversation.model.send("dropped");
        EXPECT_EQ(conversation.model.queued(), c.kept);
        EXPECT_EQ(userTexts(conversation.model).back(), c.kept.value_or("hi"));
        if (c.kept) { // echoed and saved before the agent refused it
            ASSERT_FALSE(conversation.saves.empty());
            EXPECT_EQ(conversation.saves.back(), conversation.model.transcript().items());
        }
        test::processEventsUntil([] { return false; }, 200);
        EXPECT_EQ(conversation.script.received("session/prompt").size(),
                  c.refusesOpening ? 0u : 1u);
        EXPECT_TRUE(conversation.script.received("authenticate").empty());
    }
}

// The transcript's observers
// -----------------------------------------------------------------------

// Streamed chunks are announced once for each batch the main thread drains, and the last batch
// is announced while the agent still works, not only by the turn's end.
TEST(SessionModelPeer, FoldedChunksAreAnnouncedOncePerDrainedBatch)
{
    JSONValue::Array steps{pause(300)};
    std::string whole;
    for (int i = 0; i < 30; ++i) {
        steps.push_back(textUpdate("c" + std::to_string(i) + " "));
        whole += "c" + std::to_string(i) + " ";
    }
    steps.push_back(pause(3000));
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession},
              {"session/prompt", JSONValue::array({stopping("end_turn", std::move(steps))})}}));
    open(conversation);
    std::string announced;
    int announcements = 0;
    QObject::connect(&conversation.model, &SessionModel::transcriptChanged, [&] {
        ++announcements;
        const auto& items = conversation.model.transcript().items();
        auto* agent = std::get_if<TranscriptItem::Agent>(&items.back().kind);
        announced = agent ? agent->text : "";
    });
    conversation.model.send("go");
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    // The main thread is busy while the chunks arrive: they wait in the channel, and the drain
    // that follows folds them all and announces them once.
    announcements = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(test::processEventsUntil([&] { return announced == whole; }, 1200));
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(conversation.model.state(), State::running());
    ASSERT_TRUE(endsTurns(conversation, 1));
}

// Each announcement names the first item that differs from what the last one showed, exactly:
// later and a view keeps stale rows, earlier and a chunk redraws the whole transcript. Updates
// folded in one batch, a tool call changed behind a newer message and the turn's end all count;
// a replaced transcript names none.
TEST(SessionModelPeer, AnnouncementsNameTheFirstChangedItem)
{
    auto tool = [](const char* update, const char* status) {
        return JSONValue::object({{"update", JSONValue::object({{"sessionUpdate", update},
                                                                {"toolCallId", "t1"},
                                                                {"title", "Read notes.md"},
                                                                {"status", status}})}});
    };
    // Three batches, each arriving while the main thread sleeps below.
    JSONValue::Array steps{pause(300),
                           textUpdate("Reading. "),
                           tool("tool_call", "in_progress"),
                           textUpdate("Found "),
                           textUpdate("it. "),
                           pause(1000),
                           textUpdate("More. "),
                           pause(1000),
                           textUpdate("Still. "),
                           tool("tool_call_update", "completed"),
                           textUpdate("Done."),
                           pause(1000)};
    Conversation conversation(
        play(capabilities(false, false),
             {{"session/new", kNewSession},
              {"session/prompt", JSONValue::array({stopping("end_turn", std::move(steps))})}}));
    struct Announced {
        std::optional<std::size_t> unchangedBefore;
        std::vector<TranscriptItem> items;
    };
    std::vector<Announced> announced;
    QObject::connect(
        &conversation.model, &SessionModel::transcriptChanged,
        [&](std::optional<std::size_t> unchangedBefore) {
            announced.push_back({unchangedBefore, conversation.model.transcript().items().copy()});
        });
    open(conversation);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].unchangedBefore, std::nullopt);

    conversation.model.send("go");
    ASSERT_TRUE(conversation.reaches("session/prompt"));
    for (int batch = 0; batch < 3; ++batch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        test::processEventsUntil([] { return false; }, 200);
    }
    ASSERT_TRUE(endsTurns(conversation, 1));
    conversation.model.loadDemo(5);

    std::optional<std::size_t> toolIndex;
    for (std::size_t i = 1; i < announced.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& before = announced[i - 1].items;
        const auto& after = announced[i].items;
        if (i + 1 == announced.size()) {
            EXPECT_EQ(announced[i].unchangedBefore, std::nullopt); // the demo
            break;
        }
        std::size_t first = 0;
        while (first < before.size() && first < after.size() && before[first] == after[first])
            ++first;
        EXPECT_EQ(announced[i].unchangedBefore, first);
        for (std::size_t k = 0; k < after.size(); ++k)
            if (std::holds_alternative<TranscriptItem::Tool>(after[k].kind))
                toolIndex = k;
    }
    // The tool call's completion reached back behind the message that followed it.
    ASSERT_TRUE(toolIndex);
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(),
                            [&](const Announced& a) { return a.unchangedBefore == toolIndex; }));
    EXPECT_GE(announced.size(), 5u);
}

} // namespace
} // namespace tollin

// Our client against a scripted agent on the official SDK (tests/peers/scripted-agent.mjs).
#include "ACPClient.h"
#include "Files.h"
#include "ScriptedAgent.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::answer;
using test::outcomeOf;
using test::permission;
using test::scenario;
using test::ScriptedAgent;
using test::textUpdate;

// Most tests answer session/new with this, so the literal "S1" in their later calls must match it.
const JSONValue kNewSession = answer(JSONValue::object({{"sessionId", "S1"}}));

// T stands only in the return type, so it can't be deduced and each caller names it. A failed
// outcome comes back as an exception, which is why tests can catch JSONRPCError or ConnectionError
// around a call.
template <typename T, typename Start> T wait(Start start)
{
    return waitFor<T>(start);
}

void initialize(ScriptedAgent& agent)
{
    agent.initialize();
}

std::string openSession(ScriptedAgent& agent, const fs::path& cwd)
{
    return agent.openSession(cwd);
}

// Signing in has to change what session/new gives: the same openSession call first fails with an
// auth-required error and, after authenticate, returns "S1". The messages the agent recorded are
// checked at the end, once the flow is known to work.
TEST(ACPClientPeer, HandshakeThenAuthenticationOpensSessions)
{
    auto initializeResult = JSONValue::object(
        {{"protocolVersion", 1},
         {"agentCapabilities", JSONValue::object({{"loadSession", true}})},
         {"authMethods",
          JSONValue::array({JSONValue::object({{"id", "oauth"}, {"name", "Sign in"}})})}});
    auto play = scenario({{"authenticate", JSONValue::array({answer(nullptr)})},
                          {"session/new", JSONValue::array({kNewSession})}},
                         true);
    // The scenario is copied into a plain object so that an "initialize" entry can be added. That
    // entry is the bare result, not wrapped in answer() as the other entries are.
    JSONValue::Object withInitialize = *play.asObject();
    withInitialize["initialize"] = initializeResult;
    ScriptedAgent agent(withInitialize);

    auto result = wait<InitializeResult>([&](auto done) { agent.client->initialize(done); });
    EXPECT_TRUE(result.supportsLoad());
    ASSERT_TRUE(result.authMethods);
    EXPECT_EQ(result.authMethods->at(0).id, "oauth");

    // FAIL() returns from the test instead of throwing, so the catch below can't swallow it. An
    // exception of another type also fails the test.
    try {
        openSession(agent, agent.folder());
        FAIL() << "opened without signing in";
    } catch (const JSONRPCError& error) {
        EXPECT_TRUE(error.isAuthRequired());
    }
    wait<Nothing>([&](auto done) { agent.client->authenticate("oauth", done); });
    EXPECT_EQ(openSession(agent, agent.folder()), "S1");

    auto handshake = agent.received("initialize").at(0);
    auto params = *handshake.member("params");
    EXPECT_EQ(*params.member("protocolVersion"), JSONValue(1));
    EXPECT_EQ(*params.member("clientInfo")->member("name"), JSONValue("vandrel-tollin"));
    // The whole object is compared, not single members, so a capability added to or dropped from
    // the client shows up here.
    EXPECT_EQ(*params.member("clientCapabilities"),
              JSONValue::parse(R"({"fs":{"readTextFile":true,"writeTextFile":true},)"
                               R"("terminal":false})"));
    EXPECT_EQ(agent.received("authenticate").at(0).member("params")->serialized(),
              R"({"methodId":"oauth"})");
}

// One page of "session/list" holding the one session `id`.
JSONValue page(const std::string& id, std::optional<std::string> next, JSONValue::Array steps = {})
{
    JSONValue::Object result{
        {"sessions", JSONValue::array({JSONValue::object({{"sessionId", id}, {"cwd", "/p"}})})}};
    // Without a next cursor the key is left out altogether. An empty string still writes
    // "nextCursor":"", and the listing test depends on that difference.
    if (next)
        result["nextCursor"] = *next;
    return answer(result, std::move(steps));
}

// One scripted agent serves all four ways to reach sessions. The listing pages are used up in
// order across three listings, so moving or adding a listed() call shifts the pages that later
// calls receive.
TEST(ACPClientPeer, SessionsAreOpenedResumedLoadedAndListedPageByPage)
{
    auto options = JSONValue::parse(R"([{"id":"mode","name":"Mode","type":"select",
        "currentValue":"ask",
        "options":[{"value":"ask","name":"Ask"},{"value":"auto","name":"Auto"}]}])");
    const JSONValue failedPage = JSONValue::object(
        {{"error", JSONValue::object({{"code", -32603}, {"message", "lost"}})}});
    // The seven pages split as A, B, C for the first listing, D, E for the second, and F with the
    // failed page for the third.
    ScriptedAgent agent(scenario(
        {{"session/new", JSONValue::array({answer(JSONValue::object(
                             {{"sessionId", "S1"}, {"configOptions", options}}))})},
         {"session/resume",
          JSONValue::array({answer(JSONValue::object({{"configOptions", options}}))})},
         {"session/load", JSONValue::array({answer(JSONValue::object({}),
                                                   {textUpdate("earlier"), textUpdate("then")})})},
         {"session/list", JSONValue::array({page("A", "a"), page("B", ""), page("C", std::nullopt),
                                            page("D", "z"), page("E", "z"), page("F", "f"),
                                            failedPage})}}));
    initialize(agent);
    fs::path extra = agent.folder() / "extra";
    // The empty string is a system prompt that is present but blank, unlike the std::nullopt
    // passed on resume and load. The request check near the end shows what it turns into.
    std::string id = wait<std::string>([&](auto done) {
        agent.client->newSession(agent.folder(), {extra}, {}, std::string(), done);
    });
    EXPECT_EQ(id, "S1");
    ASSERT_EQ(agent.client->configOptions("S1").size(), 1u);
    EXPECT_EQ(agent.client->configOptions("S1")[0].id, "mode");
    // An id the client has never seen gives an empty list, not an error.
    EXPECT_TRUE(agent.client->configOptions("unknown").empty());

    // The answer to session/resume holds no session id, so the options have to be filed under the
    // "R1" that the caller passed in.
    wait<Nothing>([&](auto done) {
        agent.client->resumeSession("R1", agent.folder(), {}, {}, std::nullopt, done);
    });
    EXPECT_EQ(agent.client->configOptions("R1").size(), 1u);

    wait<Nothing>([&](auto done) {
        agent.client->loadSession("L1", agent.folder(), {}, {}, std::nullopt, done);
    });
    // The history replayed before the answer has all reached the delegate.
    auto history = agent.delegate->updates();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].sessionId, "L1");
    EXPECT_EQ(history[1].update.chunk()->content.asText()->text, "then");
    // The scripted answer to session/load is an empty object, so there are no options to keep for
    // "L1".
    EXPECT_TRUE(agent.client->configOptions("L1").empty());

    // Runs one complete listing and returns its ids in the order received. A failed listing leaves
    // through wait() as an exception, which the EXPECT_THROW below relies on.
    auto listed = [&] {
        std::vector<std::string> ids;
        for (auto& info : wait<std::vector<SessionInfo>>(
                 [&](auto done) { agent.client->listSessions("/p", done); }))
            ids.push_back(info.sessionId);
        return ids;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "B", "C"}));
    // The agent gives the cursor "z" twice: the listing stops instead of asking for ever.
    EXPECT_EQ(listed(), (std::vector<std::string>{"D", "E"}));
    // A page that fails fails the whole listing: nothing partial comes back.
    EXPECT_THROW(listed(), JSONRPCError);

    std::vector<std::string> cursors;
    for (auto& request : agent.received("session/list")) {
        auto* cursor = request.member("params")->member("cursor");
        cursors.push_back(cursor ? *cursor->asString() : "<none>");
    }
    EXPECT_EQ(cursors, (std::vector<std::string>{"<none>", "a", "", "<none>", "z", "<none>", "f"}));

    auto opened = *agent.received("session/new").at(0).member("params");
    EXPECT_EQ(*opened.member("additionalDirectories"), JSONValue::array({extra.string()}));
    // Even a blank prompt is sent, as one empty text block in append mode.
    EXPECT_EQ(opened.member("systemPrompt")->serialized(),
              R"({"content":[{"text":"","type":"text"}],"mode":"append"})");
    // An empty list of extra directories leaves the key out of the request instead of sending an
    // empty array; a missing member reads as nullptr.
    EXPECT_EQ(
        agent.received("session/resume").at(0).member("params")->member("additionalDirectories"),
        nullptr);
}

// The listing needs a second request after its caller has dropped the client, so the work in
// progress must keep alive whatever it needs until the last page is in.
TEST(ACPClientPeer, AListingGathersEveryPageEvenWhenItsCallerLetsGoOfTheClient)
{
    // The pause before each page leaves time for the reset below to happen while the first request
    // is still open.
    auto slowPage = [](const std::string& id, std::optional<std::string> next) {
        return page(id, std::move(next), {JSONValue::object({{"sleep", 200}})});
    };
    ScriptedAgent agent(scenario(
        {{"session/list", JSONValue::array({slowPage("A", "a"), slowPage("B", std::nullopt)})}}));
    initialize(agent);
    // The callback refers to this promise on the test's stack, so the test must wait on the future
    // before it returns. A promise takes one value only: a second call of the callback would
    // throw.
    std::promise<Outcome<std::vector<SessionInfo>>> listed;
    agent.client->listSessions(
        "/p", [&](Outcome<std::vector<SessionInfo>> o) { listed.set_value(std::move(o)); });
    agent.client.reset(); // before the first page has come
    auto sessions = listed.get_future().get().value();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1].sessionId, "B");
}

// The agent sends forty updates and then the stop reason. Callers may treat the stop reason as the
// end of the turn's output, so no update may come after it.
TEST(ACPClientPeer, EveryUpdateOfATurnReachesTheDelegateBeforeItsStopReason)
{
    JSONValue::Array steps;
    for (int i = 0; i < 40; ++i)
        steps.push_back(textUpdate("chunk " + std::to_string(i)));
    ScriptedAgent agent(scenario(
        {{"session/new", JSONValue::array({kNewSession})},
         {"session/prompt",
          JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}), steps),
                            answer(JSONValue::object({{"stopReason", "out_of_coffee"}}))})}}));
    initialize(agent);
    openSession(agent, agent.folder());

    // Counted inside the completion callback, before done() releases the waiting test. Counting
    // after wait() returned would hide updates that were delivered late.
    std::size_t seenAtStop = 0;
    auto reason = wait<StopReason>([&](auto done) {
        agent.client->prompt("S1", "", [&, done](Outcome<StopReason> outcome) {
            seenAtStop = agent.delegate->updates().size();
            done(std::move(outcome));
        });
    });
    EXPECT_EQ(reason.kind(), StopReason::Case::endTurn);
    EXPECT_EQ(seenAtStop, 40u);
    auto updates = agent.delegate->updates();
    // The count alone would not notice swapped chunks, so each text is compared with its position,
    // from "chunk 0" to "chunk 39".
    for (std::size_t i = 0; i < updates.size(); ++i)
        EXPECT_EQ(updates[i].update.chunk()->content.asText()->text, "chunk " + std::to_string(i));
    EXPECT_EQ(agent.received("session/prompt").at(0).member("params")->serialized(),
              R"({"prompt":[{"text":"","type":"text"}],"sessionId":"S1"})");

    // A stop reason the client doesn't know is no failure: it maps to the case other and keeps the
    // agent's own word in rawValue().
    auto unknown = wait<StopReason>([&](auto done) { agent.client->prompt("S1", "again", done); });
    EXPECT_EQ(unknown.kind(), StopReason::Case::other);
    EXPECT_EQ(unknown.rawValue(), "out_of_coffee");
}

// Two asks are open at once and the second is answered first. The replies must go out in that
// order, so neither ask may hold up the other.
TEST(ACPClientPeer, PermissionAsksAreAnsweredInTheOrderThePersonAnswers)
{
    ScriptedAgent agent(
        scenario({{"session/new", JSONValue::array({kNewSession})},
                  {"session/prompt",
                   JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}),
                                            {permission("t1", false), permission("t2", false),
                                             JSONValue::object({{"awaitRequests", true}})})})}}));
    initialize(agent);
    openSession(agent, agent.folder());

    // The prompt is started without wait(), because the turn can end only after this same thread
    // has answered both asks; waiting here would never return.
    std::promise<Outcome<StopReason>> turn;
    agent.client->prompt("S1", "go", [&](Outcome<StopReason> o) { turn.set_value(std::move(o)); });
    auto asks = agent.delegate->waitForAsks(2);
    // An ASSERT, not an EXPECT, since the lines below index both entries.
    ASSERT_EQ(asks.size(), 2u);
    // Each request is served on a thread of its own, so they may reach the delegate either way.
    if (asks[0].params.toolCall.toolCallId != "t1")
        std::swap(asks[0], asks[1]);
    EXPECT_EQ(asks[1].params.toolCall.toolCallId, "t2");
    asks[1].answer(PermissionOutcome::selected("allow-t2"));
    // Gives the reply for t2 time to reach the agent before the one for t1 is sent, as the order
    // of arrival is checked below.
    std::this_thread::sleep_for(100ms);
    asks[0].answer(PermissionOutcome::selected("reject-t1"));
    asks[0].answer(PermissionOutcome::selected("allow-t1")); // a second answer counts for nothing
    EXPECT_EQ(turn.get_future().get().value().kind(), StopReason::Case::endTurn);

    auto replies = agent.replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(outcomeOf(replies[0]), "allow-t2");
    // "reject-t1" and not "allow-t1", with two replies in all, shows that the first answer to an
    // ask is final.
    EXPECT_EQ(outcomeOf(replies[1]), "reject-t1");
}

// The agent's turn stays open on an unanswered ask. Cancelling has to settle that ask with a
// "cancelled" outcome as well as send the notification, and the person's later answer must not
// produce another reply.
TEST(ACPClientPeer, CancelAnswersTheOpenAskBeforeTellingTheAgent)
{
    ScriptedAgent agent(scenario(
        {{"session/new", JSONValue::array({kNewSession})},
         {"session/prompt",
          JSONValue::array(
              {answer(JSONValue::object({{"stopReason", "cancelled"}}),
                      {permission("t1", true), JSONValue::object({{"waitForCancel", true}})})})}}));
    initialize(agent);
    openSession(agent, agent.folder());

    std::promise<Outcome<StopReason>> turn;
    agent.client->prompt("S1", "go", [&](Outcome<StopReason> o) { turn.set_value(std::move(o)); });
    auto asks = agent.delegate->waitForAsks(1);
    agent.client->cancel("S1");
    EXPECT_EQ(turn.get_future().get().value().kind(), StopReason::Case::cancelled);
    asks[0].answer(PermissionOutcome::selected("allow-t1")); // too late: changes nothing
    // A wrongly sent late reply would need a moment to arrive. Without this pause the count of one
    // below could pass too early.
    std::this_thread::sleep_for(200ms);

    auto replies = agent.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(outcomeOf(replies[0]), "cancelled");
    ASSERT_EQ(agent.received("session/cancel").size(), 1u);
    EXPECT_EQ(agent.received("session/cancel")[0].member("params")->serialized(),
              R"({"sessionId":"S1"})");
}

// Steering happens while a prompt is still unanswered, so the client must carry further requests
// for the same session during a turn.
TEST(ACPClientPeer, SteeringIsInjectedOrRefusedWhileATurnRuns)
{
    auto steered = [](const std::string& outcome) {
        return answer(JSONValue::object({{"outcome", outcome}}));
    };
    // The long sleep keeps the turn running while the three steering requests are made one after
    // another. Their answers are used in the order listed.
    ScriptedAgent agent(scenario(
        {{"session/new", JSONValue::array({kNewSession})},
         {"session/prompt",
          JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}),
                                   {JSONValue::object({{"sleep", 1000}})})})},
         {"_session/steering", JSONValue::array({steered("injected"), steered("promptRequired"),
                                                 steered("PromptRequired")})}}));
    initialize(agent);
    openSession(agent, agent.folder());

    std::promise<Outcome<StopReason>> turn;
    agent.client->prompt("S1", "go", [&](Outcome<StopReason> o) { turn.set_value(std::move(o)); });
    auto steer = [&] {
        return wait<SteerOutcome>(
            [&](auto done) { agent.client->steer("S1", {ContentBlock::text("also this")}, done); });
    };
    EXPECT_EQ(steer(), SteerOutcome::injected);
    EXPECT_EQ(steer(), SteerOutcome::promptRequired);
    EXPECT_EQ(steer(), SteerOutcome::injected); // only the exact word asks for a prompt
    EXPECT_EQ(turn.get_future().get().value().kind(), StopReason::Case::endTurn);
    // The request states by itself what should happen if no turn is running, in "_meta". The
    // expected text has its keys in alphabetical order, as serialized() writes them.
    EXPECT_EQ(agent.received("_session/steering").at(0).member("params")->serialized(),
              R"({"_meta":{"steering":{"idleBehavior":"promptRequired"}},)"
              R"("prompt":[{"text":"also this","type":"text"}],"sessionId":"S1"})");
}

// Builds a scenario step that makes the agent send this request to our client, the reverse of the
// usual direction.
JSONValue fileRequest(const std::string& method, JSONValue::Object params)
{
    return JSONValue::object(
        {{"request", JSONValue::object({{"method", method}, {"params", std::move(params)}})}});
}

// What the agent got back: the result, or "error <code>: <message>".
std::string replyText(const JSONValue& reply)
{
    if (auto* error = reply.member("error"))
        return "error " + error->member("code")->serialized() + ": " +
               *error->member("message")->asString();
    return reply.member("result")->serialized();
}

// The agent plays a table of file requests within one turn, and each reply is compared as text.
// The files on disk are checked afterwards, because a "null" reply alone doesn't prove what was
// written.
TEST(ACPClientPeer, FileRequestsStayInsideTheSessionsRoots)
{
    test::TemporaryFolder outside;
    writeFileAtomically(outside / "secret.txt", "secret");
    // Built before the agent so that the scenario can name its paths.
    test::TemporaryFolder project;
    fs::path root = project / "root";
    fs::create_directories(root);
    writeFileAtomically(root / "a.txt", "a\nb\nc\n");
    // This link leads out of the root and the next one stays within it. The first must be refused
    // and the second followed, so the decision has to rest on where a path ends up, not on how it
    // is spelled.
    fs::create_symlink(outside.path(), root / "out");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    // Opening a pipe for reading normally blocks until a writer appears. The client has to notice
    // that it is no regular file, or this request would hang the turn.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    const std::string r = root.string();

    // The extra members are taken by value so that the path can be added to them. They carry the
    // optional line and limit, or another session id.
    auto read = [](const std::string& path, JSONValue::Object extra = {}) {
        extra["path"] = path;
        return fileRequest("fs/read_text_file", std::move(extra));
    };
    auto write = [](const std::string& path, const std::string& content) {
        return fileRequest("fs/write_text_file", {{"path", path}, {"content", content}});
    };
    struct Case {
        JSONValue step;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {read(r + "/a.txt", {{"line", 2}, {"limit", 1}}), R"({"content":"b"})"},
        {read(r + "/link.txt"), R"({"content":"a\nb\nc\n"})"},
        {read(r + "/out/secret.txt"), "error -32602: path is outside the project"},
        {read(r + "/../" + outside.path().filename().string() + "/secret.txt"),
         "error -32602: path is outside the project"},
        {read("a.txt"), "error -32602: path must be absolute"},
        {read(r + "/pipe"), "error -32603: not a regular file"},
        {read(r + "/missing.txt"), "error -32603: No such file or directory"},
        {read(r + "/a.txt", {{"sessionId", "S9"}}), "error -32602: no session S9"},
        {fileRequest("fs/READ_text_file", {{"path", r + "/a.txt"}}),
         "error -32601: method not found: fs/READ_text_file"},
        {write(r + "/new.txt", "hello"), "null"},
        // Line ends, a missing last line feed and characters beyond the BMP arrive as sent.
        {write(r + "/crlf.txt", "a\r\nb\tü 😀"), "null"},
        {read(r + "/crlf.txt"), R"({"content":"a\r\nb\tü 😀"})"},
        {write(r + "/" + std::string(255, 'n'), "long"), "null"},
        {write(r + "/out/evil.txt", "x"), "error -32602: path is outside the project"},
        {write(r + "/no/folder.txt", "x"), "error -32603: No such file or directory"},
    };
    JSONValue::Array steps;
    for (const auto& c : cases)
        steps.push_back(c.step);
    ScriptedAgent agent(scenario(
        {{"session/new", JSONValue::array({kNewSession})},
         {"session/prompt",
          JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}), steps)})}}));
    initialize(agent);
    // The session is opened on root and not on the agent's own folder, which makes root the
    // boundary that the cases test.
    openSession(agent, root);
    wait<StopReason>([&](auto done) { agent.client->prompt("S1", "files", done); });

    auto replies = agent.replies();
    // Replies are matched to cases by index, so a missing one has to stop the test before the loop
    // reads past the end.
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(replyText(replies[i]), cases[i].reply) << cases[i].step.serialized();
    EXPECT_EQ(readFile(root / "new.txt"), "hello");
    EXPECT_EQ(readFile(root / "crlf.txt"), "a\r\nb\tü 😀");
    EXPECT_EQ(readFile(root / std::string(255, 'n')), "long");
    // The refused write went through the link, so a file created despite the error would have
    // landed here.
    EXPECT_FALSE(fs::exists(outside / "evil.txt"));
}

// The process ends with status 3 while a prompt is open. That status has to reach the open
// request, and also requests made after the exit, which must fail instead of waiting for an
// answer.
TEST(ACPClientPeer, AgentExitingMidTurnFailsThePromptWithItsStatus)
{
    // A grandchild keeps the agent's output open: the exit alone must end the turn.
    ScriptedAgent agent(
        scenario({{"session/new", JSONValue::array({kNewSession})},
                  {"session/prompt",
                   JSONValue::array(
                       {answer(nullptr, {textUpdate("working"), JSONValue::object({{"sleep", 100}}),
                                         JSONValue::object({{"exit", 3},
                                                            {"stderr", "fatal: out of memory\n"},
                                                            {"keepOutputOpen", 5}})})})}}));
    initialize(agent);
    openSession(agent, agent.folder());
    auto started = std::chrono::steady_clock::now();
    try {
        wait<StopReason>([&](auto done) { agent.client->prompt("S1", "go", done); });
        FAIL() << "the turn ended normally";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error, ConnectionError::agentExited(3));
    }
    // The grandchild holds the output open for five seconds. Staying under four proves that the
    // client did not wait for the end of the output.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(agent.process->recentStderr(), "fatal: out of memory\n");
    EXPECT_EQ(agent.process->exitCode(), 3);
    try {
        // Nobody is left to answer this request; it must fail with the same error as the open
        // prompt did.
        wait<Nothing>([&](auto done) { agent.client->authenticate("oauth", done); });
        FAIL() << "a request after the exit succeeded";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error, ConnectionError::agentExited(3));
    }
    agent.client->cancel("S1"); // logs, never throws
}

} // namespace
} // namespace tollin

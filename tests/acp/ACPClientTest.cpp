// Our client against small agents written in the shell, which write exactly the lines a case
// needs, however wrong, and exit when the case says.
#include "ACPClient.h"
#include "Files.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingDelegate : public ACPClientDelegate {
public:
    void received(ACPClient&, const SessionNotification& notification) override
    {
        std::lock_guard lock(m_mutex);
        m_updates.push_back(notification);
    }
    void requestsPermission(ACPClient&, const RequestPermissionParams&,
                            PermissionAnswer answer) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
        }
        m_changed.notify_all();
    }

    std::size_t updateCount()
    {
        std::lock_guard lock(m_mutex);
        return m_updates.size();
    }
    std::vector<PermissionAnswer> waitForAsks(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, 60s, [&] { return m_answers.size() >= count; }));
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SessionNotification> m_updates;
    std::vector<PermissionAnswer> m_answers;
};

// The lines every fake agent starts with: it answers "initialize" and "session/new" (ids 0 and 1,
// as our client numbers them) and then reads the prompt (id 2).
const std::string kOpening = R"(
read line; echo '{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":1}}'
read line; echo '{"jsonrpc":"2.0","id":1,"result":{"sessionId":"S"}}'
read line
)";

class ShellAgent {
public:
    // An agent that opens the session "S" and then plays `turn` for the prompt.
    explicit ShellAgent(const std::string& turn) : ShellAgent(kOpening + turn, Opening::none)
    {
        waitFor<InitializeResult>([&](auto done) { client->initialize(done); });
        waitFor<std::string>(
            [&](auto done) { client->newSession(m_folder.path(), {}, {}, std::nullopt, done); });
    }
    // An agent that plays the whole script, with files placed beside it first.
    enum class Opening { none };
    ShellAgent(const std::string& script, Opening,
               const std::map<std::string, std::string>& files = {})
    {
        for (const auto& [name, content] : files)
            writeFileAtomically(m_folder / name, content);
        Harness harness{"Shell", "/bin/sh", {"-c", script}, {}, {}, {}};
        process = AgentProcess::launch(harness, {{"PATH", "/usr/bin:/bin"}}, m_folder.path());
        client = ACPClient::create(process, delegate, false);
    }
    ~ShellAgent()
    {
        process->terminate();
        process->waitForExit();
    }

    // Sends the prompt; its outcome, or none when the turn has not ended in time.
    std::optional<Outcome<StopReason>> prompt(const std::string& text = "go",
                                              std::function<void()> meanwhile = {},
                                              const std::string& sessionId = "S")
    {
        auto done = std::make_shared<std::promise<Outcome<StopReason>>>();
        auto ended = done->get_future();
        client->prompt(sessionId, text,
                       [done](Outcome<StopReason> o) { done->set_value(std::move(o)); });
        if (meanwhile)
            meanwhile();
        if (ended.wait_for(60s) != std::future_status::ready)
            return std::nullopt;
        return ended.get();
    }

    fs::path folder() const { return m_folder.path(); }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AgentProcess> process;
    std::shared_ptr<ACPClient> client;

private:
    test::TemporaryFolder m_folder;
};

StopReason::Case stopOf(std::optional<Outcome<StopReason>>& outcome)
{
    if (!outcome)
        throw std::runtime_error("the turn did not end");
    return outcome->value().kind();
}

TEST(ACPClient, TheReplyAnAgentWritesJustBeforeItExitsEndsTheTurn)
{
    // The updates fill the pipe, so the agent exits while most of its lines are still unread.
    ShellAgent agent(R"(
i=0
while [ $i -lt 5000 ]; do
  printf '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"S","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"%d"}}}}\n' $i
  i=$((i+1))
done
echo '{"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn"}}'
exit 0
)");
    std::size_t seenAtStop = 0;
    auto turn = agent.prompt();
    ASSERT_TRUE(turn) << "the turn did not end";
    seenAtStop = agent.delegate->updateCount();
    EXPECT_EQ(stopOf(turn), StopReason::Case::endTurn);
    EXPECT_EQ(seenAtStop, 5000u) << "every update came before the turn's end";
    EXPECT_EQ(agent.process->waitForExit(), 0);
    try {
        waitFor<Nothing>([&](auto done) { agent.client->authenticate("x", done); });
        FAIL() << "a request after the exit succeeded";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error, ConnectionError::agentExited(0));
    }
}

TEST(ACPClient, AnAgentsRequestWithTextThatIsNotQuiteUnicodeIsServed)
{
    // Half an emoji as Node escapes it, and a byte that is no UTF-8 (octal 377).
    ShellAgent agent(R"(
printf '{"jsonrpc":"2.0","id":"w","method":"fs/write_text_file","params":{"sessionId":"S","path":"%s/out.txt","content":"half \\ud83d, bad \377"}}\n' "$PWD"
read reply; printf '%s\n' "$reply" > reply.json
echo '{"jsonrpc":"2.0","method":"fs/read_text_file","id":"r","params":{"sessionId":"S","path":7}}'
read reply; printf '%s\n' "$reply" >> reply.json
echo '{"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn"}}'
read line
)");
    auto turn = agent.prompt();
    ASSERT_TRUE(turn) << "the agent's request was left unanswered";
    EXPECT_EQ(stopOf(turn), StopReason::Case::endTurn);
    EXPECT_EQ(readFile(agent.folder() / "out.txt"), "half \uFFFD, bad \uFFFD");
    std::ifstream replies(agent.folder() / "reply.json");
    std::string written, refused;
    std::getline(replies, written);
    std::getline(replies, refused);
    EXPECT_EQ(JSONValue::parse(written), JSONValue::parse(R"({"jsonrpc":"2.0","id":"w","result":null})"));
    JSONValue error = JSONValue::parse(refused);
    EXPECT_EQ(*error.member("id"), JSONValue("r"));
    EXPECT_EQ(*error.member("error")->member("code"), JSONValue(-32602));
}

std::size_t threadsOfThisProcess()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(ACPClient, PermissionAsksWaitingForThePersonHoldNoThreads)
{
    const int asks = 5000;
    ShellAgent agent(R"(
i=0
while [ $i -lt )" + std::to_string(asks) + R"( ]; do
  printf '{"jsonrpc":"2.0","id":%d,"method":"session/request_permission","params":{"sessionId":"S","toolCall":{"toolCallId":"t%d"},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"}]}}\n' $i $i
  i=$((i+1))
done
i=0
while [ $i -lt )" + std::to_string(asks) + R"( ]; do read reply; printf '%s\n' "$reply" >> replies.jsonl; i=$((i+1)); done
echo '{"jsonrpc":"2.0","id":2,"result":{"stopReason":"end_turn"}}'
read line
)");
    const std::size_t before = threadsOfThisProcess();
    std::size_t during = 0;
    auto turn = agent.prompt("go", [&] {
        auto answers = agent.delegate->waitForAsks(asks);
        during = threadsOfThisProcess();
        for (auto& answer : answers)
            answer(PermissionOutcome::selected("yes"));
    });
    EXPECT_LE(during, before + JSONRPCConnection::servingThreads + 2);
    ASSERT_TRUE(turn) << "not every ask was answered";
    EXPECT_EQ(stopOf(turn), StopReason::Case::endTurn);
    std::ifstream replies(agent.folder() / "replies.jsonl");
    int selected = 0;
    for (std::string line; std::getline(replies, line);) {
        JSONValue reply = JSONValue::parse(line);
        if (const JSONValue* outcome = reply.member("result")->member("outcome"))
            selected += *outcome->member("optionId") == JSONValue("yes");
    }
    EXPECT_EQ(selected, asks);
}

// What the published adapters wrote when started through our harnesses with no account signed
// in (tests/acp/replay, made with the record-adapter program there): the client must read all
// of it, and the refusals must come out as what they are.
TEST(ACPClient, WhatRealAdaptersSendIsRead)
{
    struct Case {
        std::string fixture;
        bool steers;                 // takes steering, by its "_meta"
        std::size_t authMethods;     // how many sign-in methods are offered
        std::string sessionFailure;  // the error of session/new, or empty
        std::size_t updatesAtPrompt; // updates read by the end of the turn
        std::int64_t promptError;    // the code the prompt fails with
    };
    const Case cases[] = {
        // Offers no sign-in and opens sessions, then refuses the first prompt.
        {"claude-agent-acp-0.93.0.jsonl", true, 0, "", 2,
         JSONRPCError::authRequiredCode},
        {"codex-acp-2.2.2.jsonl", true, 2, "Authentication required",
         0, 0},
        // Reaching its model service needs the network, which these recordings did not have.
        {"opencode-ai-1.19.5.jsonl", false, 1, "", 2, -32603},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The lines up to each reply answer one of our requests (ids 0, 1 and 2, in order).
        std::map<std::string, std::string> parts;
        std::ifstream fixture(fs::path(TOLLIN_REPLAY_DIR) / c.fixture);
        int part = 0;
        for (std::string line; std::getline(fixture, line);) {
            parts["part" + std::to_string(part)] += line + "\n";
            JSONValue message = JSONValue::parse(line);
            if (const JSONValue* id = message.member("id"); id && id->asNumber())
                ++part;
        }
        ASSERT_GE(part, 2);
        ShellAgent agent("read l; cat part0; read l; cat part1; read l; cat part2; read l",
                         ShellAgent::Opening::none, parts);

        auto handshake =
            waitFor<InitializeResult>([&](auto done) { agent.client->initialize(done); });
        ASSERT_TRUE(handshake.authMethods);
        EXPECT_EQ(handshake.authMethods->size(), c.authMethods);
        EXPECT_TRUE(handshake.supportsLoad());
        EXPECT_EQ(handshake.supportsSteering(), c.steers);
        std::string sessionId;
        try {
            sessionId = waitFor<std::string>([&](auto done) {
                agent.client->newSession(agent.folder(), {}, {}, std::nullopt, done);
            });
            EXPECT_EQ(c.sessionFailure, "");
        } catch (const JSONRPCError& error) {
            EXPECT_EQ(error.message(), c.sessionFailure);
            EXPECT_TRUE(error.isAuthRequired());
            continue;
        }
        EXPECT_FALSE(agent.client->configOptions(sessionId).empty());

        auto turn = agent.prompt("Say hello", {}, sessionId);
        ASSERT_TRUE(turn);
        try {
            turn->value();
            ADD_FAILURE() << "the prompt succeeded";
        } catch (const JSONRPCError& error) {
            EXPECT_EQ(error.code(), c.promptError);
            EXPECT_EQ(error.isAuthRequired(), c.promptError == JSONRPCError::authRequiredCode)
                << "the session model offers sign-in exactly for these";
        }
        EXPECT_EQ(agent.delegate->updateCount(), c.updatesAtPrompt) << "every update was read";
    }
}

} // namespace
} // namespace tollin

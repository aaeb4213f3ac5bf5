/*
 * Lets a test play a scenario against a real agent process and look at both ends of the talk. The
 * scenario is put together from JSON pieces and written to a folder; node runs the peer script
 * with that file and a record file as arguments, and the readers parse the record afresh on each
 * call. What the client hands over lands in the delegate under its mutex, where permission asks
 * stay until a test takes them and calls their answers.
 */
#include "ScriptedAgent.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Files.h"

namespace tollin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void RecordingDelegate::received(ACPClient&, const SessionNotification& notification)
{
    std::lock_guard lock(m_mutex);
    m_updates.push_back(notification);
}

// Only stores the ask and returns, so the test can answer it later. The lock is dropped before the
// notify, so that the woken waiter can take it at once.
void RecordingDelegate::requestsPermission(ACPClient&, const RequestPermissionParams& params,
                                           PermissionAnswer answer)
{
    {
        std::lock_guard lock(m_mutex);
        m_asks.push_back({params, std::move(answer)});
    }
    m_changed.notify_all();
}

std::vector<SessionNotification> RecordingDelegate::updates()
{
    std::lock_guard lock(m_mutex);
    return m_updates;
}

// The count covers every ask since the start, as none is removed: after a first ask was handled,
// the next one is waited for with 2 and stands at index 1. On a timeout the test is marked failed
// but goes on, and the vector may be shorter than asked for.
std::vector<RecordingDelegate::Ask> RecordingDelegate::waitForAsks(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    EXPECT_TRUE(m_changed.wait_for(lock, 20s, [&] { return m_asks.size() >= count; }));
    return m_asks;
}

AgentScript::AgentScript(const JSONValue& scenario)
{
    const fs::path peers = TOLLIN_PEERS_DIR;
    EXPECT_TRUE(fs::exists(peers / "node_modules" / "@agentclientprotocol" / "sdk"))
        << "the SDK is not installed: run scripts/bootstrap";
    writeFileAtomically(m_folder / "scenario.json", scenario.serialized());
}

Harness AgentScript::harness(std::string name, std::optional<std::string> autoMode) const
{
    const fs::path peers = TOLLIN_PEERS_DIR;
    return Harness{std::move(name),
                   "node",
                   {(peers / "scripted-agent.mjs").string(),
                    (m_folder / "scenario.json").string(), record().string()},
                   std::move(autoMode),
                   std::nullopt,
                   std::nullopt};
}

// The folder where node was found goes first: with node at /opt/n/bin/node, the PATH is
// "/opt/n/bin:/usr/bin:/bin".
std::map<std::string, std::string> AgentScript::environment() const
{
    const char* path = std::getenv("PATH");
    fs::path node = AgentProcess::resolveExecutable("node", path ? path : "/usr/bin:/bin");
    return {{"PATH", node.parent_path().string() + ":/usr/bin:/bin"},
            {"HOME", m_folder.path().string()}};
}

// A record that does not exist yet reads as no messages, since the loop ends at once on a stream
// that failed to open.
std::vector<JSONValue> AgentScript::received() const
{
    std::vector<JSONValue> messages;
    std::ifstream lines(record());
    for (std::string line; std::getline(lines, line);)
        messages.push_back(JSONValue::parse(line));
    return messages;
}

std::vector<JSONValue> AgentScript::received(std::string_view method) const
{
    std::vector<JSONValue> matching;
    for (auto& message : received())
        if (auto* name = message.member("method"); name && *name == JSONValue(method))
            matching.push_back(message);
    return matching;
}

std::vector<std::string> AgentScript::methods() const
{
    std::vector<std::string> names;
    for (auto& message : received())
        if (auto* name = message.member("method"))
            if (auto* text = name->asString())
                names.push_back(*text);
    return names;
}

// A JSON-RPC message without a method is a response, which tells our replies apart from our own
// requests and notifications.
std::vector<JSONValue> AgentScript::replies() const
{
    std::vector<JSONValue> matching;
    for (auto& message : received())
        if (!message.member("method"))
            matching.push_back(message);
    return matching;
}

ScriptedAgent::ScriptedAgent(const JSONValue& scenario) : m_script(scenario)
{
    process = AgentProcess::launch(m_script.harness(), m_script.environment(), folder());
    client = ACPClient::create(process, delegate, false);
}

// The process must have ended before the members go, as the script's folder, where the record
// lies, is removed with them.
ScriptedAgent::~ScriptedAgent()
{
    process->terminate();
    process->waitForExit();
}

void ScriptedAgent::initialize()
{
    waitFor<InitializeResult>([&](auto done) { client->initialize(done); });
}

std::string ScriptedAgent::openSession(const fs::path& cwd)
{
    return waitFor<std::string>(
        [&](auto done) { client->newSession(cwd, {}, {}, std::nullopt, done); });
}

JSONValue answer(JSONValue result, JSONValue::Array steps)
{
    return JSONValue::object({{"result", std::move(result)}, {"steps", std::move(steps)}});
}

JSONValue scenario(JSONValue::Object answers, bool authRequired)
{
    return JSONValue::object({{"authRequired", authRequired}, {"answers", std::move(answers)}});
}

JSONValue textUpdate(const std::string& text)
{
    return JSONValue::object(
        {{"update", JSONValue::object(
                        {{"sessionUpdate", "agent_message_chunk"},
                         {"content", JSONValue::object({{"type", "text"}, {"text", text}})}})}});
}

JSONValue permission(const std::string& tool, bool waits)
{
    return JSONValue::object(
        {{"permission",
          JSONValue::object(
              {{"toolCall", JSONValue::object({{"toolCallId", tool}, {"title", "Run " + tool}})},
               {"options", JSONValue::array({JSONValue::object({{"optionId", "allow-" + tool},
                                                                {"name", "Allow"},
                                                                {"kind", "allow_once"}}),
                                             JSONValue::object({{"optionId", "reject-" + tool},
                                                                {"name", "Reject"},
                                                                {"kind", "reject_once"}})})}})},
         {"wait", waits}});
}

// Needs a reply that holds an outcome under its result, as nothing is checked on the way; an
// outcome whose optionId is "allow-ls" gives "allow-ls".
std::string outcomeOf(const JSONValue& reply)
{
    const JSONValue* outcome = reply.member("result")->member("outcome");
    if (*outcome->member("outcome") == JSONValue("cancelled"))
        return "cancelled";
    return *outcome->member("optionId")->asString();
}

} // namespace tollin::test

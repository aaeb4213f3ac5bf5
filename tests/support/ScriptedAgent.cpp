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

std::vector<RecordingDelegate::Ask> RecordingDelegate::waitForAsks(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    EXPECT_TRUE(m_changed.wait_for(lock, 20s, [&] { return m_asks.size() >= count; }));
    return m_asks;
}

ScriptedAgent::ScriptedAgent(const JSONValue& scenario)
{
    const fs::path peers = TOLLIN_PEERS_DIR;
    EXPECT_TRUE(fs::exists(peers / "node_modules" / "@agentclientprotocol" / "sdk"))
        << "the SDK is not installed: run scripts/bootstrap";
    writeFileAtomically(m_folder / "scenario.json", scenario.serialized());
    const char* path = std::getenv("PATH");
    fs::path node = AgentProcess::resolveExecutable("node", path ? path : "/usr/bin:/bin");
    Harness harness{"Scripted",
                    "node",
                    {(peers / "scripted-agent.mjs").string(),
                     (m_folder / "scenario.json").string(), record().string()},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt};
    std::map<std::string, std::string> environment{
        {"PATH", node.parent_path().string() + ":/usr/bin:/bin"},
        {"HOME", m_folder.path().string()}};
    process = AgentProcess::launch(harness, environment, m_folder.path());
    client = ACPClient::create(process, delegate, false);
}

ScriptedAgent::~ScriptedAgent()
{
    process->terminate();
    process->waitForExit();
}

std::vector<JSONValue> ScriptedAgent::received() const
{
    std::vector<JSONValue> messages;
    std::ifstream lines(record());
    for (std::string line; std::getline(lines, line);)
        messages.push_back(JSONValue::parse(line));
    return messages;
}

std::vector<JSONValue> ScriptedAgent::received(std::string_view method) const
{
    std::vector<JSONValue> matching;
    for (auto& message : received())
        if (auto* name = message.member("method"); name && *name == JSONValue(method))
            matching.push_back(message);
    return matching;
}

std::vector<JSONValue> ScriptedAgent::replies() const
{
    std::vector<JSONValue> matching;
    for (auto& message : received())
        if (!message.member("method"))
            matching.push_back(message);
    return matching;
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

} // namespace tollin::test

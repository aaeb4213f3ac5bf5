#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ACPClient.h"
#include "JSONValue.h"
#include "TemporaryFolder.h"

namespace tollin::test {

// Keeps what the client hands over; permission asks wait for the test to answer them.
class RecordingDelegate : public ACPClientDelegate {
public:
    struct Ask {
        RequestPermissionParams params;
        PermissionAnswer answer;
    };

    void received(ACPClient&, const SessionNotification& notification) override;
    void requestsPermission(ACPClient&, const RequestPermissionParams& params,
                            PermissionAnswer answer) override;

    std::vector<SessionNotification> updates();
    std::vector<Ask> waitForAsks(std::size_t count);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SessionNotification> m_updates;
    std::vector<Ask> m_asks;
};

// One agent on the official SDK (tests/peers/scripted-agent.mjs) playing a scenario, with our
// client on it.
class ScriptedAgent {
public:
    explicit ScriptedAgent(const JSONValue& scenario);
    ~ScriptedAgent();

    std::filesystem::path folder() const { return m_folder.path(); }
    std::filesystem::path record() const { return m_folder / "received.jsonl"; }

    // Every message the agent has received, in order; those of one method.
    std::vector<JSONValue> received() const;
    std::vector<JSONValue> received(std::string_view method) const;
    // The agent's view of our replies to its requests, in the order they arrived.
    std::vector<JSONValue> replies() const;

    // The handshake, and a new session in the folder (blocking).
    void initialize();
    std::string openSession(const std::filesystem::path& cwd);

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AgentProcess> process;
    std::shared_ptr<ACPClient> client;

private:
    TemporaryFolder m_folder;
};

// Scenario parts: an answer with its steps, a whole scenario, one agent message chunk step.
JSONValue answer(JSONValue result, JSONValue::Array steps = {});
JSONValue scenario(JSONValue::Object answers, bool authRequired = false);
JSONValue textUpdate(const std::string& text);

} // namespace tollin::test

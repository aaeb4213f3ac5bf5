#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <optional>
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

// The files of one scripted agent (tests/peers/scripted-agent.mjs): its scenario and the record
// of what it received, in a folder of their own, and the harness entry that starts it in place
// of an agent's npx, for code that launches agents itself.
class AgentScript {
public:
    explicit AgentScript(const JSONValue& scenario);

    std::filesystem::path folder() const { return m_folder.path(); }
    std::filesystem::path record() const { return m_folder / "received.jsonl"; }

    // Starts the scripted agent with "node" looked up on the environment's PATH.
    Harness harness(std::string name = "Scripted",
                    std::optional<std::string> autoMode = std::nullopt) const;
    // An environment whose PATH finds node, and a HOME inside the folder.
    std::map<std::string, std::string> environment() const;

    // Every message the agent has received, in order; those of one method.
    std::vector<JSONValue> received() const;
    std::vector<JSONValue> received(std::string_view method) const;
    // The methods received, in order.
    std::vector<std::string> methods() const;
    // The agent's view of our replies to its requests, in the order they arrived.
    std::vector<JSONValue> replies() const;

private:
    TemporaryFolder m_folder;
};

// One agent on the official SDK playing a scenario, with our client on it.
class ScriptedAgent {
public:
    explicit ScriptedAgent(const JSONValue& scenario);
    ~ScriptedAgent();

    std::filesystem::path folder() const { return m_script.folder(); }
    std::filesystem::path record() const { return m_script.record(); }

    std::vector<JSONValue> received() const { return m_script.received(); }
    std::vector<JSONValue> received(std::string_view method) const
    {
        return m_script.received(method);
    }
    std::vector<JSONValue> replies() const { return m_script.replies(); }

    // The handshake, and a new session in the folder (blocking).
    void initialize();
    std::string openSession(const std::filesystem::path& cwd);

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AgentProcess> process;
    std::shared_ptr<ACPClient> client;

private:
    AgentScript m_script;
};

// Scenario parts: an answer with its steps, a whole scenario, one agent message chunk step.
JSONValue answer(JSONValue result, JSONValue::Array steps = {});
JSONValue scenario(JSONValue::Object answers, bool authRequired = false);
JSONValue textUpdate(const std::string& text);
// A permission request step for the tool call, with options "allow-<tool>" and "reject-<tool>";
// with `waits` false the next step does not wait for the answer.
JSONValue permission(const std::string& tool, bool waits);
// The option id our reply to a permission request selected, or "cancelled".
std::string outcomeOf(const JSONValue& reply);

} // namespace tollin::test

#pragma once

#include "AgentProcess.h"
#include "ConfigOption.h"
#include "ContentBlock.h"
#include "InitializeResult.h"
#include "JSONRPCConnection.h"
#include "NewSessionParams.h"
#include "Outcome.h"
#include "PromptParams.h"
#include "RequestPermissionParams.h"
#include "SessionUpdate.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

class ACPClient;

// The owner of a client (the session model of one conversation): receives the agent's session
// updates and answers its permission requests. Held weakly by the client.
class ACPClientDelegate {
public:
    using PermissionAnswer = std::function<void(PermissionOutcome outcome)>;

    virtual ~ACPClientDelegate() = default;

    // One readable session update, on the connection's reader thread, one at a time in the order
    // the agent sent them. The agent's next line is read only when this returns, so every update
    // sent before a reply is handed over before that reply's completion runs.
    virtual void received(ACPClient& client, const SessionNotification& notification) = 0;

    // One permission request, on a thread that serves the agent's requests. Returns without
    // waiting for the person; `answer` is called later, from any thread, and its outcome is what
    // the agent receives. Only the first answer counts, and none after the session has been
    // cancelled. The request holds no thread while it waits.
    virtual void requestsPermission(ACPClient& client, const RequestPermissionParams& params,
                                    PermissionAnswer answer) = 0;
};

// The client end of the Agent Client Protocol (version 1) for one running agent.
//
// Threads: every asynchronous operation calls its completion exactly once, on a thread of the
// client (the connection's reader for a reply, the exit watcher for the agent's end, a thread of
// its own for a failure known at once), never on the caller's. A completion must not wait for
// another reply of the same client. The delegate's calls come as described there.
class ACPClient : public std::enable_shared_from_this<ACPClient> {
public:
    // Builds the connection over the process's transport; reads and writes nothing until
    // start(). With `logsTraffic` every line written and read is logged.
    static std::shared_ptr<ACPClient> create(std::shared_ptr<AgentProcess> process,
                                             std::weak_ptr<ACPClientDelegate> delegate,
                                             bool logsTraffic);
    ACPClient(const ACPClient&) = delete;
    ACPClient& operator=(const ACPClient&) = delete;

    const std::shared_ptr<AgentProcess>& process() const { return m_process; }

    // Starts the connection and the exit watcher, once; later calls do nothing. From then on the
    // agent's end fails every waiting and every later request with ConnectionError::agentExited.
    void start();

    // Starts, then sends "initialize" and gives the agent's answer unchanged.
    void initialize(OutcomeHandler<InitializeResult> completion);
    // Succeeds whenever the agent answers without an error.
    void authenticate(const std::string& methodId, OutcomeHandler<Nothing> completion);

    // Opens a session: its project roots (the working folder, then the additional folders) and
    // its config options are recorded under the id the agent gives, which is the result.
    void newSession(const std::filesystem::path& cwd,
                    const std::vector<std::filesystem::path>& additionalDirectories,
                    const std::vector<McpServerStdio>& mcpServers,
                    const std::optional<std::string>& systemPrompt,
                    OutcomeHandler<std::string> completion);
    void resumeSession(const std::string& sessionId, const std::filesystem::path& cwd,
                       const std::vector<std::filesystem::path>& additionalDirectories,
                       const std::vector<McpServerStdio>& mcpServers,
                       const std::optional<std::string>& systemPrompt,
                       OutcomeHandler<Nothing> completion);
    // The agent replays the session's history as updates before it answers.
    void loadSession(const std::string& sessionId, const std::filesystem::path& cwd,
                     const std::vector<std::filesystem::path>& additionalDirectories,
                     const std::vector<McpServerStdio>& mcpServers,
                     const std::optional<std::string>& systemPrompt,
                     OutcomeHandler<Nothing> completion);
    // Every session the agent lists for the folder, page after page; stops when the agent
    // gives no next cursor or one it has given before. Any failing page fails the whole.
    void listSessions(const std::filesystem::path& cwd,
                      OutcomeHandler<std::vector<SessionInfo>> completion);
    // The options last recorded for the session (at its opening, at a successful change, or as
    // the agent announced them); empty when none were.
    std::vector<ConfigOption> configOptions(const std::string& sessionId) const;
    // Records and gives the agent's options after the change.
    void setConfigOption(const std::string& sessionId, const std::string& id,
                         const std::string& value,
                         OutcomeHandler<std::vector<ConfigOption>> completion);

    // A turn: completes when the agent has answered, which it does when the turn is over.
    void prompt(const std::string& sessionId, const std::string& text,
                OutcomeHandler<StopReason> completion);
    void prompt(const std::string& sessionId, std::vector<ContentBlock> content,
                OutcomeHandler<StopReason> completion);
    // More content for the running turn.
    void steer(const std::string& sessionId, std::vector<ContentBlock> content,
               OutcomeHandler<SteerOutcome> completion);
    // Answers the session's open permission requests with cancelled, then sends
    // "session/cancel" (a failure to send is logged). Never fails and never waits.
    void cancel(const std::string& sessionId);

    // The file that the agent's `path` names, inside one of the session's project roots; the
    // first root that accepts it decides. Throws JSONRPCError -32602.
    std::filesystem::path resolve(const std::string& path, const std::string& sessionId) const;

private:
    struct PermissionAsk {
        std::string sessionId;
        Reply reply;
    };

    ACPClient(std::shared_ptr<AgentProcess> process, std::weak_ptr<ACPClientDelegate> delegate,
              bool logsTraffic);

    // The request path shared by every request: the reply decoded as `Result`, or the failure
    // as it was thrown.
    template <typename Result, typename Params>
    void send(std::string_view method, const Params& params, OutcomeHandler<Result> completion);
    void openSession(std::string_view method, const std::string& sessionId,
                     const std::filesystem::path& cwd,
                     const std::vector<std::filesystem::path>& additionalDirectories,
                     const std::vector<McpServerStdio>& mcpServers,
                     const std::optional<std::string>& systemPrompt,
                     OutcomeHandler<Nothing> completion);
    void record(const std::string& sessionId, std::vector<std::filesystem::path> roots,
                std::vector<ConfigOption> options);
    void listPage(std::filesystem::path cwd, std::optional<std::string> cursor,
                  std::shared_ptr<std::vector<std::string>> cursorsSent,
                  std::shared_ptr<std::vector<SessionInfo>> gathered,
                  OutcomeHandler<std::vector<SessionInfo>> completion);

    void handleNotification(const std::string& method, const JSONValue& params);
    void handleRequest(const std::string& method, const JSONValue& params, Reply reply);
    void askPermission(const RequestPermissionParams& params, Reply reply);
    JSONValue readTextFile(const JSONValue& params);
    JSONValue writeTextFile(const JSONValue& params);
    void answer(const std::string& askId, const PermissionOutcome& outcome);

    const std::shared_ptr<AgentProcess> m_process;
    const std::shared_ptr<JSONRPCConnection> m_connection;
    const std::weak_ptr<ACPClientDelegate> m_delegate;
    std::atomic<bool> m_started = false;

    mutable std::mutex m_mutex; // guards the tables below; never held across a wait
    std::map<std::string, std::vector<std::filesystem::path>> m_projects;
    std::map<std::string, std::vector<ConfigOption>> m_options;
    std::map<std::string, PermissionAsk> m_asks; // by a fresh UUID each

    std::mutex m_files; // file requests are served one after the other
};

} // namespace tollin

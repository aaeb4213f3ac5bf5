#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "InFlight.h"
#include "JSONRPCConnection.h"
#include "LabTools.h"
#include "LineTransport.h"
#include "Outcome.h"
#include "PaperTools.h"

namespace tollin {

// The Model Context Protocol's tool subset for one agent: initialize, ping, tools/list and
// tools/call over JSON-RPC, one line per message. Holds no session state; every request is
// answered whenever it comes. Requests are served on the connection's small pool of threads, and
// no waiting tool keeps one: waits for runs and for the person answer later from the process's
// timers, and the paper tools' answers come from the network's one thread once it has them, so
// the pool is always free for the next request however many calls wait.
class MCPServer {
public:
    static constexpr const char* kDefaultProtocolVersion = "2025-06-18";
    // How long the end of the input lets changes under way finish before the process ends.
    static constexpr std::chrono::seconds kChangesGrace{5};

    MCPServer(Lab lab, std::optional<std::string> conversation,
              std::optional<std::filesystem::path> settings, std::optional<std::string> key);

    // Called exactly once with the reply's result, or with a JSONRPCError for the two protocol
    // errors only.
    using ResultHandler = OutcomeHandler<JSONValue>;

    // Answers one request through `done`, now or once its tool's wait is over. The params are
    // read before it returns.
    void handle(const std::string& method, const JSONValue& params, ResultHandler done) const;
    // The same, waiting for the result; throws JSONRPCError for the two protocol errors.
    JSONValue handle(const std::string& method, const JSONValue& params) const;

    // Starts answering on the transport and returns. When the input ends, the changes under way
    // get their grace (see m_changes), then `onClose` runs once.
    void serve(std::shared_ptr<LineTransport> transport, std::function<void()> onClose);
    // What the end of the input does before `onClose`, for an end that comes another way (a
    // signal): refuses new changes and gives those under way their grace.
    void end() const;

    const LabTools& tools() const { return m_tools; }
    const PaperTools& papers() const { return m_papers; }

private:
    // The tool calls under way that change the repository, the database or the papers folder.
    // The end of the input ends the process, but never halfway through such a call, which would
    // leave a branch without its node or a temporary file behind: the end refuses new changes,
    // raises `closing` so that transfers and calls still queued give up (an abandoned download
    // removes what it wrote), and waits up to kChangesGrace for the changes under way. Waits for
    // runs, for the person and for searches change nothing and are abandoned with the process.
    std::shared_ptr<InFlight> m_changes = std::make_shared<InFlight>();
    LabTools m_tools;
    PaperTools m_papers;
    std::shared_ptr<JSONRPCConnection> m_connection;
};

} // namespace tollin

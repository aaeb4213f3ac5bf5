#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "JSONRPCConnection.h"
#include "LabTools.h"
#include "LineTransport.h"
#include "PaperTools.h"

namespace tollin {

// The Model Context Protocol's tool subset for one agent: initialize, ping, tools/list and
// tools/call over JSON-RPC, one line per message. Holds no session state; every request is
// answered whenever it comes, each on a thread of its own, so a waiting tool never holds up
// another request.
class MCPServer {
public:
    static constexpr const char* kDefaultProtocolVersion = "2025-06-18";

    MCPServer(Lab lab, std::optional<std::string> conversation,
              std::optional<std::filesystem::path> settings, std::optional<std::string> key);

    // The reply's result; throws JSONRPCError for the two protocol errors only.
    JSONValue handle(const std::string& method, const JSONValue& params) const;

    // Starts answering on the transport and returns; `onClose` runs once when the input ends.
    void serve(std::shared_ptr<LineTransport> transport, std::function<void()> onClose);

    const LabTools& tools() const { return m_tools; }
    const PaperTools& papers() const { return m_papers; }

private:
    LabTools m_tools;
    PaperTools m_papers;
    std::shared_ptr<JSONRPCConnection> m_connection;
};

} // namespace tollin

#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tollin {

// How a JSON-RPC connection fails.
class ConnectionError : public std::exception {
public:
    enum class Kind {
        agentExited, // the agent process ended, with its exit status
        closed,      // the partner's line stream ended and nobody handles the end
    };

    static ConnectionError agentExited(std::int32_t status);
    static ConnectionError closed();

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    const char* what() const noexcept override { return m_text.c_str(); }

    bool operator==(const ConnectionError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    ConnectionError(Kind kind, std::int32_t status, std::string text);

    Kind m_kind;
    std::int32_t m_status;
    std::string m_text;
};

} // namespace tollin

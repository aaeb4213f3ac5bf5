/*
 * Builds the errors a connection fails with: each factory pairs a kind with its message, and
 * closed(), having no exit status to report, stores 0.
 */
#include "ConnectionError.h"

#include <fmt/format.h>

namespace tollin {

ConnectionError::ConnectionError(Kind kind, std::int32_t status, std::string text)
    : m_kind(kind), m_status(status), m_text(std::move(text))
{
}

ConnectionError ConnectionError::agentExited(std::int32_t status)
{
    return ConnectionError(Kind::agentExited, status,
                           fmt::format("the agent exited with status {}", status));
}

ConnectionError ConnectionError::closed()
{
    return ConnectionError(Kind::closed, 0, "the connection is closed");
}

} // namespace tollin

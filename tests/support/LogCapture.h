#pragma once

#include "Log.h"

#include <string>
#include <vector>

namespace tollin::test {

// Collects every line logged while it exists, as "category: message", from any thread; the
// previous sink is restored at the end.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<std::string> lines();
    static void clear();

private:
    LogSink m_previous;
};

} // namespace tollin::test

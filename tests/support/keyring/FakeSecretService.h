#pragma once

#include <atomic>

typedef struct _GDBusConnection GDBusConnection;

namespace tollin::test {

// A Secret Service that takes the name on the session bus and never answers a call: what a hung
// keyring daemon looks like to its clients. Run on a bus of its own (see bare-session.conf), since
// a real keyring would hold the name already. Calls are swallowed on the bus connection's own
// thread; none of the test's threads serve it.
class FakeSecretService {
public:
    FakeSecretService();
    ~FakeSecretService();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    // Whether it holds the name.
    bool isServing() const { return m_connection != nullptr; }
    // How many calls reached it (and were never answered).
    int calls() const { return m_calls.load(); }

private:
    GDBusConnection* m_connection = nullptr;
    unsigned m_filter = 0;
    std::atomic<int> m_calls{0};
};

} // namespace tollin::test

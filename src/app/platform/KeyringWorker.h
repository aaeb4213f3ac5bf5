#pragma once

#include "Keychain.h"

#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

// The keyring for the main thread: each call runs on the keyring's own worker thread, one after
// another in the order asked (a removal never overtakes the save before it), and its answer comes
// back on the main thread. Every call carries a cancellable; the worker cancels the calls still
// queued or running when it is destroyed, so no call outlives what asked for it and an answer
// never reaches a view that is gone.
class KeyringWorker : public QObject {
    Q_OBJECT

public:
    // What one call came to: the secret read (read only), or the failure.
    struct Answer {
        std::optional<std::string> secret;
        std::optional<Keychain::Failure> failure;
    };
    using Done = std::function<void(const Answer& answer)>;

    explicit KeyringWorker(std::chrono::milliseconds limit = Keychain::defaultLimit,
                           QObject* parent = nullptr);
    ~KeyringWorker() override;

    void read(std::string account, Done done);
    void save(std::string value, std::string account, std::string label, Done done);
    void remove(std::string account, Done done);

    // The one thread of every worker's calls; waiting on it tells whether any call is left.
    static QThreadPool& pool();

private:
    void run(std::function<Answer(GCancellable*)> call, Done done);

    std::chrono::milliseconds m_limit;
    std::vector<GCancellable*> m_running;
};

} // namespace tollin

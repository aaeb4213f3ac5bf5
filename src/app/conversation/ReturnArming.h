#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tollin {

// Guards a Return key that confirms something an agent waits for: after each restart the key
// stays dead for a short delay, so a Return meant for the editor a moment ago cannot answer
// what has just appeared. Pointer presses and Escape are never delayed; only Return asks.
class ReturnArming : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds standardDelay{600};

    explicit ReturnArming(std::chrono::milliseconds delay = standardDelay,
                          QObject* parent = nullptr);

    bool armed() const { return m_armed; }
    std::chrono::milliseconds delay() const { return m_delay; }

    // Disarms at once and arms again once the delay has passed; a restart before then starts
    // the wait over, so the newest thing shown always gets its full delay.
    void restart();
    // Stops waiting without arming, for a view that went away.
    void stop();

signals:
    void armedChanged(bool armed);

private:
    void setArmed(bool armed);

    std::chrono::milliseconds m_delay;
    QTimer m_timer;
    bool m_armed = false;
};

} // namespace tollin

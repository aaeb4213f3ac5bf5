/*
 * Runs one repeating timer while a client is attached and Motion allows animation, and turns
 * elapsed time into an opacity. Attaching, detaching and a change of Motion all end in reconsider,
 * which starts or stops the timer. The elapsed time keeps running while the timer stands, so a
 * pulse resumes at the cycle's current point.
 */
#include "PulseClock.h"

#include "Motion.h"

#include <cmath>

namespace tollin {

PulseClock& PulseClock::shared()
{
    static PulseClock* clock = new PulseClock;
    return *clock;
}

PulseClock::PulseClock()
{
    m_elapsed.start();
    m_timer.setInterval(33); // about 30 frames a second: smooth enough for a fading dot
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PulseClock::ticked);
    connect(&Motion::shared(), &Motion::changed, this, [this] {
        reconsider();
        // Dots redraw at once: steady when motion stopped, pulsing when it resumed.
        emit ticked();
    });
}

void PulseClock::attach(const QObject* client)
{
    m_clients.insert(client);
    reconsider();
}

void PulseClock::detach(const QObject* client)
{
    m_clients.erase(client);
    reconsider();
}

bool PulseClock::animating() const
{
    return !m_clients.empty() && Motion::shared().allowed();
}

void PulseClock::reconsider()
{
    if (animating()) {
        // Starting a running QTimer begins its interval anew, so each new client would push back
        // the next tick for all.
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

double PulseClock::seconds() const
{
    return double(m_elapsed.elapsed()) / 1000.0;
}

double PulseClock::opacityAt(double seconds, double half, double low)
{
    if (seconds < 0 || half <= 0)
        return 1;
    // With half 1 and low 0.4, 0.5 s gives x 0.5, eased 0.5 and opacity 0.7; 1.5 s folds back to
    // the same x.
    const double phase = std::fmod(seconds, 2 * half) / half; // 0..2
    const double x = phase < 1 ? phase : 2 - phase;
    const double eased = x * x * (3 - 2 * x);
    return 1 - (1 - low) * eased;
}

double PulseClock::opacity(double half, double low, double delay) const
{
    if (!Motion::shared().allowed())
        return 1;
    return opacityAt(seconds() - delay, half, low);
}

} // namespace tollin

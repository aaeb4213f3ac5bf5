#include "ReturnArming.h"

namespace tollin {

ReturnArming::ReturnArming(std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), m_delay(delay)
{
    m_timer.setSingleShot(true);
    // Qt's timers run on the monotonic clock; a precise one keeps the coarse timer's slack from
    // stretching the delay.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { setArmed(true); });
}

void ReturnArming::restart()
{
    setArmed(false);
    m_timer.start(m_delay);
}

void ReturnArming::stop()
{
    m_timer.stop();
    setArmed(false);
}

void ReturnArming::setArmed(bool armed)
{
    if (m_armed == armed)
        return;
    m_armed = armed;
    emit armedChanged(armed);
}

} // namespace tollin

/*
 * Catches the window's update requests in an event filter, delivers each one itself under a timer,
 * and sums the milliseconds until they are taken.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <utility>

// Times the window's repaints: the painting of what changed, as the screen's next frame does it.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget& window) : m_window(window) { window.installEventFilter(this); }

    double takeMs() { return std::exchange(m_ms, 0.0); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The send below comes back through this filter; m_inside lets it pass to the window
        // instead of recursing.
        if (object != &m_window || event->type() != QEvent::UpdateRequest || m_inside)
            return false;
        m_inside = true;
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(object, event);
        m_ms += double(timer.nsecsElapsed()) / 1e6;
        m_inside = false;
        // The window has already handled the event, so it must not be delivered again.
        return true;
    }

private:
    QWidget& m_window;
    double m_ms = 0;
    bool m_inside = false;
};

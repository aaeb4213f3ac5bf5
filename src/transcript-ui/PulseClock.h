#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <set>

namespace tollin {

// The one clock that drives every pulsing dot of the transcript, so that all dots on screen pulse
// in step and no row keeps a timer of its own. It ticks only while some live dot is shown and
// motion is allowed (Motion); otherwise it stands and dots draw steady.
class PulseClock : public QObject {
    Q_OBJECT

public:
    static PulseClock& shared();

    // A shown live dot registers while it needs ticks; registering twice counts once.
    void attach(const QObject* client);
    void detach(const QObject* client);

    bool isRunning() const { return m_timer.isActive(); }
    // Whether dots pulse now: motion is allowed and the clock has a client.
    bool animating() const;
    // Seconds on the shared cycle.
    double seconds() const;

    // The opacity of a pulse that fades from 1 to `low` in `half` seconds, eased in and out, and
    // back, starting `delay` seconds into the cycle; 1 when dots stand still.
    double opacity(double half, double low, double delay = 0) const;
    static double opacityAt(double seconds, double half, double low);

signals:
    void ticked();

private:
    PulseClock();
    void reconsider();

    std::set<const QObject*> m_clients;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
};

} // namespace tollin

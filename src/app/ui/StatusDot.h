#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QPainter;

namespace tollin {

// The small round mark in front of a row's title: nothing, a pulsing live dot, or a failed dot.
// The host decides the state; the dot only draws it. The pulse stands still under reduced motion
// and in the screenshot mode (frozen), so pictures are stable; both follow the application's
// Motion as it changes, and the setters below set them for this dot alone until it next changes.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    enum class State { none, live, failed };

    explicit StatusDot(State state = State::none, QWidget* parent = nullptr);

    void setState(State state);
    State state() const { return m_state; }

    void setReduceMotion(bool reduceMotion);
    void setFrozen(bool frozen);

    // The circle's opacity now, and whether it is pulsing.
    double opacity() const { return m_opacity; }
    bool isPulsing() const;

    QSize sizeHint() const override;

    // What a dot is drawn and read as; hosts that draw many dots themselves share these.
    static QString label(State state);
    // The opacity at a point of one pulse cycle (0 to 1): full at both ends, dimmest halfway.
    static double pulseOpacity(double progress);
    static void paint(QPainter& painter, const QPointF& topLeft, State state, double opacity);

    static constexpr int diameter = 7;
    static constexpr double dimmest = 0.35;
    static constexpr int cycleMilliseconds = 1800;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    State m_state;
    bool m_reduceMotion;
    bool m_frozen;
    double m_opacity = 1.0;
    QVariantAnimation m_pulse;
};

} // namespace tollin

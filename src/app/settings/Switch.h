#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace tollin {

// The on/off toggle of the settings pages: a 34 × 20 capsule, ink when on and a pale ink when
// off, with a paper knob that slides to the trailing end when on (instantly under reduced
// motion). Clicking flips it and emits toggled; the owner then sets what the store read back.
class Switch : public QAbstractButton {
    Q_OBJECT

public:
    explicit Switch(bool reduceMotion = false, QWidget* parent = nullptr);

    void setReduceMotion(bool reduceMotion) { m_reduceMotion = reduceMotion; }
    // Where the knob is, from 0 (off, leading end) to 1 (on, trailing end).
    double knobPosition() const { return m_position; }

    QSize sizeHint() const override { return {trackWidth, trackHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int trackWidth = 34;
    static constexpr int trackHeight = 20;
    static constexpr int milliseconds = 200;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void stateChanged(bool on);

    bool m_reduceMotion;
    double m_position = 0;
    QVariantAnimation m_animation;
};

} // namespace tollin

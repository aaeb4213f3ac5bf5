#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace tollin {

// The glow of the introduction's background. Centre and extent are fractions of the background's
// size (a centre below 1 sits under the bottom edge); strength 1 is full brightness.
struct HeroGlow {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double strength = 0;
    bool operator==(const HeroGlow&) const = default;
};

// The glow as it drifts and breathes `seconds` into the motion: its centre wanders by a few
// hundredths, its size by 3 % and its brightness by 4 %, with periods of 6.5 to 27 s.
HeroGlow driftedGlow(const HeroGlow& glow, double seconds);

// The picture of the glow at `size` pixels: a deep blue ground lit from the glow.
QImage heroImage(QSize size, const HeroGlow& drifted);

// The introduction's moving background. It draws the glow into a small image and scales that up:
// the picture is all soft gradients, so a low resolution loses nothing and keeps a frame cheap
// at any window size. Its frame timer runs only while the window is active and motion is allowed
// (not under reduced motion, not in the screenshot mode); while stopped the last frame stays, and
// when it runs again the motion takes up the present time. Main thread only.
class HeroBackground : public QWidget {
    Q_OBJECT

public:
    explicit HeroBackground(HeroGlow glow, QWidget* parent = nullptr);
    ~HeroBackground() override;

    // Moves to `glow`: eased over `seconds`, or at once for 0 or while motion is frozen. The
    // picture changes even while the frame timer stands.
    void setGlow(const HeroGlow& glow, double seconds);
    const HeroGlow& glow() const { return m_glow; }
    const HeroGlow& targetGlow() const { return m_target; }

    bool isRunning() const { return m_timer.isActive(); }
    // Frames drawn since the background was made.
    int frames() const { return m_frames; }
    // The motion's time of the frame shown, in seconds; 0 while motion is not allowed.
    double motionTime() const;
    // Draws the frame of the motion's time `seconds` at `size` into `painter`: the whole of the
    // paint of one frame.
    void drawFrame(QPainter& painter, QSize size, double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateTimer();

    HeroGlow m_glow;
    HeroGlow m_target;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // Repaints between frames (a card's hover) draw the same moment, so the picture never tears.
    double m_time = 0;
    QVariantAnimation* m_animation = nullptr;
    // The small picture last made, and what it was made of.
    QImage m_image;
    HeroGlow m_imageGlow;
    // The small rows widened to the frame's width, the first half of the scaling.
    std::vector<QRgb> m_wideRows;
    int m_wideWidth = 0;
    // The whole frame, only where it cannot be written straight into the paint's target.
    QImage m_frame;
    std::optional<HeroGlow> m_frameGlow;
    int m_frames = 0;
};

} // namespace tollin

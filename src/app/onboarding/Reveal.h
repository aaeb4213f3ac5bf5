#pragma once

#include <QGraphicsEffect>

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace tollin {

// The blurred picture of `image` at `radius`: a soft, Gaussian-like blur for transitions, made by
// shrinking the picture and growing it back smoothly. Edges fade out rather than stay opaque.
QImage blurredImage(const QImage& image, double radius);

// How one line of an introduction page arrives: it fades in, sharpens from a blur of 6 and slides
// 24 toward its place (from the right when the step was reached going forward, from the left
// going back), after `after` + 0.12 + 0.07 × `order` seconds, over about 0.7 s. Under reduced
// motion it is a plain 0.25 s fade with no delay, and when motion is frozen (the screenshot mode)
// the line is simply there. Each reveal plays once; the effect removes nothing when done.
class RevealEffect : public QGraphicsEffect {
    Q_OBJECT

public:
    RevealEffect(int order, bool forward, double after, QObject* parent = nullptr);

    // The seconds before the line begins to arrive.
    double delay() const { return m_delay; }
    // 0 hidden, 1 in place.
    double progress() const { return m_progress; }
    bool isShown() const { return m_progress >= 1; }
    double blurRadius() const;
    double shift() const;

    // Starts the arrival; called once the line is on screen.
    void start();

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;

private:
    void setProgress(double progress);

    bool m_forward;
    bool m_reduced;
    double m_delay;
    double m_progress = 0;
    QVariantAnimation* m_animation = nullptr;
};

// The picture of a page that is leaving: laid over its parent, it fades out while it blurs to 8
// (only fades under reduced motion) over the move's 0.28 s (0.2 s under reduced motion), then
// deletes itself. It takes no clicks.
class LeavingPage : public QWidget {
    Q_OBJECT

public:
    LeavingPage(QImage picture, QWidget* parent);

    double progress() const { return m_progress; }
    double blurRadius() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    bool m_reduced;
    double m_progress = 0;
};

} // namespace tollin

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
    // How a row that comes and goes within a page (a note, a field) arrives: it fades in,
    // sharpens from a blur of 6 and comes down 8 to its place, over about 0.35 s, at once. The
    // owner shows such rows without it where motion is not allowed.
    static RevealEffect* row(QObject* parent = nullptr);

    // The seconds before the line begins to arrive.
    double delay() const { return m_delay; }
    // 0 hidden, 1 in place.
    double progress() const { return m_progress; }
    bool isShown() const { return m_progress >= 1; }
    double blurRadius() const;
    // The line's offset from its place, across and down.
    double shift() const { return offset().x(); }
    QPointF offset() const;

    // Starts the arrival; called once the line is on screen.
    void start();

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;

private:
    RevealEffect(QPointF offset, double blur, int milliseconds, double delay, bool reduced,
                 QObject* parent);
    void setProgress(double progress);

    // Where the line starts from, how blurred, and how long it takes to arrive.
    QPointF m_from;
    double m_blur;
    int m_milliseconds;
    bool m_reduced;
    double m_delay;
    double m_progress = 0;
    QVariantAnimation* m_animation = nullptr;
};

// A picture of lines that are leaving, laid over their parent where they stood: it fades out
// while it blurs to `blur` and moves by `offset` over `milliseconds`, then deletes itself. It
// takes no clicks.
class LeavingPicture : public QWidget {
    Q_OBJECT

public:
    struct Course {
        double blur;
        QPointF offset;
        int milliseconds;
    };
    // `picture` stands at `at` in the parent's coordinates; it needs a transparent margin as
    // wide as the blur for the edges to fade.
    LeavingPicture(QImage picture, QPoint at, Course course, QWidget* parent);

    double progress() const { return m_progress; }
    double blurRadius() const { return m_course.blur * m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QPoint m_at;
    Course m_course;
    double m_progress = 0;
};

// The picture of a page that is leaving, over the whole parent: it fades out while it blurs to 8
// (only fades under reduced motion) over the move's 0.28 s (0.2 s under reduced motion).
class LeavingPage : public LeavingPicture {
    Q_OBJECT

public:
    LeavingPage(QImage picture, QWidget* parent);
};

// A row of a page that goes while the page stays (a note, a field): it fades out while it blurs
// to 6 and rises 8 over 0.35 s, the way it came.
class LeavingRow : public LeavingPicture {
    Q_OBJECT

public:
    // Takes the row's picture as it stands; the row itself may change or hide at once.
    explicit LeavingRow(QWidget* row);
};

} // namespace tollin

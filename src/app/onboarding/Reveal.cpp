/*
 * Fades, blurs and shifts lines of a page as they arrive or leave. An arrival is a graphics effect
 * on the live widget: once started, an animation raises one progress value from 0 to 1, and
 * opacity, blur, offset and bounding rectangle all follow from it. A departure is an overlay that
 * paints a still picture, so the widget it shows may change meanwhile; it starts in its
 * constructor and deletes itself at the end. Both soften their pixels through the same
 * shrink-and-grow blur.
 */
#include "Reveal.h"

#include "Motion.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

constexpr double kBlur = 6;
constexpr double kShift = 24;
constexpr double kBaseDelay = 0.12;
constexpr double kOrderDelay = 0.07;
constexpr int kArrivalMilliseconds = 700;
constexpr int kFadeMilliseconds = 250;
constexpr double kLeavingBlur = 8;
constexpr int kLeavingMilliseconds = 280;
constexpr int kReducedLeavingMilliseconds = 200;
constexpr double kRowBlur = 6;
constexpr double kRowRise = 8;
constexpr int kRowMilliseconds = 350;

} // namespace

QImage blurredImage(const QImage& image, double radius)
{
    if (radius < 0.5 || image.isNull())
        return image;
    // Shrinking by about half the radius and growing back smoothly spreads each pixel over
    // roughly the radius; the transparent margin the caller leaves lets the edges fade.
    const double factor = 1 + radius / 2;
    // At radius 6 the factor is 4, so 200 × 40 shrinks to 50 × 10. The floor of 1 keeps a very
    // thin picture from rounding to an empty size, which would scale to a null image.
    const QSize small(std::max(1, int(std::lround(image.width() / factor))),
                      std::max(1, int(std::lround(image.height() / factor))));
    // Premultiplied alpha keeps the colour of transparent pixels from bleeding into the edges when
    // neighbours are averaged.
    const QImage shrunk = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shrunk.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// With `after` 0, the line of order 2 waits 0.12 + 2 × 0.07 = 0.26 s.
RevealEffect::RevealEffect(int order, bool forward, double after, QObject* parent)
    : RevealEffect(QPointF(forward ? kShift : -kShift, 0), kBlur, kArrivalMilliseconds,
                   after + kBaseDelay + kOrderDelay * order, Motion::shared().reduced(), parent)
{
}

RevealEffect::RevealEffect(QPointF offset, double blur, int milliseconds, double delay,
                           bool reduced, QObject* parent)
    : QGraphicsEffect(parent), m_from(offset), m_blur(blur), m_milliseconds(milliseconds),
      m_reduced(reduced), m_delay(reduced ? 0 : delay)
{
    // Starting at 1 makes `start` return at once and `draw` pass the source through.
    if (Motion::shared().frozen())
        m_progress = 1;
}

RevealEffect* RevealEffect::row(QObject* parent)
{
    // The false leaves the reduced-motion setting unasked here; the frozen mode still applies,
    // through the constructor.
    return new RevealEffect(QPointF(0, -kRowRise), kRowBlur, kRowMilliseconds, 0, false, parent);
}

double RevealEffect::blurRadius() const
{
    return m_reduced ? 0 : m_blur * (1 - m_progress);
}

QPointF RevealEffect::offset() const
{
    if (m_reduced)
        return {};
    return m_from * (1 - m_progress);
}

void RevealEffect::start()
{
    // The animation pointer is never cleared, so a second call does nothing, even during the
    // delay.
    if (m_animation || isShown())
        return;
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // A critically damped spring of 0.7 s settles like an ease-out of that length.
    m_animation->setEasingCurve(m_reduced ? QEasingCurve::OutQuad : QEasingCurve::OutCubic);
    m_animation->setDuration(m_reduced ? kFadeMilliseconds : m_milliseconds);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
    // The animation is the timer's context and a child of the effect: if the effect is destroyed
    // during the delay, the call is dropped.
    QTimer::singleShot(int(std::lround(m_delay * 1000)), m_animation,
                       [animation = m_animation] { animation->start(); });
}

void RevealEffect::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    // The bounding rectangle shrinks as the blur and the shift fall away.
    updateBoundingRect();
    update();
}

QRectF RevealEffect::boundingRectFor(const QRectF& rect) const
{
    // Leaves twice the blur on each side, plus the shift on the side it points to. A forward
    // arrival at progress 0 adds 12 on the left and 36 on the right.
    const double blur = 2 * blurRadius();
    const QPointF move = offset();
    return rect.adjusted(-blur + std::min(move.x(), 0.0), -blur + std::min(move.y(), 0.0),
                         blur + std::max(move.x(), 0.0), blur + std::max(move.y(), 0.0));
}

void RevealEffect::draw(QPainter* painter)
{
    if (isShown()) {
        drawSource(painter);
        return;
    }
    // During the delay nothing is painted, though the widget keeps its place in the layout.
    if (m_progress <= 0)
        return;
    QPoint at;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &at,
                                        QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_progress);
    painter->translate(offset());
    const double radius = blurRadius();
    if (radius >= 0.5) {
        // The pixmap is in device pixels, so a radius of 3 at ratio 2 blurs by 6.
        QImage blurred = blurredImage(source.toImage(), radius * source.devicePixelRatio());
        blurred.setDevicePixelRatio(source.devicePixelRatio());
        painter->drawImage(at, blurred);
    } else {
        painter->drawPixmap(at, source);
    }
    painter->restore();
}

LeavingPicture::LeavingPicture(QImage picture, QPoint at, Course course, QWidget* parent)
    : QWidget(parent), m_picture(std::move(picture)), m_at(at), m_course(course)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The parent must not be null, and its size is taken only once, here.
    setGeometry(parent->rect());
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setDuration(course.milliseconds);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    raise();
    show();
    animation->start();
}

void LeavingPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(1 - m_progress);
    painter.translate(m_course.offset * m_progress);
    const qreal ratio = m_picture.devicePixelRatio();
    // Each frame blurs the original picture, so the blur never builds up from frame to frame.
    QImage blurred = blurredImage(m_picture, blurRadius() * ratio);
    blurred.setDevicePixelRatio(ratio);
    painter.drawImage(m_at, blurred);
}

LeavingPage::LeavingPage(QImage picture, QWidget* parent)
    : LeavingPicture(std::move(picture), QPoint(0, 0),
                     Motion::shared().reduced()
                         ? Course{0, {}, kReducedLeavingMilliseconds}
                         : Course{kLeavingBlur, {}, kLeavingMilliseconds},
                     parent)
{
}

namespace {

// The row as it stands, inside a transparent margin that leaves its blur room to spread.
constexpr int kRowMargin = 12;

QImage rowPicture(QWidget* row)
{
    const QPixmap grabbed = row->grab();
    const qreal ratio = grabbed.devicePixelRatio();
    QImage picture((row->size() + QSize(2 * kRowMargin, 2 * kRowMargin)) * ratio,
                   QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the margin below counts in logical units.
    picture.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels; the margin must be cleared to be transparent.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(QPoint(kRowMargin, kRowMargin), grabbed);
    return picture;
}

} // namespace

// Moving back by the margin lays the pictured row exactly over the real one, which needs a parent
// widget.
LeavingRow::LeavingRow(QWidget* row)
    : LeavingPicture(rowPicture(row),
                     row->pos() - QPoint(kRowMargin, kRowMargin),
                     Course{kRowBlur, QPointF(0, -kRowRise), kRowMilliseconds},
                     row->parentWidget())
{
}

} // namespace tollin

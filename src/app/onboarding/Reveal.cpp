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

} // namespace

QImage blurredImage(const QImage& image, double radius)
{
    if (radius < 0.5 || image.isNull())
        return image;
    // Shrinking by about half the radius and growing back smoothly spreads each pixel over
    // roughly the radius; the transparent margin the caller leaves lets the edges fade.
    const double factor = 1 + radius / 2;
    const QSize small(std::max(1, int(std::lround(image.width() / factor))),
                      std::max(1, int(std::lround(image.height() / factor))));
    const QImage shrunk = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shrunk.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

RevealEffect::RevealEffect(int order, bool forward, double after, QObject* parent)
    : QGraphicsEffect(parent), m_forward(forward), m_reduced(Motion::shared().reduced()),
      m_delay(m_reduced ? 0 : after + kBaseDelay + kOrderDelay * order)
{
    if (Motion::shared().frozen())
        m_progress = 1;
}

double RevealEffect::blurRadius() const
{
    return m_reduced ? 0 : kBlur * (1 - m_progress);
}

double RevealEffect::shift() const
{
    if (m_reduced)
        return 0;
    return (m_forward ? kShift : -kShift) * (1 - m_progress);
}

void RevealEffect::start()
{
    if (m_animation || isShown())
        return;
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // A critically damped spring of 0.7 s settles like an ease-out of that length.
    m_animation->setEasingCurve(m_reduced ? QEasingCurve::OutQuad : QEasingCurve::OutCubic);
    m_animation->setDuration(m_reduced ? kFadeMilliseconds : kArrivalMilliseconds);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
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
    const double blur = 2 * blurRadius();
    const double move = shift();
    return rect.adjusted(-blur + std::min(move, 0.0), -blur, blur + std::max(move, 0.0), blur);
}

void RevealEffect::draw(QPainter* painter)
{
    if (isShown()) {
        drawSource(painter);
        return;
    }
    if (m_progress <= 0)
        return;
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset,
                                        QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_progress);
    painter->translate(shift(), 0);
    const double radius = blurRadius();
    if (radius >= 0.5) {
        QImage blurred = blurredImage(source.toImage(), radius * source.devicePixelRatio());
        blurred.setDevicePixelRatio(source.devicePixelRatio());
        painter->drawImage(offset, blurred);
    } else {
        painter->drawPixmap(offset, source);
    }
    painter->restore();
}

LeavingPage::LeavingPage(QImage picture, QWidget* parent)
    : QWidget(parent), m_picture(std::move(picture)), m_reduced(Motion::shared().reduced())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(parent->rect());
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setDuration(m_reduced ? kReducedLeavingMilliseconds : kLeavingMilliseconds);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    raise();
    show();
    animation->start();
}

double LeavingPage::blurRadius() const
{
    return m_reduced ? 0 : kLeavingBlur * m_progress;
}

void LeavingPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(1 - m_progress);
    painter.drawImage(QPoint(0, 0), blurredImage(m_picture, blurRadius()));
}

} // namespace tollin

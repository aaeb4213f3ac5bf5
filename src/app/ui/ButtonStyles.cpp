#include "ButtonStyles.h"

#include "Palette.h"
#include "Typography.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

namespace tollin {

namespace {

constexpr int buttonHeight = 34;

// Gives the button a style that lives as long as it does, and the look's font and fixed height.
void attach(QPushButton* button, QProxyStyle* style, QFont::Weight weight)
{
    style->setParent(button);
    button->setStyle(style);
    button->setFont(systemFont(13, weight));
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->updateGeometry();
}

QSize paddedLabel(const QStyleOption* option, int padding)
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const int text = button ? option->fontMetrics.horizontalAdvance(button->text) : 0;
    return {text + 2 * padding, buttonHeight};
}

void drawLabel(QPainter* painter, const QStyleOption* option, const QColor& color)
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button)
        return;
    painter->setPen(color);
    painter->drawText(option->rect, Qt::AlignCenter | Qt::TextSingleLine, button->text);
}

} // namespace

PressScale::PressScale(QAbstractButton* button, double pressedScale, bool reduceMotion)
    : QGraphicsEffect(button)
    , m_button(button)
    , m_pressedScale(pressedScale)
    , m_reduceMotion(reduceMotion)
{
    m_animation.setDuration(milliseconds);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        update();
    });
    connect(button, &QAbstractButton::pressed, this, [this] { pressChanged(true); });
    connect(button, &QAbstractButton::released, this, [this] { pressChanged(false); });
}

void PressScale::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    if (reduceMotion) {
        m_animation.stop();
        m_scale = 1.0;
        update();
    }
}

void PressScale::pressChanged(bool pressed)
{
    const double target = pressed && !m_reduceMotion ? m_pressedScale : 1.0;
    m_animation.stop();
    if (m_reduceMotion) {
        m_scale = target;
        update();
        return;
    }
    m_animation.setStartValue(m_scale);
    m_animation.setEndValue(target);
    m_animation.start();
}

void PressScale::draw(QPainter* painter)
{
    if (m_scale == 1.0)
        return drawSource(painter);
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset);
    const QPointF centre = QRectF(offset, picture.deviceIndependentSize()).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, picture);
    painter->restore();
}

PressScale* PressStyle::apply(QAbstractButton* button, bool reduceMotion)
{
    auto* effect = new PressScale(button, pressedScale, reduceMotion);
    button->setGraphicsEffect(effect);
    return effect;
}

InkCapsuleStyle::InkCapsuleStyle()
    : QProxyStyle(QStringLiteral("Fusion"))
{
}

PressScale* InkCapsuleStyle::apply(QPushButton* button, bool reduceMotion)
{
    attach(button, new InkCapsuleStyle, QFont::DemiBold);
    auto* effect = new PressScale(button, pressedScale, reduceMotion);
    button->setGraphicsEffect(effect);
    return effect;
}

QSize InkCapsuleStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                        const QSize& size, const QWidget* widget) const
{
    if (type == CT_PushButton)
        return paddedLabel(option, 16);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void InkCapsuleStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const
{
    if (element != CE_PushButton)
        return QProxyStyle::drawControl(element, option, painter, widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = Palette::ink();
    // Only the fill pales when disabled; the text keeps its strength.
    if (!(option->state & State_Enabled))
        fill.setAlphaF(fill.alphaF() * 0.3);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(option->rect), 8, 8);
    drawLabel(painter, option, Palette::paper());
    painter->restore();
}

QuietButtonStyle::QuietButtonStyle()
    : QProxyStyle(QStringLiteral("Fusion"))
{
}

void QuietButtonStyle::apply(QPushButton* button)
{
    attach(button, new QuietButtonStyle, QFont::Medium);
}

QSize QuietButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                         const QSize& size, const QWidget* widget) const
{
    if (type == CT_PushButton)
        return paddedLabel(option, 12);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void QuietButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const
{
    if (element != CE_PushButton)
        return QProxyStyle::drawControl(element, option, painter, widget);
    painter->save();
    const bool pressed = option->state & State_Sunken;
    drawLabel(painter, option, pressed ? Palette::ink() : Palette::muted());
    painter->restore();
}

} // namespace tollin

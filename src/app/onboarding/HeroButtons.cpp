/*
 * Draws the introduction's two button styles and animates their press and hover looks. Presses,
 * releases, pointer crossings, enabled changes and motion setting changes lead to settle(), which
 * picks a target for each look and hands it to moveTo(). That function drives a member between 0
 * and 1 and asks for a repaint on each step, and the paint handlers read the member back as a
 * scale or an icon offset. The primary style extends settle() with its hover movement and its
 * shadow, so it has to call the base version to keep the press working.
 */
#include "HeroButtons.h"

#include "CardShadow.h"
#include "ChoiceCard.h"
#include "Motion.h"
#include "Typography.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVariantAnimation>

#include <cmath>

namespace tollin {

namespace {

constexpr int kPressMilliseconds = 160;
constexpr int kHoverMilliseconds = 200;
constexpr double kRadius = 10;
constexpr int kHeight = 40;
constexpr int kPadding = 18;
constexpr int kIconGap = 8;
constexpr int kIcon = 12;

QFont buttonFont()
{
    QFont font = systemFont(14.5, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
    return font;
}

// Scales what follows about the centre of `rect`.
void scaleAbout(QPainter& painter, const QRectF& rect, double scale)
{
    // An exact comparison works, since a press amount of 0 gives exactly 1.
    if (scale == 1)
        return;
    // The centre is the fixed point: at 0.97 the left edge of a 200 wide button lands on 100 - 100
    // × 0.97 = 3.
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-rect.center());
}

} // namespace

HeroButton::HeroButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(kHeight);
    setFont(buttonFont());
    setAttribute(Qt::WA_Hover);
    // settle() is virtual, so these connections reach a subclass's override too.
    connect(this, &QPushButton::pressed, this, &HeroButton::settle);
    connect(this, &QPushButton::released, this, &HeroButton::settle);
    connect(&Motion::shared(), &Motion::changed, this, &HeroButton::settle);
}

void HeroButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    m_hovered = true;
    settle();
}

void HeroButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    m_hovered = false;
    settle();
}

void HeroButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // Being enabled decides the primary style's icon movement and shadow strength, so both are
    // worked out again.
    if (event->type() == QEvent::EnabledChange)
        settle();
}

void HeroButton::settle()
{
    const bool shrink = isDown() && !Motion::shared().reduced();
    moveTo(m_pressAnimation, m_press, shrink ? 1 : 0, kPressMilliseconds);
}

// `value` must be a member of this button and keep its own `animation`: the handler connected on
// first use holds a reference to it for the animation's whole life.
void HeroButton::moveTo(QVariantAnimation*& animation, double& value, double target,
                        int milliseconds)
{
    // settle() also runs for events that leave this target as it was; restarting then would
    // stretch the movement.
    if (animation && animation->endValue().toDouble() == target &&
        animation->state() == QAbstractAnimation::Running)
        return;
    // Stopped before the values are compared: a press released before its first step still has
    // `value` at 0, and the running animation would otherwise carry on to 1.
    if (animation)
        animation->stop();
    if (value == target)
        return;
    if (Motion::shared().frozen()) {
        value = target;
        update();
        return;
    }
    if (!animation) {
        animation = new QVariantAnimation(this);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, &value](const QVariant& now) {
                    value = now.toDouble();
                    update();
                });
    }
    // Starting from the current value lets a reversal midway continue without a jump, though it
    // still takes the full duration.
    animation->setStartValue(value);
    animation->setEndValue(target);
    animation->setDuration(milliseconds);
    animation->start();
}

HeroGhostButton::HeroGhostButton(const QString& text, QWidget* parent) : HeroButton(text, parent)
{
    setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: transparent;"
        " border: 1px solid rgba(255,255,255,128); border-radius: 10px; padding: 0 18px; }"
        "QPushButton:hover { background: rgba(255,255,255,31);"
        " border-color: rgba(255,255,255,191); }"));
}

void HeroGhostButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scale has to be set before the style draws, so that frame, fill and label shrink
    // together.
    scaleAbout(painter, rect(), pressScale());
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButton, option);
}

HeroPrimaryButton::HeroPrimaryButton(const QString& text, QWidget* parent)
    : HeroButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIcon, kIcon));
    // Drawn outside the button: a close, crisp one and a wide, soft one further down.
    m_shadow = new CardShadow({{QColor(0, 0, 0, int(std::lround(0.2 * 255))), 1, QPointF(0, 1)},
                               {QColor(0, 0, 0, int(std::lround(0.28 * 255))), 10, QPointF(0, 6)}},
                              kRadius, this);
    // The button takes ownership of the effect, and setting another one deletes it; the QPointer
    // then turns null, hence the checks before each use.
    setGraphicsEffect(m_shadow);
}

QSize HeroPrimaryButton::sizeHint() const
{
    // A title 100.3 wide needs 18 + 100.3 + 8 + 12 + 18 = 156.3, rounded up to 157 so that it is
    // not cut.
    const double text = QFontMetricsF(font()).horizontalAdvance(this->text());
    return {int(std::ceil(kPadding + text + kIconGap + kIcon + kPadding)), kHeight};
}

void HeroPrimaryButton::settle()
{
    HeroButton::settle();
    const bool move = isHovered() && isEnabled() && !Motion::shared().reduced();
    moveTo(m_hoverAnimation, m_hover, move ? 1 : 0, kHoverMilliseconds);
    if (m_shadow) {
        m_shadow->setScale(pressScale());
        m_shadow->setStrength(isEnabled() ? 1 : 0.5);
    }
}

void HeroPrimaryButton::paintEvent(QPaintEvent*)
{
    // settle() runs when the state changes, not on each animation step, so the shadow follows the
    // shrinking face from here.
    if (m_shadow)
        m_shadow->setScale(pressScale());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF face = rect();
    scaleAbout(painter, face, pressScale());
    painter.setOpacity(isEnabled() ? 1 : 0.5);
    QLinearGradient fill(face.topLeft(), face.bottomLeft());
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(1, QColor::fromRgbF(0.945f, 0.957f, 1.0f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(face, kRadius, kRadius);

    // The title and the icon as one row, centred.
    const double text = QFontMetricsF(font()).horizontalAdvance(this->text());
    // With a width of 200 and a title of 100, the row of 120 starts at 40 and the icon at 148, or
    // 151 when fully shifted.
    const double left = (face.width() - (text + kIconGap + kIcon)) / 2;
    painter.setFont(font());
    painter.setPen(heroBlue());
    // The extra point gives the title room for rounding; the icon's position leaves it out.
    painter.drawText(QRectF(left, 0, text + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     this->text());
    // The normal picture even when disabled: the half strength is already the whole label's.
    const QPixmap mark = icon().pixmap(iconSize(), devicePixelRatioF(), QIcon::Normal);
    painter.drawPixmap(QPointF(left + text + kIconGap + iconShift(), (face.height() - kIcon) / 2),
                       mark);
}

} // namespace tollin

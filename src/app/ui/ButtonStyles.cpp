/*
 * Gives push buttons their painted looks and the shrink while held. The static apply methods of
 * the looks hand the button a style object of its own through attach, and those that shrink also
 * install a PressScale as its graphics effect. From then on Qt asks the style for the size and for
 * the painting, and both work from the label as shownText gives it, so measured and drawn text
 * agree. The button's pressed and released signals drive the scale animation, whose steps repaint
 * the button through the effect.
 */
#include "ButtonStyles.h"

#include "ActionText.h"
#include "Motion.h"
#include "Palette.h"
#include "Symbols.h"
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
    // QWidget::setStyle takes no ownership, so it is this parent that frees the style with the
    // button.
    style->setParent(button);
    button->setStyle(style);
    button->setFont(systemFont(13, weight));
    button->setFlat(true);
    // In a dialog, an auto-default button can become the one that Enter presses.
    button->setAutoDefault(false);
    // Layouts then keep the button at its size hint, which comes from the style's
    // sizeFromContents.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->updateGeometry();
}

// Measures the label as it will be drawn, so a doubled "&" counts once. A label 50 wide with a
// padding of 16 gives 82 by 34; an option of another type counts as an empty label.
QSize paddedLabel(const QStyleOption* option, int padding)
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const int text = button ? option->fontMetrics.horizontalAdvance(shownText(button->text)) : 0;
    return {text + 2 * padding, buttonHeight};
}

// Leaves the painter's pen changed, so callers save and restore around it.
void drawLabel(QPainter* painter, const QStyleOption* option, const QColor& color)
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button)
        return;
    painter->setPen(color);
    painter->drawText(option->rect, Qt::AlignCenter | Qt::TextSingleLine, shownText(button->text));
}

} // namespace

PressScale::PressScale(QAbstractButton* button, double pressedScale,
                       std::optional<bool> reduceMotion)
    : QGraphicsEffect(button), m_button(button), m_pressedScale(pressedScale),
      m_reduceMotion(reduceMotion.value_or(Motion::shared().reduced()))
{
    // A button may stay up for as long as the window does while the person changes the setting.
    connect(&Motion::shared(), &Motion::changed, this,
            [this] { setReduceMotion(Motion::shared().reduced()); });
    m_animation.setDuration(milliseconds);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        update();
    });
    // Dragging off a held button also emits released, and dragging back emits pressed, so the
    // scale follows the button's down state rather than the click.
    connect(button, &QAbstractButton::pressed, this, [this] { pressChanged(true); });
    connect(button, &QAbstractButton::released, this, [this] { pressChanged(false); });
}

// Switching it on brings a button that is held down back to full size at once; switching it off
// changes nothing until the next press or release.
void PressScale::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    if (reduceMotion) {
        // Stopped first, or the next step of a running animation would overwrite the full size.
        m_animation.stop();
        m_scale = 1.0;
        update();
    }
}

void PressScale::pressChanged(bool pressed)
{
    // With reduced motion the target is 1.0 for a press as well, so the branch below only ever
    // sets the full size.
    const double target = pressed && !m_reduceMotion ? m_pressedScale : 1.0;
    m_animation.stop();
    if (m_reduceMotion) {
        m_scale = target;
        update();
        return;
    }
    // Starting from the present scale keeps a quick release smooth: let go at 0.985, the button
    // grows from there instead of jumping to its pressed size first.
    m_animation.setStartValue(m_scale);
    m_animation.setEndValue(target);
    m_animation.start();
}

void PressScale::draw(QPainter* painter)
{
    // At rest the button paints straight to the painter, without the detour through a picture.
    if (m_scale == 1.0)
        return drawSource(painter);
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset);
    // The size in logical units keeps the centre right on dense screens: a picture 200 pixels wide
    // at ratio 2 counts as 100.
    const QPointF centre = QRectF(offset, picture.deviceIndependentSize()).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The last transform applies to the points first: centre to origin, shrink, then back. For a
    // button 100 wide at 0.97, the left edge moves from 0 to 1.5 and the right from 100 to 98.5.
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, picture);
    painter->restore();
}

PressScale* PressStyle::apply(QAbstractButton* button, std::optional<bool> reduceMotion)
{
    auto* effect = new PressScale(button, pressedScale, reduceMotion);
    // The button owns the effect and holds one at a time: setting another deletes this one, and
    // the returned pointer with it.
    button->setGraphicsEffect(effect);
    return effect;
}

InkCapsuleStyle::InkCapsuleStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

PressScale* InkCapsuleStyle::apply(QPushButton* button, std::optional<bool> reduceMotion)
{
    attach(button, new InkCapsuleStyle, QFont::DemiBold);
    auto* effect = new PressScale(button, pressedScale, reduceMotion);
    button->setGraphicsEffect(effect);
    return effect;
}

QSize InkCapsuleStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                        const QSize& size, const QWidget* widget) const
{
    // The size Qt proposes is not used; the label alone decides the width.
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

QuietButtonStyle::QuietButtonStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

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
    // Read from the option on each paint, so the style keeps no pressed state of its own.
    const bool pressed = option->state & State_Sunken;
    drawLabel(painter, option, pressed ? Palette::ink() : Palette::muted());
    painter->restore();
}

namespace {

// The pointer can be over a disabled button too, so both flags are needed to keep the hover look
// off it.
bool hoveredAndEnabled(const QStyleOption* option)
{
    return (option->state & QStyle::State_MouseOver) && (option->state & QStyle::State_Enabled);
}

} // namespace

OutlineButtonStyle::OutlineButtonStyle(double height)
    : QProxyStyle(QStringLiteral("Fusion")), m_height(height)
{}

PressScale* OutlineButtonStyle::apply(QPushButton* button, double height,
                                      std::optional<bool> reduceMotion)
{
    attach(button, new OutlineButtonStyle(height), QFont::Normal);
    button->setAttribute(Qt::WA_Hover); // the hairline follows the pointer
    auto* effect = new PressScale(button, pressedScale, reduceMotion);
    button->setGraphicsEffect(effect);
    return effect;
}

QSize OutlineButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                           const QSize& size, const QWidget* widget) const
{
    // Only the width of the padded label counts here; the shared height gives way to the one
    // passed to apply.
    if (type == CT_PushButton)
        return {paddedLabel(option, 12).width(), qRound(m_height)};
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void OutlineButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const
{
    if (element != CE_PushButton)
        return QProxyStyle::drawControl(element, option, painter, widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = option->state & State_Enabled;
    // The hairline lies inside the edge.
    const QRectF shape = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // A pen one wide covers half a unit on either side of its path, so at 0.5 it fills the first
    // pixel instead of blurring over two.
    painter->setPen(QPen(hoveredAndEnabled(option) ? Palette::inkWash() : Palette::line(), 1));
    painter->setBrush(Palette::surface());
    painter->drawRoundedRect(shape, 6, 6);
    drawLabel(painter, option, enabled ? Palette::ink() : Palette::faint());
    painter->restore();
}

TestSoundButtonStyle::TestSoundButtonStyle(QString symbol)
    : QProxyStyle(QStringLiteral("Fusion")), m_symbol(std::move(symbol))
{}

void TestSoundButtonStyle::apply(QPushButton* button, const QString& symbol)
{
    // The label keeps the font its owner set.
    const QFont font = button->font();
    // Replaces the button's font, which is why it is read before this call and set again after it.
    attach(button, new TestSoundButtonStyle(symbol), QFont::Normal);
    button->setFont(font);
    button->setAttribute(Qt::WA_Hover);
}

// Zero means no symbol. Measuring and painting both ask here, so the room reserved matches what is
// drawn.
int TestSoundButtonStyle::symbolSize(const QStyleOption* option) const
{
    return m_symbol.isEmpty() ? 0 : option->fontMetrics.height();
}

QSize TestSoundButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                             const QSize& size, const QWidget* widget) const
{
    if (type != CT_PushButton)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    const int symbol = symbolSize(option);
    // A label 30 wide with a symbol of 16 gives 30 + 16 of padding + 16 + 4 of gap, so 66 by 28.
    return {paddedLabel(option, 8).width() + (symbol ? symbol + 4 : 0), height};
}

void TestSoundButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                       QPainter* painter, const QWidget* widget) const
{
    if (element != CE_PushButton)
        return QProxyStyle::drawControl(element, option, painter, widget);
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // Returns before the painter is saved, so no save is left without its restore.
    if (!button)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = option->state & State_Enabled;
    const bool hovered = hoveredAndEnabled(option);
    RowBackground::paint(*painter, QRectF(option->rect), false, hovered);
    QColor color = !enabled ? Palette::faint() : hovered ? Palette::ink() : Palette::muted();
    if (!enabled)
        color.setAlphaF(color.alphaF() * 0.6);

    const int symbol = symbolSize(option);
    const QString label = shownText(button->text);
    const int textWidth = option->fontMetrics.horizontalAdvance(label);
    const int content = textWidth + (symbol ? symbol + 4 : 0);
    // Symbol, gap and label are centred as one block: in a button 100 wide, a label of 30 and a
    // symbol of 16 make 50, so the symbol starts at 25 and the text at 45.
    int x = option->rect.x() + (option->rect.width() - content) / 2;
    if (symbol) {
        const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
        const QPixmap picture = Symbols::pixmap(m_symbol, color, QSizeF(symbol, symbol), ratio);
        // QRect::center rounds down for an even height: 28 high from 0 gives 13, and the added 1
        // makes it the true middle, 14. A symbol of 16 then starts at 6.
        painter->drawPixmap(QPointF(x, option->rect.center().y() + 1 - symbol / 2.0), picture);
        x += symbol + 4;
    }
    painter->setPen(color);
    painter->drawText(QRect(x, option->rect.y(), textWidth + 1, option->rect.height()),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
    painter->restore();
}

} // namespace tollin

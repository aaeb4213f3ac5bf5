#pragma once

#include <QGraphicsEffect>
#include <QProxyStyle>
#include <QVariantAnimation>

#include <optional>

class QAbstractButton;
class QPushButton;

namespace tollin {

// Shrinks what a button draws about its centre while it is held down, easing in and out over
// about 160 ms; with reduced motion the button keeps its size. The person's Reduce Motion setting
// is followed as it changes; a value given for one effect holds until the setting next changes.
class PressScale : public QGraphicsEffect {
    Q_OBJECT

public:
    PressScale(QAbstractButton* button, double pressedScale, std::optional<bool> reduceMotion);

    void setReduceMotion(bool reduceMotion);
    double scale() const { return m_scale; }
    double pressedScale() const { return m_pressedScale; }

    static constexpr int milliseconds = 160;

protected:
    void draw(QPainter* painter) override;

private:
    void pressChanged(bool pressed);

    QAbstractButton* m_button;
    double m_pressedScale;
    bool m_reduceMotion;
    double m_scale = 1.0;
    QVariantAnimation m_animation;
};

// For buttons whose label is itself a card, row or chip: the label stays as its owner drew it and
// only shrinks slightly while pressed.
struct PressStyle {
    // Without a value for reduced motion, the person's setting of the moment.
    static PressScale* apply(QAbstractButton* button, std::optional<bool> reduceMotion = {});
    static constexpr double pressedScale = 0.98;
};

// The primary action: light text on an ink rounded rectangle, 34 high and the label's width plus
// 16 on each side; the fill pales when disabled.
class InkCapsuleStyle : public QProxyStyle {
    Q_OBJECT

public:
    static PressScale* apply(QPushButton* button, std::optional<bool> reduceMotion = {});
    static constexpr double pressedScale = 0.97;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    InkCapsuleStyle();
};

// The secondary action: muted text that turns to ink while pressed, with 12 of padding on each
// side in a 34-high area that takes clicks although nothing is drawn behind the text.
class QuietButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    static void apply(QPushButton* button);

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    QuietButtonStyle();
};

// The outlined secondary button of the settings pages and the paper reader: the label at 13 in
// ink (faint when disabled) with 12 of padding on each side, on the surface colour in a rounded
// rectangle whose hairline darkens while the pointer is over it; it shrinks slightly while held.
class OutlineButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    static PressScale* apply(QPushButton* button, double height = 28,
                             std::optional<bool> reduceMotion = {});
    static constexpr double pressedScale = 0.97;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    explicit OutlineButtonStyle(double height);

    double m_height;
};

// The borderless "Test" button of the completion sound: a symbol and the label at the button's
// own font, muted, ink under the pointer over a faint hover wash, faint when disabled; 28 high
// with 8 of padding on each side and no pressed look.
class TestSoundButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    // symbol: the symbol drawn before the label, none when empty.
    static void apply(QPushButton* button, const QString& symbol = {});

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

    static constexpr int height = 28;

private:
    explicit TestSoundButtonStyle(QString symbol);
    int symbolSize(const QStyleOption* option) const;

    QString m_symbol;
};

} // namespace tollin

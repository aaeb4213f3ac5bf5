#pragma once

#include <QPointer>
#include <QPushButton>

class QVariantAnimation;

namespace tollin {

class CardShadow;

// The introduction's footer buttons. Both shrink to 0.97 about their centre while pressed,
// settling over 0.16 s; not under reduced motion, and at once where motion is frozen.
class HeroButton : public QPushButton {
    Q_OBJECT

public:
    explicit HeroButton(const QString& text, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // How far the press has gone, 0 to 1, and the scale it gives.
    double pressAmount() const { return m_press; }
    double pressScale() const { return 1 - 0.03 * m_press; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Moves the looks toward what the button's state asks for now.
    virtual void settle();
    // Moves `value` toward `target` over `milliseconds` with an ease-out (how a critically
    // damped spring settles), or at once where motion is frozen.
    void moveTo(QVariantAnimation*& animation, double& value, double target, int milliseconds);

private:
    bool m_hovered = false;
    double m_press = 0;
    QVariantAnimation* m_pressAnimation = nullptr;
};

// The ghost style: the label in the colour around it, a thin white frame that brightens and
// fills a little while hovered; no disabled look.
class HeroGhostButton : public HeroButton {
    Q_OBJECT

public:
    explicit HeroGhostButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The primary style: blue on a white-to-ice gradient under two shadows, the button's icon
// (the arrow, or the busy mark the owner sets) 8 after the title. While hovered and enabled the
// icon moves 3 to the right over 0.2 s (not under reduced motion); disabled, the whole of it is
// drawn at half strength.
class HeroPrimaryButton : public HeroButton {
    Q_OBJECT

public:
    explicit HeroPrimaryButton(const QString& text, QWidget* parent = nullptr);

    // How far the icon has moved to the right, in points.
    double iconShift() const { return 3 * m_hover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void settle() override;

private:
    double m_hover = 0;
    QVariantAnimation* m_hoverAnimation = nullptr;
    // The button's effect, which whoever holds the button may replace.
    QPointer<CardShadow> m_shadow;
};

} // namespace tollin

#pragma once

#include <QToolButton>

namespace tollin {

// The quiet label of the composer's pull-down menus and of the model switcher: text and a small
// chevron in 12 pt medium, muted on a clear ground, ink on the hairline colour while the pointer
// is over it or its menu is open; 26 pt high with 8 pt at each side. The whole rectangle takes
// clicks. An optional second text (the switcher's effort) follows in faint.
class MenuLabel : public QToolButton {
    Q_OBJECT

public:
    explicit MenuLabel(QWidget* parent = nullptr);

    void setTexts(const QString& text, const QString& second = {});
    QString labelText() const { return m_text; }
    QString secondText() const { return m_second; }
    // Whether it is drawn in the open look (hovered or its panel shown).
    void setOpen(bool open);
    bool isHovered() const { return m_hovered; }
    bool looksActive() const { return m_hovered || m_open || isDown(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int labelHeight = 26;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_text;
    QString m_second;
    bool m_hovered = false;
    bool m_open = false;
};

} // namespace tollin

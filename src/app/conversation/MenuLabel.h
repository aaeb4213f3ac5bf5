#pragma once

#include <QToolButton>

#include <optional>

namespace tollin {

// The quiet label of the composer's pull-down menus and of the model switcher: text and a small
// chevron in 12 pt medium, muted on a clear ground, ink on the hairline colour while the pointer
// is over it or its menu is open; 26 pt high with 8 pt at each side. The whole rectangle takes
// clicks. An optional second text (the switcher's effort) follows in faint.
//
// Where the owner limits its width, its texts give way inside the limit: the second text goes
// first, then the first is cut at the end of a character, with an ellipsis. The chevron always
// stays and nothing is drawn over the label's edges.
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

    // Its widths with everything shown, without the second text, and at its narrowest (the first
    // character of its text and an ellipsis).
    int wholeWidth() const;
    int compactWidth() const;
    int narrowestWidth() const;
    // None gives it its whole width; a limit is kept within narrowest and whole.
    void setWidthLimit(std::optional<int> limit);
    std::optional<int> widthLimit() const { return m_limit; }
    // The texts drawn at its present width.
    QString shownText() const { return shownAt(width()).text; }
    QString shownSecond() const { return shownAt(width()).second; }

    QSize sizeHint() const override;
    // Its narrowest, so that a layout can be narrower than its texts until the owner shares
    // the room out.
    QSize minimumSizeHint() const override;

    static constexpr int labelHeight = 26;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Shown {
        QString text;
        QString second;
    };
    // What fits in a width, and the width that takes.
    Shown shownAt(int width) const;
    int widthOf(const Shown& shown) const;
    // The text, or as much of it as fits in the room followed by an ellipsis.
    QString cutText(const QString& text, int room) const;
    // Between the texts and before the chevron: the switcher spaces its parts 5 apart, the
    // menus 4.
    int gap() const { return m_second.isEmpty() ? 4 : 5; }

    QString m_text;
    QString m_second;
    std::optional<int> m_limit;
    bool m_hovered = false;
    bool m_open = false;
};

} // namespace tollin

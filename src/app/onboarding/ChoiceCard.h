#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace tollin {

// The introduction's accent colour.
QColor heroBlue();

// The lines a card shows of `text` in `width`: as the text wraps at word breaks, at most
// `count` of them, the last cut with "…" only when the text goes on past it.
QStringList cardLines(const QString& text, const QFont& font, double width, int count);

// A selectable card of the introduction's choice steps: a symbol, a title, an optional line and
// badge, and a check circle. It only draws and reports clicks; its owner decides `selected` and
// what a click does. The digit key that chooses it belongs to its owner, which knows whether a
// text field is being typed into.
class ChoiceCard : public QAbstractButton {
    Q_OBJECT

public:
    ChoiceCard(QString symbol, QString title, std::optional<QString> line,
               std::optional<QString> badge, int shortcut, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setBadge(std::optional<QString> badge);
    const std::optional<QString>& badge() const { return m_badge; }
    int shortcutDigit() const { return m_shortcut; }
    bool isHovered() const { return m_hovered; }
    QString title() const { return text(); }
    // The line as the card draws it at its present width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    std::optional<QString> m_line;
    std::optional<QString> m_badge;
    int m_shortcut;
    bool m_selected = false;
    bool m_hovered = false;
};

} // namespace tollin

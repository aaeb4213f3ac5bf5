#pragma once

#include "Completion.h"
#include "PaintedListAccessible.h"
#include "SessionUpdate.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <variant>
#include <vector>

namespace tollin {

// One suggestion of the composer's completion menu: a slash command of the agent or a file or
// folder of the project.
struct CompletionChoice {
    std::variant<AvailableCommand, MentionCandidate> payload;

    bool isCommand() const { return std::holds_alternative<AvailableCommand>(payload); }
    const AvailableCommand& command() const { return std::get<AvailableCommand>(payload); }
    const MentionCandidate& file() const { return std::get<MentionCandidate>(payload); }
    // "/" and the command's name, or "@" and the file's path.
    QString id() const;

    bool operator==(const CompletionChoice&) const = default;
};

// The floating panel of completion choices above the composer. It draws what it is given, keeps
// the highlighted row in view by the least scrolling, and reports hover and clicks; the keys
// stay with the composer's editor, since the panel never takes the focus. Only the rows in
// view are drawn, so a long list costs no more than a short one. Assistive technology hears the
// panel as one list, "Suggestions", whose rows are buttons, the highlighted one selected.
class CompletionMenu : public QWidget, public PaintedRows {
    Q_OBJECT

public:
    explicit CompletionMenu(QWidget* parent = nullptr);

    // A highlight outside the list marks no row. A change of the highlight alone scrolls its
    // row into view; new choices start at the top.
    void setChoices(std::vector<CompletionChoice> choices, int highlighted);
    void setHighlighted(int highlighted);

    const std::vector<CompletionChoice>& choices() const { return m_choices; }
    int highlighted() const { return m_highlighted; }
    int scrollOffset() const { return m_offset; }
    // The rectangle of a row in the panel's coordinates at the present scroll offset.
    QRect rowRect(int index) const;
    // The texts a row shows, in order (for a file row after its symbol).
    static std::vector<QString> rowTexts(const CompletionChoice& choice);
    // 8 + 28 × min(n, 8): up to eight rows show whole, the rest scroll.
    static int panelHeight(std::size_t count);

    static constexpr int rowHeight = 28;
    static constexpr int padding = 4;
    static constexpr int visibleRows = 8;

signals:
    void choose(const tollin::CompletionChoice& choice);
    void highlight(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

    std::size_t accessibleRowCount() const override { return m_choices.size(); }
    QRect accessibleRowRect(std::size_t row) const override { return rowRect(int(row)); }
    QString accessibleRowText(std::size_t row, QAccessible::Text text) const override;
    QAccessible::Role accessibleRowRole(std::size_t) const override { return QAccessible::Button; }
    bool accessibleRowSelected(std::size_t row) const override { return int(row) == m_highlighted; }
    void pressAccessibleRow(std::size_t row) override;
    QWidget* accessibleList() const override { return const_cast<CompletionMenu*>(this); }

private:
    int rowAt(const QPoint& point) const;
    int maximumOffset() const;
    void scrollIntoView(int index);
    void paintRow(QPainter& painter, int index) const;

    std::vector<CompletionChoice> m_choices;
    int m_highlighted = 0;
    int m_offset = 0;
    int m_hovered = -1;
    // The choice a left press went down on, until the release.
    std::optional<CompletionChoice> m_pressed;
};

} // namespace tollin

Q_DECLARE_METATYPE(tollin::CompletionChoice)

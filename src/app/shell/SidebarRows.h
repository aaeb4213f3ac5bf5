#pragma once

#include "IconButton.h"
#include "ProjectStore.h"
#include "StatusDot.h"

#include <QString>
#include <QWidget>

class QPainter;

#include <functional>
#include <optional>
#include <vector>

namespace tollin {

// A row that knows whether the pointer is over it; the rows below share it.
class HoverRow : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    bool isHovered() const { return m_hovered; }
    // Moves the pointer's state as an enter or leave would (tests, and rows made under it).
    void setHovered(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    virtual void hoverChanged() {}

private:
    bool m_hovered = false;
};

// The project list draws its rows itself (a list of thousands of rows cannot afford a widget
// each), so each row below is a plain value with its geometry and its painting. `row` is the
// row's rectangle wherever the host draws it; every part is placed relative to it.
inline constexpr int kSidebarRowHeight = 28;

// One conversation under its project: the status dot (its place kept when there is none), the
// title (ink when on screen, muted otherwise) and, under the pointer, an archive button when the
// host offers archiving. A click elsewhere on the row opens the conversation.
struct ConversationRow {
    std::string id;
    QString title;
    StatusDot::State state = StatusDot::State::none;
    bool selected = false;
    // Whether the host offers archiving: not while the conversation works.
    bool canArchive = false;
    // Its project's place among the project rows.
    std::size_t project = 0;

    // The room kept after the title: wider while the archive button shows.
    int trailingPadding(bool hovered) const { return showsArchive(hovered) ? 30 : 8; }
    bool showsArchive(bool hovered) const { return hovered && canArchive; }
    static QRectF dotRect(const QRect& row);
    // Where the title is drawn, and the text as it fits there.
    QRect titleRect(const QRect& row, bool hovered) const;
    QString shownTitle(const QRect& row, bool hovered) const;
    static QRect archiveRect(const QRect& row);
    QString archiveAccessibleName() const;
    void paint(QPainter& painter, const QRect& row, bool hovered, double dotOpacity) const;
};

// One project's line: its letter tile (a chevron under the pointer, turned down while expanded),
// its name, how many of its conversations work, and under the pointer a button for a new
// conversation; its folders as the tooltip. A click anywhere but the plus button collapses or
// expands the project.
struct ProjectRow {
    Project project;
    std::int64_t running = 0;

    QString name() const { return QString::fromStdString(project.name); }
    // The count as shown; empty below 1.
    QString runningText() const;
    QString toolTip() const;
    // The name, with the count while any conversation works.
    QString accessibleName() const;
    QString accessibleValueText() const;
    QString accessibleDescription() const;
    QString plusHelp() const;
    static QRect tileRect(const QRect& row);
    // The plus button keeps its place while hidden, so the name is cut at the same width.
    static QRect plusRect(const QRect& row);
    // `turn` is the chevron's in degrees: 0 collapsed, 90 expanded.
    void paint(QPainter& painter, const QRect& row, bool hovered, double turn) const;
};

// The offer to import an agent's past conversations into a project: "Import <n> conversations"
// and, under the pointer, a button that declines it.
struct ImportPastPrompt {
    std::string projectID;
    std::int64_t count = 0;
    QString harness;

    static QString labelText(std::int64_t count);
    static QString tooltipText(std::int64_t count, const QString& harness);
    static QString closeHelp();
    QString label() const { return labelText(count); }
    QString toolTip() const { return tooltipText(count, harness); }
    static QRect labelRect(const QRect& row);
    static QRect closeRect(const QRect& row);
    QString shownLabel(const QRect& row) const;
    void paint(QPainter& painter, const QRect& row, bool hovered) const;
};

} // namespace tollin

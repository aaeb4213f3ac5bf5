#pragma once

#include "ProjectStore.h"
#include "StatusDot.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tollin {

class MonogramTile;

// A small plain button drawn as one symbol: muted while enabled, faint at 0.6 while disabled, on
// a hover tint that a disabled button never shows. Its tooltip is also its accessible name.
class IconButton : public QWidget {
    Q_OBJECT

public:
    IconButton(QString symbol, QString help, int side, double pointSize, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // Whether the hover tint shows (the sidebar's buttons) or only the symbol (rows' buttons).
    void setHoverTint(bool tint) { m_hoverTint = tint; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_side, m_side}; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    int m_side;
    double m_pointSize;
    bool m_hovered = false;
    bool m_hoverTint = true;
};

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

// One conversation under its project: the status dot (its place kept when there is none), the
// title (ink when on screen, muted otherwise) and, under the pointer, an archive button when the
// host offers archiving. A click elsewhere on the row opens the conversation.
class ConversationRow : public HoverRow {
    Q_OBJECT

public:
    ConversationRow(QString title, StatusDot::State state, bool selected,
                    std::function<void()> archive, std::function<void()> action,
                    QWidget* parent = nullptr);

    void setState(StatusDot::State state);
    void setSelected(bool selected);
    // Offers archiving again, or takes it away (none) while the conversation works.
    void setArchive(std::function<void()> archive);
    StatusDot::State state() const { return m_dot->state(); }
    bool isSelected() const { return m_selected; }
    QString title() const { return m_title; }
    bool canArchive() const { return static_cast<bool>(m_archive); }
    IconButton* archiveButton() const { return m_archiveButton; }
    StatusDot* dot() const { return m_dot; }
    // The room kept after the title: wider while the archive button shows.
    int trailingPadding() const;
    // Where the title is drawn, and the text as it fits there.
    QRect titleRect() const;
    QString shownTitle() const;

    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hoverChanged() override;

private:
    void place();

    QString m_title;
    bool m_selected;
    std::function<void()> m_archive;
    std::function<void()> m_action;
    StatusDot* m_dot;
    IconButton* m_archiveButton;
};

// What a project row asks of its host.
struct ProjectRowActions {
    std::function<void()> toggleCollapsed;
    std::function<void()> newConversation;
    std::function<void(const Conversation&)> restore;
    std::function<void()> rename;
    std::function<void()> remove;
};

// One project's line: its letter tile (a chevron under the pointer, turned down while expanded),
// its name, how many of its conversations work, and under the pointer a button for a new
// conversation; its folders as the tooltip and a context menu. A click anywhere but the plus
// button collapses or expands the project.
class ProjectRow : public HoverRow {
    Q_OBJECT

public:
    ProjectRow(Project project, std::int64_t running, std::vector<Conversation> archived,
               ProjectRowActions actions, QWidget* parent = nullptr);

    const Project& project() const { return m_project; }
    std::int64_t running() const { return m_running; }
    void setRunning(std::int64_t running);
    // The count as shown; empty below 1.
    QString runningText() const;
    IconButton* plusButton() const { return m_plus; }
    MonogramTile* tile() const { return m_tile; }
    // The chevron's turn in degrees: 0 collapsed, 90 expanded.
    double chevronTurn() const { return m_turn; }
    // The context menu as it would open now (the caller owns it).
    class QMenu* makeContextMenu();
    QString accessibleValueText() const;

    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hoverChanged() override;

private:
    void place();

    Project m_project;
    std::int64_t m_running;
    std::vector<Conversation> m_archived;
    ProjectRowActions m_actions;
    MonogramTile* m_tile;
    IconButton* m_plus;
    double m_turn;
};

// The offer to import an agent's past conversations into a project: "Import <n> conversations"
// and, under the pointer, a button that declines it.
class ImportPastPrompt : public HoverRow {
    Q_OBJECT

public:
    ImportPastPrompt(std::int64_t count, QString harness, std::function<void()> importPast,
                     std::function<void()> dismiss, QWidget* parent = nullptr);

    static QString labelText(std::int64_t count);
    static QString tooltipText(std::int64_t count, const QString& harness);
    IconButton* closeButton() const { return m_close; }
    QString shownLabel() const;

    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hoverChanged() override;

private:
    QRect labelRect() const;

    std::int64_t m_count;
    QString m_label;
    std::function<void()> m_importPast;
    std::function<void()> m_dismiss;
    IconButton* m_close;
};

} // namespace tollin

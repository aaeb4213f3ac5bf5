#pragma once

#include "PaintedListAccessible.h"
#include "SidebarRows.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QMenu;
class QVariantAnimation;

namespace tollin {

class IconButton;
class SessionModel;
class ShellState;
class Workspace;

// The dot of a conversation from its live session: working states pulse, a failed one is red,
// everything else (and no session) shows nothing.
StatusDot::State dotState(const SessionModel* session);

// What the project list does when an operation of the workspace fails: it goes on with what the
// workspace holds afterwards and logs "could not …".
void logListFailure(const char* what, const std::exception& error);

// The projects of the workspace, each with its import prompt and, unless collapsed, its open
// conversations; it owns the rename dialog and the removal confirmation. It keeps no copy of the
// workspace beyond what its rows show: every change of the workspace builds the rows again, and
// a session's change of state redraws only its own row. The rows are plain values drawn by the
// list itself, only those in sight, so tens of thousands of them cost no widgets. Main thread
// only.
class ProjectList : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT

public:
    // One line of the list, as laid out: what it shows and where (in the list's content).
    struct Item {
        enum class Kind { heading, project, prompt, conversation };
        Kind kind = Kind::heading;
        // Into the rows of its kind.
        std::size_t index = 0;
        int top = 0;
        int height = 0;
    };

    explicit ProjectList(Workspace& workspace, QWidget* parent = nullptr);
    ~ProjectList() override;

    const std::vector<Item>& items() const { return m_items; }
    const std::vector<ProjectRow>& projectRows() const { return m_projectRows; }
    // In the order shown.
    const std::vector<ConversationRow>& conversationRows() const { return m_conversationRows; }
    const std::vector<ImportPastPrompt>& importPrompts() const { return m_prompts; }
    const ConversationRow* conversationRow(const std::string& conversationID) const;

    // Where an item lies in the viewport's coordinates, as laid out (not as animated).
    QRect itemRect(std::size_t item) const;
    QRect projectRect(std::size_t project) const;
    QRect conversationRect(const std::string& conversationID) const;
    QRect promptRect(std::size_t prompt) const;
    // The item under a point of the viewport, or -1.
    int itemAt(const QPoint& point) const;
    // The item under the pointer, or -1; set as the pointer would (tests, and rows built under it).
    int hoveredItem() const { return m_hovered; }
    void setHoveredItem(int item);

    // The context menus as they would open now (the caller owns them).
    QMenu* makeProjectMenu(std::size_t project);
    QMenu* makeConversationMenu(const std::string& conversationID);
    // The actions the rows offer, as a click or the accessibility actions call them.
    void toggleCollapsed(std::size_t project);
    void newConversation(std::size_t project);
    void archive(const std::string& conversationID);
    void open(const std::string& conversationID);
    void importPast(std::size_t prompt);
    void dismissImport(std::size_t prompt);

    // To assistive technology each item is a button named as the row reads, with the row's
    // actions (a project row is a disclosure that says whether it is expanded); the heading is
    // static text.
    std::size_t accessibleRowCount() const override { return m_items.size(); }
    QRect accessibleRowRect(std::size_t item) const override { return itemRect(item); }
    QString accessibleRowText(std::size_t item, QAccessible::Text text) const override;
    QAccessible::Role accessibleRowRole(std::size_t item) const override;
    QAccessible::State accessibleRowState(std::size_t item) const override;
    int accessibleRowAt(const QPoint& point) const override { return itemAt(point); }
    QStringList accessibleRowActions(std::size_t item) const override;
    void doAccessibleRowAction(std::size_t item, const QString& action) override;

    // The dialogs, as the project row's menu asks for them.
    void rename(const Project& project);
    void remove(const Project& project);

    // Sets one conversation's dot and redraws its row alone (what a session's change of state
    // does).
    void setConversationState(const std::string& conversationID, StatusDot::State state);
    // The live dots' opacity now, and whether they pulse.
    double dotOpacity() const { return m_dotOpacity; }
    bool isPulsing() const;
    // The chevron's turn of a project row as drawn now: 0 collapsed, 90 expanded.
    double chevronTurn(std::size_t project) const;
    // Whether rows are moving, entering or leaving now.
    bool isAnimating() const;

    // How many times the rows were built (one workspace change, one build), how many rows were
    // painted so far and in how many paint events.
    int builds() const { return m_builds; }
    std::int64_t paintedRows() const { return m_paintedRows; }
    std::int64_t paints() const { return m_paints; }
    // Builds every row again from the workspace, now.
    void build();

protected:
    QAbstractScrollArea* accessibleList() const override { return const_cast<ProjectList*>(this); }
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Ghost;

    void scheduleBuild();
    void watchSessions();
    void workingChanged(const std::string& conversationID, const SessionModel* session);
    void follow();
    void updateItem(std::size_t item);
    void updateScrollRange();
    int contentHeight() const;
    void refreshPulse();
    void pulsed();
    void startListAnimation(const std::vector<Item>& before, std::vector<Ghost> leaving);
    std::string itemKey(const Item& item) const;
    // What a press or release at a point of the viewport acts on: the item's key and whether
    // the point is on its button; empty off the rows.
    std::string targetAt(const QPoint& point) const;
    void paintItem(QPainter& painter, const Item& item, const QRect& rect, bool hovered);
    std::pair<std::size_t, std::size_t> itemsIn(int top, int bottom) const;
    int conversationIndex(const std::string& conversationID) const;

    Workspace& m_workspace;
    std::vector<Item> m_items;
    std::vector<ProjectRow> m_projectRows;
    std::vector<ConversationRow> m_conversationRows;
    std::vector<ImportPastPrompt> m_prompts;
    // Item of each project row and conversation row.
    std::vector<std::size_t> m_projectItems;
    std::vector<std::size_t> m_conversationItems;
    // Conversation rows with a live session, by conversation id.
    std::map<std::string, std::size_t> m_liveRows;
    std::vector<QMetaObject::Connection> m_sessionWatches;
    int m_hovered = -1;
    // What a left press went down on (see targetAt), until the release.
    std::string m_pressed;
    int m_selected = -1;
    bool m_buildScheduled = false;
    bool m_animateNextBuild = false;
    int m_builds = 0;
    std::int64_t m_paintedRows = 0;
    std::int64_t m_paints = 0;

    // The pulse of every live dot: one animation for the list, redrawing only those rows.
    QVariantAnimation* m_pulse;
    double m_dotOpacity = 1.0;
    int m_liveDots = 0;

    // The chevron of the project last collapsed or expanded.
    QVariantAnimation* m_turn;
    std::string m_turning;
    double m_turnFrom = 0;
    double m_turnTo = 0;

    // Rows moving to their new places, entering and leaving after a change of the list.
    QVariantAnimation* m_move;
    std::vector<int> m_fromTop; // per item; -1 for one entering
    std::vector<Ghost> m_leaving;
    bool m_moveSlides = true;
};

// A row of the sidebar's navigation: symbol, title and, under the pointer, its shortcut.
class NavRow : public HoverRow {
    Q_OBJECT

public:
    NavRow(QString symbol, QString title, std::optional<QString> keys, std::function<void()> action,
           QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString title() const { return m_title; }
    // The shortcut shown now; empty when none shows.
    QString shownKeys() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_symbol;
    QString m_title;
    std::optional<QString> m_keys;
    std::function<void()> m_action;
    bool m_selected = false;
};

// The column at the window's leading edge: hide-sidebar, back and forward; Home, Library, New
// project and Search; the project list; settings and help.
class Sidebar : public QWidget {
    Q_OBJECT

public:
    Sidebar(Workspace& workspace, ShellState& shell, QWidget* parent = nullptr);

    NavRow* homeRow() const { return m_home; }
    NavRow* libraryRow() const { return m_library; }
    NavRow* newProjectRow() const { return m_newProject; }
    NavRow* searchRow() const { return m_search; }
    IconButton* hideButton() const { return m_hide; }
    IconButton* backButton() const { return m_back; }
    IconButton* forwardButton() const { return m_forward; }
    IconButton* settingsButton() const { return m_settings; }
    IconButton* helpButton() const { return m_help; }
    ProjectList* projectList() const { return m_list; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    Workspace& m_workspace;
    ShellState& m_shell;
    IconButton* m_hide;
    IconButton* m_back;
    IconButton* m_forward;
    NavRow* m_home;
    NavRow* m_library;
    NavRow* m_newProject;
    NavRow* m_search;
    ProjectList* m_list;
    IconButton* m_settings;
    IconButton* m_help;
};

} // namespace tollin

#pragma once

#include "SidebarRows.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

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
// projects: every change of the workspace builds the rows again, and a session's change of state
// redraws only its own row. Main thread only.
class ProjectList : public QWidget {
    Q_OBJECT

public:
    explicit ProjectList(Workspace& workspace, QWidget* parent = nullptr);

    const std::vector<ProjectRow*>& projectRows() const { return m_projectRows; }
    // In the order shown.
    const std::vector<ConversationRow*>& conversationRows() const;
    std::vector<ImportPastPrompt*> importPrompts() const;
    ConversationRow* conversationRow(const std::string& conversationID) const;

    // The dialogs, as the project row's menu asks for them.
    void rename(const Project& project);
    void remove(const Project& project);

    // How many times the rows were built (one workspace change, one build).
    int builds() const { return m_builds; }
    // Builds every row again from the workspace, now.
    void build();

private:
    void scheduleBuild();
    void watchSessions();
    std::function<void()> archiveAction(const std::string& conversationID);
    void workingChanged(const std::string& conversationID, const SessionModel* session);

    Workspace& m_workspace;
    QVBoxLayout* m_layout;
    QWidget* m_rows = nullptr;
    std::vector<ProjectRow*> m_projectRows;
    std::map<std::string, ConversationRow*> m_conversationRows;
    std::vector<ConversationRow*> m_conversationList;
    std::vector<QMetaObject::Connection> m_sessionWatches;
    bool m_buildScheduled = false;
    int m_builds = 0;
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

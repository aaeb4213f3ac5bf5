#pragma once

#include "SettingControl.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

class QAction;
class QLineEdit;
class QSettings;
class QVBoxLayout;

namespace tollin {

class SettingsPage;

// One row of the settings rail: a pane's symbol (or a project's letter tile) and its title over
// the row highlight, 28 high; the whole rectangle takes clicks.
class RailRow : public QAbstractButton {
    Q_OBJECT

public:
    RailRow(SettingsPane pane, QString title, QWidget* parent = nullptr);

    const SettingsPane& pane() const { return m_pane; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SettingsPane m_pane;
    bool m_selected = false;
    bool m_hovered = false;
};

// The search field of the rail: magnifier, the text, and either the "Ctrl+F" hint or a clear
// button. Every edit goes to the shell state at once.
class SettingsSearchField : public QWidget {
    Q_OBJECT

public:
    explicit SettingsSearchField(ShellState& shell, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QAbstractButton* clearButton() const { return m_clear; }
    QLabel* keyHint() const { return m_hint; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void recolour();

    ShellState& m_shell;
    QLineEdit* m_edit;
    QLabel* m_magnifier;
    QAbstractButton* m_clear;
    QLabel* m_hint;
};

// The settings in the window: the rail (back button, search field, the panes in their groups)
// as wide as the sidebar, a one-point line, and the page. Escape clears a search and then closes
// the settings; Ctrl+F focuses the search. Both keys are enabled only while the frame shows, so
// another page that takes Ctrl+F (the reader) never meets this one.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    SettingsView(Workspace& workspace, ShellState& shell, SettingsStore& store,
                 SettingControlHooks hooks, QSettings& preferences, QWidget* parent = nullptr);

    SettingsPage* page() const { return m_page; }
    SettingsSearchField* searchField() const { return m_search; }
    QAbstractButton* backButton() const { return m_back; }
    QAction* backAction() const { return m_backAction; }
    QAction* findAction() const { return m_findAction; }
    std::vector<RailRow*> railRows() const;
    QStringList railHeadings() const;

    // What Escape and the back button do.
    void back();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildRail();
    void refreshSelection();

    Workspace& m_workspace;
    ShellState& m_shell;
    QSettings& m_preferences;
    QWidget* m_rail;
    QVBoxLayout* m_groups;
    SettingsSearchField* m_search;
    QAbstractButton* m_back;
    SettingsPage* m_page;
    QAction* m_backAction;
    QAction* m_findAction;
};

} // namespace tollin

#pragma once

#include "SettingControl.h"
#include "Text.h"

#include <QFrame>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>

#include <map>
#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;

namespace tollin {

class KeyringRow;
class SettingText;

// One setting of a page: its texts at the leading side and its control at the trailing end,
// centred (the tree's cards: at the top). A control that writes a key is disabled while the
// settings file does not read as TOML. The two secrets of the keyring are rows of their own,
// which this one only holds.
class SettingRow : public QWidget {
    Q_OBJECT

public:
    SettingRow(const Setting& setting, Workspace& workspace, ShellState& shell,
               SettingsStore& store, SettingControlHooks hooks, QWidget* parent = nullptr);

    void setSetting(const Setting& setting);
    const Setting& setting() const { return m_setting; }
    SettingText* text() const { return m_text; }
    // None for the keyring's rows.
    SettingControl* control() const { return m_control; }
    // The keyring's row, none for every other setting.
    KeyringRow* keyringRow() const { return m_keyring; }

private:
    void followProblem();

    Setting m_setting;
    SettingsStore& m_store;
    SettingText* m_text = nullptr;
    SettingControl* m_control = nullptr;
    KeyringRow* m_keyring = nullptr;
};

// The report on a settings file that does not read as TOML (with "Open settings.toml") or has
// warnings (one line each); it takes no room when the file is fine.
class FileProblems : public QFrame {
    Q_OBJECT

public:
    FileProblems(SettingsStore& store, std::function<void(const std::filesystem::path&)> openFile,
                 QWidget* parent = nullptr);

    QString title() const;
    QStringList lines() const;
    QWidget* openButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    SettingsStore& m_store;
    QLabel* m_title;
    QWidget* m_lines;
    QWidget* m_open;
};

// The panes in the rail's order: the fixed ones, each project's pane before Advanced.
std::vector<SettingsPane> allPanes(const std::vector<Project>& projects);
// The search text without white space at its ends (line breaks are not white space here).
QString trimmedQuery(const QString& query);
// Finds a query in settings' titles, details and ids, ignoring case and accents. The catalogue is
// searched again at every keystroke: each text is prepared for the search once and kept.
class SettingMatcher {
public:
    // Whether the query is found in the title, the detail or the id.
    bool matches(const Setting& setting, const AccentBlindText& query);

private:
    const AccentBlindText& prepared(const QString& text);

    QHash<QString, AccentBlindText> m_texts;
};

// The scrolling right-hand side of the settings: the pane the shell state names, or while a
// search runs every matching setting grouped by pane; the file report above; the confirmation
// of a project's removal. Rows are kept by id and updated, never made again, so that what a
// person half typed into one survives every redrawing.
class SettingsPage : public QScrollArea {
    Q_OBJECT

public:
    SettingsPage(Workspace& workspace, ShellState& shell, SettingsStore& store,
                 SettingControlHooks hooks, QWidget* parent = nullptr);

    // What the column shows, top to bottom: "title:…", "heading:…", "row:<id>", "separator",
    // "none:…" (no match), for tests and the pictures.
    QStringList shownItems() const;
    SettingRow* row(const QString& id) const;
    FileProblems* problems() const { return m_problems; }
    QMessageBox* removalAlert() const { return m_removal; }

    // Asks whether to remove the project; Remove removes it.
    void confirmRemoval(const Project& project);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // The rule above a row that is not the first of its list: kept with the row, so that a
    // keystroke moves or hides it with the row instead of giving it another place.
    QWidget* separatorAbove(const SettingRow* row);
    // Brings the column to the widgets given, top to bottom: only what enters is added and shown,
    // only what leaves is taken out and hidden.
    void place(std::vector<QWidget*> shown);
    // Tab goes down the column as it is shown, whatever order its widgets were made in.
    void orderTabStops();
    // One heading a pane, kept as its rows are: its text keeps its laid-out size from one
    // keystroke to the next.
    QLabel* heading(const SettingsPane& pane, const QString& text);
    SettingRow* rowFor(const Setting& setting);
    void remove(const Project& project);

    Workspace& m_workspace;
    ShellState& m_shell;
    SettingsStore& m_store;
    SettingControlHooks m_hooks;
    QWidget* m_column;
    QVBoxLayout* m_layout;
    QLabel* m_title;
    FileProblems* m_problems;
    std::map<QString, SettingRow*> m_rows;
    // Kept and reused from one drawing to the next, as the rows are.
    QHash<const SettingRow*, QWidget*> m_separators;
    QHash<SettingsPane, QLabel*> m_headings;
    QLabel* m_none;
    std::vector<QWidget*> m_shown; // the column's widgets, top to bottom
    QPointer<QMessageBox> m_removal;
    SettingMatcher m_matcher;
    // What the column was last drawn for: the pane, or the search. When it changes, the page
    // starts again at its top.
    std::optional<std::pair<SettingsPane, QString>> m_drawnFor;
};

} // namespace tollin

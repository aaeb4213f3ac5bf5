#pragma once

#include "FocusReturn.h"
#include "KeyBar.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

class QSettings;
class QStackedLayout;

namespace tollin {

class PaneResizeHandle;
class ShellState;

// What fills the window and what lies over it, decided from the shell state alone.
struct ShellParts {
    enum class Content { onboarding, settings, main };
    enum class Overlay { none, createProject, search };

    Content content = Content::main;
    bool sidebar = false; // the sidebar, its handle and its line
    bool keyBar = false;
    Overlay overlay = Overlay::none;
    bool operator==(const ShellParts&) const = default;
};
ShellParts shellParts(const ShellState& shell);

// The key bar's lists, by what the screen is.
enum class KeyHintList {
    home,
    library,
    paper,
    question,
    composerReturn,
    composerCommandReturn,
    runPane,
};
std::vector<KeyBar::Hint> keyHints(KeyHintList list);

// Inter at 13 for every widget that sets no font of its own.
void useApplicationFont();

// A screen or overlay that a later part of the application fills in: its name on the paper.
class PlaceholderView : public QWidget {
    Q_OBJECT

public:
    explicit PlaceholderView(QString title, QWidget* parent = nullptr);
    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
};

// The whole window below the title bar: the introduction, the settings pages or the main layout
// (sidebar with its resize handle and line, the screen, the key bar), with the create-project
// sheet or the search palette over them on a scrim. It keeps no state of its own but the
// "sidebarWidth" preference. Main thread only.
class Shell : public QWidget {
    Q_OBJECT

public:
    Shell(ShellState& shell, QSettings& preferences, QWidget* parent = nullptr);

    // The column at the leading edge; the shell gives it its width.
    void setSidebar(QWidget* sidebar);
    // The screen the workspace shows; the shell takes it over and drops the one before.
    void setScreen(QWidget* screen);
    QWidget* screen() const { return m_screen; }
    void setKeyHints(std::vector<KeyBar::Hint> hints);
    // The full-window pages and the overlays, when their parts exist.
    void setSettingsView(QWidget* view);
    void setOnboardingView(QWidget* view);
    void setCreateProjectView(QWidget* view);
    void setSearchView(QWidget* view);

    const ShellParts& parts() const { return m_parts; }
    double sidebarWidth() const;
    KeyBar* keyBar() const { return m_keyBar; }
    QWidget* scrim() const { return m_scrim; }
    PaneResizeHandle* sidebarHandle() const { return m_handle; }
    QWidget* sidebarColumn() const { return m_sidebarColumn; }
    // The introduction's fade after it was taken down, while it runs.
    QVariantAnimation* onboardingFade() const { return m_onboardingFade; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void refresh();
    void placeHandle();
    void placeOverlay();
    void replace(QWidget*& slot, QWidget* view, QWidget* parent);
    void fadeOut(const QPixmap& introduction, const QRect& where);

    ShellState& m_shell;
    QSettings& m_preferences;
    ShellParts m_parts;

    QStackedLayout* m_content = nullptr;
    QWidget* m_main = nullptr;
    QWidget* m_sidebarColumn = nullptr;
    QWidget* m_sidebar = nullptr;
    QWidget* m_sidebarLine = nullptr;
    PaneResizeHandle* m_handle = nullptr;
    QWidget* m_column = nullptr;
    QWidget* m_screen = nullptr;
    KeyBar* m_keyBar = nullptr;
    QWidget* m_settingsView = nullptr;
    QWidget* m_onboardingView = nullptr;
    QPointer<QVariantAnimation> m_onboardingFade;

    QWidget* m_scrim = nullptr;
    QWidget* m_createProjectView = nullptr;
    QWidget* m_searchView = nullptr;
    // Where the keyboard was when an overlay came up.
    FocusReturn m_focusBeforeOverlay;
};

} // namespace tollin

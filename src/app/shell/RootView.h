#pragma once

#include <QWidget>

#include <functional>

namespace tollin {

class Launch;
class ShellState;

// Notes when the process began, so the first frame can tell how long the start took (logged at
// the debug level).
void markProcessStart();
// Logs at the debug level "<step> <n> ms after the start", once the start was marked.
void logStartStep(const char* step);

// The main window's content, drawn from the launch: after a failure a plain background under the
// failure alert whose only way on is Quit; after a success the shell (given by the window), with
// the settings applied when it first appears and after every change, the notifier started, the
// screenshot scene applied, the moved-aside notice shown and the introduction's lead sent. Main
// thread only.
class RootView : public QWidget {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void()> quit;
        // Applies the settings of the store to the application and the workspace.
        std::function<void()> applySettings;
        // The screenshot scene, when the mode is on.
        std::function<void()> applyScene;
        // Starts sending the introduction's lead, when one is owed, without waiting for it.
        std::function<void()> sendLead;
    };

    RootView(Launch& launch, QWidget* shell, Hooks hooks, QWidget* parent = nullptr);

    // Whether the appear actions have run (the scene is applied).
    bool hasAppeared() const { return m_appeared; }

    // At least 960 by 600, and never less than what its content needs: a side panel dragged
    // wide keeps the window from narrowing until the panel runs off its edge.
    QSize minimumSizeHint() const override;

signals:
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void appear();

    Launch& m_launch;
    Hooks m_hooks;
    bool m_appearScheduled = false;
    bool m_appeared = false;
    bool m_painted = false;
};

} // namespace tollin

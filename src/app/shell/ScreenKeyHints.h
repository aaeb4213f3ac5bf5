#pragma once

#include "Shell.h"
#include "TollinSettings.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace tollin {

class ShellState;
class Workspace;

// Which of the key bar's lists the window shows: by the screen, and on a conversation by whether
// its agent is asking the person questions (the question card then holds the keys) and by the
// send key. While the run pane is up over a conversation it holds the keys (its Escape closes
// it), whatever the composer or a question card would take. It follows the screen, the live
// sessions, the shown session's questions and the run pane as they change, so the bar names the
// keys of whatever has them now. Main thread only.
class ScreenKeyHints : public QObject {
    Q_OBJECT

public:
    using SendKey = TollinSettings::SendKey;

    // Without a shell state no run pane is ever up.
    ScreenKeyHints(Workspace& workspace, ShellState* shell, std::function<SendKey()> sendKey,
                   QObject* parent = nullptr);

    static KeyHintList listFor(const Workspace& workspace, SendKey send, bool runPane);

    KeyHintList list() const { return m_list; }
    // Reads the list again (the send key is a setting the caller watches).
    void refresh();

signals:
    void listChanged(KeyHintList list);

private:
    void watchShownSession();

    KeyHintList current() const;

    Workspace& m_workspace;
    ShellState* m_shell;
    std::function<SendKey()> m_sendKey;
    KeyHintList m_list = KeyHintList::home;
    QMetaObject::Connection m_questions;
};

} // namespace tollin

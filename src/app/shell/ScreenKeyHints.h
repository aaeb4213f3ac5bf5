#pragma once

#include "Shell.h"
#include "TollinSettings.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace tollin {

class Workspace;

// Which of the key bar's lists the window shows: by the screen, and on a conversation by whether
// its agent is asking the person questions (the question card then holds the keys) and by the
// send key. It follows the screen, the live sessions and the shown session's questions as they
// change, so the bar names the keys of whatever has them now. Main thread only.
class ScreenKeyHints : public QObject {
    Q_OBJECT

public:
    using SendKey = TollinSettings::SendKey;

    ScreenKeyHints(Workspace& workspace, std::function<SendKey()> sendKey,
                   QObject* parent = nullptr);

    static KeyHintList listFor(const Workspace& workspace, SendKey send);

    KeyHintList list() const { return m_list; }
    // Reads the list again (the send key is a setting the caller watches).
    void refresh();

signals:
    void listChanged(KeyHintList list);

private:
    void watchShownSession();

    Workspace& m_workspace;
    std::function<SendKey()> m_sendKey;
    KeyHintList m_list = KeyHintList::home;
    QMetaObject::Connection m_questions;
};

} // namespace tollin

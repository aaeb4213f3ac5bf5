/*
 * Works out which key list fits the window and emits listChanged only when the answer differs from
 * the last one. Signals from the workspace, the run pane and the shown session all end in
 * refresh(), which computes the list from scratch through listFor(). One conversation at most is
 * on screen, so a single connection, m_questions, is moved along whenever the screen or the
 * sessions change.
 */
#include "ScreenKeyHints.h"

#include "SessionModel.h"
#include "ShellState.h"
#include "Workspace.h"

namespace tollin {

ScreenKeyHints::ScreenKeyHints(Workspace& workspace, ShellState* shell,
                               std::function<SendKey()> sendKey, QObject* parent)
    : QObject(parent), m_workspace(workspace), m_shell(shell), m_sendKey(std::move(sendKey))
{
    for (auto changed : {&Workspace::screenChanged, &Workspace::sessionsChanged})
        connect(&workspace, changed, this, [this] {
            watchShownSession();
            refresh();
        });
    if (shell)
        connect(shell, &ShellState::showsRunTailChanged, this, &ScreenKeyHints::refresh);
    watchShownSession();
    // Stored without a signal, since nothing can be connected to this object while it is being
    // constructed.
    m_list = current();
}

KeyHintList ScreenKeyHints::current() const
{
    return listFor(m_workspace, m_sendKey ? m_sendKey() : SendKey::enter,
                   m_shell && m_shell->showsRunTail());
}

KeyHintList ScreenKeyHints::listFor(const Workspace& workspace, SendKey send, bool runPane)
{
    using Case = Workspace::Screen::Case;
    const auto composer = send == SendKey::enter ? KeyHintList::composerReturn
                                                 : KeyHintList::composerCommandReturn;
    const Workspace::Screen& screen = workspace.screen();
    switch (screen.is()) {
    case Case::home:
        return KeyHintList::home;
    case Case::library:
        return KeyHintList::library;
    case Case::paper:
        return KeyHintList::paper;
    case Case::conversation: {
        if (runPane)
            return KeyHintList::runPane;
        const SessionModel* session = workspace.existingSession(*screen.conversationId());
        // A conversation without a live session gives null here and counts as having no questions.
        return session && session->questions() ? KeyHintList::question : composer;
    }
    case Case::demo:
        return runPane ? KeyHintList::runPane : composer;
    }
    return KeyHintList::home;
}

void ScreenKeyHints::refresh()
{
    const KeyHintList list = current();
    if (list == m_list)
        return;
    m_list = list;
    emit listChanged(list);
}

void ScreenKeyHints::watchShownSession()
{
    // Without this, a session left behind would still cause refreshes, and coming back to it would
    // add a second connection.
    disconnect(m_questions);
    const std::string* id = m_workspace.screen().conversationId();
    if (SessionModel* session = id ? m_workspace.existingSession(*id) : nullptr)
        m_questions = connect(session, &SessionModel::questionsChanged, this,
                              &ScreenKeyHints::refresh);
}

} // namespace tollin

#include "ConversationScreen.h"

#include "Composer.h"
#include "ConversationView.h"
#include "LaunchArguments.h"
#include "LinkOpener.h"
#include "QuestionCard.h"
#include "Log.h"

#include <QPointer>

#include <map>
#include <memory>

namespace tollin {

namespace {

constexpr Logger kLog("conversation");

// The drafts of conversations whose agent is being changed, by conversation id. The change
// replaces the conversation's session, and with it the pane, while it runs: the pane made for
// the new session starts from the draft the person was writing.
std::map<std::string, QString>& draftsInPassage()
{
    static std::map<std::string, QString> drafts;
    return drafts;
}

} // namespace

QWidget* conversationScreen(QWidget* shown, Workspace& workspace, ShellState& shell,
                            const TollinSettings& settings, const Workspace::Screen& screen)
{
    ConversationView::Context context;
    context.settings = settings;
    // A picture of the composer may ask for its text.
    if (screenshotScene())
        context.draft = argumentAfter(QStringLiteral("--tollin-draft")).value_or(QString());
    context.harnesses = workspace.harnesses();
    SessionModel* session = nullptr;
    // The pane that ends up made, for its own change of agent.
    auto made = std::make_shared<QPointer<ConversationView>>();
    if (screen.is() == Workspace::Screen::Case::demo) {
        session = workspace.demo();
        context.title = QObject::tr("Demo transcript");
        // No change of agent: the demo is no conversation of the workspace, and has none to change.
    } else if (const std::string* id = screen.conversationId()) {
        auto conversation = workspace.conversation(*id);
        // The workspace makes the session before it shows the screen; a conversation without
        // one is on its way out (its project removed, its agent changed) and gets no pane.
        session = workspace.existingSession(*id);
        if (!conversation || !session)
            return nullptr;
        context.title = QString::fromStdString(conversation->title);
        if (auto project = workspace.project(*id)) {
            context.project = QString::fromStdString(project->name);
            context.tree = workspace.tree(project->id);
            context.folders.assign(project->folders.begin(), project->folders.end());
        }
        // The paper's page comes from the paper service: opened only when it is a web page.
        context.openPaper = [&workspace](const Paper& paper) {
            if (!workspace.openPaper(paper))
                LinkOpener::desktop().open(paper.url);
        };
        context.chooseHarness = [&workspace, id = *id, made](const Harness& harness) {
            if (*made)
                draftsInPassage()[id] = (*made)->composer()->text();
            try {
                workspace.setHarness(harness, id);
            } catch (const std::exception& error) {
                kLog.error("could not change the conversation's agent: {}", error.what());
            }
            draftsInPassage().erase(id);
        };
        if (auto carried = draftsInPassage().find(*id); carried != draftsInPassage().end())
            context.draft = carried->second;
    }
    if (!session)
        return nullptr;
    auto* pane = qobject_cast<ConversationView*>(shown);
    if (pane && pane->session() == session) {
        const ConversationView::Context& shown = pane->context();
        if (shown.settings == settings && shown.tree == context.tree &&
            shown.folders == context.folders &&
            shown.project.has_value() == context.project.has_value()) {
            pane->setTitle(context.title);
            if (context.project)
                pane->setProjectName(*context.project);
            return pane;
        }
        context.draft = pane->composer()->text();
    }
    auto* view = new ConversationView(session, &shell, std::move(context));
    *made = view;
    if (pane && pane->session() == session) {
        // The person goes on writing where they were in the draft.
        view->composer()->carryOver(*pane->composer());
        // The same session's open question keeps what the person entered in it.
        if (pane->questionCard() && view->questionCard())
            view->questionCard()->carryOver(*pane->questionCard());
    }
    return view;
}

} // namespace tollin

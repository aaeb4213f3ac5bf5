#include "ConversationScreen.h"

#include "Composer.h"
#include "ConversationView.h"
#include "LaunchArguments.h"
#include "LinkOpener.h"
#include "Log.h"

namespace tollin {

namespace {

constexpr Logger kLog("conversation");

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
    if (screen.is() == Workspace::Screen::Case::demo) {
        session = workspace.demo();
        context.title = QObject::tr("Demo transcript");
        context.chooseHarness = [](const Harness&) {};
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
        context.chooseHarness = [&workspace, id = *id](const Harness& harness) {
            try {
                workspace.setHarness(harness, id);
            } catch (const std::exception& error) {
                kLog.error("could not change the conversation's agent: {}", error.what());
            }
        };
    }
    if (!session)
        return nullptr;
    auto* pane = qobject_cast<ConversationView*>(shown);
    if (pane && pane->session() == session) {
        const ConversationView::Context& shown = pane->context();
        if (shown.settings == settings && shown.tree == context.tree &&
            shown.folders == context.folders) {
            pane->setTitle(context.title);
            return pane;
        }
        context.draft = pane->composer()->text();
    }
    return new ConversationView(session, &shell, std::move(context));
}

} // namespace tollin

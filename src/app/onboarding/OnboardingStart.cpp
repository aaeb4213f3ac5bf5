#include "OnboardingStart.h"

#include "Landing.h"
#include "NewProjectFolder.h"
#include "ShellState.h"
#include "Templates.h"
#include "Workspace.h"

#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// Undoing is best effort: the failure the caller sees is the one that made us undo.
void removeFolder(const fs::path& folder)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Which side removes the folder of an install whose project will not be made: the install
// itself when the start has given up before it ended, the start when it gives up later.
struct InstallEnd {
    std::mutex mutex;
    bool installed = false;
    bool abandoned = false;
};

// The install on a pooled thread: it may download for a long while. Its failure comes back as a
// value, since a future carries only Qt's own exceptions. A failed or cancelled install removes
// its folder here: the application may quit meanwhile, and then nothing resumes on the main
// thread to do it. Kept out of the coroutine: g++ 12 mishandles lambdas and temporaries inside a
// co_await expression.
QFuture<std::exception_ptr> startInstall(std::string templateName, fs::path folder,
                                         std::string archiveURL, CancelToken cancel,
                                         std::shared_ptr<InstallEnd> end)
{
    return QtConcurrent::run(
        [templateName, folder, archiveURL, cancel, end]() -> std::exception_ptr {
            try {
                Templates::install(templateName, folder, archiveURL, cancel);
                std::lock_guard lock(end->mutex);
                if (cancel.isCancelled() || end->abandoned)
                    throw CancelledError();
                end->installed = true;
                return nullptr;
            } catch (...) {
                removeFolder(folder);
                return std::current_exception();
            }
        });
}

QCoro::Task<> makeProject(Workspace& workspace, StarterProject project, CancelToken cancel)
{
    const fs::path folder = NewProjectFolder::create(project.title, workspace.newProjectsFolder(),
                                                     workspace.projects());
    // The coroutine ends with the workspace, as the application quits, even when the install
    // has not: nothing would resume it afterwards.
    auto end = std::make_shared<InstallEnd>();
    Landing<std::exception_ptr> install =
        landed(&workspace,
               startInstall(project.templateName, folder, Templates::archiveURL(), cancel, end));
    std::optional<std::exception_ptr> landing = co_await install;
    if (!landing) {
        // No project will be made in the folder: an install that has ended left it full, one
        // still under way finds the start gone and removes it itself.
        std::lock_guard lock(end->mutex);
        end->abandoned = true;
        if (end->installed)
            removeFolder(folder);
        throw CancelledError();
    }
    // A failed install has removed its folder itself.
    std::exception_ptr failure = *landing;
    if (failure)
        std::rethrow_exception(failure);
    // The person may leave the introduction after the install ended but before this resumed.
    if (cancel.isCancelled()) {
        removeFolder(folder);
        throw CancelledError();
    }
    workspace.createProject(project.title, {folder});
}

} // namespace

std::optional<StarterProject> starterProject(Starter starter)
{
    switch (starter) {
    case Starter::piiRedactor:
        return StarterProject{"PII redactor", "pii-redactor"};
    case Starter::nanochat:
        return StarterProject{"GPT-2 nanochat", "gpt2-nanochat"};
    case Starter::ticketRouter:
        return StarterProject{"Ticket router", "ticket-router"};
    case Starter::own:
        break;
    }
    return std::nullopt;
}

OnboardingStart::OnboardingStart(Workspace& workspace, ShellState& shell, Finish finish,
                                 std::optional<QString> screenshotScene)
    : m_workspace(workspace), m_shell(shell), m_finish(std::move(finish)),
      m_screenshotScene(std::move(screenshotScene))
{}

QCoro::Task<> OnboardingStart::startTemplateProject(Starter starter, CancelToken cancel) const
{
    // The coroutine must not reach back into this object, which the shell may have made anew by
    // the time the install ends; the workspace lives as long as the application.
    std::optional<StarterProject> project = starterProject(starter);
    if (!project || m_screenshotScene)
        return []() -> QCoro::Task<> { co_return; }();
    return makeProject(m_workspace, std::move(*project), std::move(cancel));
}

void OnboardingStart::finishOnboarding(const OnboardingAnswers& answers) const
{
    if (!m_screenshotScene && m_finish)
        m_finish(answers);
    m_shell.setShowsOnboarding(false);
}

} // namespace tollin

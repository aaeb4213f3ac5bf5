#pragma once

#include "Cancellation.h"
#include "OnboardingAnswers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace tollin {

class ShellState;
class Workspace;

// The project a starter makes: its title and the template that fills its folder.
struct StarterProject {
    std::string title;
    std::string templateName;
    bool operator==(const StarterProject&) const = default;
};
// None for `own`, which makes nothing.
std::optional<StarterProject> starterProject(Starter starter);

// What the introduction is handed to leave its own screen: making a project from a starter
// template, and finishing. It holds no state between calls; the shell makes it again whenever it
// is drawn. Main thread only.
class OnboardingStart {
public:
    // Records that the introduction was done and keeps the answers.
    using Finish = std::function<void(const OnboardingAnswers& answers)>;

    // `screenshotScene`: the screenshot mode's scene, none when the mode is off.
    OnboardingStart(Workspace& workspace, ShellState& shell, Finish finish,
                    std::optional<QString> screenshotScene);

    // Makes a folder named after the starter's project under the workspace's folder for new
    // projects, fills it with the template (downloaded off the main thread), then makes the
    // project with its first conversation and shows it. A failed install deletes the folder and
    // throws the install's failure; a cancellation before the project is made deletes it and
    // throws CancelledError; a failure to make the folder or the project is thrown as it is (the
    // installed folder stays). `own` and the screenshot mode make nothing.
    QCoro::Task<> startTemplateProject(Starter starter, CancelToken cancel = {}) const;

    // Hands the answers to `finish` (not in the screenshot mode, which records nothing) and takes
    // the introduction off the screen.
    void finishOnboarding(const OnboardingAnswers& answers) const;

private:
    Workspace& m_workspace;
    ShellState& m_shell;
    Finish m_finish;
    std::optional<QString> m_screenshotScene;
};

} // namespace tollin

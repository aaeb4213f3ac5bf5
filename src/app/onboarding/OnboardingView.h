#pragma once

#include "Cancellation.h"
#include "Harness.h"
#include "HeroBackground.h"
#include "OnboardingAnswers.h"
#include "ShellEnvironment.h"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace tollin {

class ChoiceCard;
class NoteLabel;
class SettingsStore;

// The introduction's steps, in their order; the raw value is the index.
enum class OnboardingStep { lab, agents, harness, place, email, starter };
// The step of a raw value 0 to 5; none for any other.
std::optional<OnboardingStep> onboardingStep(int raw);

// The agents whose programs are not on a search path, by harness name.
using MissingTools = std::map<std::string, Harness::Missing>;
MissingTools missingTools(const std::string& path);
// The search path of the login shell's environment (captured within the time-out), or, when the
// capture fails, the process's own with the usual tool folders; then what is missing on it.
// Blocks while the shell runs.
MissingTools checkMissingTools(const std::string& shell,
                               const ShellEnvironment::Environment& environment,
                               std::chrono::duration<double> timeout);

// The sentence under the place cards; none for no place, or only this computer.
std::optional<QString> placeNote(const std::set<TrainingPlace>& places);

// The first-run introduction: two welcome pages, then the agent, the place, an optional e-mail
// address and a first project. Each showing is a new view; it calls `finish` once, from Skip
// or when the last step is done. Main thread only.
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    using Finish = std::function<void(const OnboardingAnswers& answers)>;
    // Makes the sample project of a template starter; throws its failure, or CancelledError when
    // cancelled.
    using Start = std::function<QCoro::Task<>(Starter starter, CancelToken cancel)>;
    // Runs the missing-tool check off the main thread; the default asks the login shell.
    using ToolCheck = std::function<MissingTools()>;

    OnboardingView(OnboardingStep initial, Start start, Finish finish, SettingsStore& store,
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    void setToolCheck(ToolCheck check) { m_toolCheck = std::move(check); }

    OnboardingStep step() const { return m_step; }
    bool isForward() const { return m_forward; }
    const OnboardingAnswers& answers() const { return m_answers; }
    const MissingTools& missing() const { return m_missing; }
    bool isPreparing() const { return m_preparing.has_value(); }
    bool isSlow() const { return m_slow; }
    const std::optional<QString>& failure() const { return m_failure; }

    void advance(int by);
    void proceed();
    void skip();
    void chooseAgent(const Harness& harness);
    void togglePlace(TrainingPlace place);
    void chooseStarter(Starter starter);
    void getStarted();
    OnboardingAnswers finishedAnswers() const;
    // The glow the background moves to: the step's once the view has come on screen, one still
    // glow under reduced motion.
    HeroGlow glow() const;
    bool emailLooksWrong() const;
    static QString failureMessage(const std::exception& error);

    HeroBackground* background() const { return m_background; }
    QWidget* stepDots() const { return m_dots; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* primaryButton() const { return m_primary; }
    QLabel* counterLabel() const { return m_counter; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* noteLabel() const;
    // The symbol drawn before the note ("bell", …), empty while there is no note.
    QString noteSymbol() const;
    QLabel* emailErrorLabel() const { return m_emailError; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* ideaField() const { return m_idea; }
    // The cards of the step shown, in order.
    std::vector<ChoiceCard*> cards() const;

signals:
    void stepChanged();
    void missingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    // Refreshes after `change`, letting rows that come or go on the page move in or out.
    void refreshMoving(const std::function<void()>& change);
    // Lets a row that has come onto the page arrive.
    static void arrive(QWidget* row);
    // The note under the cards on this step, as rich text; empty for none.
    QString noteText() const;
    void pressDigit(int digit);
    void startToolCheck();
    // Lets the lines of the page shown arrive one after another.
    void revealPage();
    // The primary button's arrow, or while the starter is slow, a turning arc.
    void showBusy();
    // The page's lines as they stand, for their leaving.
    QImage pagePicture() const;
    QCoro::Task<> prepare(Starter starter, CancelToken cancel);

    Start m_start;
    Finish m_finish;
    SettingsStore& m_store;
    ToolCheck m_toolCheck;
    OnboardingStep m_step;
    bool m_forward = true;
    bool m_risen = false;
    bool m_finished = false;
    bool m_rowsMove = false;
    OnboardingStep m_refreshedStep;
    OnboardingAnswers m_answers;
    MissingTools m_missing;
    std::optional<CancelToken> m_preparing;
    bool m_slow = false;
    std::optional<QString> m_failure;
    // Why the last agent picked was not taken (the settings file refused it); none once one is.
    std::optional<QString> m_agentRefusal;
    // The digit key that last chose a card, while it may still be held down; none once another
    // key is pressed.
    int m_heldDigit = 0;
    // The checks started, and the one whose answer `m_missing` holds: an answer older than that
    // one is not kept.
    int m_toolChecks = 0;
    int m_shownToolCheck = 0;

    HeroBackground* m_background = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_primary = nullptr;
    QIcon m_arrow;
    QTimer* m_spinner = nullptr;
    int m_spinAngle = 0;
    QWidget* m_dots = nullptr;
    QWidget* m_mark = nullptr;
    QWidget* m_markSpace = nullptr;
    QWidget* m_contentSpace = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    NoteLabel* m_note = nullptr;
    QLabel* m_emailError = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_idea = nullptr;
    QWidget* m_emailBox = nullptr;
    QWidget* m_ideaBox = nullptr;
    QWidget* m_agentRow = nullptr;
    QWidget* m_placeRow = nullptr;
    QWidget* m_starterRow = nullptr;
    std::vector<ChoiceCard*> m_agentCards;
    std::vector<ChoiceCard*> m_placeCards;
    std::vector<ChoiceCard*> m_starterCards;
};

} // namespace tollin

#pragma once

#include "Composer.h"
#include "FocusReturn.h"
#include "Paper.h"
#include "QuestionCard.h"
#include "SessionModel.h"
#include "StatusDot.h"
#include "TollinSettings.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QBoxLayout;
class QLabel;
class QSettings;
class QToolButton;

namespace tollin {

class AgentFailure;
class ExperimentTree;
class MonogramTile;
class PaneResizeHandle;
class PermissionPresenter;
class PreferenceStore;
class RunPane;
class ShellState;
class SidePanel;
class SignInCard;
class SymbolButton;
class TintedLabel;
class TranscriptView;

// The page on which the person holds one conversation with one agent: a header, the transcript
// with the cards and the composer floating over its foot, and the side panel. It owns no model:
// it hands the session model's values to its children and turns each child's action into one
// call on the session model or the window's shell state. A new conversation gets a new pane, so
// the draft and the file list belong to one conversation.
class ConversationView : public QWidget {
    Q_OBJECT

public:
    // What the pane is given besides the session and the shell state.
    struct Context {
        QString title;
        std::optional<QString> project; // none when the project is not found
        TollinSettings settings;
        std::vector<Harness> harnesses;
        // Switches the conversation's agent; offered only until the first message is sent.
        std::function<void(const Harness& harness)> chooseHarness;
        QString draft; // the draft's first value
        // The experiment tree of the conversation's project, shown in the side panel with the
        // project's folders; none without a project (and then no side panel).
        ExperimentTree* tree = nullptr;
        std::vector<std::filesystem::path> folders;
        // Opens a paper from the side panel in the reader, or else its web page.
        std::function<void(const Paper& paper)> openPaper;
        // Where "showsExperiments" and "sidePanelTab" live; the application's own when none.
        PreferenceStore* preferences = nullptr;
    };

    // Which of the lower stack's cards show.
    struct Cards {
        bool failure = false;
        bool signIn = false;
        bool question = false; // in place of the composer
        bool composer = true;
        bool operator==(const Cards&) const = default;
    };

    ConversationView(SessionModel* session, ShellState* shell, Context context,
                     QWidget* parent = nullptr);
    ~ConversationView() override;

    static Cards cardsFor(const SessionModel::State& state, bool asksQuestions);
    static StatusDot::State statusFor(const SessionModel::State& state);
    static QString placeholderFor(bool working, bool steers, const std::string& agent);
    // The draft after Stop took back the waiting messages: the draft and each message that is
    // not empty, joined by a blank line; the draft as it was when none came back.
    static QString refilledDraft(const QString& draft, const std::vector<std::string>& taken);
    // The transcript's body size for the setting: 13, 14 or 16.
    static double bodySize(TollinSettings::TranscriptSize size);

    SessionModel* session() const { return m_session; }
    const Context& context() const { return m_context; }
    // The conversation was renamed; the draft and everything else stay.
    void setTitle(const QString& title);
    // The conversation's project was renamed; the same for the header's project.
    void setProjectName(const QString& name);

    Composer* composer() const { return m_composer; }
    TranscriptView* transcript() const { return m_transcript; }
    AgentFailure* failureCard() const { return m_failure; }
    SignInCard* signInCard() const { return m_signIn; }
    QuestionCard* questionCard() const { return m_question; }
    PermissionPresenter* permissions() const { return m_permissions; }
    // Escape while the run pane's flag is up; none without a tree.
    QAction* closeRunAction() const { return m_closeRun; }
    // The run pane, none without a tree; shown over the whole view while its flag is up and
    // it has something to show.
    RunPane* runPane() const { return m_runPane; }
    bool showsRunPane() const { return m_runBackdrop && !m_runBackdrop->isHidden(); }
    QWidget* lowerStack() const { return m_cards; }
    QAbstractButton* jumpButton() const;
    StatusDot* statusDot() const { return m_dot; }
    TintedLabel* titleLabel() const { return m_title; }
    // The project's name in the header; none without a project.
    TintedLabel* projectLabel() const { return m_projectName; }
    // The side panel's column (its rule and the panel), none without a tree.
    QWidget* sidePanel() const { return m_side; }
    SidePanel* experimentsPanel() const { return m_panel; }
    PaneResizeHandle* panelHandle() const { return m_handle; }
    SymbolButton* panelButton() const { return m_panelButton; }
    const std::vector<MentionCandidate>& files() const { return m_files; }
    // How many file listings were started.
    int listings() const { return m_listings; }

    // The composer's actions, as its buttons and keys run them.
    void send();
    void stop();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildHeader(QWidget* header);
    // The chevron between the project and the title, in the faint colour of the appearance.
    void tintChevron();
    // The width of the project's name in the header, for the name it shows now.
    void fitProjectName();
    void refreshState();
    void refreshComposer();
    // A failed agent, or a stopped turn, sends nothing more: the messages held for the turn's
    // end go back into the draft, where the person can still use them.
    void takeBackHeld();
    // `unchangedBefore`: the items before it are those of the last hand-over (none: unknown).
    void refreshTranscript(std::optional<std::size_t> unchangedBefore);
    void refreshFiles();
    QCoro::Task<> listFiles(std::vector<std::filesystem::path> folders, int listing);
    void placeLowerStack();
    // The fade behind the lower stack, as tall as the window's composer height says.
    void placeFade();
    void placeHandle();
    // Off while an overlay of the window takes Escape and Return itself.
    bool shortcutsOn() const;
    void buildSidePanel(QBoxLayout* row);
    void showSidePanel();
    void buildRunPane();
    void showRunPane();
    void placeRunPane();
    PreferenceStore& preferences() const;

    QPointer<SessionModel> m_session;
    QPointer<ShellState> m_shell;
    Context m_context;
    std::vector<MentionCandidate> m_files;
    int m_listings = 0;
    bool m_hadQuestions = false;

    QWidget* m_column;
    MonogramTile* m_projectTile = nullptr;
    TintedLabel* m_projectName = nullptr;
    QLabel* m_chevron = nullptr;
    TintedLabel* m_title = nullptr;
    StatusDot* m_dot = nullptr;
    SymbolButton* m_sidebarButton = nullptr;
    QWidget* m_sidebarSpace = nullptr;
    SymbolButton* m_panelButton = nullptr;
    TranscriptView* m_transcript;
    QWidget* m_fade;
    QWidget* m_lower;
    QWidget* m_cards;
    QWidget* m_jump;
    AgentFailure* m_failure = nullptr;
    SignInCard* m_signIn = nullptr;
    QPointer<QuestionCard> m_question;
    PermissionPresenter* m_permissions = nullptr;
    QAction* m_closeRun = nullptr;
    RunPane* m_runPane = nullptr;
    QWidget* m_runBackdrop = nullptr;
    // Where the keyboard was in the conversation when the run pane came up.
    FocusReturn m_focusBeforeRun;
    Composer* m_composer;
    QWidget* m_side = nullptr;
    SidePanel* m_panel = nullptr;
    PaneResizeHandle* m_handle = nullptr;
    std::unique_ptr<QSettings> m_widthPreference;
    std::optional<SessionModel::State> m_shownState;
};

} // namespace tollin

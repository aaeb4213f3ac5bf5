#include "ConversationView.h"

#include "AgentFailure.h"
#include "Elision.h"
#include "Hairline.h"
#include "Landing.h"
#include "MonogramTile.h"
#include "Palette.h"
#include "PaneResizeHandle.h"
#include "PermissionPresenter.h"
#include "PreferenceStore.h"
#include "Preferences.h"
#include "ProjectFiles.h"
#include "QuestionCard.h"
#include "RunPane.h"
#include "SettingsStore.h"
#include "ShellState.h"
#include "SidePanel.h"
#include "SignInCard.h"
#include "SymbolButton.h"
#include "Symbols.h"
#include "TintedLabel.h"
#include "TranscriptView.h"
#include "Typography.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

constexpr double standardPanelWidth = 340;
constexpr double narrowestPanel = 260;
constexpr double widestPanel = 560;

// The round button that brings the transcript back to its newest message.
class JumpButton : public QAbstractButton {
public:
    JumpButton()
    {
        setFixedSize(30, 30);
        setFocusPolicy(Qt::NoFocus);
        setToolTip("Jump to the newest message");
        setAccessibleName("Jump to the newest message");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::line(), 1));
        painter.setBrush(Palette::surface());
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QPixmap arrow =
            Symbols::pixmap("arrow.down", Palette::ink(), QSizeF(12, 12), devicePixelRatioF());
        painter.drawPixmap(QRectF(9, 9, 12, 12), arrow, QRectF(arrow.rect()));
    }
};

// Behind the lower stack: the transcript fades into the paper over 24 pt, then paper.
class Fade : public QWidget {
public:
    Fade() { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor clear = Palette::paper();
        clear.setAlpha(0);
        QLinearGradient gradient(0, 0, 0, 24);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, Palette::paper());
        painter.fillRect(QRect(0, 0, width(), 24), gradient);
        painter.fillRect(QRect(0, 24, width(), height() - 24), Palette::paper());
    }
};

// The dimmed backdrop behind the run pane; a press on it closes the pane.
class RunBackdrop : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onPress;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 77));
        // The pane's shadow: black at a quarter, spread and dropped 12 below.
        if (const QWidget* pane = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF shadow = QRectF(pane->geometry()).translated(0, 12);
            for (int spread = 24; spread > 0; spread -= 3) {
                QPainterPath path;
                path.addRoundedRect(shadow.adjusted(-spread, -spread, spread, spread), 12 + spread,
                                    12 + spread);
                painter.fillPath(path, QColor(0, 0, 0, 6));
            }
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press on a part of the pane that takes no press (its title, its padding, a page
        // with nothing to pick) comes up here as well: only one on the backdrop closes.
        const QWidget* pane = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (pane && pane->geometry().contains(event->position().toPoint()))
            return;
        if (onPress)
            onPress();
    }
};

// The height a widget needs at a width: wrapped text (a question, a failure's message) asks
// for more lines when narrow and fewer when wide, and a height taken from its size hint alone
// would spread the difference over the card's gaps.
int heightAt(const QWidget& widget, int width)
{
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

double preferredExperimentsWidth(const QSettings& preferences)
{
    // A width edited by hand that is not a number reads as the standard one, as the sidebar's
    // does: clamping lets "nan" through, and the panel stood there with no width at all.
    bool number = false;
    const double width =
        preferences.value("experimentsWidth", standardPanelWidth).toDouble(&number);
    if (!number || std::isnan(width))
        return standardPanelWidth;
    return std::clamp(width, narrowestPanel, widestPanel);
}

} // namespace

ConversationView::ConversationView(SessionModel* session, ShellState* shell, Context context,
                                   QWidget* parent)
    : QWidget(parent), m_session(session), m_shell(shell), m_context(std::move(context)),
      m_column(new QWidget), m_fade(new Fade), m_lower(new QWidget), m_cards(new QWidget),
      m_jump(new JumpButton), m_composer(new Composer)
{
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_column, 1);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    buildHeader(header);
    column->addWidget(header);

    const double size = bodySize(m_context.settings.transcriptSize);
    m_transcript =
        new TranscriptView(Typography(size, chosenCodeFont(m_context.settings, size - 1.5)));
    column->addWidget(m_transcript, 1);
    m_transcript->installEventFilter(this);
    m_fade->setParent(m_transcript);
    m_lower->setParent(m_transcript);

    auto* lower = new QVBoxLayout(m_lower);
    lower->setContentsMargins(40, 0, 40, 16);
    lower->setSpacing(10);
    lower->addWidget(m_jump, 0, Qt::AlignHCenter);
    lower->addWidget(m_cards);
    m_cards->setMaximumWidth(840);
    auto* cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    cards->addWidget(m_composer);
    m_cards->installEventFilter(this);
    m_composer->setMenuHost(this);

    buildSidePanel(row);

    connect(static_cast<QAbstractButton*>(m_jump), &QAbstractButton::clicked, this, [this] {
        if (m_session)
            m_session->setFollowsTail(true);
    });
    connect(m_transcript, &TranscriptView::followsTailChanged, this, [this](bool follows) {
        if (m_session)
            m_session->setFollowsTail(follows);
    });

    // The composer's actions.
    m_composer->setText(m_context.draft);
    m_composer->setSendKey(m_context.settings.send);
    m_composer->onSend = [this] { send(); };
    m_composer->onStop = [this] { stop(); };
    m_composer->onWithdraw = [this](int index) {
        if (m_session && index >= 0)
            m_session->withdrawPending(std::size_t(index));
    };
    m_composer->onChoose = [this](std::string id, std::string value) {
        if (m_session)
            m_session->setConfigOption(std::move(id), std::move(value));
    };
    m_composer->onChooseHarness = [this](const Harness& harness) {
        if (m_context.chooseHarness)
            m_context.chooseHarness(harness);
    };
    m_composer->onRefreshFiles = [this] { refreshFiles(); };

    connect(session, &SessionModel::stateChanged, this, &ConversationView::refreshState);
    connect(session, &SessionModel::questionsChanged, this, &ConversationView::refreshState);
    for (auto change : {&SessionModel::isWorkingChanged, &SessionModel::steersChanged,
                        &SessionModel::canSendChanged, &SessionModel::configOptionsChanged,
                        &SessionModel::commandsChanged, &SessionModel::pendingChanged,
                        &SessionModel::hasSentChanged})
        connect(session, change, this, &ConversationView::refreshComposer);
    connect(session, &SessionModel::transcriptChanged, this, &ConversationView::refreshTranscript);
    // Only the working row changes then, apart from any folded updates not yet announced.
    connect(session, &SessionModel::activityChanged, this, [this] {
        if (m_session)
            refreshTranscript(m_session->transcriptUnannouncedFrom());
    });
    connect(session, &SessionModel::followsTailChanged, this, [this] {
        m_transcript->setFollowsTail(m_session->followsTail());
        m_jump->setVisible(!m_session->followsTail());
        placeLowerStack();
    });
    connect(session, &SessionModel::revealChanged, this, [this] {
        if (m_session && m_session->reveal())
            m_transcript->reveal(*m_session->reveal());
    });
    connect(session, &SessionModel::foldersChanged, this, &ConversationView::refreshFiles);
    if (shell) {
        auto shortcuts = [this] {
            if (m_closeRun)
                m_closeRun->setEnabled(m_shell && m_shell->showsRunTail() &&
                                       !m_shell->showsCreateProject() && !m_shell->showsSearch());
            const bool on = shortcutsOn();
            m_composer->setShortcutsEnabled(on);
            if (m_question)
                m_question->setShortcutsEnabled(on);
        };
        connect(shell, &ShellState::showsCreateProjectChanged, this, shortcuts);
        connect(shell, &ShellState::showsSearchChanged, this, shortcuts);
        connect(shell, &ShellState::showsRunTailChanged, this, shortcuts);
        // The run pane's Escape lives here, where the window's keys reach it whether or not
        // the pane has anything to draw: while its flag is up it is the key's one owner.
        if (m_runPane) {
            m_closeRun = m_runPane->closeAction();
            addAction(m_closeRun);
            connect(shell, &ShellState::showsRunTailChanged, this, &ConversationView::showRunPane);
            connect(shell, &ShellState::runTabChanged, this, [this] {
                m_runPane->setTab(m_shell->runTab());
                showRunPane();
            });
            m_runPane->setTab(shell->runTab());
            showRunPane();
        }
        shortcuts();
        // Another pane's height only moves the inset and the fade: answering it with a
        // measurement of one's own would start the two panes writing back and forth.
        connect(shell, &ShellState::composerHeightChanged, this, [this] {
            m_transcript->setBottomInset(m_shell->composerHeight() + 32);
            placeFade();
        });
        m_transcript->setBottomInset(shell->composerHeight() + 32);
        connect(shell, &ShellState::sidebarVisibleChanged, this, [this] {
            const bool hidden = !m_shell->sidebarVisible();
            m_sidebarSpace->setVisible(hidden);
            m_sidebarButton->setVisible(hidden);
        });
    }

    m_jump->setVisible(!session->followsTail());
    refreshTranscript(std::nullopt);
    refreshComposer();
    // The agent's permission asks come up as a sheet over the window that shows the pane.
    m_permissions = new PermissionPresenter(session, this);
    refreshState();
    refreshFiles(); // the composer's first appearance
}

ConversationView::~ConversationView() = default;

void ConversationView::buildHeader(QWidget* header)
{
    header->setFixedHeight(32 + 8);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(16, 0, 16, 8);
    line->setSpacing(8);
    m_sidebarSpace = new QWidget;
    m_sidebarSpace->setFixedWidth(70);
    line->addWidget(m_sidebarSpace);
    m_sidebarButton = new SymbolButton("sidebar.left", "Show sidebar (Ctrl+\\)");
    connect(m_sidebarButton, &QAbstractButton::clicked, this, [this] {
        if (m_shell && !m_shell->sidebarVisible())
            m_shell->setSidebarVisible(true);
    });
    line->addWidget(m_sidebarButton);
    const bool sidebarHidden = m_shell && !m_shell->sidebarVisible();
    m_sidebarSpace->setVisible(sidebarHidden);
    m_sidebarButton->setVisible(sidebarHidden);
    if (m_context.project) {
        m_projectTile = new MonogramTile(*m_context.project);
        line->addWidget(m_projectTile);
        m_projectName = new TintedLabel(*m_context.project, Tint::muted, 13);
        m_projectName->setElideMode(Qt::ElideRight);
        // The width fitProjectName gives it, the title takes what is left. Not ignored by the
        // layout as the title is: the layout would then give it none and it would stand under
        // the title.
        m_projectName->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        fitProjectName();
        line->addWidget(m_projectName);
        m_chevron = new QLabel;
        tintChevron();
        line->addWidget(m_chevron);
    }
    m_title = new TintedLabel(m_context.title, Tint::ink, 13);
    m_title->setElideMode(Qt::ElideRight);
    line->addWidget(m_title, 1);
    m_dot = new StatusDot;
    line->addWidget(m_dot);
    if (m_context.tree) {
        m_panelButton = new SymbolButton("sidebar.right", "Hide panel");
        connect(m_panelButton, &QAbstractButton::clicked, this,
                [this] { preferences().setShowsExperiments(!preferences().showsExperiments()); });
        line->addWidget(m_panelButton);
    }
}

void ConversationView::tintChevron()
{
    if (m_chevron)
        m_chevron->setPixmap(Symbols::pixmap("chevron.right", Palette::faint(), QSizeF(10, 10),
                                             devicePixelRatioF()));
}

void ConversationView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Inside the window a new appearance arrives as a change of the palette taken from it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        tintChevron();
}

PreferenceStore& ConversationView::preferences() const
{
    return m_context.preferences ? *m_context.preferences : PreferenceStore::shared();
}

// The side panel, after a rule, with its handle over its leading edge. It follows the preference
// "showsExperiments" wherever it is written.
void ConversationView::buildSidePanel(QBoxLayout* row)
{
    if (!m_context.tree)
        return;
    m_widthPreference = Preferences::open();
    const double width = preferredExperimentsWidth(*m_widthPreference);
    m_side = new QWidget;
    auto* line = new QHBoxLayout(m_side);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(new Hairline(Qt::Vertical));
    auto expandRun = [shell = m_shell](RunTab tab) {
        if (!shell)
            return;
        if (shell->runTab() != tab)
            shell->setRunTab(tab);
        if (!shell->showsRunTail())
            shell->setShowsRunTail(true);
    };
    auto openPaper = [open = m_context.openPaper](const Paper& paper) {
        if (open)
            open(paper);
    };
    m_panel = new SidePanel(*m_context.tree, m_context.folders, width, std::move(expandRun),
                            std::move(openPaper), preferences());
    m_panel->setTreeStyle(m_context.settings.tree);
    buildRunPane();
    line->addWidget(m_panel);
    row->addWidget(m_side);
    m_side->installEventFilter(this);

    m_handle = new PaneResizeHandle(width, PaneResizeHandle::Side::trailing, narrowestPanel,
                                    widestPanel, standardPanelWidth, this);
    connect(m_handle, &PaneResizeHandle::sizeChanged, this, [this](double width) {
        m_widthPreference->setValue("experimentsWidth", width);
        m_panel->setPanelWidth(width);
    });
    connect(&preferences(), &PreferenceStore::showsExperimentsChanged, this,
            &ConversationView::showSidePanel);
    showSidePanel();
}

// The run pane lies over the whole conversation, side panel included, centred above a dimmed
// backdrop; a click on the backdrop closes it as the pane's own close does.
void ConversationView::buildRunPane()
{
    m_runBackdrop = new RunBackdrop(this);
    auto close = [shell = m_shell] {
        if (shell)
            shell->setShowsRunTail(false);
    };
    static_cast<RunBackdrop*>(m_runBackdrop)->onPress = close;
    m_runPane = new RunPane(*m_context.tree, m_context.settings, close, m_runBackdrop);
    connect(m_runPane, &RunPane::tabPicked, this, [this](RunTab tab) {
        if (m_shell)
            m_shell->setRunTab(tab);
    });
    for (auto change : {&ExperimentTree::selectionChanged, &ExperimentTree::nodesChanged})
        connect(m_context.tree, change, this, &ConversationView::showRunPane);
    m_runBackdrop->hide();
}

void ConversationView::showRunPane()
{
    if (!m_runPane)
        return;
    const ExperimentTree::Node* node = m_context.tree->selectedNode();
    const bool shown = m_shell && m_shell->showsRunTail() && node &&
                       (node->latestRun() || m_shell->runTab() == RunTab::changes);
    if (shown) {
        const bool appears = m_runBackdrop->isHidden();
        if (appears)
            m_focusBeforeRun.remember(*this, m_runBackdrop);
        placeRunPane();
        m_runBackdrop->show();
        m_runBackdrop->raise();
        // The pane takes the keyboard from the conversation beneath it, where what the person
        // typed went on into the composer under the backdrop, and Return sent it to the agent.
        // The keyboard elsewhere (an overlay of the window over the pane) stays there.
        QWidget* focused = window()->focusWidget();
        if (appears && focused && isAncestorOf(focused) && !m_runBackdrop->isAncestorOf(focused))
            m_runPane->setFocus(Qt::OtherFocusReason);
    } else if (!m_runBackdrop->isHidden()) {
        // The keyboard may be in the pane (its log, picked with the pointer): it goes back where
        // it was in the conversation rather than to the next widget along.
        m_runBackdrop->hide();
        m_focusBeforeRun.giveBack();
    }
}

void ConversationView::placeRunPane()
{
    if (!m_runBackdrop)
        return;
    m_runBackdrop->setGeometry(rect());
    const QRect room = rect().adjusted(32, 24, -32, -24);
    const int width = std::min(room.width(), 1120);
    m_runPane->setGeometry(room.left() + (room.width() - width) / 2, room.top(), width,
                           room.height());
}

void ConversationView::showSidePanel()
{
    if (!m_side)
        return;
    const bool shown = preferences().showsExperiments();
    m_side->setVisible(shown);
    m_handle->setVisible(shown);
    m_panelButton->setToolTip(shown ? "Hide panel" : "Show panel");
    m_panelButton->setAccessibleName(m_panelButton->toolTip());
    placeLowerStack();
}

ConversationView::Cards ConversationView::cardsFor(const SessionModel::State& state,
                                                   bool asksQuestions)
{
    Cards cards;
    cards.failure = state.is() == SessionModel::State::Case::failed;
    cards.signIn = state.is() == SessionModel::State::Case::needsSignIn;
    cards.question = asksQuestions;
    cards.composer = !asksQuestions;
    return cards;
}

StatusDot::State ConversationView::statusFor(const SessionModel::State& state)
{
    using Case = SessionModel::State::Case;
    switch (state.is()) {
    case Case::starting:
    case Case::running:
    case Case::waitingForPermission:
        return StatusDot::State::live;
    case Case::failed:
        return StatusDot::State::failed;
    case Case::idle:
    case Case::needsSignIn:
    case Case::ended:
        return StatusDot::State::none;
    }
    return StatusDot::State::none;
}

QString ConversationView::placeholderFor(bool working, bool steers, const std::string& agent)
{
    if (!working)
        return "Ask " + QString::fromStdString(agent) + " to make changes";
    return steers ? "Steer " + QString::fromStdString(agent) : "Queue a follow-up";
}

QString ConversationView::refilledDraft(const QString& draft, const std::vector<std::string>& taken)
{
    if (taken.empty())
        return draft;
    QStringList parts;
    if (!draft.isEmpty())
        parts << draft;
    for (const std::string& message : taken) {
        if (!message.empty())
            parts << QString::fromStdString(message);
    }
    return parts.join("\n\n");
}

double ConversationView::bodySize(TollinSettings::TranscriptSize size)
{
    switch (size) {
    case TollinSettings::TranscriptSize::small:
        return 13;
    case TollinSettings::TranscriptSize::standard:
        return 14;
    case TollinSettings::TranscriptSize::large:
        return 16;
    }
    return 14;
}

QAbstractButton* ConversationView::jumpButton() const
{
    return static_cast<QAbstractButton*>(m_jump);
}

void ConversationView::setTitle(const QString& title)
{
    m_context.title = title;
    if (m_title)
        m_title->setText(title);
}

void ConversationView::setProjectName(const QString& name)
{
    if (!m_context.project)
        return;
    m_context.project = name;
    m_projectTile->setName(name);
    m_projectName->setText(name);
    fitProjectName();
}

void ConversationView::fitProjectName()
{
    // The person's own name, as long as they typed it: cut at its end like the title rather than
    // asking the pane, and so the window, to be as wide as the whole name. Up to about what the
    // sidebar's row shows of it, it is never cut, and a longer one keeps that much beside the
    // title: as wide as the name, never wider than that.
    constexpr int kLeast = 160;
    const QString line = m_projectName->text().section(QLatin1Char('\n'), 0, 0);
    const double whole = QFontMetricsF(m_projectName->font())
                             .horizontalAdvance(elisionPart(line, kLeast, Qt::ElideRight));
    m_projectName->setFixedWidth(std::min(static_cast<int>(std::ceil(whole)), kLeast));
}

void ConversationView::send()
{
    if (!m_session)
        return;
    // The draft goes as it stood, untrimmed; the composer only sends a sendable one.
    const std::string text = m_composer->text().toStdString();
    m_composer->setText({});
    m_session->send(text);
}

void ConversationView::stop()
{
    if (!m_session)
        return;
    const std::vector<std::string> taken = m_session->takePending();
    if (!taken.empty())
        m_composer->setText(refilledDraft(m_composer->text(), taken));
    m_session->cancel();
}

void ConversationView::takeBackHeld()
{
    // Left waiting, they could only be withdrawn, and closing the conversation lost them. A
    // steering request the agent took down with it may hold its text after the failure; a
    // message sent while a stop winds the turn down waits for a turn end that sends nothing.
    if (!m_session || m_session->pending().empty())
        return;
    const SessionModel::State& state = m_session->state();
    const bool stopped =
        state.stopReason() && state.stopReason()->kind() == StopReason::Case::cancelled;
    if (state.is() != SessionModel::State::Case::failed && !stopped)
        return;
    m_composer->setText(refilledDraft(m_composer->text(), m_session->takePending()));
}

void ConversationView::refreshState()
{
    if (!m_session)
        return;
    takeBackHeld();
    const SessionModel::State& state = m_session->state();
    const bool asks = m_session->questions().has_value();
    const Cards cards = cardsFor(state, asks);
    m_dot->setState(statusFor(state));
    auto* stack = static_cast<QVBoxLayout*>(m_cards->layout());
    // The cards are drawn anew for each state, so a second refusal shows its new message.
    if (!m_shownState || !(*m_shownState == state)) {
        delete m_failure;
        m_failure = nullptr;
        delete m_signIn;
        m_signIn = nullptr;
        if (cards.failure) {
            const SessionModel::State::Failure* failure = state.failure();
            m_failure = new AgentFailure(failure->message, failure->output);
            stack->insertWidget(0, m_failure);
        }
        if (cards.signIn) {
            const SessionModel::State::SignIn* signIn = state.signIn();
            m_signIn = new SignInCard(m_session->harness().name, signIn->methods, signIn->failure);
            stack->insertWidget(cards.failure ? 1 : 0, m_signIn);
            connect(m_signIn, &SignInCard::signIn, this, [this](const QString& methodId) {
                if (m_session)
                    m_session->authenticate(methodId.toStdString());
            });
        }
        m_shownState = state;
    }
    // An open question ask takes the composer's place. The same set keeps its card and what the
    // person entered (also after an answer that could not be saved); another set gets a new one.
    const std::optional<AgentQuestions>& asked = m_session->questions();
    if (m_question && (!asked || m_question->asked().id != asked->id)) {
        m_question->hide();
        m_question->deleteLater(); // its own Submit or Skip may be what ended the ask
        m_question = nullptr;
    }
    if (asked && m_question) {
        m_question->setAsked(*asked);
    } else if (asked) {
        QPointer<SessionModel> session = m_session;
        // A failed save keeps the set, and so this card, in place: it says why.
        auto tell = [this](QuestionCard::Action action, const std::optional<std::string>& failure) {
            if (failure && m_question)
                m_question->showFailure(action, QString::fromStdString(*failure));
        };
        m_question = new QuestionCard(
            QString::fromStdString(m_session->harness().name), *asked,
            [session, tell](const std::vector<Answer>& answers) {
                if (session)
                    tell(QuestionCard::Action::submit, session->answerQuestions(answers));
            },
            [session, tell] {
                if (session)
                    tell(QuestionCard::Action::skip, session->dismissQuestions());
            });
        m_question->setShortcutsEnabled(shortcutsOn());
        stack->insertWidget(stack->indexOf(m_composer), m_question);
        m_question->show();
    }
    m_composer->setVisible(cards.composer);
    if (m_hadQuestions && !asks)
        refreshFiles(); // the composer appears again
    m_hadQuestions = asks;
    placeLowerStack();
}

bool ConversationView::shortcutsOn() const
{
    return !m_shell ||
           (!m_shell->showsCreateProject() && !m_shell->showsSearch() && !m_shell->showsRunTail());
}

void ConversationView::refreshComposer()
{
    if (!m_session)
        return;
    takeBackHeld();
    const SessionModel& session = *m_session;
    m_composer->setPlaceholder(
        placeholderFor(session.isWorking(), session.steers(), session.harness().name));
    m_composer->setCanSend(session.canSend());
    m_composer->setRunning(session.isWorking());
    m_composer->setSteers(session.steers());
    m_composer->setOptions(session.configOptions());
    m_composer->setAgents(session.harness(), m_context.harnesses,
                          m_context.chooseHarness && !session.hasSent());
    m_composer->setCommands(session.commands());
    m_composer->setPending(session.pending());
    placeLowerStack();
}

void ConversationView::refreshTranscript(std::optional<std::size_t> unchangedBefore)
{
    if (!m_session)
        return;
    const auto& items = m_session->transcript().items();
    if (!unchangedBefore) {
        m_transcript->setItems(items, m_session->activity());
        return;
    }
    // The items before the change are those the table already holds: only the rest is handed
    // over, so a streamed chunk costs the same at the fiftieth thousand item as at the first.
    const std::size_t from = std::min(*unchangedBefore, items.size());
    m_transcript->setItems(from, items.tail(from), m_session->activity());
}

void ConversationView::refreshFiles()
{
    if (!m_session)
        return;
    // A newer listing always wins: an older one that returns later is dropped.
    ++m_listings;
    listFiles(m_session->folders(), m_listings);
}

QCoro::Task<> ConversationView::listFiles(std::vector<std::filesystem::path> folders, int listing)
{
    Landing<std::vector<MentionCandidate>> listed =
        landed(this, ProjectFiles::list(std::move(folders)));
    std::optional<std::vector<MentionCandidate>> files = co_await listed;
    if (!files || m_listings != listing)
        co_return;
    m_files = std::move(*files);
    m_composer->setFiles(m_files);
}

void ConversationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Back on screen: the window's height is this pane's again.
    placeLowerStack();
}

void ConversationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLowerStack();
    if (m_runBackdrop && !m_runBackdrop->isHidden())
        placeRunPane();
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_transcript && event->type() == QEvent::Resize)
        placeLowerStack();
    if (watched == m_cards && (event->type() == QEvent::Resize))
        placeLowerStack();
    // The side panel is laid out after the transcript; its handle follows its own moves.
    if (watched == m_side && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeHandle();
    if (watched == m_cards && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &ConversationView::placeLowerStack, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void ConversationView::placeLowerStack()
{
    if (!m_lower || !m_transcript)
        return;
    const QRect area = m_transcript->rect();
    // The cards' stack is at most 840 wide, centred in the width left by the padding.
    const int cardsWidth = std::min(840, std::max(0, area.width() - 80));
    auto* lower = static_cast<QVBoxLayout*>(m_lower->layout());
    lower->setContentsMargins((area.width() - cardsWidth) / 2, 0,
                              area.width() - cardsWidth - (area.width() - cardsWidth) / 2, 16);
    // A question card that needs more than the pane's height would reach above its top, where
    // its question could be neither seen nor scrolled to: its options scroll instead.
    if (m_question) {
        const int others = heightAt(*m_lower, area.width()) - heightAt(*m_question, cardsWidth);
        // Measured again only after a change: a layout made afresh asks for this once more.
        if (m_question->fitInto(cardsWidth, area.height() - others)) {
            m_cards->layout()->invalidate();
            lower->invalidate();
        }
    }
    lower->activate();
    const int height = heightAt(*m_lower, area.width());
    m_lower->setGeometry(0, area.height() - height, area.width(), height);
    // The height is the window's one value: only the pane on screen measures for it, not one
    // on its way out or kept behind another.
    if (m_shell && isVisible())
        m_shell->setComposerHeight(heightAt(*m_cards, cardsWidth));
    placeFade();
    placeHandle();
}

void ConversationView::placeFade()
{
    const QRect area = m_transcript->rect();
    const int cardsWidth = std::min(840, std::max(0, area.width() - 80));
    const int stackHeight =
        m_shell ? int(m_shell->composerHeight()) : heightAt(*m_cards, cardsWidth);
    const int fadeHeight = 24 + stackHeight + 16;
    m_fade->setGeometry(0, area.height() - fadeHeight, area.width(), fadeHeight);
    // The scroller's track ends where the fade begins, so no end of it hides under the fade.
    m_transcript->setScrollerInset(fadeHeight);
    m_fade->raise();
    m_lower->raise();
}

void ConversationView::placeHandle()
{
    if (!m_handle || !m_side || m_side->isHidden())
        return;
    const QRect side = m_side->geometry();
    m_handle->setGeometry(side.left() - PaneResizeHandle::thickness / 2, side.top(),
                          PaneResizeHandle::thickness, side.height());
    m_handle->raise();
    // The run pane lies over the whole conversation, this handle included: raised above it, the
    // handle took presses meant for the pane and resized the panel hidden behind it.
    if (m_runBackdrop && !m_runBackdrop->isHidden())
        m_runBackdrop->raise();
}

} // namespace tollin

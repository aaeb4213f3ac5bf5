/*
 * Shows a six-step introduction as one widget whose children for every step are built once and
 * then shown, hidden and refilled. Clicks, typed text, shortcuts and settings changes update the
 * answers or the store, and refresh() derives what the page displays from that state. advance()
 * pictures the old page, changes the step, refreshes and then reveals the new lines, in that
 * order. Checking for agent tools runs on a pooled thread and reports back through a future
 * watcher, while making a starter project is a coroutine that skip() or the destructor can cancel.
 * Skipping and finishing share one flag, so the answers are handed over once.
 */
#include "OnboardingView.h"

#include "ChoiceCard.h"
#include "CreateProjectModal.h"
#include "HTTPClient.h"
#include "HeroBackground.h"
#include "HeroButtons.h"
#include "Log.h"
#include "Motion.h"
#include "Process.h"
#include "Reveal.h"
#include "SettingsStore.h"
#include "Symbols.h"
#include "TollinSettings.h"
#include "Typography.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cmath>

namespace tollin {

namespace {

constexpr Logger kLog("onboarding");
// Sizes the tables below, bounds onboardingStep() and sets the number of dots. Another step needs
// an entry in both tables, and refresh() has its own numbers for the counted steps.
constexpr int kSteps = 6;

struct StepText {
    const char* title;
    const char* subtitle; // empty: none
};

// Indexed by the integer value of the step, so the entries must stand in the order of
// OnboardingStep. An empty subtitle makes refresh() hide that line.
constexpr std::array<StepText, kSteps> kTexts = {{
    {"Train models of your own.", "Training isn't just for the big labs."},
    {"Your agents run the lab.",
     "They read the papers, branch the experiments, and run every one."},
    {"Which agent should do the work?", "You can pick another for any conversation."},
    {"Where would you like to train?", ""},
    {"Want free cloud compute?", "Leave your email and we'll write when we have room."},
    {"What would you like to train first?", ""},
}};

// Also indexed by the step's integer value; glow() picks from here once the view has risen, unless
// motion is reduced.
const std::array<HeroGlow, kSteps> kGlows = {{
    {0.76, 1.16, 0.62, 0.74, 0.9},
    {0.70, 1.06, 0.76, 0.88, 1.0},
    {0.64, 1.02, 0.86, 0.96, 1.05},
    {0.82, 1.12, 0.62, 0.76, 0.95},
    {0.74, 1.10, 0.68, 0.82, 1.0},
    {0.70, 1.04, 0.80, 0.92, 1.05},
}};
// Before the view has come on screen: low and faint, so that it rises when it does.
constexpr HeroGlow kUnrisenGlow{0.76, 1.55, 0.5, 0.6, 0.4};
// Under reduced motion, one glow for every step.
constexpr HeroGlow kStillGlow{0.74, 1.1, 0.7, 0.85, 1.0};
// The rise is used once, at the first show; changes of step or of the motion setting take the
// shorter time below.
constexpr double kRiseSeconds = 2.2;
constexpr double kStepGlowSeconds = 1.4;

// The alpha is written on the 0 to 255 scale and truncated: 0.85 gives 216.75, which becomes 216.
QString whiteCss(double opacity)
{
    return QStringLiteral("rgba(255,255,255,%1)").arg(int(opacity * 255));
}

// The opacity goes into the text colour and not into a graphics effect: a widget holds a single
// effect, and revealPage() needs that place for the arrival of these lines.
QLabel* label(const QString& text, const QFont& font, double opacity, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    result->setAlignment(Qt::AlignCenter);
    result->setWordWrap(true);
    result->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(whiteCss(opacity)));
    return result;
}

} // namespace

// The note under the cards: a symbol drawn before its one line of text, in the text's white.
// Drawn from the bundled symbols, since the fonts here have no bell or warning sign.
class NoteLabel : public QLabel {
public:
    static constexpr int kSymbol = 14;
    static constexpr int kGap = 6;
    static constexpr double kOpacity = 0.85;

    explicit NoteLabel(QWidget* parent) : QLabel(parent) {}

    // An empty name takes the symbol away along with the room kept for it.
    void setSymbol(const QString& name)
    {
        if (name == m_symbol)
            return;
        m_symbol = name;
        // The left margin of 14 + 6 = 20 pushes the text aside, and paintEvent() draws the symbol
        // into that gap.
        setContentsMargins(name.isEmpty() ? 0 : kSymbol + kGap, 0, 0, 0);
        update();
    }
    const QString& symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (m_symbol.isEmpty() || text().isEmpty())
            return;
        QPainter painter(this);
        painter.setOpacity(kOpacity);
        const QPixmap symbol = Symbols::pixmap(m_symbol, Qt::white, QSizeF(kSymbol, kSymbol),
                                               devicePixelRatioF());
        // With the margin of 20, the symbol starts at 20 - 14 - 6 = 0, the label's left edge. In
        // the note's height of 20 it sits (20 - 14) / 2 = 3 from the top.
        painter.drawPixmap(QPointF(contentsRect().left() - kSymbol - kGap,
                                   (height() - kSymbol) / 2.0),
                           symbol);
    }

private:
    QString m_symbol;
};

namespace {

// Takes over cards that were made without a parent: the box becomes their owner, and showing or
// hiding the box does the same to the whole row.
QWidget* row(const std::vector<ChoiceCard*>& cards, QSize size, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (ChoiceCard* card : cards) {
        card->setParent(box);
        card->setFixedSize(size);
        layout->addWidget(card);
    }
    return box;
}

QLineEdit* heroField(const QString& placeholder, int width, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    // 14 above and below the text, 16 at the sides; the frame brightens with the focus.
    field->setFixedSize(width, 48);
    field->setFont(systemFont(16));
    // The side padding of 15 and the border of 1 add up to the 16 at the sides.
    field->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; background: rgba(255,255,255,20);"
        " border: 1px solid rgba(255,255,255,51); border-radius: 10px; padding: 0 15px; }"
        "QLineEdit:focus { border: 1px solid rgba(255,255,255,128); }"));
    // The style sheet colours only the typed text, so the placeholder gets its fainter white from
    // the palette.
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, int(0.45 * 255)));
    field->setPalette(palette);
    return field;
}

// Agents are told apart by name; one that matches neither known name gets the braces, so a new
// agent still has a symbol.
QString agentSymbol(const Harness& harness)
{
    if (harness.name == Harness::claudeCode().name)
        return QStringLiteral("asterisk");
    if (harness.name == Harness::codex().name)
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    return QStringLiteral("curlybraces");
}

// Falls through like agentSymbol(): the last sentence is shown for whichever agent is not named
// above it, so it must be true of a newly added one too.
QString agentLine(const Harness& harness)
{
    if (harness.name == Harness::claudeCode().name)
        return QStringLiteral("Anthropic's agent, on your Claude plan or API key.");
    if (harness.name == Harness::codex().name)
        return QStringLiteral("OpenAI's agent, on your ChatGPT plan or API key.");
    return QStringLiteral("Open source, with free models to start.");
}

struct StarterCard {
    Starter starter;
    const char* symbol;
    const char* title;
    const char* line;
};
// The position in this table is the card's index in m_starterCards and, plus one, its digit key.
// build() and refresh() both look starters up by that index.
constexpr std::array<StarterCard, 4> kStarters = {{
    {Starter::piiRedactor, "eye.slash", "A PII redactor",
     "Masks names, emails and account numbers in text."},
    {Starter::nanochat, "bubble.left.and.text.bubble.right", "GPT-2 nanochat",
     "A small chat model, trained from scratch."},
    {Starter::ticketRouter, "arrow.triangle.branch", "A ticket router",
     "Sorts support tickets into your own queues."},
    {Starter::own, "pencil.line", "Something else", "Describe your own."},
}};

// Must keep the order of the symbols and titles listed in build(): card n stands for entry n here,
// both when it is clicked and when its selection is drawn.
constexpr std::array<TrainingPlace, 3> kPlaces = {TrainingPlace::mac, TrainingPlace::cloud,
                                                  TrainingPlace::ownGPUs};

QString trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed();
}

// The note's link, as rich text; only web addresses are ever offered.
QString missingNote(const Harness& harness, Harness::Missing missing)
{
    // The note is shown as rich text, so the name is escaped before it is joined to markup.
    const QString name = QString::fromStdString(harness.name).toHtmlEscaped();
    QString message;
    std::optional<std::string> page;
    QString linkTitle;
    // A missing Node.js is named before the agent's own page is offered, since the link then has
    // to lead to Node.js and not to the agent.
    if (missing == Harness::Missing::node) {
        message = name + QStringLiteral(" needs Node.js, which isn't on this computer.");
        page = Harness::nodePage();
        linkTitle = QStringLiteral("Install Node.js");
    } else {
        message = name + QStringLiteral(" isn't on this computer yet.");
        page = harness.installPage;
        linkTitle = QStringLiteral("Install ") + name;
    }
    QString text = message;
    if (page) {
        // Without a page, or with one of another scheme, the note keeps its sentence and simply
        // has no link. The address is percent-encoded first and HTML-escaped after, as it ends up
        // inside a quoted attribute.
        const QUrl url(QString::fromStdString(*page));
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            text += QStringLiteral("&nbsp;&nbsp;<a href=\"%1\" style=\"color: white;\">%2 ↗</a>")
                        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), linkTitle);
    }
    return text;
}

// The step dots: one per step, the current one long and brightest, those passed brighter than
// those to come. One accessible element that says where the person is.
class StepDots : public QWidget {
public:
    static constexpr int kDot = 6;
    static constexpr int kCurrent = 20;
    static constexpr int kGap = 6;

    explicit StepDots(QWidget* parent) : QWidget(parent)
    {
        // Five short dots with their gaps and one long dot: 5 × 12 + 20 = 80 wide, whichever step
        // is current, so the row never changes its width. The 2 of extra height leave a pixel
        // above and below.
        setFixedSize((kSteps - 1) * (kDot + kGap) + kCurrent, kDot + 2);
    }
    void setStep(int step)
    {
        m_step = step;
        // The step counts from 0 but is spoken from 1: step 2 reads "Step 3 of 6".
        setAccessibleName(QStringLiteral("Step %1 of %2").arg(step + 1).arg(kSteps));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        double x = 0;
        for (int index = 0; index < kSteps; ++index) {
            const double width = index == m_step ? kCurrent : kDot;
            // At step 2, dots 0 and 1 are drawn at 0.6, dot 2 at full white and dots 3 to 5 at
            // 0.3.
            const double opacity = index == m_step ? 1.0 : index < m_step ? 0.6 : 0.3;
            painter.setBrush(QColor(255, 255, 255, int(std::lround(opacity * 255))));
            painter.drawRoundedRect(QRectF(x, 1, width, kDot), kDot / 2.0, kDot / 2.0);
            x += width + kGap;
        }
    }

private:
    int m_step = 0;
};

// The product's mark on the first page: a rounded square with a stroke through it.
class Mark : public QWidget {
public:
    explicit Mark(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(2, 2, 40, 40), 11, 11);
        painter.setPen(QPen(heroBlue(), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(13, 14), QPointF(22, 31), QPointF(31, 14)}));
    }
};

} // namespace

// Turns a number into a step only when it is within 0 to 5. advance() relies on the empty result
// at both ends: -1 before the first step and 6 after the last.
std::optional<OnboardingStep> onboardingStep(int raw)
{
    if (raw < 0 || raw >= kSteps)
        return std::nullopt;
    return OnboardingStep(raw);
}

// Keyed by the agent's name. An agent with nothing missing has no entry, so the badge and the note
// only need to look for the key.
MissingTools missingTools(const std::string& path)
{
    MissingTools result;
    for (const Harness& harness : Harness::all())
        if (auto missing = harness.missing(path))
            result.emplace(harness.name, *missing);
    return result;
}

// Meant for a pooled thread: it works on its arguments alone and touches no widget. The wait for
// the login shell is bounded by the timeout passed on to the resolver.
MissingTools checkMissingTools(const std::string& shell,
                               const ShellEnvironment::Environment& environment,
                               std::chrono::duration<double> timeout)
{
    ShellEnvironment::Environment found;
    try {
        found = ShellEnvironment::resolve(shell, environment, timeout);
    } catch (...) {
        // Not worth a word to the person: the usual folders of installed tools stand in.
        found = ShellEnvironment::fallback(environment);
    }
    auto path = found.find("PATH");
    // An environment without PATH is searched as an empty path and is not treated as a failure.
    return missingTools(path == found.end() ? std::string() : path->second);
}

// Training on this computer adds nothing to the note: that choice alone, or no choice at all,
// gives none.
std::optional<QString> placeNote(const std::set<TrainingPlace>& places)
{
    const bool cloud = places.count(TrainingPlace::cloud) > 0;
    const bool own = places.count(TrainingPlace::ownGPUs) > 0;
    QString beginning;
    if (cloud && own)
        beginning = QStringLiteral("Cloud GPUs and your own are");
    else if (cloud)
        beginning = QStringLiteral("Cloud GPUs are");
    else if (own)
        beginning = QStringLiteral("Your own GPUs are");
    else
        return std::nullopt;
    return beginning + QStringLiteral(" coming soon. Leave your email next and we'll tell you.");
}

OnboardingView::OnboardingView(OnboardingStep initial, Start start, Finish finish,
                               SettingsStore& store, QWidget* parent)
    : QWidget(parent), m_start(std::move(start)), m_finish(std::move(finish)), m_store(store),
      m_step(initial), m_refreshedStep(initial)
{
    // The check captures nothing of the view, so one still running on the pool does not depend on
    // the view being alive.
    m_toolCheck = [] {
        return checkMissingTools(ShellEnvironment::loginShell(), processEnvironment(),
                                 std::chrono::seconds(5));
    };
    setObjectName(QStringLiteral("Introduction"));
    // The view itself holds the focus between the text fields, so that its keys reach it.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // The widgets must exist before the signals below are connected and before the first
    // refresh(), which writes to nearly all of them.
    build();
    connect(&m_store, &SettingsStore::settingsChanged, this, &OnboardingView::refresh);
    connect(&Motion::shared(), &Motion::changed, this,
            [this] { m_background->setGlow(glow(), kStepGlowSeconds); });
    refresh();
}

// prepare() may still be waiting at this point. Cancelling its token tells the work that no one
// needs the result, and the coroutine itself notices through its guarded pointer that the view is
// gone.
OnboardingView::~OnboardingView()
{
    if (m_preparing)
        m_preparing->cancel();
}

// Creates the widgets of all steps together, in page order from top to bottom; the layout closes
// over the hidden ones. Texts that depend on the step are left empty for refresh() to fill.
void OnboardingView::build()
{
    m_background = new HeroBackground(glow(), this);
    m_background->lower();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 6, 32, 28);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->addStretch(1);
    m_skip = new QPushButton(tr("Skip"), this);
    m_skip->setToolTip(tr("Skip the introduction (esc)"));
    // A click here does not take the keyboard focus away from the view or the field being typed
    // in.
    m_skip->setFocusPolicy(Qt::NoFocus);
    m_skip->setFixedHeight(28);
    m_skip->setCursor(Qt::PointingHandCursor);
    m_skip->setFont(systemFont(13.5, QFont::Medium));
    // The text style: no pressed or disabled look.
    m_skip->setStyleSheet(QStringLiteral(
        "QPushButton { color: rgba(255,255,255,184); background: transparent; border: none;"
        " border-radius: 6px; padding: 0 10px; }"
        "QPushButton:hover { color: white; background: rgba(255,255,255,26); }"));
    connect(m_skip, &QPushButton::clicked, this, &OnboardingView::skip);
    auto* skipRow = new QWidget(this);
    skipRow->setFixedHeight(44);
    auto* skipLayout = new QHBoxLayout(skipRow);
    skipLayout->setContentsMargins(0, 0, 0, 0);
    skipLayout->addWidget(m_skip, 0, Qt::AlignVCenter);
    header->addWidget(skipRow);
    column->addLayout(header);
    column->addStretch(1);

    auto* page = new QVBoxLayout;
    page->setSpacing(0);
    m_mark = new Mark(this);
    page->addWidget(m_mark, 0, Qt::AlignHCenter);
    // The space under the mark is a widget and not layout spacing, so that refresh() can hide it
    // together with the mark.
    m_markSpace = new QWidget(this);
    m_markSpace->setFixedHeight(36);
    page->addWidget(m_markSpace);
    m_counter = label(QString(), systemFont(12, QFont::Medium), 0.6, this);
    page->addWidget(m_counter);
    m_title = label(QString(), systemFont(38, QFont::DemiBold), 1.0, this);
    page->addWidget(m_title);
    m_subtitle = label(QString(), systemFont(16), 0.8, this);
    page->addWidget(m_subtitle);
    m_contentSpace = new QWidget(this);
    m_contentSpace->setFixedHeight(36);
    page->addWidget(m_contentSpace);

    // The number given to each card is the count before it plus one, so the first shows 1, in step
    // with pressDigit(). The click handlers capture the index and look the agent up again in the
    // same list.
    for (const Harness& harness : Harness::all())
        m_agentCards.push_back(new ChoiceCard(agentSymbol(harness),
                                              QString::fromStdString(harness.name),
                                              agentLine(harness), std::nullopt,
                                              int(m_agentCards.size()) + 1));
    m_agentRow = row(m_agentCards, {196, 164}, this);
    for (size_t index = 0; index < m_agentCards.size(); ++index)
        connect(m_agentCards[index], &ChoiceCard::clicked, this,
                [this, index] { chooseAgent(Harness::all()[index]); });
    page->addWidget(m_agentRow, 0, Qt::AlignHCenter);

    // Same order as kPlaces, which gives the cards their meaning.
    const std::array<std::pair<const char*, const char*>, 3> places = {
        {{"laptopcomputer", "This computer"}, {"cloud", "Cloud GPUs"},
         {"server.rack", "My own GPUs"}}};
    for (const auto& [symbol, title] : places)
        m_placeCards.push_back(new ChoiceCard(QString::fromLatin1(symbol), tr(title),
                                              std::nullopt, std::nullopt,
                                              int(m_placeCards.size()) + 1));
    m_placeRow = row(m_placeCards, {176, 140}, this);
    for (size_t index = 0; index < m_placeCards.size(); ++index)
        connect(m_placeCards[index], &ChoiceCard::clicked, this,
                [this, index] { togglePlace(kPlaces[index]); });
    page->addWidget(m_placeRow, 0, Qt::AlignHCenter);

    for (const StarterCard& card : kStarters)
        m_starterCards.push_back(new ChoiceCard(QString::fromLatin1(card.symbol),
                                                QString::fromUtf8(card.title),
                                                QString::fromUtf8(card.line), std::nullopt,
                                                int(m_starterCards.size()) + 1));
    m_starterRow = row(m_starterCards, {196, 164}, this);
    for (size_t index = 0; index < m_starterCards.size(); ++index)
        connect(m_starterCards[index], &ChoiceCard::clicked, this,
                [this, index] { chooseStarter(kStarters[index].starter); });
    page->addWidget(m_starterRow, 0, Qt::AlignHCenter);

    m_emailBox = new QWidget(this);
    auto* emailColumn = new QVBoxLayout(m_emailBox);
    emailColumn->setContentsMargins(0, 0, 0, 0);
    emailColumn->setSpacing(10);
    m_email = heroField(QStringLiteral("you@example.com"), 360, m_emailBox);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // textEdited reports only what the person types, not text set by code. The raw text is kept,
    // spaces included, and finishedAnswers() trims it; the refresh updates the error line and the
    // main button as each character comes.
    connect(m_email, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_answers.email = text.toStdString();
        refresh();
    });
    emailColumn->addWidget(m_email, 0, Qt::AlignHCenter);
    // Keeps its place in the layout at all times; refresh() only turns its text transparent, so
    // the field does not jump while an address is being typed.
    m_emailError = label(tr("That doesn't look like an email address."), systemFont(12.5), 0.7,
                         m_emailBox);
    emailColumn->addWidget(m_emailError, 0, Qt::AlignHCenter);
    page->addWidget(m_emailBox, 0, Qt::AlignHCenter);

    // The slot under the cards keeps its height whether or not it holds a note.
    m_note = new NoteLabel(this);
    m_note->setFont(systemFont(13.5));
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(whiteCss(NoteLabel::kOpacity)));
    m_note->setFixedHeight(20);
    // One line: wrapped, the label took a guessed narrow width and cut the note to its first
    // words.
    m_note->setWordWrap(false);
    // Whatever goes into this label is read as markup, so noteText() escapes plain sentences
    // before they get here.
    m_note->setTextFormat(Qt::RichText);
    // Links are reported through the signal and not opened by the label itself, which lets the
    // handler below check the scheme before the browser is asked.
    m_note->setOpenExternalLinks(false);
    m_note->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_note, &QLabel::linkActivated, this, [](const QString& link) {
        const QUrl url(link);
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });
    page->addSpacing(16);
    page->addWidget(m_note, 0, Qt::AlignHCenter);

    m_ideaBox = new QWidget(this);
    auto* ideaColumn = new QVBoxLayout(m_ideaBox);
    ideaColumn->setContentsMargins(0, 0, 0, 0);
    m_idea = heroField(tr("What would you like to train?"), 520, m_ideaBox);
    connect(m_idea, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_answers.idea = text.toStdString();
    });
    ideaColumn->addWidget(m_idea, 0, Qt::AlignHCenter);
    page->addWidget(m_ideaBox, 0, Qt::AlignHCenter);
    column->addLayout(page);
    column->addStretch(1);

    // Back at the left, the main button at the right, the dots between them in the middle
    // whatever the buttons' widths. The buttons are the view's own children, so the main
    // button's shadows are not cut at the edge of a box around it.
    auto* footer = new QGridLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->setColumnStretch(0, 1);
    footer->setColumnStretch(2, 1);
    // Equal stretch and equal minimum widths on both sides keep the dots centred; a change to one
    // side needs the same change on the other.
    footer->setColumnMinimumWidth(0, 180);
    footer->setColumnMinimumWidth(2, 180);
    m_back = new HeroGhostButton(tr("Back"), this);
    connect(m_back, &QPushButton::clicked, this, [this] { advance(-1); });
    footer->addWidget(m_back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* dots = new StepDots(this);
    m_dots = dots;
    footer->addWidget(dots, 0, 1, Qt::AlignCenter);
    m_primary = new HeroPrimaryButton(QString(), this);
    // Kept in a member because showBusy() replaces the button's icon with the arc and later needs
    // the arrow back. It holds a picture for plain and one for doubled pixel density.
    QIcon& arrow = m_arrow;
    for (qreal ratio : {1.0, 2.0})
        arrow.addPixmap(Symbols::pixmap(QStringLiteral("arrow.right"), heroBlue(), {12, 12}, ratio),
                        QIcon::Normal);
    m_primary->setIcon(arrow);
    connect(m_primary, &QPushButton::clicked, this, &OnboardingView::proceed);
    footer->addWidget(m_primary, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(footer);

    // The shortcuts work while the view or one of its children has the focus, which is why the
    // view takes strong focus and takes it back from the text fields.
    auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* made = new QShortcut(keys, this);
        made->setContext(Qt::WidgetWithChildrenShortcut);
        connect(made, &QShortcut::activated, this, action);
        return made;
    };
    shortcut(QKeySequence(Qt::Key_Escape), [this] { skip(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), [this] {
        // A shortcut does not pass through the button, so the button's enabled state is asked for
        // here; otherwise the key would leave the step while a project is being made.
        if (m_back->isEnabled())
            advance(-1);
    });
    // The main key and the one on the number pad are separate keys in Qt, so both are bound.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)})
        shortcut(QKeySequence(key), [this] {
            if (m_primary->isEnabled())
                proceed();
        });
    // A card's key is a click: held down, it chooses the card once.
    for (int digit = 1; digit <= 4; ++digit) {
        // Four keys cover the longest row; on a shorter one pressDigit() ignores the numbers
        // beyond its cards.
        QShortcut* key =
            shortcut(QKeySequence(Qt::Key_0 + digit), [this, digit] { pressDigit(digit); });
        key->setAutoRepeat(false);
    }
    m_idea->installEventFilter(this);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event)
{
    // The idea field takes the focus when its card is chosen, perhaps by a key still held down:
    // that key's repeats are not text the person typed.
    if (watched == m_idea && m_heldDigit &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        // Holding 4 on the starter step chooses the last card and moves the focus to the idea
        // field, which then receives the repeats of 4. They are swallowed here, releases as well,
        // since some platforms send a release with every repeat.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == m_heldDigit && key->isAutoRepeat())
            return true;
        // Any fresh press, or the real release of the held key, ends the filtering, so the next 4
        // is typed as text. The release of some other key leaves it on.
        if (event->type() == QEvent::KeyPress || key->key() == m_heldDigit)
            m_heldDigit = 0;
    }
    return QWidget::eventFilter(watched, event);
}

// The cards of the current step in digit order; steps without cards give an empty list, which
// makes each digit key do nothing there.
std::vector<ChoiceCard*> OnboardingView::cards() const
{
    switch (m_step) {
    case OnboardingStep::harness:
        return m_agentCards;
    case OnboardingStep::place:
        return m_placeCards;
    case OnboardingStep::starter:
        return m_starterCards;
    default:
        return {};
    }
}

void OnboardingView::pressDigit(int digit)
{
    // A digit typed into the e-mail or idea field is text, not a choice.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        return;
    // On the place step, with three cards, digit 4 is dropped here. Disabled cards are refused
    // too, as the starter cards are while a project is being made.
    const std::vector<ChoiceCard*> shown = cards();
    if (digit < 1 || digit > int(shown.size()) || !shown[size_t(digit - 1)]->isEnabled())
        return;
    // Recorded before the click, because the click may move the focus to the idea field at once
    // and the event filter must already know the key by then.
    m_heldDigit = Qt::Key_0 + digit;
    shown[size_t(digit - 1)]->click();
}

// Brings the widgets in line with the step, the answers, the store and the running work. It may be
// called at any time and as often as needed; what it compares with is the state the widgets still
// hold from the last call.
void OnboardingView::refresh()
{
    // A note, the failure sentence or the idea field coming or going on the page that stays
    // moves in and out; on a new page they are part of the page's own arrival.
    const bool rowsMove = m_rowsMove && m_step == m_refreshedStep && isVisible() &&
                          Motion::shared().allowed();
    // Updated only after the comparison above: the first refresh on a new step sees a difference
    // and moves no rows, and later ones on the same step may.
    m_refreshedStep = m_step;
    const QString note = noteText();
    // What was shown has to be read before the visibility and text are changed further down, or no
    // row would ever count as coming or going.
    const bool noteWas = m_note->isVisible() && !m_note->text().isEmpty();
    const bool noteIs = !note.isEmpty();
    const bool ideaWas = m_ideaBox->isVisible();
    const bool ideaIs = m_step == OnboardingStep::starter && m_answers.starter == Starter::own;
    // Made while the row still shows its old content, before it is emptied or hidden below.
    if (rowsMove && noteWas && !noteIs)
        new LeavingRow(m_note);
    if (rowsMove && ideaWas && !ideaIs)
        new LeavingRow(m_ideaBox);

    const int raw = int(m_step);
    const bool hero = m_step == OnboardingStep::lab || m_step == OnboardingStep::agents;
    m_mark->setVisible(m_step == OnboardingStep::lab);
    m_markSpace->setVisible(m_step == OnboardingStep::lab);
    QFont titleFont = systemFont(hero ? 60 : 38, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, hero ? -2 : -1.1);
    m_title->setFont(titleFont);
    m_title->setText(tr(kTexts[size_t(raw)].title));
    const QString subtitle = QString::fromUtf8(kTexts[size_t(raw)].subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    m_subtitle->setText(subtitle);
    m_subtitle->setFont(systemFont(hero ? 19 : 16));
    m_subtitle->setContentsMargins(0, hero ? 20 : 12, 0, 0);
    m_mark->setContentsMargins(0, 0, 0, 0);
    // The three question steps, 2 to 4, are counted as 1 to 3: step 3 shows "2 of 3 · Optional".
    // Only the agent step lacks the word "Optional".
    const bool counted = raw >= 2 && raw <= 4;
    m_counter->setVisible(counted);
    if (counted) {
        QString counter = QStringLiteral("%1 of 3").arg(raw - 1);
        if (m_step != OnboardingStep::harness)
            counter += QStringLiteral(" · Optional");
        m_counter->setText(counter);
        m_counter->setContentsMargins(0, 0, 0, 14);
    }

    m_contentSpace->setVisible(!hero);
    m_agentRow->setVisible(m_step == OnboardingStep::harness);
    m_placeRow->setVisible(m_step == OnboardingStep::place);
    m_starterRow->setVisible(m_step == OnboardingStep::starter);
    m_emailBox->setVisible(m_step == OnboardingStep::email);
    m_ideaBox->setVisible(ideaIs);
    // On the agent and place steps the label stays visible even when empty, holding its 20 of
    // height so that the cards do not shift. On the starter step it takes room only after a
    // failure.
    m_note->setVisible(m_step == OnboardingStep::harness || m_step == OnboardingStep::place ||
                       (m_step == OnboardingStep::starter && m_failure));

    // The selected agent is the one in the settings and not a copy in the answers, so a refused or
    // outside change shows correctly.
    const std::string chosen = m_store.settings().defaultAgent;
    for (size_t index = 0; index < m_agentCards.size(); ++index) {
        const Harness& harness = Harness::all()[index];
        m_agentCards[index]->setSelected(harness.name == chosen);
        m_agentCards[index]->setBadge(m_missing.count(harness.name)
                                          ? std::optional<QString>(tr("Not installed"))
                                          : std::nullopt);
    }
    for (size_t index = 0; index < m_placeCards.size(); ++index)
        m_placeCards[index]->setSelected(m_answers.places.count(kPlaces[index]) > 0);
    for (size_t index = 0; index < m_starterCards.size(); ++index) {
        m_starterCards[index]->setSelected(m_answers.starter == kStarters[index].starter);
        // The starter is fixed while its project is being made; otherwise the answers handed over
        // at the end could name another one.
        m_starterCards[index]->setEnabled(!m_preparing);
    }

    m_note->setText(note);
    // The symbol follows the step, since each step has one kind of note; the last case is the
    // failure on the starter step.
    m_note->setSymbol(note.isEmpty()                          ? QString()
                      : m_step == OnboardingStep::harness ? QStringLiteral("exclamationmark.triangle")
                      : m_step == OnboardingStep::place   ? QStringLiteral("bell")
                                                          : QStringLiteral("wifi.exclamationmark"));

    const bool looksWrong = emailLooksWrong();
    // Full transparency stands in for hiding the line.
    m_emailError->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                    .arg(whiteCss(looksWrong ? 0.7 : 0)));

    m_back->setEnabled(m_step != OnboardingStep::lab && !m_preparing);
    auto* backOpacity = m_back->graphicsEffect();
    if (!backOpacity)
        m_back->setVisible(m_step != OnboardingStep::lab);
    m_primary->setText(m_step == OnboardingStep::starter ? tr("Get started") : tr("Continue"));
    // Stays enabled while a project is being made; a second press then ends at the first check in
    // getStarted().
    m_primary->setEnabled(!looksWrong);
    m_primary->setProperty("busy", m_slow);
    showBusy();
    static_cast<StepDots*>(m_dots)->setStep(raw);
    // The arrival starts after the row has its new text and is visible, the counterpart of the
    // leaving rows made before the change.
    if (rowsMove && !noteWas && noteIs)
        arrive(m_note);
    if (rowsMove && !ideaWas && ideaIs)
        arrive(m_ideaBox);
    update();
}

void OnboardingView::arrive(QWidget* row)
{
    RevealEffect* arrival = RevealEffect::row();
    // Setting an effect hands it to the widget and deletes the one it had, so an arrival still
    // under way is replaced and not added to.
    row->setGraphicsEffect(arrival);
    arrival->start();
}

// The flag is up during the change as well, so a refresh set off from inside it, by the store's
// signal, already moves the rows. The closing refresh covers changes that send no signal; if one
// did, it finds the rows already in place and does not move them twice.
void OnboardingView::refreshMoving(const std::function<void()>& change)
{
    m_rowsMove = true;
    change();
    refresh();
    m_rowsMove = false;
}

QLabel* OnboardingView::noteLabel() const
{
    return m_note;
}

QString OnboardingView::noteSymbol() const
{
    return m_note->text().isEmpty() ? QString() : m_note->symbol();
}

// Gives the note as markup, or an empty string for none. Plain sentences are escaped here, while
// missingNote() returns markup that already is.
QString OnboardingView::noteText() const
{
    const std::string chosen = m_store.settings().defaultAgent;
    QString note;
    // A choice that could not be saved comes before a missing tool: the person has to learn first
    // why the card did not change.
    if (m_step == OnboardingStep::harness && m_agentRefusal) {
        note = m_agentRefusal->toHtmlEscaped();
    } else if (m_step == OnboardingStep::harness) {
        for (const Harness& harness : Harness::all())
            if (harness.name == chosen) {
                if (auto found = m_missing.find(harness.name); found != m_missing.end())
                    note = missingNote(harness, found->second);
                break;
            }
    } else if (m_step == OnboardingStep::place) {
        if (auto text = placeNote(m_answers.places))
            note = text->toHtmlEscaped();
    } else if (m_step == OnboardingStep::starter && m_failure) {
        note = m_failure->toHtmlEscaped();
    }
    return note;
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_risen) {
        // Set before glow() is asked, which would otherwise still answer with the low, faint glow.
        // Later shows skip this block, so the rise happens once.
        m_risen = true;
        m_background->setGlow(glow(), kRiseSeconds);
        revealPage();
    }
    // Runs again whenever the view is shown on this step, so a tool installed in the meantime
    // loses its badge.
    if (m_step == OnboardingStep::harness)
        startToolCheck();
    // The zero timer puts the focus off until the event loop is reached again, after this show
    // event has been dealt with.
    if (m_step == OnboardingStep::email)
        QTimer::singleShot(0, m_email, qOverload<>(&QWidget::setFocus));
    else
        QTimer::singleShot(0, this, qOverload<>(&QWidget::setFocus));
}

// Moves by one step either way and does nothing past the ends.
void OnboardingView::advance(int by)
{
    std::optional<OnboardingStep> next = onboardingStep(int(m_step) + by);
    if (!next)
        return;
    // Hiding a focused field would make Qt pass the focus on to some other widget; taking it first
    // keeps the shortcuts with the view.
    if (QWidget* focused = QApplication::focusWidget(); focused == m_email || focused == m_idea)
        setFocus();
    m_forward = by > 0;
    // The picture has to be taken before the step changes and refresh() rewrites the same widgets
    // for the next page.
    if (!Motion::shared().frozen())
        new LeavingPage(pagePicture(), this);
    m_step = *next;
    m_background->setGlow(glow(), kStepGlowSeconds);
    // Must come before revealPage(), which passes over hidden lines and so needs the new page's
    // visibility to be settled.
    refresh();
    revealPage();
    if (m_step == OnboardingStep::harness)
        startToolCheck();
    if (m_step == OnboardingStep::email)
        m_email->setFocus();
    emit stepChanged();
}

void OnboardingView::proceed()
{
    if (m_step == OnboardingStep::starter)
        getStarted();
    else if (!emailLooksWrong())
        advance(+1);
}

void OnboardingView::skip()
{
    // Cancelling makes the waiting prepare() return without finishing or showing a failure, so the
    // hand-over below is the only one.
    if (m_preparing) {
        m_preparing->cancel();
        m_preparing.reset();
    }
    m_slow = false;
    if (m_finished)
        return;
    // Set before the call, so that a second skip or a finish arriving from inside it does not hand
    // the answers over again.
    m_finished = true;
    if (m_finish)
        m_finish(finishedAnswers());
}

// Cleans up what was typed, because skipping can come at any moment, even halfway through an
// address. An address that does not pass becomes empty, and an idea is kept only if the
// own-project card is still the chosen one.
OnboardingAnswers OnboardingView::finishedAnswers() const
{
    OnboardingAnswers result;
    result.agent = m_store.settings().defaultAgent;
    result.places = m_answers.places;
    const std::string email = trimmed(m_answers.email).toStdString();
    result.email = looksLikeEmail(email) ? email : std::string();
    result.starter = m_answers.starter;
    if (m_answers.starter == Starter::own)
        result.idea = trimmed(m_answers.idea).toStdString();
    return result;
}

// An empty field is not wrong, since the step is optional. Other steps never count as wrong, so
// text left behind here cannot disable the main button elsewhere.
bool OnboardingView::emailLooksWrong() const
{
    return m_step == OnboardingStep::email && !m_answers.email.empty() &&
           !looksLikeEmail(m_answers.email);
}

void OnboardingView::chooseAgent(const Harness& harness)
{
    // The store's change signal refreshes the view at once: the note moves from there.
    refreshMoving([&] {
        // The store answers with a reason when it refuses and with nothing when the choice is
        // saved.
        const std::optional<std::string> refused = m_store.setSetting(
            TollinSettings::Key::defaultAgent, TollinSettings::Value(harness.name));
        // The card in force stays selected; the note says why the pick did not stay.
        m_agentRefusal.reset();
        if (refused) {
            kLog.error("could not make {} the default agent: {}", harness.name, *refused);
            m_agentRefusal =
                tr("Tollin could not save your choice: %1.").arg(QString::fromStdString(*refused));
        }
    });
}

void OnboardingView::togglePlace(TrainingPlace place)
{
    refreshMoving([&] {
        // erase() returns how many it removed: 1 means the place was chosen and now is not, 0
        // means it was not and gets added.
        if (!m_answers.places.erase(place))
            m_answers.places.insert(place);
    });
}

void OnboardingView::chooseStarter(Starter starter)
{
    refreshMoving([&] {
        // A second click on the chosen card takes the choice back, which leaves no starter;
        // getStarted() then finishes without making a project.
        if (m_answers.starter == starter)
            m_answers.starter.reset();
        else
            m_answers.starter = starter;
        m_failure.reset();
    });
    // The focus moves only after the refresh has made the idea box visible.
    if (m_answers.starter == Starter::own)
        m_idea->setFocus();
    else if (QApplication::focusWidget() == m_idea)
        setFocus();
}

void OnboardingView::startToolCheck()
{
    // Checks may overlap (the person leaves the step and comes back while a slow login shell
    // is still read) and end in any order: one that ends after a newer one would put back an
    // older answer, such as the fallback's after a time-out.
    const int check = ++m_toolChecks;
    // Belongs to the view: if the view goes first, the watcher goes with it and the result of the
    // check reaches no one.
    auto* watcher = new QFutureWatcher<MissingTools>(this);
    connect(watcher, &QFutureWatcher<MissingTools>::finished, this, [this, watcher, check] {
        watcher->deleteLater();
        // If check 1 is slow and check 2 ends first, the shown number is 2 and the late check 1 is
        // dropped as 1 < 2. If they end in order, both are shown in turn.
        if (check < m_shownToolCheck)
            return;
        m_shownToolCheck = check;
        m_missing = watcher->result();
        refresh();
        emit missingChanged();
    });
    // Set after the connection above, so that a check that ends at once is not missed. The check
    // runs on the pool, and its result is taken in on the main thread.
    watcher->setFuture(QtConcurrent::run(m_toolCheck));
}

// Picks the sentence by the error's type, from the two download errors to everything else; only
// the last case passes the error on for further wording.
QString OnboardingView::failureMessage(const std::exception& error)
{
    // A download this computer could not keep (a full disk) is nothing a connection mends.
    if (const auto* file = dynamic_cast<const HTTPFileError*>(&error))
        return tr("Tollin couldn't save the template on this computer (%1). Check that the disk "
                  "has room and try again.")
            .arg(QString::fromStdString(file->code().message()));
    if (dynamic_cast<const HTTPTransferError*>(&error))
        return tr("Tollin couldn't download the template. Check your connection and try again.");
    // The folder or the project could not be made: told as the create sheet tells it.
    return tr("Tollin couldn't set up the template. ") + creationFailure(error);
}

void OnboardingView::getStarted()
{
    // The button and the Return key both lead here, and a second press must not start a second
    // project.
    if (m_preparing)
        return;
    // No starter chosen, the own project, or no start function given: there is nothing to make,
    // and the introduction finishes at once.
    if (m_answers.starter && *m_answers.starter != Starter::own && m_start) {
        m_failure.reset();
        // Each try has a token of its own, so cancelling an earlier one cannot stop a later one.
        CancelToken cancel;
        // Set before the refresh, which reads it to disable the cards and Back.
        m_preparing = cancel;
        refresh();
        // The returned task is dropped on purpose of going on alone: the coroutine runs up to its
        // first wait here and is resumed later by the event loop.
        prepare(*m_answers.starter, cancel);
        return;
    }
    if (!m_finished) {
        m_finished = true;
        if (m_finish)
            m_finish(finishedAnswers());
    }
}

QCoro::Task<> OnboardingView::prepare(Starter starter, CancelToken cancel)
{
    // Turns null if the view is deleted during the wait. It is a local of the coroutine, so it can
    // still be asked when the view no longer exists.
    QPointer<OnboardingView> self(this);
    auto* slowWatch = new QTimer(this);
    slowWatch->setSingleShot(true);
    connect(slowWatch, &QTimer::timeout, this, [this, cancel] {
        if (!cancel.isCancelled()) {
            m_slow = true;
            refresh();
        }
    });
    // Work that ends within 300 ms never shows the spinner, which would only flicker.
    slowWatch->start(300);
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        // Kept out of the co_await expression: g++ 12 mishandles temporaries inside it.
        QCoro::Task<> making = m_start(starter, cancel);
        co_await std::move(making);
    } catch (const CancelledError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = failureMessage(error);
    }
    // Has to come before the timer and the members are touched: the timer is the view's child and
    // is deleted with it.
    if (!self)
        co_return;
    slowWatch->deleteLater();
    slowWatch->stop();
    // The token is asked as well as the exception, because skip() may come after the work has
    // ended but before this resumes. skip() has then already cleared the state and handed the
    // answers over.
    if (cancel.isCancelled() || cancelled)
        co_return;
    // Cleared before either refresh below, so that the cards and Back are enabled again and, after
    // a failure, the person can try once more from the same step.
    m_preparing.reset();
    m_slow = false;
    if (failure) {
        kLog.error("could not make the sample project: {}", failure->toStdString());
        refreshMoving([&] { m_failure = failure; });
        co_return;
    }
    refresh();
    if (!m_finished) {
        m_finished = true;
        if (m_finish)
            m_finish(finishedAnswers());
    }
}

QImage OnboardingView::pagePicture() const
{
    // The lines of the page alone, over nothing: the background stays and only they leave.
    QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The header, the dots and the footer buttons are left out, since they stay in place from page
    // to page.
    const std::array<QWidget*, 10> lines = {m_mark, m_counter, m_title, m_subtitle,
                                            m_agentRow, m_placeRow, m_starterRow, m_emailBox,
                                            m_note, m_ideaBox};
    // Each line on its own: rendering one widget after another through a shared painter
    // carries the offsets of the lines with graphics effects into those that follow.
    for (QWidget* line : lines)
        if (line->isVisible())
            painter.drawPixmap(line->mapTo(this, QPoint(0, 0)), line->grab());
    return picture;
}

void OnboardingView::showBusy()
{
    // The timer is stopped but kept for the next time. Without a spinner the icon was never
    // replaced and is left alone.
    if (!m_slow) {
        if (m_spinner) {
            m_spinner->stop();
            m_primary->setIcon(m_arrow);
        }
        return;
    }
    if (!m_spinner) {
        m_spinner = new QTimer(this);
        m_spinner->setInterval(40);
        connect(m_spinner, &QTimer::timeout, this, [this] {
            // 30 degrees every 40 ms makes a full turn in 12 ticks, about half a second.
            m_spinAngle = (m_spinAngle + 30) % 360;
            showBusy();
        });
    }
    // A small turning arc in place of the arrow; still where motion is not allowed.
    if (Motion::shared().allowed() && !m_spinner->isActive())
        m_spinner->start();
    const qreal ratio = devicePixelRatioF();
    // 12 by 12 in logical units: at a ratio of 2 the pixmap has 24 pixels a side, and the painter
    // below still draws in the 12-unit space.
    QPixmap arc(QSize(12, 12) * ratio);
    arc.setDevicePixelRatio(ratio);
    arc.fill(Qt::transparent);
    QPainter painter(&arc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(heroBlue(), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the negative start turns
    // it clockwise. The span of 270 degrees leaves a quarter open, which makes the turning
    // visible.
    painter.drawArc(QRectF(1.5, 1.5, 9, 9), -m_spinAngle * 16, 270 * 16);
    painter.end();
    m_primary->setIcon(QIcon(arc));
}

void OnboardingView::revealPage()
{
    // Lines of a page left in the screenshot mode stay as they are: pictures are of settled pages.
    if (Motion::shared().frozen())
        return;
    const bool hero = m_step == OnboardingStep::lab || m_step == OnboardingStep::agents;
    // The first page waits a little longer when the introduction opens.
    const double after = m_step == OnboardingStep::lab && m_forward ? 0.5 : 0;
    std::vector<std::pair<QWidget*, int>> lines;
    if (hero) {
        // The order number staggers the lines: with the mark they run mark 0, title 1, subtitle 2;
        // without it the title starts at 0.
        const int first = m_step == OnboardingStep::lab ? 1 : 0;
        if (m_step == OnboardingStep::lab)
            lines.emplace_back(m_mark, 0);
        lines.emplace_back(m_title, first);
        lines.emplace_back(m_subtitle, first + 1);
    } else {
        const std::array<QWidget*, 3> heading = {m_counter, m_title, m_subtitle};
        for (QWidget* line : heading)
            lines.emplace_back(line, int(lines.size()));
        // All share place 3, after the heading: of the rows only the current step's is shown, and
        // the note arrives together with it.
        const std::array<QWidget*, 5> content = {m_agentRow, m_placeRow, m_starterRow,
                                                 m_emailBox, m_note};
        for (QWidget* part : content)
            lines.emplace_back(part, 3);
    }
    for (const auto& [line, order] : lines) {
        // isHidden() asks about the line itself and not its parents, so it also answers rightly
        // while the window is not on screen yet. A hidden line loses its old effect and does not
        // carry it into a later page.
        if (line->isHidden()) {
            line->setGraphicsEffect(nullptr);
            continue;
        }
        auto* reveal = new RevealEffect(order, m_forward, after);
        line->setGraphicsEffect(reveal);
        reveal->start();
    }
}

HeroGlow OnboardingView::glow() const
{
    // Reduced motion outranks the rest: its single glow applies even before the view has risen, so
    // there is no rise to see.
    if (m_risen && !Motion::shared().reduced())
        return kGlows[size_t(int(m_step))];
    if (Motion::shared().reduced())
        return kStillGlow;
    return kUnrisenGlow;
}

void OnboardingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The background is in no layout, so its size has to follow the view by hand.
    m_background->setGeometry(rect());
}

} // namespace tollin

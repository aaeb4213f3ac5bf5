/*
 * Arranges the window's content: a stack of the main screen, settings and introduction, with a
 * scrim and two overlays floating above it. The flags live in ShellState; their change signals
 * lead to refresh(), which has shellParts() turn them into a choice of page and overlay, then
 * shows, hides and places the widgets to match. The setters swap a widget in through replace(),
 * and those for pages and overlays refresh afterwards. The sidebar's handle and the overlays lie
 * outside the layouts, so placeHandle() and placeOverlay() must give them their geometry again
 * whenever the shell is resized.
 */
#include "Shell.h"

#include "Motion.h"
#include "Palette.h"
#include "PaneResizeHandle.h"
#include "Preferences.h"
#include "ShellState.h"
#include "Typography.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tollin {

namespace {

// The introduction's fade: its spring's response time, a short ease-out under reduced motion.
constexpr int kOnboardingFadeMilliseconds = 600;
constexpr int kOnboardingFadeReducedMilliseconds = 200;

// A plain fill in one colour; the paper behind the screens, the hairline beside the sidebar.
class Fill : public QWidget {
public:
    // The colour is a function asked on every paint, so a change of theme shows at the next paint
    // without telling the widget.
    Fill(std::function<QColor()> colour, QWidget* parent) : QWidget(parent), m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour());
    }

private:
    std::function<QColor()> m_colour;
};

// The shade under an overlay; a click on it takes the overlay down.
class Scrim : public QWidget {
public:
    Scrim(ShellState& shell, QWidget* parent) : QWidget(parent), m_shell(shell) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor colour = currentAppearance() == Appearance::dark ? QColor(Qt::black) : Palette::ink();
        colour.setAlphaF(currentAppearance() == Appearance::dark ? 0.35 : 0.2);
        painter.fillRect(rect(), colour);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Other buttons do nothing here, but the event stays accepted, so they do not reach the
        // widgets below either.
        if (event->button() != Qt::LeftButton)
            return;
        // The same precedence as in shellParts(): with both flags set the sheet is the overlay on
        // screen, so the click closes the sheet and the search then shows.
        if (m_shell.showsCreateProject())
            m_shell.setShowsCreateProject(false);
        else
            m_shell.setShowsSearch(false);
    }

private:
    ShellState& m_shell;
};

} // namespace

// Depends on the flags alone and touches no widget. The introduction wins over settings, and the
// project sheet over the search; the overlay is chosen apart from the content, so one can lie over
// any page.
ShellParts shellParts(const ShellState& shell)
{
    ShellParts parts;
    if (shell.showsOnboarding())
        parts.content = ShellParts::Content::onboarding;
    else if (shell.showsSettings())
        parts.content = ShellParts::Content::settings;
    const bool main = parts.content == ShellParts::Content::main;
    parts.sidebar = main && shell.sidebarVisible();
    parts.keyBar = main;
    if (shell.showsCreateProject())
        parts.overlay = ShellParts::Overlay::createProject;
    else if (shell.showsSearch())
        parts.overlay = ShellParts::Overlay::search;
    return parts;
}

std::vector<KeyBar::Hint> keyHints(KeyHintList list)
{
    switch (list) {
    case KeyHintList::home:
        return {{"Ctrl+N", "New project"}, {"Ctrl+K", "Search"}, {"Ctrl+\\", "Sidebar"}};
    case KeyHintList::library:
        return {{"Enter", "Search papers"}, {"esc", "Back to saved"}, {"Ctrl+K", "Search"}};
    case KeyHintList::paper:
        return {{"Ctrl+[", "Back"}, {"Ctrl+F", "Find"}, {"Ctrl+K", "Search"}};
    case KeyHintList::question:
        return {{QStringLiteral("A\u2013D"), "Pick"},
                {"Enter", "Next"},
                {"esc", "Skip"},
                {"Ctrl+K", "Search"}};
    case KeyHintList::composerReturn:
        return {{"Enter", "Send"}, {"Shift+Enter", "New line"}, {"esc", "Stop"},
                {"Ctrl+K", "Search"}};
    case KeyHintList::composerCommandReturn:
        return {{"Ctrl+Enter", "Send"}, {"Enter", "New line"}, {"esc", "Stop"},
                {"Ctrl+K", "Search"}};
    case KeyHintList::runPane:
        // The pane holds Escape, and the window's commands (search among them) wait for it.
        return {{"esc", "Close"}};
    }
    // Reached only by a value outside the enumeration; with no default case, the compiler can warn
    // about an enumerator left out above.
    return {};
}

void useApplicationFont()
{
    QApplication::setFont(systemFont(13));
}

PlaceholderView::PlaceholderView(QString title, QWidget* parent)
    : QWidget(parent), m_title(std::move(title))
{
    // Reads the member, since the parameter has already been moved from.
    setObjectName(m_title);
}

void PlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
    painter.setPen(Palette::faint());
    painter.setFont(systemFont(15, QFont::Medium));
    painter.drawText(rect(), Qt::AlignCenter, m_title);
}

Shell::Shell(ShellState& shell, QSettings& preferences, QWidget* parent)
    : QWidget(parent), m_shell(shell), m_preferences(preferences)
{
    m_content = new QStackedLayout(this);
    m_content->setStackingMode(QStackedLayout::StackOne);

    m_main = new QWidget(this);
    auto* row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebarColumn = new QWidget(m_main);
    m_sidebarColumn->setFixedWidth(qRound(sidebarWidth()));
    auto* sidebarLayout = new QVBoxLayout(m_sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    m_handle =
        new PaneResizeHandle(sidebarWidth(), PaneResizeHandle::Side::leading, SidebarWidth::lower,
                             SidebarWidth::upper, SidebarWidth::standard, m_sidebarColumn);
    connect(m_handle, &PaneResizeHandle::sizeChanged, this, [this](double width) {
        m_preferences.setValue(SidebarWidth::key(), width);
        m_sidebarColumn->setFixedWidth(qRound(width));
        // The handle is placed by the column's current width, so this has to follow
        // setFixedWidth().
        placeHandle();
    });
    m_sidebarLine = new Fill([] { return Palette::line(); }, m_main);
    m_sidebarLine->setFixedWidth(1);
    m_column = new Fill([] { return Palette::paper(); }, m_main);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_keyBar = new KeyBar(keyHints(KeyHintList::home), m_column);
    column->addStretch(1);
    column->addWidget(m_keyBar);
    row->addWidget(m_sidebarColumn);
    row->addWidget(m_sidebarLine);
    row->addWidget(m_column, 1);
    m_content->addWidget(m_main);

    // The settings and introduction setters call refresh(), which returns early until the scrim
    // exists, so up to there the slots are only filled. The first real refresh comes with the
    // project sheet below.
    setSidebar(new Fill([] { return Palette::surface(); }, nullptr));
    setScreen(new PlaceholderView(tr("Home")));
    setSettingsView(new PlaceholderView(tr("Settings")));
    setOnboardingView(new PlaceholderView(tr("Welcome to Vandrel Tollin")));

    // The scrim and the overlays are children of the shell but not pages of the stack, so they can
    // cover whichever page is current.
    m_scrim = new Scrim(shell, this);
    setCreateProjectView(new PlaceholderView(tr("New project")));
    setSearchView(new PlaceholderView(tr("Search")));

    // These five signals match the five flags shellParts() reads; a flag added there needs its
    // signal here, or its change goes unseen until something else refreshes.
    for (auto changed :
         {&ShellState::showsCreateProjectChanged, &ShellState::showsSearchChanged,
          &ShellState::showsSettingsChanged, &ShellState::showsOnboardingChanged,
          &ShellState::sidebarVisibleChanged})
        connect(&m_shell, changed, this, &Shell::refresh);
    refresh();
}

double Shell::sidebarWidth() const
{
    return SidebarWidth::stored(m_preferences);
}

// Takes the slot by reference and leaves it naming the new view, which the parent then owns. A
// null view empties the slot, and passing the view already there does nothing, so it is not
// deleted under its caller.
void Shell::replace(QWidget*& slot, QWidget* view, QWidget* parent)
{
    if (slot == view)
        return;
    if (slot) {
        // The view may be the one whose action led here (a pane changing its own agent, the
        // palette opening a result): it goes once the event loop is back, out of the layout at
        // once.
        slot->hide();
        slot->setParent(nullptr);
        slot->deleteLater();
    }
    slot = view;
    if (view)
        view->setParent(parent);
}

void Shell::setSidebar(QWidget* sidebar)
{
    replace(m_sidebar, sidebar, m_sidebarColumn);
    if (sidebar)
        static_cast<QVBoxLayout*>(m_sidebarColumn->layout())->addWidget(sidebar);
    // A newly parented sidebar is stacked above its siblings and would cover the handle, taking
    // the pointer from it.
    m_handle->raise();
}

void Shell::setScreen(QWidget* screen)
{
    replace(m_screen, screen, m_column);
    if (screen)
        static_cast<QVBoxLayout*>(m_column->layout())->insertWidget(0, screen, 1);
    // The column starts as stretch and key bar, the stretch holding the bar at the bottom. The
    // first screen makes it screen, stretch, key bar: three items, so the stretch at 1 goes and
    // the screen gets all the room. Later screens find two items and nothing to remove. takeAt()
    // gives up ownership, hence the delete.
    if (m_column->layout()->count() > 2)
        if (auto* stretch = m_column->layout()->itemAt(1); stretch && stretch->spacerItem())
            delete m_column->layout()->takeAt(1);
}

void Shell::setKeyHints(std::vector<KeyBar::Hint> hints)
{
    // The sizes are compared first because std::equal with three iterators reads as many elements
    // from the second range as the first one has. Equal hints leave the bar untouched.
    if (hints.size() != m_keyBar->hints().size() ||
        !std::equal(hints.begin(), hints.end(), m_keyBar->hints().begin(),
                    [](const auto& a, const auto& b) {
                        return a.keys == b.keys && a.label == b.label;
                    }))
        m_keyBar->setHints(std::move(hints));
}

void Shell::setSettingsView(QWidget* view)
{
    // If the view was the current page, the stack moves to another one by itself; the refresh() at
    // the end puts back the page the flags ask for.
    if (m_settingsView)
        m_content->removeWidget(m_settingsView);
    replace(m_settingsView, view, this);
    if (view)
        m_content->addWidget(view);
    refresh();
}

void Shell::setOnboardingView(QWidget* view)
{
    if (m_onboardingView)
        m_content->removeWidget(m_onboardingView);
    replace(m_onboardingView, view, this);
    if (view)
        m_content->addWidget(view);
    refresh();
}

void Shell::setCreateProjectView(QWidget* view)
{
    replace(m_createProjectView, view, this);
    // The sheet grows with its folders and its failure line: it stays in the middle.
    if (view)
        view->installEventFilter(this);
    refresh();
}

bool Shell::eventFilter(QObject* watched, QEvent* event)
{
    // A layout request is posted when something inside the sheet changes its size hint. It is only
    // observed here and passed on, so the sheet still lays itself out.
    if (watched == m_createProjectView && event->type() == QEvent::LayoutRequest)
        placeOverlay();
    return QWidget::eventFilter(watched, event);
}

void Shell::setSearchView(QWidget* view)
{
    // The palette's own handlers may be on the stack (an open closes it): replace lets it go
    // later.
    replace(m_searchView, view, this);
    refresh();
}

void Shell::refresh()
{
    if (!m_content || !m_scrim)
        return;
    // Read before m_parts is overwritten: until then it holds what the last refresh showed.
    const bool wasCovered = m_parts.overlay != ShellParts::Overlay::none;
    m_parts = shellParts(m_shell);
    const bool covered = m_parts.overlay != ShellParts::Overlay::none;
    // Focus is remembered only on the way from no overlay to one, before any widget is shown or
    // hidden. Going straight from the search to the project sheet keeps the first memory, so
    // closing the sheet returns to the widget below and not to the hidden query field.
    if (covered && !wasCovered)
        m_focusBeforeOverlay.remember(*this);
    QWidget* content = m_parts.content == ShellParts::Content::onboarding ? m_onboardingView
                       : m_parts.content == ShellParts::Content::settings ? m_settingsView
                                                                           : m_main;
    // An empty slot leaves the current page standing.
    if (content && content != m_content->currentWidget()) {
        const bool leavesOnboarding = m_content->currentWidget() == m_onboardingView;
        QPixmap introduction;
        QRect where;
        // The picture must be taken before the page is switched, while the introduction is still
        // on screen. A null picture then means no fade: the shell is not visible, motion is
        // frozen, or another page was left.
        if (leavesOnboarding && m_onboardingView->isVisible() && !Motion::shared().frozen()) {
            introduction = m_onboardingView->grab();
            where = QRect(m_onboardingView->mapTo(this, QPoint(0, 0)), m_onboardingView->size());
        }
        m_content->setCurrentWidget(content);
        if (!introduction.isNull())
            fadeOut(introduction, where);
    }
    m_sidebarColumn->setVisible(m_parts.sidebar);
    m_sidebarLine->setVisible(m_parts.sidebar);
    m_scrim->setVisible(m_parts.overlay != ShellParts::Overlay::none);
    if (m_createProjectView)
        m_createProjectView->setVisible(m_parts.overlay == ShellParts::Overlay::createProject);
    if (m_searchView)
        m_searchView->setVisible(m_parts.overlay == ShellParts::Overlay::search);
    // Comes after the visibility changes, since placeOverlay() places only the overlay that is
    // shown. It also raises the scrim and that overlay above a fade started just before.
    placeOverlay();
    // An overlay that led to another screen leaves the keyboard to that screen's own widget,
    // which takes it as it comes on screen.
    if (wasCovered && !covered)
        m_focusBeforeOverlay.giveBack();
}

// Tab and Shift+Tab from inside an overlay go round its own controls: the screen below the scrim
// is out of reach while it is up.
bool Shell::focusNextPrevChild(bool next)
{
    QWidget* overlay = m_parts.overlay == ShellParts::Overlay::createProject ? m_createProjectView
                       : m_parts.overlay == ShellParts::Overlay::search      ? m_searchView
                                                                             : nullptr;
    if (!overlay || !overlay->isVisible())
        return QWidget::focusNextPrevChild(next);
    QWidget* focused = window()->focusWidget();
    // With focus outside the overlay the walk starts from the overlay itself, so the first Tab
    // brings the keyboard into it.
    QWidget* start = focused && overlay->isAncestorOf(focused) ? focused : overlay;
    // The focus chain is a ring through the whole window, so the walk passes the widgets below the
    // scrim, skips them, and ends when it is back at its start.
    for (QWidget* candidate = start;;) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate == start)
            break;
        // A widget with a focus proxy is passed over, as setting focus on it would only hand it to
        // the proxy.
        if (overlay->isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus) &&
            !candidate->focusProxy() && candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Reports success even when no other control was found: the focus stays where it is and does
    // not move on to a widget outside the overlay.
    return true;
}

// The page below is already in place; a picture of the introduction fades out over it.
void Shell::fadeOut(const QPixmap& introduction, const QRect& where)
{
    auto* cover = new QLabel(this);
    cover->setPixmap(introduction);
    cover->setGeometry(where);
    // The page below can be clicked while the picture is still fading.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(cover);
    cover->setGraphicsEffect(opacity);
    cover->show();
    cover->raise();
    auto* fade = new QVariantAnimation(cover);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setDuration(Motion::shared().reduced() ? kOnboardingFadeReducedMilliseconds
                                                 : kOnboardingFadeMilliseconds);
    connect(fade, &QVariantAnimation::valueChanged, opacity,
            [opacity](const QVariant& value) { opacity->setOpacity(value.toDouble()); });
    // The effect and the animation both belong to the cover, so deleting it takes them along;
    // deferred, because the animation is still emitting this signal.
    connect(fade, &QVariantAnimation::finished, cover, &QObject::deleteLater);
    m_onboardingFade = fade;
    fade->start();
}

void Shell::placeHandle()
{
    // The handle lies over the column's right edge and takes no room from the sidebar.
    m_handle->setGeometry(m_sidebarColumn->width() - PaneResizeHandle::thickness, 0,
                          PaneResizeHandle::thickness, height());
    m_handle->raise();
}

void Shell::placeOverlay()
{
    // The scrim is raised first and the overlay after it; the other way round the scrim would
    // cover the overlay and take its clicks.
    m_scrim->setGeometry(rect());
    m_scrim->raise();
    // The sheet sits in the middle; the palette hangs 96 below the top edge.
    if (m_createProjectView && m_createProjectView->isVisibleTo(this)) {
        // A view without a layout or a hint of its own, such as PlaceholderView, reports an
        // invalid size and gets 520 by 360.
        QSize size = m_createProjectView->sizeHint();
        if (!size.isValid() || size.width() < 200)
            size = QSize(520, 360);
        // A sheet taller than the window (many folders) is centred by the height it gets, so
        // its top with the name stays in the window.
        const QRect sheet(QPoint(0, 0), size.boundedTo(this->size()));
        // In a window of 900 by 600, a sheet asking for 520 by 700 is cut to 520 by 600 and moved
        // by 190 and 0, so its top meets the window's top.
        m_createProjectView->setGeometry(sheet.translated(rect().center() - sheet.center()));
        m_createProjectView->raise();
    }
    if (m_searchView && m_searchView->isVisibleTo(this)) {
        // The palette's width is fixed; its hint may not say so before it has a list.
        QSize size = m_searchView->sizeHint().expandedTo(m_searchView->minimumSize());
        if (size.width() < 200)
            size = QSize(640, 420);
        // The room below the 96 is the limit: in a window of 1000 by 500 the fallback of 640 by
        // 420 becomes 640 by 404, placed at 180, 96 and ending at the bottom edge.
        size = size.boundedTo(this->size() - QSize(0, 96));
        m_searchView->setGeometry((width() - size.width()) / 2, 96, size.width(), size.height());
        m_searchView->raise();
    }
}

void Shell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHandle();
    placeOverlay();
}

} // namespace tollin

/*
 * Draws the sidebar and turns input in it into operations on the workspace and the shell state.
 * The project list is one painted widget: build() flattens projects, import offers and open
 * conversations into items with a top and a height, which painting, hit testing, scrolling and
 * accessibility then read. An action does not edit the rows itself; it calls the workspace, whose
 * signals schedule the next build. A session's change of state or a new selection skips the build
 * and updates the rows concerned. Positions hold only until the next build, so menus and dialogs
 * keep ids instead.
 */
#include "Sidebar.h"

#include "ActionText.h"
#include "Elision.h"
#include "Hairline.h"
#include "Log.h"
#include "Motion.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "SessionModel.h"
#include "ShellState.h"
#include "Symbols.h"
#include "Typography.h"
#include "Workspace.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace tollin {

namespace {

constexpr Logger kLog("sidebar");

// Runs one operation of the workspace; a failure leaves the rows as the workspace holds them.
template <typename Operation> void attempt(const char* what, Operation&& operation)
{
    // The operation runs before attempt() returns, so the lambdas given to it may capture locals
    // by reference. Only exceptions derived from std::exception are caught.
    try {
        operation();
    } catch (const std::exception& error) {
        logListFailure(what, error);
    }
}

} // namespace

// A null session, meaning a conversation without one, gives no dot. Waiting for permission counts
// as live, the same as starting and running, so such a row pulses too.
StatusDot::State dotState(const SessionModel* session)
{
    if (!session)
        return StatusDot::State::none;
    switch (session->state().is()) {
    case SessionModel::State::Case::waitingForPermission:
    case SessionModel::State::Case::starting:
    case SessionModel::State::Case::running:
        return StatusDot::State::live;
    case SessionModel::State::Case::failed:
        return StatusDot::State::failed;
    default:
        return StatusDot::State::none;
    }
}

void logListFailure(const char* what, const std::exception& error)
{
    kLog.error("could not {}: {}", what, error.what());
}

// The project list.

namespace {

// The list's layout: a column with 8 on either side, 12 above and below, 2 between rows and 8
// more after each project's group.
constexpr int kSide = 8;
constexpr int kEdge = 12;
constexpr int kSpacing = 2;
// Comes on top of the spacing that follows a group's last row, so 2 + 8 = 10 lie between that row
// and the next project.
constexpr int kGroupGap = 8;
// The text's 14 and 6 below it; paintItem takes the same 6 off the bottom before it centres the
// text.
constexpr int kHeadingHeight = 14 + 6;

// The list's spring and the rows' own fade out, as ease-out curves of about their response time.
constexpr int kListMilliseconds = 240;
// Half of the list's 240, so when rows slide, those that left are gone by the middle of the move.
constexpr int kLeaveMilliseconds = 120;
// Under reduced motion this is the length of the whole move and of both fades, in and out.
constexpr int kReducedMilliseconds = 150;
constexpr int kTurnMilliseconds = 200;

// An animation of progress from 0 to 1.
QVariantAnimation* progress(QObject* parent, int milliseconds, QEasingCurve::Type curve)
{
    // The parent owns the animation, and the caller has to start it.
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(curve);
    return animation;
}

} // namespace

namespace {

// Called through ProjectList, because this is a free function and the text belongs to that class's
// translation context.
QString archiveAction()
{
    return ProjectList::tr("Archive");
}

QString newConversationAction()
{
    return ProjectList::tr("New Conversation");
}

} // namespace

// The item is a position in m_items, as in the accessors that follow. They do not check it, and
// the next build may give the same position to another row.
QAccessible::Role ProjectList::accessibleRowRole(std::size_t item) const
{
    return m_items[item].kind == Item::Kind::heading ? QAccessible::StaticText
                                                     : QAccessible::Button;
}

QAccessible::State ProjectList::accessibleRowState(std::size_t item) const
{
    QAccessible::State state;
    // itemRect() already takes the scroll position off, so a row scrolled out of the viewport
    // intersects nothing and is reported as invisible as well as offscreen.
    state.invisible = !isVisible() || !viewport()->rect().intersects(itemRect(item));
    state.offscreen = state.invisible;
    const Item& at = m_items[item];
    if (at.kind == Item::Kind::project) {
        state.expandable = true;
        state.expanded = !m_projectRows[at.index].project.collapsed;
    } else if (at.kind == Item::Kind::conversation) {
        // Only conversations can be selected; a project reports whether it is expanded instead,
        // which is the opposite of its collapsed flag.
        state.selectable = true;
        state.selected = m_conversationRows[at.index].selected;
    }
    return state;
}

QString ProjectList::accessibleRowText(std::size_t item, QAccessible::Text text) const
{
    const Item& at = m_items[item];
    switch (at.kind) {
    case Item::Kind::heading:
        return text == QAccessible::Name ? tr("Projects") : QString();
    case Item::Kind::project: {
        const ProjectRow& row = m_projectRows[at.index];
        if (text == QAccessible::Name)
            return row.accessibleName();
        if (text == QAccessible::Value)
            return row.accessibleValueText();
        if (text == QAccessible::Description)
            return row.accessibleDescription();
        if (text == QAccessible::Help)
            return row.toolTip();
        return {};
    }
    case Item::Kind::prompt: {
        const ImportPastPrompt& prompt = m_prompts[at.index];
        if (text == QAccessible::Name)
            return prompt.label();
        if (text == QAccessible::Help)
            return prompt.toolTip();
        return {};
    }
    case Item::Kind::conversation: {
        const ConversationRow& row = m_conversationRows[at.index];
        if (text == QAccessible::Name)
            return row.title;
        if (text == QAccessible::Description)
            return StatusDot::label(row.state);
        return {};
    }
    }
    return {};
}

QStringList ProjectList::accessibleRowActions(std::size_t item) const
{
    // The press action comes first for each kind that has actions; the second one stands for the
    // small button at the row's end.
    const QString press = QAccessibleActionInterface::pressAction();
    switch (m_items[item].kind) {
    case Item::Kind::heading:
        return {};
    case Item::Kind::project:
        return {press, newConversationAction()};
    case Item::Kind::prompt:
        return {press, ImportPastPrompt::closeHelp()};
    case Item::Kind::conversation:
        return {press, archiveAction()};
    }
    return {};
}

void ProjectList::doAccessibleRowAction(std::size_t item, const QString& action)
{
    // A copy, so that the kind and the index stay readable whatever the action does to m_items.
    const Item at = m_items[item];
    const bool press = action == QAccessibleActionInterface::pressAction();
    switch (at.kind) {
    case Item::Kind::heading:
        break;
    case Item::Kind::project:
        // Whatever is not a press is taken as the row's second action, which holds as long as
        // accessibleRowActions() offers no more than two for a kind.
        if (press)
            toggleCollapsed(at.index);
        else
            newConversation(at.index);
        break;
    case Item::Kind::prompt:
        if (press)
            importPast(at.index);
        else
            dismissImport(at.index);
        break;
    case Item::Kind::conversation: {
        // Copied out of the row, so that the id outlives it should the rows be replaced while the
        // operation runs.
        const std::string id = m_conversationRows[at.index].id;
        // Without an archive action the row's "Archive" does nothing.
        if (press)
            open(id);
        else
            archive(id);
        break;
    }
    }
}

void ProjectList::importPast(std::size_t prompt)
{
    // The id is taken before the operation starts, because the prompt's number means nothing once
    // a build has replaced m_prompts. A number out of range throws here, outside attempt().
    const std::string projectID = m_prompts.at(prompt).projectID;
    attempt("import the past conversations", [&] { m_workspace.importPastSessions(projectID); });
}

// Asks for no animation itself: when the offer disappears, the importableChanged slot notices that
// the set of offers differs and requests it.
void ProjectList::dismissImport(std::size_t prompt)
{
    const std::string projectID = m_prompts.at(prompt).projectID;
    attempt("dismiss the past conversations", [&] { m_workspace.dismissImport(projectID); });
}

// A row that left the list, drawn fading out at its last place while the others move.
struct ProjectList::Ghost {
    // Its index refers to the vectors of the build before, which are gone after the next one. The
    // row is therefore copied into the member for its kind, and the other two stay empty.
    Item item;
    ProjectRow project;
    ImportPastPrompt prompt;
    ConversationRow conversation;
};

// The three animations are created before the first build(), which reads or stops them, and before
// the connections that can lead to a build.
ProjectList::ProjectList(Workspace& workspace, QWidget* parent)
    : QAbstractScrollArea(parent), m_workspace(workspace)
{
    PaintedListAccessible::install("tollin::ProjectList");
    setFrameShape(QFrame::NoFrame);
    // Its rows are buttons that leave the keyboard where it was (the composer, a search field):
    // taking it on a click lost what the person typed next. Tab still reaches the list.
    setFocusPolicy(Qt::TabFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Without tracking, move events would come only while a button is held, and rows would not
    // light up under the pointer.
    viewport()->setMouseTracking(true);
    // One step of the bar moves the list by exactly one row and the spacing after it.
    verticalScrollBar()->setSingleStep(kSidebarRowHeight + kSpacing);

    m_pulse = progress(this, StatusDot::cycleMilliseconds, QEasingCurve::Linear);
    // Repeats until refreshPulse() stops it.
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { pulsed(); });

    m_turn = progress(this, kTurnMilliseconds, QEasingCurve::OutCubic);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] {
        // The row is found by id in each frame, since a build during the turn may have moved the
        // project to another position.
        for (std::size_t p = 0; p < m_projectRows.size(); ++p)
            if (m_projectRows[p].project.id == m_turning)
                updateItem(m_projectItems[p]);
    });

    m_move = progress(this, kListMilliseconds, QEasingCurve::OutCubic);
    // Nearly every row may change place in a frame, so the whole viewport is drawn rather than
    // single rows.
    connect(m_move, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    // Qt sends finished when the animation reaches its end, not when stop() cuts it short. After a
    // stop the leftovers wait for the next build to clear them, and paintEvent ignores them
    // because isAnimating() is false.
    connect(m_move, &QVariantAnimation::finished, this, [this] {
        m_leaving.clear();
        m_fromTop.clear();
        viewport()->update();
    });

    for (auto changed : {&Workspace::projectsChanged, &Workspace::conversationsChanged,
                         &Workspace::sessionsChanged})
        connect(&m_workspace, changed, this, &ProjectList::scheduleBuild);
    connect(&m_workspace, &Workspace::importableChanged, this, [this] {
        // A project gaining or losing its offer moves the rows below it with the list's animation.
        std::set<std::string> offered;
        for (const auto& [projectID, offer] : m_workspace.importable())
            offered.insert(projectID);
        std::set<std::string> shown;
        for (const ImportPastPrompt& prompt : m_prompts)
            shown.insert(prompt.projectID);
        // Only the ids are compared. If one offer merely counts more sessions, no row changes
        // place and the build runs without animation; if the offers are {a, b} and the prompts
        // shown {a}, the new row slides in.
        if (offered != shown)
            m_animateNextBuild = true;
        scheduleBuild();
    });
    // A change of screen moves only the selection, so it needs no build.
    connect(&m_workspace, &Workspace::screenChanged, this, &ProjectList::follow);
    connect(&Motion::shared(), &Motion::changed, this, [this] {
        if (!Motion::shared().allowed()) {
            // Stopping is enough to finish both: chevronTurn() then returns the final angle, and
            // paintEvent takes its still branch, which draws rows at the tops from the last build.
            m_turn->stop();
            m_move->stop();
            viewport()->update();
        }
        refreshPulse();
    });
    // Called directly, not scheduled, so the rows exist when the constructor returns. It cannot
    // animate, as m_items is still empty.
    build();
}

ProjectList::~ProjectList()
{
    forgetAccessibleRows();
}

void ProjectList::scheduleBuild()
{
    // One operation of the workspace often changes several of its values in a row.
    if (m_buildScheduled)
        return;
    // Further signals before the event loop runs again find the flag set and add nothing, so a
    // burst of changes costs one build.
    m_buildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // A build() called directly in the meantime has cleared the flag and already shows the
        // latest values, so this one is skipped.
        if (m_buildScheduled)
            build();
    });
}

// Names a row across builds, where its position may change. The prefix keeps rows apart that share
// an id: for a project "7" the row is "p7" and its import prompt "i7". It reads the current row
// vectors, so the item must belong to them.
std::string ProjectList::itemKey(const Item& item) const
{
    switch (item.kind) {
    case Item::Kind::heading:
        return "h";
    case Item::Kind::project:
        return "p" + m_projectRows[item.index].project.id;
    case Item::Kind::prompt:
        return "i" + m_prompts[item.index].projectID;
    case Item::Kind::conversation:
        return "c" + m_conversationRows[item.index].id;
    }
    return {};
}

// Replaces all rows with what the workspace holds now. The order matters: decide on animation,
// note the old keys and places, move the old rows aside, lay out the new ones, and only then
// compare the two for chevrons and moves. Hover, scroll range, session connections and pulse come
// last, as they depend on the finished rows.
void ProjectList::build()
{
    ++m_builds;
    m_buildScheduled = false;
    // Under reduced motion rows only fade, quicker; the screenshot mode shows the end at once.
    // A build while rows still move goes on moving them from where they were headed, since the
    // places they move from belong to the rows of the last build.
    const bool animate = (m_animateNextBuild || isAnimating()) && isVisible() &&
                         !Motion::shared().frozen() && !m_items.empty();
    // One request covers one build, even if that build could not animate because the list was
    // hidden.
    m_animateNextBuild = false;
    // Stopped only after animate is decided, since isAnimating() asks whether this very animation
    // runs.
    m_move->stop();
    m_leaving.clear();
    m_fromTop.clear();

    // What the list showed, for the rows that move, enter and leave, and for the chevrons.
    std::unordered_map<std::string, std::size_t> before;
    if (animate) {
        // itemKey() looks into the row vectors, so the keys have to be taken before those are
        // moved out below.
        before.reserve(m_items.size());
        for (std::size_t i = 0; i < m_items.size(); ++i)
            before.emplace(itemKey(m_items[i]), i);
    }
    // Collected even when the rows do not animate, because the chevron's turn is decided
    // separately.
    std::unordered_map<std::string, bool> wasCollapsed;
    for (const ProjectRow& row : m_projectRows)
        wasCollapsed.emplace(row.project.id, row.project.collapsed);
    // Kept until the end of the function: the ghosts of rows that left are copied from these
    // vectors.
    std::vector<Item> oldItems = std::move(m_items);
    std::vector<ProjectRow> oldProjects = std::move(m_projectRows);
    std::vector<ConversationRow> oldConversations = std::move(m_conversationRows);
    std::vector<ImportPastPrompt> oldPrompts = std::move(m_prompts);
    forgetAccessibleRows();
    m_items.clear();
    m_projectRows.clear();
    m_conversationRows.clear();
    m_prompts.clear();
    // These two run parallel to m_projectRows and m_conversationRows and give each row's position
    // in m_items.
    m_projectItems.clear();
    m_conversationItems.clear();
    m_liveRows.clear();
    m_liveDots = 0;
    m_selected = -1;

    // Tops are counted from the start of the content, without the scroll position. The heading
    // lies at 12 with a height of 20, so the first project starts at 12 + 20 + 2 = 34.
    int top = kEdge;
    auto add = [&](Item::Kind kind, std::size_t index, int height) {
        m_items.push_back({kind, index, top, height});
        top += height + kSpacing;
    };
    add(Item::Kind::heading, 0, kHeadingHeight);

    // Null when the screen is not a conversation; no row is selected then.
    const std::string* shown = m_workspace.screen().conversationId();
    const auto& offers = m_workspace.importable();
    for (const Project& project : m_workspace.projects()) {
        const std::size_t projectIndex = m_projectRows.size();
        // Noted before add(), while the size of m_items is still the position the row is about to
        // get.
        m_projectItems.push_back(m_items.size());
        add(Item::Kind::project, projectIndex, kSidebarRowHeight);
        m_projectRows.push_back({project, m_workspace.isWorking(project.id)});

        // Stands outside the check for collapsed, so a collapsed project still shows its offer,
        // directly below its own row.
        if (const auto offer = offers.find(project.id); offer != offers.end()) {
            add(Item::Kind::prompt, m_prompts.size(), kSidebarRowHeight);
            m_prompts.push_back({project.id,
                                 static_cast<std::int64_t>(offer->second.sessions.size()),
                                 QString::fromStdString(offer->second.harness.name)});
        }
        // A collapsed project adds no conversation rows. If the conversation on screen belongs to
        // it, m_selected stays -1, and its live sessions do not count in m_liveDots.
        if (!project.collapsed) {
            for (Conversation& conversation : m_workspace.openConversations(project.id)) {
                // May be null: the row then shows no dot and can be archived, as nothing is
                // working in it.
                const SessionModel* session = m_workspace.existingSession(conversation.id);
                const std::size_t index = m_conversationRows.size();
                ConversationRow row;
                row.title = QString::fromStdString(conversation.title);
                row.state = dotState(session);
                row.selected = shown && *shown == conversation.id;
                row.canArchive = !session || !session->isWorking();
                row.project = projectIndex;
                // The id is moved out only after the selection check has read it; from here on
                // row.id is the one to use.
                row.id = std::move(conversation.id);
                if (row.selected)
                    m_selected = static_cast<int>(index);
                // Rows with a session are indexed by id, because the sessions' signals look their
                // row up again and again in conversationIndex().
                if (session)
                    m_liveRows.emplace(row.id, index);
                // The pulse runs only while this count is above zero. setConversationState() keeps
                // it right between builds.
                if (row.state == StatusDot::State::live)
                    ++m_liveDots;
                m_conversationItems.push_back(m_items.size());
                add(Item::Kind::conversation, index, kSidebarRowHeight);
                m_conversationRows.push_back(std::move(row));
            }
        }
        // The group's padding below; the spacing after its last row goes with the next group.
        top += kGroupGap;
    }

    // A project collapsed or expanded since the last build turns its chevron.
    for (const ProjectRow& row : m_projectRows) {
        const auto old = wasCollapsed.find(row.project.id);
        // A project that is new to the list has no earlier angle to turn from and shows its
        // chevron in place.
        if (old == wasCollapsed.end() || old->second == row.project.collapsed)
            continue;
        // One chevron turns at a time. If several projects changed since the last build, the last
        // of them turns and the others jump to their final angle.
        if (m_turn->state() == QAbstractAnimation::Running)
            m_turn->stop();
        m_turning = row.project.id;
        // Collapsed is 0 degrees and expanded 90, so expanding turns from 0 to 90 and collapsing
        // from 90 to 0.
        m_turnFrom = old->second ? 0 : 90;
        m_turnTo = row.project.collapsed ? 0 : 90;
        if (Motion::shared().allowed() && isVisible())
            m_turn->start();
    }

    if (animate) {
        // -1 marks a row that was not in the list before. It cannot be mistaken for a place, since
        // no top is smaller than kEdge.
        m_fromTop.assign(m_items.size(), -1);
        std::vector<bool> kept(oldItems.size(), false);
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            // Rows are matched by key, so one that only changed its position slides there instead
            // of fading out and in.
            const auto found = before.find(itemKey(m_items[i]));
            if (found == before.end())
                continue;
            m_fromTop[i] = oldItems[found->second].top;
            kept[found->second] = true;
        }
        m_leaving.clear();
        for (std::size_t i = 0; i < oldItems.size(); ++i) {
            if (kept[i])
                continue;
            // Keeps the old top, where the row is drawn while it fades.
            Ghost ghost{oldItems[i], {}, {}, {}};
            switch (ghost.item.kind) {
            case Item::Kind::project:
                ghost.project = oldProjects[ghost.item.index];
                break;
            case Item::Kind::prompt:
                ghost.prompt = oldPrompts[ghost.item.index];
                break;
            case Item::Kind::conversation:
                ghost.conversation = oldConversations[ghost.item.index];
                break;
            case Item::Kind::heading:
                break;
            }
            m_leaving.push_back(std::move(ghost));
        }
        // Without sliding, rows that stay are drawn at their new place at once and only entering
        // and leaving rows fade.
        m_moveSlides = !Motion::shared().reduced();
        m_move->setDuration(m_moveSlides ? kListMilliseconds : kReducedMilliseconds);
        m_move->start();
    }

    // The row under the pointer stays hovered when the rows are built again beneath it.
    m_hovered = -1;
    if (viewport()->underMouse())
        m_hovered = itemAt(viewport()->mapFromGlobal(QCursor::pos()));
    // If the list became shorter, the bar may have to lower its value. scrollContentsBy() then
    // works out the hovered row again for the new position.
    updateScrollRange();
    watchSessions();
    refreshPulse();
    viewport()->update();
    // Tells assistive technology that the children changed; skipped when none is listening.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&changed);
    }
}

// Leaves out the spacing after the last row but counts the gap below the last group. With no
// project, the heading alone gives 12 + 20 + 12 = 44.
int ProjectList::contentHeight() const
{
    if (m_items.empty())
        return 0;
    const Item& last = m_items.back();
    return last.top + last.height + (m_projectRows.empty() ? 0 : kGroupGap) + kEdge;
}

void ProjectList::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Content of 500 in a viewport of 300 scrolls from 0 to 200; content that fits gives 0 to 0
    // instead of a negative range.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// Null when the conversation has no row, for example in a collapsed project. The pointer refers
// into m_conversationRows and must not be kept past the next build.
const ConversationRow* ProjectList::conversationRow(const std::string& conversationID) const
{
    const int index = conversationIndex(conversationID);
    return index < 0 ? nullptr : &m_conversationRows[static_cast<std::size_t>(index)];
}

// Looks first among the rows that had a session at the last build and then through all of them, so
// a conversation without a session is found as well. Returns -1 for one that is not shown.
int ProjectList::conversationIndex(const std::string& conversationID) const
{
    if (const auto live = m_liveRows.find(conversationID); live != m_liveRows.end())
        return static_cast<int>(live->second);
    for (std::size_t i = 0; i < m_conversationRows.size(); ++i)
        if (m_conversationRows[i].id == conversationID)
            return static_cast<int>(i);
    return -1;
}

// In viewport coordinates: a top of 94 with the list scrolled by 60 gives 34. With a viewport 240
// wide, the row starts at 8 and is 224 wide.
QRect ProjectList::itemRect(std::size_t item) const
{
    const Item& at = m_items[item];
    return QRect(kSide, at.top - verticalScrollBar()->value(), viewport()->width() - 2 * kSide,
                 at.height);
}

QRect ProjectList::projectRect(std::size_t project) const
{
    return project < m_projectItems.size() ? itemRect(m_projectItems[project]) : QRect();
}

QRect ProjectList::conversationRect(const std::string& conversationID) const
{
    const int index = conversationIndex(conversationID);
    return index < 0 ? QRect() : itemRect(m_conversationItems[static_cast<std::size_t>(index)]);
}

QRect ProjectList::promptRect(std::size_t prompt) const
{
    // Prompts have no vector of positions as projects and conversations do, so the items are
    // searched.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].kind == Item::Kind::prompt && m_items[i].index == prompt)
            return itemRect(i);
    return {};
}

std::pair<std::size_t, std::size_t> ProjectList::itemsIn(int top, int bottom) const
{
    // The items are in order of their tops; those reaching into [top, bottom).
    const auto first = std::partition_point(
        m_items.begin(), m_items.end(), [top](const Item& i) { return i.top + i.height <= top; });
    // The search is by halves, so its cost grows slowly with the list. In the gap between the
    // heading, which ends at 32, and the first project at 34, the span [32, 34) gives first ==
    // last, an empty range.
    const auto last = std::partition_point(first, m_items.end(),
                                           [bottom](const Item& i) { return i.top < bottom; });
    return {static_cast<std::size_t>(first - m_items.begin()),
            static_cast<std::size_t>(last - m_items.begin())};
}

// Returns -1 for the side margins, the gaps between rows and the heading, so callers only get rows
// that can be acted on.
int ProjectList::itemAt(const QPoint& point) const
{
    if (point.x() < kSide || point.x() >= viewport()->width() - kSide)
        return -1;
    const int y = point.y() + verticalScrollBar()->value();
    // A span one pixel high meets at most one item, because items do not overlap.
    const auto [first, last] = itemsIn(y, y + 1);
    if (first == last || m_items[first].kind == Item::Kind::heading)
        return -1;
    return static_cast<int>(first);
}

// Repaints both the row the pointer left and the one it entered, since painting takes the hover as
// an argument; -1 means no row.
void ProjectList::setHoveredItem(int item)
{
    if (item == m_hovered)
        return;
    if (m_hovered >= 0 && m_hovered < static_cast<int>(m_items.size()))
        updateItem(static_cast<std::size_t>(m_hovered));
    m_hovered = item;
    if (m_hovered >= 0)
        updateItem(static_cast<std::size_t>(m_hovered));
}

void ProjectList::updateItem(std::size_t item)
{
    if (item < m_items.size())
        viewport()->update(itemRect(item));
}

// Moves the selection without a build. A conversation that has no row yet gives -1, and the build
// that adds the row then selects it.
void ProjectList::follow()
{
    const std::string* shown = m_workspace.screen().conversationId();
    const int selected = shown ? conversationIndex(*shown) : -1;
    if (selected == m_selected)
        return;
    // Visits the row that loses the selection and the one that gains it; either may be -1.
    for (int index : {m_selected, selected}) {
        if (index < 0)
            continue;
        ConversationRow& row = m_conversationRows[static_cast<std::size_t>(index)];
        row.selected = index == selected;
        updateItem(m_conversationItems[static_cast<std::size_t>(index)]);
    }
    m_selected = selected;
}

void ProjectList::watchSessions()
{
    // Without this, a session that lives through several builds would be connected once more by
    // each of them.
    for (const auto& connection : m_sessionWatches)
        disconnect(connection);
    m_sessionWatches.clear();
    // Every live session, also those of collapsed projects, whose rows are not shown but whose
    // work still counts on their project's row.
    for (const auto& [id, held] : m_workspace.sessions()) {
        // A plain pointer will do in the lambdas below: Qt drops a connection when its sender is
        // destroyed, so they are not called for a session that is gone.
        const SessionModel* session = held;
        if (!session)
            continue;
        // A change of state touches only its own row; whether it may be archived changes with
        // working, which also moves the project's count.
        m_sessionWatches.push_back(
            connect(session, &SessionModel::stateChanged, this,
                    [this, id = id, session] { setConversationState(id, dotState(session)); }));
        m_sessionWatches.push_back(
            connect(session, &SessionModel::isWorkingChanged, this,
                    [this, id = id, session] { workingChanged(id, session); }));
    }
}

void ProjectList::setConversationState(const std::string& conversationID, StatusDot::State state)
{
    const int index = conversationIndex(conversationID);
    if (index < 0)
        return;
    ConversationRow& row = m_conversationRows[static_cast<std::size_t>(index)];
    if (row.state == state)
        return;
    // Each comparison counts as 0 or 1: from running to failed gives 0 - 1 = -1, from none to live
    // 1 - 0 = 1. It has to come before row.state is overwritten.
    m_liveDots += (state == StatusDot::State::live) - (row.state == StatusDot::State::live);
    row.state = state;
    updateItem(m_conversationItems[static_cast<std::size_t>(index)]);
    // The pulse starts with the first live dot and stops with the last one.
    refreshPulse();
}

void ProjectList::workingChanged(const std::string& conversationID, const SessionModel* session)
{
    // Only the conversation's row, when shown, and its project's count change.
    const int index = conversationIndex(conversationID);
    if (index >= 0) {
        ConversationRow& row = m_conversationRows[static_cast<std::size_t>(index)];
        row.canArchive = !session->isWorking();
        updateItem(m_conversationItems[static_cast<std::size_t>(index)]);
    }
    // The workspace is asked for the project, because a conversation in a collapsed project has no
    // row that could name it.
    const std::optional<Conversation> conversation = m_workspace.conversation(conversationID);
    if (!conversation)
        return;
    for (std::size_t p = 0; p < m_projectRows.size(); ++p) {
        ProjectRow& project = m_projectRows[p];
        if (project.project.id != conversation->projectID)
            continue;
        // Asked anew rather than counted up or down here, so the number cannot drift away from
        // what the workspace holds.
        const std::int64_t running = m_workspace.isWorking(project.project.id);
        if (project.running != running) {
            project.running = running;
            updateItem(m_projectItems[p]);
        }
        return;
    }
}

bool ProjectList::isPulsing() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

void ProjectList::refreshPulse()
{
    // The pulse stands still while the person asks for less motion and in the screenshot mode.
    const bool pulses = m_liveDots > 0 && Motion::shared().allowed() && isVisible();
    // Makes the call harmless to repeat: a build during a running pulse does not start the dots
    // over.
    if (pulses == isPulsing())
        return;
    if (pulses) {
        m_dotOpacity = 1.0;
        m_pulse->start();
        return;
    }
    // Stopped before pulsed() is called, which then leaves the opacity at the 1.0 set here and
    // only repaints the live rows.
    m_pulse->stop();
    if (m_dotOpacity != 1.0) {
        m_dotOpacity = 1.0;
        pulsed();
    }
}

void ProjectList::pulsed()
{
    if (isPulsing())
        m_dotOpacity = StatusDot::pulseOpacity(m_pulse->currentValue().toDouble());
    if (isAnimating())
        return; // the whole list is drawn each frame anyway
    const int scroll = verticalScrollBar()->value();
    // Repaints only the rows within the viewport that have a live dot; the other rows look the
    // same in every frame of the pulse.
    const auto [first, last] = itemsIn(scroll, scroll + viewport()->height());
    for (std::size_t i = first; i < last; ++i)
        if (m_items[i].kind == Item::Kind::conversation &&
            m_conversationRows[m_items[i].index].state == StatusDot::State::live)
            updateItem(i);
}

// The angle for a project's chevron, taken between start and end while it turns: collapsing from
// 90 to 0 stands at 67.5 when the eased progress is 0.25. Otherwise the angle follows from the
// collapsed flag.
double ProjectList::chevronTurn(std::size_t project) const
{
    const ProjectRow& row = m_projectRows.at(project);
    if (m_turn->state() == QAbstractAnimation::Running && row.project.id == m_turning)
        return m_turnFrom + (m_turnTo - m_turnFrom) * m_turn->currentValue().toDouble();
    return row.project.collapsed ? 0 : 90;
}

bool ProjectList::isAnimating() const
{
    return m_move->state() == QAbstractAnimation::Running;
}

void ProjectList::paintItem(QPainter& painter, const Item& item, const QRect& rect, bool hovered)
{
    ++m_paintedRows;
    switch (item.kind) {
    case Item::Kind::heading:
        painter.setFont(systemFont(11, QFont::DemiBold));
        painter.setPen(Palette::muted());
        painter.drawText(rect.adjusted(8, 0, -8, -6), Qt::AlignLeft | Qt::AlignVCenter,
                         tr("Projects"));
        break;
    case Item::Kind::project:
        m_projectRows[item.index].paint(painter, rect, hovered, chevronTurn(item.index));
        break;
    case Item::Kind::prompt:
        m_prompts[item.index].paint(painter, rect, hovered);
        break;
    case Item::Kind::conversation:
        // All live dots share one opacity and so pulse in step.
        m_conversationRows[item.index].paint(painter, rect, hovered, m_dotOpacity);
        break;
    }
}

void ProjectList::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int scroll = verticalScrollBar()->value();
    const int width = viewport()->width() - 2 * kSide;
    const QRect dirty = event->rect();
    if (!isAnimating()) {
        // QRect::bottom() is the last row of pixels inside the rectangle while itemsIn() wants an
        // exclusive end, hence the + 1: a height of 100 from 0 has its bottom at 99 and gives [0,
        // 100).
        const auto [first, last] = itemsIn(dirty.top() + scroll, dirty.bottom() + 1 + scroll);
        for (std::size_t i = first; i < last; ++i)
            paintItem(painter, m_items[i], itemRect(i), static_cast<int>(i) == m_hovered);
        return;
    }

    // Moving: every row between its old place and its new one, entering rows fading in (and
    // sliding down 2 unless motion is reduced), leaving rows fading out where they were.
    const double progress = m_move->currentValue().toDouble();
    // The eased progress places the rows; the plain time drives the fade out, which has a length
    // of its own.
    const double elapsed = m_move->currentTime();
    const double leaveFor = m_moveSlides ? kLeaveMilliseconds : kReducedMilliseconds;
    // After 60 of 120 milliseconds the curve stands at 1 - 0.5³ = 0.875, so the opacity is 0.125.
    // From 120 on it is 0 and the ghosts are skipped.
    const double leaving =
        1.0 -
        QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::min(1.0, elapsed / leaveFor));
    // Ghosts come first, so rows that move into their place are painted over them.
    for (const Ghost& ghost : m_leaving) {
        const QRect rect(kSide, ghost.item.top - scroll, width, ghost.item.height);
        if (!rect.intersects(dirty) || leaving <= 0)
            continue;
        painter.setOpacity(leaving);
        ++m_paintedRows;
        switch (ghost.item.kind) {
        case Item::Kind::project:
            // chevronTurn() knows only projects in the list, so a ghost shows the final angle of
            // its last state.
            ghost.project.paint(painter, rect, false, ghost.project.project.collapsed ? 0 : 90);
            break;
        case Item::Kind::prompt:
            ghost.prompt.paint(painter, rect, false);
            break;
        case Item::Kind::conversation:
            ghost.conversation.paint(painter, rect, false, m_dotOpacity);
            break;
        case Item::Kind::heading:
            break;
        }
    }
    // When sliding, the fade keeps pace with the movement; under reduced motion it runs evenly
    // over 150 milliseconds.
    const double fadeIn = m_moveSlides
                              ? progress
                              : std::min(1.0, elapsed / static_cast<double>(kReducedMilliseconds));
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        const int from = i < m_fromTop.size() ? m_fromTop[i] : item.top;
        double top = item.top;
        double opacity = 1.0;
        if (from < 0) {
            opacity = fadeIn;
            // An entering row starts 2 above its place and reaches it when progress is 1.
            if (m_moveSlides)
                top -= 2 * (1 - progress);
        } else if (m_moveSlides) {
            // A row going from 34 to 94 is drawn at 64 when the eased progress is 0.5.
            top = from + (item.top - from) * progress;
        }
        const QRect rect(kSide, qRound(top) - scroll, width, item.height);
        if (!rect.intersects(dirty))
            continue;
        // Set for every row, since the ghosts and the row before have left their own opacity on
        // the painter.
        painter.setOpacity(opacity);
        // Hit testing uses the final tops in m_items, so during a move the highlight belongs to
        // the row that will come to rest under the pointer.
        paintItem(painter, item, rect, static_cast<int>(i) == m_hovered);
    }
}

// The distances are not needed: every row's place is worked out from the bar's value when it is
// painted.
void ProjectList::scrollContentsBy(int, int)
{
    viewport()->update();
    // Scrolling under a resting pointer brings no move event, so the hovered row is looked up
    // here.
    if (viewport()->underMouse())
        setHoveredItem(itemAt(viewport()->mapFromGlobal(QCursor::pos())));
}

void ProjectList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void ProjectList::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // Qt reports the widget as visible by now, so a pulse held back while it was hidden can start.
    refreshPulse();
}

void ProjectList::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    // Stops the pulse, so a hidden list does not keep a timer running for dots nobody sees.
    refreshPulse();
}

void ProjectList::mouseMoveEvent(QMouseEvent* event)
{
    setHoveredItem(itemAt(event->position().toPoint()));
}

// Names what lies under a point as the row's key and its part, such as "c42/row" or "c42/button",
// and is empty where there is no row. Comparing names instead of positions lets a press and its
// release be matched across a build.
std::string ProjectList::targetAt(const QPoint& point) const
{
    const int at = itemAt(point);
    if (at < 0)
        return {};
    const Item& item = m_items[static_cast<std::size_t>(at)];
    const QRect rect = itemRect(static_cast<std::size_t>(at));
    bool button = false;
    switch (item.kind) {
    case Item::Kind::project:
        button = ProjectRow::plusRect(rect).contains(point);
        break;
    case Item::Kind::prompt:
        button = ImportPastPrompt::closeRect(rect).contains(point);
        break;
    case Item::Kind::conversation:
        // While a conversation cannot be archived, the button's area belongs to the row, and a
        // click there opens the conversation.
        button = m_conversationRows[item.index].canArchive &&
                 ConversationRow::archiveRect(rect).contains(point);
        break;
    case Item::Kind::heading:
        break;
    }
    return itemKey(item) + (button ? "/button" : "/row");
}

void ProjectList::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // A press beside the rows stores an empty name, which replaces one left over from an earlier
    // press.
    if (event->button() == Qt::LeftButton)
        m_pressed = targetAt(event->position().toPoint());
}

void ProjectList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    // A click is a press and a release on one row and one of its parts: when the rows were
    // built again between the two, or the row's buttons changed, and something else now lies
    // under the pointer, the person never pressed that.
    const std::string target = targetAt(point);
    // Taking the stored name out also uses the press up, so one press leads to one action at most.
    if (target.empty() || std::exchange(m_pressed, {}) != target)
        return;
    // Not -1 here, since a target that is not empty means there is a row.
    const int at = itemAt(point);
    const bool button = target.ends_with("/button");
    // The row's buttons exist under the pointer; a click without a move before it still lands.
    setHoveredItem(at);
    const Item item = m_items[static_cast<std::size_t>(at)];
    switch (item.kind) {
    case Item::Kind::project:
        if (button)
            newConversation(item.index);
        else
            toggleCollapsed(item.index);
        break;
    case Item::Kind::prompt:
        if (button)
            dismissImport(item.index);
        else
            importPast(item.index);
        break;
    case Item::Kind::conversation: {
        const ConversationRow& row = m_conversationRows[item.index];
        if (button)
            archive(row.id);
        else
            open(row.id);
        break;
    }
    case Item::Kind::heading:
        break;
    }
}

void ProjectList::contextMenuEvent(QContextMenuEvent* event)
{
    const int at = itemAt(event->pos());
    if (at < 0)
        return;
    const Item& item = m_items[static_cast<std::size_t>(at)];
    QMenu* menu = nullptr;
    if (item.kind == Item::Kind::project)
        menu = makeProjectMenu(item.index);
    else if (item.kind == Item::Kind::conversation)
        menu = makeConversationMenu(m_conversationRows[item.index].id);
    // The import prompt has no menu of its own.
    if (!menu)
        return;
    // popup() returns at once, so the menu cannot be deleted here and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool ProjectList::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        // Once the pointer is outside, no move event arrives that could clear the hover.
        setHoveredItem(-1);
        break;
    case QEvent::ToolTip: {
        // Qt hides the tip when the pointer leaves the area passed along with it. For a project's
        // plus button and for the archive button, that area is the button itself, so moving on to
        // the rest of the row ends the button's tip.
        auto* help = static_cast<QHelpEvent*>(event);
        const int at = itemAt(help->pos());
        QString text;
        QRect area;
        if (at >= 0) {
            const Item& item = m_items[static_cast<std::size_t>(at)];
            area = itemRect(static_cast<std::size_t>(at));
            if (item.kind == Item::Kind::project) {
                const ProjectRow& row = m_projectRows[item.index];
                const QRect plus = ProjectRow::plusRect(area);
                text = plus.contains(help->pos()) ? row.plusHelp() : row.toolTip();
                area = plus.contains(help->pos()) ? plus : area;
            } else if (item.kind == Item::Kind::prompt) {
                const QRect close = ImportPastPrompt::closeRect(area);
                text = close.contains(help->pos()) ? ImportPastPrompt::closeHelp()
                                                   : m_prompts[item.index].toolTip();
            } else if (item.kind == Item::Kind::conversation &&
                       m_conversationRows[item.index].canArchive &&
                       ConversationRow::archiveRect(area).contains(help->pos())) {
                text = tr("Archive");
                area = ConversationRow::archiveRect(area);
            }
        }
        // A conversation has a tip only over its archive button; anywhere else on it the text is
        // empty, and a tip still showing is taken down.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), plainToolTip(text), viewport(), area);
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// The rows' actions.

void ProjectList::toggleCollapsed(std::size_t project)
{
    const Project shown = m_projectRows.at(project).project;
    // Set before the operation, whose signals schedule the build that reads it.
    m_animateNextBuild = true;
    attempt("collapse the project", [&] { m_workspace.setCollapsed(!shown.collapsed, shown.id); });
}

void ProjectList::newConversation(std::size_t project)
{
    const Project shown = m_projectRows.at(project).project;
    // Expands the project first, so that the new conversation's row can be seen. The two attempts
    // are separate: if expanding fails, the conversation is still started.
    if (shown.collapsed)
        attempt("expand the project", [&] { m_workspace.setCollapsed(false, shown.id); });
    attempt("start a conversation", [&] { m_workspace.newConversation(shown.id); });
}

void ProjectList::archive(const std::string& conversationID)
{
    const ConversationRow* row = conversationRow(conversationID);
    // Checked here for all callers, because a menu or an accessible action may have been offered
    // before the session began to work.
    if (!row || !row->canArchive)
        return;
    m_animateNextBuild = true;
    // The argument may refer to the id inside m_conversationRows, as it does on a click, so the
    // operation gets its own copy.
    const std::string id = conversationID;
    attempt("archive the conversation", [&] { m_workspace.archive(id); });
}

// Changes only the workspace's screen; the row is selected when screenChanged comes back to
// follow().
void ProjectList::open(const std::string& conversationID)
{
    m_workspace.navigate(Workspace::Screen::conversation(conversationID));
}

QMenu* ProjectList::makeProjectMenu(std::size_t project)
{
    const Project shown = m_projectRows.at(project).project;
    auto* menu = new QMenu(this);
    // The list may be built again while the menu is open, so the action keeps the id and looks up
    // the project's present position. If the project is gone, nothing happens.
    menu->addAction(tr("New Conversation"), this, [this, id = shown.id] {
        for (std::size_t p = 0; p < m_projectRows.size(); ++p)
            if (m_projectRows[p].project.id == id)
                newConversation(p);
    });
    // Uses the state from when the menu was made, so the action does what its label says even if
    // the project changed in the meantime.
    menu->addAction(shown.collapsed ? tr("Expand") : tr("Collapse"), this, [this, shown] {
        m_animateNextBuild = true;
        attempt("collapse the project",
                [&] { m_workspace.setCollapsed(!shown.collapsed, shown.id); });
    });
    // Read once as the menu is made; without archived conversations the submenu is left out.
    const std::vector<Conversation> archived = m_workspace.archivedConversations(shown.id);
    if (!archived.empty()) {
        QMenu* list = menu->addMenu(tr("Archived Conversations"));
        for (const Conversation& conversation : archived) {
            // The title may be the agent's or a pasted line: an "&" in it is shown, never taken
            // as a key, and a tab, which a menu takes for the start of a shortcut, as a blank.
            list->addAction(actionText(oneLine(QString::fromStdString(conversation.title))), this,
                            [this, shown, id = conversation.id] {
                                m_animateNextBuild = true;
                                attempt("restore the conversation",
                                        [&] { m_workspace.unarchive(id); });
                                // The restored row would stay hidden in a collapsed project.
                                if (shown.collapsed)
                                    attempt("expand the project",
                                            [&] { m_workspace.setCollapsed(false, shown.id); });
                                m_workspace.navigate(Workspace::Screen::conversation(id));
                            });
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Rename…"), this, [this, shown] { rename(shown); });
    menu->addAction(tr("Remove from Tollin…"), this, [this, shown] { remove(shown); });
    return menu;
}

QMenu* ProjectList::makeConversationMenu(const std::string& conversationID)
{
    const ConversationRow* row = conversationRow(conversationID);
    auto* menu = new QMenu(this);
    QAction* item =
        menu->addAction(tr("Archive"), this, [this, conversationID] { archive(conversationID); });
    // The item's state is fixed when the menu is made, and a conversation without a row gets a
    // disabled one. archive() checks again when it is chosen.
    item->setEnabled(row && row->canArchive);
    return menu;
}

void ProjectList::rename(const Project& project)
{
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("renameProject"));
    // open() below does not wait for an answer, so nobody here could delete the dialog afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(tr("Rename project"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("Rename project"), dialog);
    title->setFont(systemFont(13, QFont::DemiBold));
    layout->addWidget(title);
    auto* field = new QLineEdit(QString::fromStdString(project.name), dialog);
    field->setPlaceholderText(tr("Name"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* renameButton = buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    renameButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The field can still be read in this slot, since closing deletes the dialog only later, from
    // the event loop. The id is kept because the Project passed in is a reference.
    connect(dialog, &QDialog::accepted, this, [this, id = project.id, field] {
        // The store trims the name and keeps the old one when nothing remains.
        attempt("rename the project",
                [&] { m_workspace.renameProject(id, field->text().toStdString()); });
    });
    dialog->open();
}

void ProjectList::remove(const Project& project)
{
    auto* alert = new QMessageBox(window());
    alert->setObjectName(QStringLiteral("removeProject"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // The name is the person's own text: "<b>" or "&lt;" in it is shown as written.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(tr("Remove %1 from Tollin?").arg(QString::fromStdString(project.name)));
    alert->setInformativeText(
        tr("Its conversations end. The source folders stay on your computer."));
    QPushButton* removeButton = alert->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    removeButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    // The Escape key and closing the box count as Cancel, never as removal.
    alert->setEscapeButton(cancel);
    connect(alert, &QMessageBox::buttonClicked, this,
            [this, id = project.id, removeButton](QAbstractButton* clicked) {
                // The signal arrives for either button, so only a click on this one removes the
                // project.
                if (clicked == removeButton)
                    attempt("remove the project", [&] { m_workspace.removeProject(id); });
            });
    alert->open();
}

// The navigation row.

NavRow::NavRow(QString symbol, QString title, std::optional<QString> keys,
               std::function<void()> action, QWidget* parent)
    : HoverRow(parent), m_symbol(std::move(symbol)), m_title(std::move(title)),
      m_keys(std::move(keys)), m_action(std::move(action))
{
    setFixedHeight(28);
    // The title is painted and not a label of its own, so assistive technology reads it from here.
    setAccessibleName(m_title);
}

void NavRow::setSelected(bool selected)
{
    // Sidebar::follow() calls this on every change of the screen or the history, mostly with the
    // same value; stopping here spares the repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Empty unless the row has keys and the pointer is over it.
QString NavRow::shownKeys() const
{
    return m_keys && isHovered() ? *m_keys : QString();
}

void NavRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, rect(), m_selected, isHovered());
    const QSizeF size(15, 15);
    const QPixmap icon =
        Symbols::pixmap(m_symbol, Palette::muted(), size, painter.device()->devicePixelRatioF());
    // Centres the icon of 15 in a column 20 wide that starts at 8, so its left edge is at 8 + 2.5
    // = 10.5. The pixmap is made for the screen's pixel ratio, and its full pixel size is drawn
    // into the 15 by 15 area.
    painter.drawPixmap(
        QRectF(QPointF(8 + (20 - size.width()) / 2, (height() - size.height()) / 2), size), icon,
        QRectF(icon.rect()));
    painter.setFont(systemFont(13));
    painter.setPen(Palette::ink());
    // The title starts at 8 + 20 + 10 = 38; taking 46 off the width leaves 8 free at the right.
    painter.drawText(QRect(8 + 20 + 10, 0, width() - 46, height()), Qt::AlignVCenter, m_title);
    if (const QString keys = shownKeys(); !keys.isEmpty()) {
        painter.setFont(systemFont(11));
        painter.setPen(Palette::faint());
        painter.drawText(QRect(0, 0, width() - 8, height()), Qt::AlignVCenter | Qt::AlignRight,
                         keys);
    }
}

void NavRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the row cancels the click, and a row without an action ignores it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_action)
        m_action();
}

// The sidebar.

Sidebar::Sidebar(Workspace& workspace, ShellState& shell, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_shell(shell)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Linux draws the window's own buttons in its title bar, so the row needs no room for them.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 2, 8, 14);
    top->setSpacing(2);
    m_hide =
        new IconButton(QStringLiteral("sidebar.left"), tr("Hide sidebar (Ctrl+\\)"), 28, 13, this);
    m_back = new IconButton(QStringLiteral("chevron.left"), tr("Back (Ctrl+[)"), 28, 13, this);
    m_forward =
        new IconButton(QStringLiteral("chevron.right"), tr("Forward (Ctrl+])"), 28, 13, this);
    top->addWidget(m_hide);
    top->addWidget(m_back);
    top->addWidget(m_forward);
    top->addStretch(1);
    column->addLayout(top);
    connect(m_hide, &IconButton::clicked, this,
            [this] { m_shell.setSidebarVisible(!m_shell.sidebarVisible()); });
    connect(m_back, &IconButton::clicked, this, [this] { m_workspace.goBack(); });
    connect(m_forward, &IconButton::clicked, this, [this] { m_workspace.goForward(); });

    auto* nav = new QVBoxLayout;
    nav->setContentsMargins(8, 0, 8, 12);
    nav->setSpacing(2);
    m_home = new NavRow(
        QStringLiteral("house"), QStringLiteral("Home"), std::nullopt,
        [this] { m_workspace.navigate(Workspace::Screen::home()); }, this);
    m_library = new NavRow(
        QStringLiteral("books.vertical"), QStringLiteral("Library"), std::nullopt,
        [this] { m_workspace.navigate(Workspace::Screen::library()); }, this);
    // The key text is only shown by the row; no shortcut is registered here. The action sets a
    // flag in the shell state and opens nothing itself.
    m_newProject = new NavRow(
        QStringLiteral("plus"), QStringLiteral("New project"), QStringLiteral("Ctrl+N"),
        [this] { m_shell.setShowsCreateProject(true); }, this);
    m_search = new NavRow(
        QStringLiteral("magnifyingglass"), QStringLiteral("Search"), QStringLiteral("Ctrl+K"),
        [this] { m_shell.setShowsSearch(true); }, this);
    for (NavRow* row : {m_home, m_library, m_newProject, m_search})
        nav->addWidget(row);
    column->addLayout(nav);

    column->addWidget(new Hairline(Qt::Horizontal, this));

    m_list = new ProjectList(workspace, this);
    // The list alone stretches, so it takes the height that is left and keeps the footer at the
    // bottom edge.
    column->addWidget(m_list, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 8, 8, 8);
    footer->setSpacing(2);
    m_settings = new IconButton(QStringLiteral("gearshape"), tr("Settings (Ctrl+,)"), 28, 13, this);
    m_help = new IconButton(QStringLiteral("questionmark.circle"), tr("Help"), 28, 13, this);
    footer->addWidget(m_settings);
    footer->addWidget(m_help);
    footer->addStretch(1);
    column->addLayout(footer);
    connect(m_settings, &IconButton::clicked, this, [this] { m_shell.openSettings(); });

    for (auto changed :
         {&Workspace::screenChanged, &Workspace::backStackChanged, &Workspace::forwardStackChanged})
        connect(&m_workspace, changed, this, &Sidebar::follow);
    // The signals report changes only, so the first state has to be read once by hand.
    follow();
}

// Works out every row and button from the workspace anew, so it does not matter which of the three
// signals called it.
void Sidebar::follow()
{
    m_home->setSelected(m_workspace.screen().is() == Workspace::Screen::Case::home);
    m_library->setSelected(m_workspace.showsLibrary());
    m_back->setEnabled(m_workspace.canGoBack());
    m_forward->setEnabled(m_workspace.canGoForward());
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the background for the whole column; the list's viewport does not fill its own, so
    // this colour shows between its rows.
    painter.fillRect(rect(), Palette::surface());
}

} // namespace tollin

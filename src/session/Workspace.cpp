/*
 * Keeps what a window shows of the store and runs the agents behind its conversations. Changes to
 * projects and conversations are written to the store and read back by reload, which also drops
 * what belonged to entries now gone. Navigation moves screens between the current one and two
 * history stacks, and showing a conversation makes, wakes or restarts its session. Sessions report
 * back through hooks set when they are made, which lead to new titles, saves through the
 * transcript writer and offers of past agent sessions. A session ends by takeSession, close and
 * dispose, in that order.
 */
#include "Workspace.h"

#include "Files.h"
#include "Log.h"
#include "Machine.h"
#include "NewProjectFolder.h"
#include "Paths.h"
#include "Property.h"
#include "Text.h"
#include "Time.h"
#include "TranscriptWriter.h"

#include <QPointer>

#include <algorithm>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr Logger logger("workspace");

// Throws the exception being handled once more to get at its message, so it may only be called
// while one is being handled: a bare throw without one ends the program.
std::string describeCurrent()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isUserItem(const TranscriptItem& item)
{
    return std::holds_alternative<TranscriptItem::User>(item.kind);
}

std::string pathText(const fs::path& path) { return standardizedPath(path).string(); }

} // namespace

// The library and the writer are given the member m_store, not the parameter, which has been moved
// from by then.
Workspace::Workspace(std::shared_ptr<ProjectStore> store, std::vector<Harness> harnesses,
                     Harness defaultHarness, SessionModel::EnvironmentProvider environment,
                     bool startsAgents, std::optional<fs::path> tools, fs::path runsFolder,
                     fs::path newProjectsFolder, std::shared_ptr<const PaperSearch> search,
                     std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_clock(std::move(clock)),
      m_library(new Library(m_store, std::move(search), std::nullopt, this)),
      m_harnesses(std::move(harnesses)), m_environment(std::move(environment)),
      m_startsAgents(startsAgents), m_tools(std::move(tools)), m_runsFolder(std::move(runsFolder)),
      m_newProjectsFolder(std::move(newProjectsFolder)),
      m_writer(std::make_unique<TranscriptWriter>(m_store)),
      m_defaultHarness(std::move(defaultHarness)), m_idleSweep(new QTimer(this))
{
    // The default has to be among the known harnesses, because session looks a conversation's
    // harness up there by name. Without this, a conversation stored under the first default would
    // lose it as soon as another default was set.
    if (std::find(m_harnesses.begin(), m_harnesses.end(), m_defaultHarness) == m_harnesses.end())
        m_harnesses.push_back(m_defaultHarness);
    // The timer is only set up here; no session is put to sleep until sleepIdleSessions starts it.
    m_idleSweep->setInterval(kIdleSweepMilliseconds);
    QObject::connect(m_idleSweep, &QTimer::timeout, this, &Workspace::sweepIdleSessions);
    reload();
}

Workspace::~Workspace()
{
    // The last saves land before the store can go; the sessions, children of this object, go
    // after this body without saving again.
    m_writer.reset();
}

std::optional<fs::path> Workspace::toolsBesideExecutable()
{
    return programBesideThisOne("tollin-tools");
}

// Observed values -------------------------------------------------------------------------------

void Workspace::setDefaultHarness(const Harness& harness)
{
    // The hook runs only when the value did change, and gets the member, which holds the new
    // harness by then.
    if (setIfChanged(this, m_defaultHarness, harness, &Workspace::defaultHarnessChanged) &&
        onDefaultHarnessChange)
        onDefaultHarnessChange(m_defaultHarness);
}

// Only stores the screen and tells observers. Noting when a conversation was left and waking the
// next one is show's part, so a plain setScreen is right just where neither is wanted.
void Workspace::setScreen(Screen screen)
{
    setIfChanged(this, m_screen, std::move(screen), &Workspace::screenChanged);
}

void Workspace::setProjects(std::vector<Project> projects)
{
    setIfChanged(this, m_projects, std::move(projects), &Workspace::projectsChanged);
}

void Workspace::setConversations(std::map<std::string, std::vector<Conversation>> conversations)
{
    setIfChanged(this, m_conversations, std::move(conversations),
                 &Workspace::conversationsChanged);
}

void Workspace::setImportableMap(std::map<std::string, PastSessions> importable)
{
    setIfChanged(this, m_importable, std::move(importable), &Workspace::importableChanged);
}

void Workspace::setBackStack(std::vector<Screen> stack)
{
    setIfChanged(this, m_backStack, std::move(stack), &Workspace::backStackChanged);
}

void Workspace::setForwardStack(std::vector<Screen> stack)
{
    setIfChanged(this, m_forwardStack, std::move(stack), &Workspace::forwardStackChanged);
}

SessionModel* Workspace::demo()
{
    // Made at the first request and kept, with the harness that was the default then. It is not
    // entered in m_sessions, so the idle sweep, closeAll and hasWorkingAgent pass it by.
    if (!m_demo) {
        m_demo = new SessionModel(m_defaultHarness, m_environment, m_clock, this);
        m_demo->loadDemo(kDemoTranscriptItems);
    }
    return m_demo;
}

// Reading ---------------------------------------------------------------------------------------

void Workspace::reload()
{
    // When the first read fails, both lists stay as they were; when only the second fails, the new
    // projects stand beside the old conversations. In both cases the cleanup at the end is
    // skipped, so a failed read never ends a session as if its conversation had been removed.
    try {
        std::vector<Project> projects = m_store->projects();
        setProjects(projects);
        // One read for all of them: a read per project made the start wait on a thousand.
        std::map<std::string, std::vector<Conversation>> all = m_store->conversationsByProject();
        std::map<std::string, std::vector<Conversation>> conversations;
        // A listed project gets an entry even when it has no conversations, because the cleanup
        // below takes a missing key for a removed project. Conversations of a project that is not
        // in the list just read are left out.
        for (const Project& project : projects) {
            auto found = all.find(project.id);
            conversations[project.id] =
                found == all.end() ? std::vector<Conversation>() : std::move(found->second);
        }
        // Set ahead of the cleanup, whose tests read the member m_conversations and not this local
        // map.
        setConversations(std::move(conversations));
        // A project removed by another window or process takes along what was kept of it here,
        // as removing it here does: the screens of its conversations, their agents, its tree,
        // its offer and the library's filter on it.
        std::set<std::string> listedConversations;
        for (const auto& [project, list] : m_conversations)
            for (const Conversation& conversation : list)
                listedConversations.insert(conversation.id);
        const auto conversationGone = [&](const std::string& id) {
            return listedConversations.count(id) == 0;
        };
        forgetRemoved([&](const std::string& id) { return m_conversations.count(id) == 0; },
                      conversationGone);
        endSessionsOfRemoved(conversationGone);
    } catch (...) {
        logger.error("could not read projects: {}", describeCurrent());
    }
}

// Screens ---------------------------------------------------------------------------------------

bool Workspace::showsLibrary() const
{
    return m_screen.is() == Screen::Case::library || m_screen.is() == Screen::Case::paper;
}

void Workspace::show(const Screen& screen)
{
    // The pointer leads into m_screen, so what needs the conversation being left, its last-seen
    // time and its project, has to be done before setScreen replaces that value.
    const std::string* left = m_screen.conversationId();
    if (left)
        m_lastSeen[*left] = m_clock->now();
    // Here session also makes one when none is live. For a conversation that is not listed it
    // gives null, and the screen is shown all the same.
    if (const std::string* shown = screen.conversationId())
        if (SessionModel* live = session(*shown))
            wakeOrRestart(*shown, *live);
    // Going from a conversation to the library or a paper narrows the library to that
    // conversation's project. Coming from a screen without a conversation leaves the filter as it
    // was.
    if (left && (screen.is() == Screen::Case::library || screen.is() == Screen::Case::paper))
        if (std::optional<Project> owner = project(*left))
            m_library->setProject(owner->id);
    setScreen(screen);
}

void Workspace::wakeOrRestart(const std::string& conversationId, SessionModel& live)
{
    // Opening it again is the way out of an agent that never answered, and of a sign-in the
    // person could only give in a terminal.
    if (live.restartsWhenShown()) {
        // The agent's session id is looked up at this moment rather than remembered, since
        // keepAgentSession may have stored a newer one after the session was made.
        std::optional<Conversation> held = conversation(conversationId);
        live.restart(held ? held->agentSessionID : std::nullopt);
    } else {
        live.wake();
    }
}

void Workspace::navigate(const Screen& screen)
{
    if (screen == m_screen) {
        // The conversation on screen opened again (its row clicked) restarts a stuck agent, and
        // gets a session again when it has none (its sessions closed by a removal of its project
        // that then failed): it would otherwise stay an empty page that no click brings back.
        if (const std::string* shown = screen.conversationId()) {
            SessionModel* live = existingSession(*shown);
            if (!live)
                session(*shown);
            else if (live->restartsWhenShown())
                wakeOrRestart(*shown, *live);
        }
        return;
    }
    // The oldest screens fall off the front when the stack grows too long: were the limit three,
    // A, B and C with D on screen would leave B, C and D.
    std::vector<Screen> back = m_backStack;
    back.push_back(m_screen);
    // Going back and forward only moves screens between the stacks, so this bounds both.
    if (back.size() > kHistoryLimit)
        back.erase(back.begin(), back.end() - kHistoryLimit);
    setBackStack(std::move(back));
    // A new destination ends the way forward. This is what sets navigate apart from step, which
    // keeps both stacks.
    setForwardStack({});
    show(screen);
}

// Screens that have no conversation stay in the stacks. If the screen being shown is itself gone,
// home is put in its place with setScreen and not with navigate, which would push the gone screen
// back onto the history and note a new last-seen time for its conversation.
void Workspace::forgetScreens(const std::function<bool(const std::string& id)>& gone)
{
    auto without = [&](std::vector<Screen> stack) {
        std::erase_if(stack, [&](const Screen& screen) {
            const std::string* id = screen.conversationId();
            return id && gone(*id);
        });
        return stack;
    };
    setBackStack(without(m_backStack));
    setForwardStack(without(m_forwardStack));
    if (const std::string* shown = m_screen.conversationId(); shown && gone(*shown))
        setScreen(Screen::home());
}

void Workspace::goBack() { step(true); }

void Workspace::goForward() { step(false); }

// Takes the last screen off one stack and puts the current one on the other, so the two directions
// undo each other. With A and B behind and C on screen, going back shows B, leaves A behind and
// puts C ahead; going forward restores the first state. An empty stack changes nothing.
void Workspace::step(bool back)
{
    std::vector<Screen> source = back ? m_backStack : m_forwardStack;
    if (source.empty())
        return;
    Screen target = std::move(source.back());
    source.pop_back();
    std::vector<Screen> other = back ? m_forwardStack : m_backStack;
    other.push_back(m_screen);
    // The two conditions mirror each other, so each local stack is moved from exactly once,
    // whichever the direction.
    setBackStack(back ? std::move(source) : std::move(other));
    setForwardStack(back ? std::move(other) : std::move(source));
    show(target);
}

bool Workspace::openPaper(const Paper& paper)
{
    // A paper with neither a PDF address nor a local file is refused before any navigation, so the
    // screen and the history stay as they were.
    if (!paper.pdfURL && !m_library->files().localFile(paper))
        return false;
    navigate(Screen::paper(paper));
    return true;
}

std::optional<Project> Workspace::currentProject() const
{
    if (const std::string* shown = m_screen.conversationId())
        return project(*shown);
    return std::nullopt;
}

// Projects and conversations --------------------------------------------------------------------

Conversation Workspace::createProject(const std::string& name,
                                      const std::vector<fs::path>& folders)
{
    // The steps run in a fixed order: folder, project, template start, first conversation, screen.
    // With no folders given, one is made under the folder for new projects. That happens before
    // the undo exists, so an exception from making it goes straight to the caller.
    std::vector<fs::path> chosen = folders;
    std::optional<fs::path> made;
    if (chosen.empty()) {
        made = NewProjectFolder::create(name, m_newProjectsFolder, m_projects);
        chosen.push_back(*made);
    }
    // A failure takes back what this call made, so that trying again makes no second project
    // and takes the same name; the folder made here goes only while it is still empty, and only
    // once no project of the store names it.
    auto undo = [&](const std::string* projectId) {
        if (projectId) {
            m_starts.erase(*projectId);
            try {
                m_store->deleteProject(*projectId);
            } catch (...) {
                logger.error("could not take back a half-made project: {}", describeCurrent());
                return;
            }
        }
        if (made) {
            // Removing this way takes a directory only when it is empty, and reports failure
            // through the error code. Files put there meanwhile survive, and no second exception
            // gets in the way of the one the caller is about to receive.
            std::error_code ignored;
            fs::remove(*made, ignored);
        }
    };
    std::vector<std::string> paths;
    for (const fs::path& folder : chosen)
        paths.push_back(folder.string());
    std::optional<Project> created;
    try {
        created = m_store->createProject(name, paths);
    } catch (...) {
        undo(nullptr);
        throw;
    }
    // Only the first folder is searched for a start file. The start then waits in m_starts for the
    // project's first session to take it, so it must be there before navigate below makes that
    // session.
    if (std::optional<TemplateStart> start = TemplateStart::read(chosen.front()))
        m_starts.insert_or_assign(created->id, std::move(*start));
    else
        m_starts.erase(created->id);
    reload();
    std::optional<Conversation> opened;
    try {
        opened = m_store->createConversation(created->id, kNewConversationTitle,
                                             m_defaultHarness.name);
    } catch (...) {
        undo(&created->id);
        reload();
        // This still passes on the failure of createConversation: exceptions caught inside undo
        // and reload are over and done with by now.
        throw;
    }
    Conversation first = std::move(*opened);
    // The conversation must be in the lists before its screen is shown, because session looks it
    // up there and makes nothing for an id it does not find.
    reload();
    navigate(Screen::conversation(first.id));
    return first;
}

Conversation Workspace::newConversation(const std::string& projectId)
{
    Conversation created =
        m_store->createConversation(projectId, kNewConversationTitle, m_defaultHarness.name);
    // As in createProject, the reload comes before navigate so that session can find the new
    // conversation.
    reload();
    navigate(Screen::conversation(created.id));
    return created;
}

void Workspace::renameProject(const std::string& projectId, const std::string& name)
{
    m_store->renameProject(projectId, name);
    reload();
}

void Workspace::setCollapsed(bool collapsed, const std::string& projectId)
{
    m_store->setCollapsed(projectId, collapsed);
    reload();
}

void Workspace::addFolder(const fs::path& folder, const std::string& projectId)
{
    m_store->addFolder(folder.string(), projectId);
    reload();
}

void Workspace::removeProject(const std::string& projectId)
{
    // The ids are gathered up front, while the list still tells which conversations are the
    // project's; the reload at the end takes that list away.
    std::set<std::string> gone;
    if (auto listed = m_conversations.find(projectId); listed != m_conversations.end())
        for (const Conversation& conversation : listed->second)
            gone.insert(conversation.id);
    for (const std::string& id : gone)
        if (SessionModel* live = takeSession(id)) {
            live->close();
            dispose(live);
        }
    // If this throws, nothing below runs: the caller gets the exception, and the project stays
    // listed with its conversations but without live sessions.
    m_store->deleteProject(projectId);

    // Judged by the ids gathered above, as m_conversations still lists the project until the
    // reload.
    forgetRemoved([&](const std::string& id) { return id == projectId; },
                  [&](const std::string& id) { return gone.count(id) > 0; });
    reload();
    m_library->reload();
}

// Shared by removeProject and reload, which differ in how they tell what is gone. Sessions are not
// touched here, since the two callers end them differently: one at once, the other from the event
// loop.
void Workspace::forgetRemoved(const std::function<bool(const std::string& id)>& projectGone,
                              const std::function<bool(const std::string& id)>& conversationGone)
{
    std::map<std::string, PastSessions> importable = m_importable;
    std::erase_if(importable, [&](const auto& offer) { return projectGone(offer.first); });
    setImportableMap(std::move(importable));
    // The iterator is advanced by hand only when a tree stays, since erase already returns the
    // next entry. A dropped tree leaves the map at once, so tree cannot hand it out again, while
    // deleteLater keeps the object valid until control is back in the event loop.
    for (auto tree = m_trees.begin(); tree != m_trees.end();) {
        if (!projectGone(tree->first)) {
            ++tree;
            continue;
        }
        tree->second->deleteLater();
        tree = m_trees.erase(tree);
    }
    // What was kept of the projects and their conversations goes with them: a window open for
    // days would otherwise gather it from every project tried and removed.
    std::erase_if(m_starts, [&](const auto& start) { return projectGone(start.first); });
    std::erase_if(m_askedForPast, [&](const PastAsk& ask) { return projectGone(ask.project); });
    std::erase_if(m_lastSeen, [&](const auto& seen) { return conversationGone(seen.first); });
    std::erase_if(m_unsaveable, conversationGone);
    forgetScreens(conversationGone);
    if (const std::optional<std::string>& filter = m_library->project();
        filter && projectGone(*filter))
        m_library->setProject(std::nullopt);
}

void Workspace::endSessionsOfRemoved(
    const std::function<bool(const std::string& id)>& conversationGone)
{
    // Gathered first because takeSession erases from m_sessions, which must not happen while a
    // loop runs over it.
    std::vector<std::string> orphaned;
    for (const auto& [id, live] : m_sessions)
        if (conversationGone(id))
            orphaned.push_back(id);
    for (const std::string& id : orphaned) {
        // Out of the map at once, so no lookup finds it while its close is still to come. The
        // session is also the timer's context object: if it is destroyed first, the call is
        // dropped. That covers the captured workspace too, as the sessions are its children.
        SessionModel* live = takeSession(id);
        // The read may come from one of the session's own hooks, whose caller goes on with the
        // session: it is closed once control is back in the loop.
        QTimer::singleShot(0, live, [this, live] {
            live->close();
            dispose(live);
        });
    }
}

// Runs and search -------------------------------------------------------------------------------

std::optional<std::vector<Run>> Workspace::activeRuns()
{
    // No value means the read failed, while an empty list means nothing is running. Runs the store
    // still counts as active but Lab does not find alive at this moment are left out.
    std::vector<Run> runs;
    try {
        runs = m_store->activeRuns();
    } catch (...) {
        logger.error("could not read the runs in flight: {}", describeCurrent());
        return std::nullopt;
    }
    const double time = now();
    std::erase_if(runs, [&](const Run& run) { return !Lab::isAlive(run, time); });
    return runs;
}

std::optional<std::pair<Run, std::optional<Experiment>>>
Workspace::runDetails(const std::string& runId)
{
    // None when the run is unknown or cannot be read. A failure to read its experiment does not
    // lose the run: the pair then comes back with an empty second half.
    std::optional<Run> run;
    try {
        run = m_store->run(runId);
    } catch (...) {
        return std::nullopt;
    }
    if (!run)
        return std::nullopt;
    std::optional<Experiment> experiment;
    try {
        experiment = m_store->experiment(run->experimentID);
    } catch (...) {
        experiment.reset();
    }
    return std::make_pair(std::move(*run), std::move(experiment));
}

SearchIndex Workspace::searchIndex()
{
    // A failed read is logged and answered with an index made without a store, so the caller gets
    // an object rather than an exception.
    try {
        return SearchIndex(m_store);
    } catch (...) {
        logger.error("could not read for search: {}", describeCurrent());
        return SearchIndex();
    }
}

std::optional<std::string> Workspace::latestOpenConversation(const std::string& projectId) const
{
    // The strict comparison lets the first of equal times win, and openConversations lists
    // backwards. Of three open conversations created at 5, 9 and 9, the third in the project's
    // list is taken.
    std::vector<Conversation> open = openConversations(projectId);
    const Conversation* latest = nullptr;
    for (const Conversation& conversation : open)
        if (!latest || conversation.createdAt > latest->createdAt)
            latest = &conversation;
    if (!latest)
        return std::nullopt;
    return latest->id;
}

bool Workspace::open(const SearchResult::Destination& destination)
{
    // Archived conversations count as listed, so a hit inside one still opens it. The fallback to
    // a project's latest conversation, by contrast, picks only among the open ones.
    auto listed = [&](const std::string& id) { return conversation(id).has_value(); };
    auto showTree = [&](const std::string& projectId, const std::string& experimentId,
                        const std::optional<std::string>& named) {
        // An experiment or a run is reached through a conversation's screen. The one named by the
        // hit is preferred; if none is named or it is no longer listed, the project's latest open
        // one stands in, and without that the answer is false and the screen stays.
        std::optional<std::string> target;
        if (named && listed(*named))
            target = named;
        else
            target = latestOpenConversation(projectId);
        if (!target)
            return false;
        navigate(Screen::conversation(*target));
        // Without the tools program there is no tree. The conversation is on screen by then, so
        // this still counts as opened, only with no experiment selected.
        if (ExperimentTree* shown = tree(projectId))
            shown->setSelection(experimentId);
        return true;
    };

    if (auto* to = std::get_if<SearchResult::ProjectDestination>(&destination)) {
        const bool known = std::any_of(m_projects.begin(), m_projects.end(),
                                       [&](const Project& p) { return p.id == to->project; });
        if (!known)
            return false;
        if (std::optional<std::string> latest = latestOpenConversation(to->project)) {
            navigate(Screen::conversation(*latest));
            return true;
        }
        // With no open conversation to land on, the project gets a new one under the default
        // harness. A failure of the store turns into false here, whereas newConversation lets it
        // through.
        Conversation created;
        try {
            created = m_store->createConversation(to->project, kNewConversationTitle,
                                                  m_defaultHarness.name);
        } catch (...) {
            return false;
        }
        reload();
        navigate(Screen::conversation(created.id));
        return true;
    }
    if (auto* to = std::get_if<SearchResult::ConversationDestination>(&destination)) {
        if (!listed(to->conversation))
            return false;
        navigate(Screen::conversation(to->conversation));
        return true;
    }
    if (auto* to = std::get_if<SearchResult::MessageDestination>(&destination)) {
        if (!listed(to->conversation))
            return false;
        navigate(Screen::conversation(to->conversation));
        if (SessionModel* live = session(to->conversation)) {
            // The same hit picked again is revealed again: the view may have been scrolled
            // away from it since, and an unchanged reveal would tell it nothing.
            live->setReveal(std::nullopt);
            live->setReveal(TranscriptReveal{to->item, to->words});
        }
        return true;
    }
    if (auto* to = std::get_if<SearchResult::ExperimentDestination>(&destination))
        return showTree(to->project, to->experiment, to->conversation);
    if (auto* to = std::get_if<SearchResult::RunDestination>(&destination))
        return showTree(to->project, to->experiment, to->conversation);
    return false;
}

// Lookups ---------------------------------------------------------------------------------------

SessionModel* Workspace::existingSession(const std::string& conversationId) const
{
    // Only looks, where session would make one. Questions about state, such as isWorking,
    // hasStarted and archive ask, go through here so that asking never starts an agent.
    auto live = m_sessions.find(conversationId);
    return live == m_sessions.end() ? nullptr : live->second;
}

std::optional<Conversation> Workspace::conversation(const std::string& conversationId) const
{
    // The caller gets a copy, which stays good when a reload replaces the lists.
    for (const auto& [project, list] : m_conversations)
        for (const Conversation& conversation : list)
            if (conversation.id == conversationId)
                return conversation;
    return std::nullopt;
}

std::vector<Conversation> Workspace::openConversations(const std::string& projectId) const
{
    // Walks the project's list from the end: with 1, 2 and 3 stored and 2 archived, the result is
    // 3, 1. An unknown project gives an empty list.
    std::vector<Conversation> open;
    if (auto listed = m_conversations.find(projectId); listed != m_conversations.end())
        for (auto it = listed->second.rbegin(); it != listed->second.rend(); ++it)
            if (!it->archivedAt)
                open.push_back(*it);
    return open;
}

std::vector<Conversation> Workspace::archivedConversations(const std::string& projectId) const
{
    std::vector<Conversation> archived;
    if (auto listed = m_conversations.find(projectId); listed != m_conversations.end())
        for (const Conversation& conversation : listed->second)
            if (conversation.archivedAt)
                archived.push_back(conversation);
    // The most recently archived comes first, and equal times keep the list's order. Both
    // dereferences hold because only conversations with an archive time were gathered.
    std::stable_sort(archived.begin(), archived.end(),
                     [](const Conversation& a, const Conversation& b) {
                         return *a.archivedAt > *b.archivedAt;
                     });
    return archived;
}

// Takes the id of a conversation, not of a project, and finds the owner in two steps through the
// lists. None when either of the two is not listed.
std::optional<Project> Workspace::project(const std::string& conversationId) const
{
    std::optional<Conversation> owned = conversation(conversationId);
    if (!owned)
        return std::nullopt;
    for (const Project& project : m_projects)
        if (project.id == owned->projectID)
            return project;
    return std::nullopt;
}

// Made at the first request and kept for the project until forgetRemoved drops it. A null answer,
// for want of the tools program or of a listed project, is not remembered, so a later call tries
// again.
ExperimentTree* Workspace::tree(const std::string& projectId)
{
    if (auto made = m_trees.find(projectId); made != m_trees.end())
        return made->second;
    if (!m_tools)
        return nullptr;
    auto found = std::find_if(m_projects.begin(), m_projects.end(),
                              [&](const Project& p) { return p.id == projectId; });
    if (found == m_projects.end())
        return nullptr;
    Lab lab{m_store, *found, m_runsFolder, *m_tools};
    auto* made = new ExperimentTree(std::move(lab), m_clock, this);
    m_trees[projectId] = made;
    return made;
}

bool Workspace::hasWorkingAgent() const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [](const auto& entry) { return entry.second->isWorking(); });
}

// Gives a count, which also serves as a yes or no. Conversations without a live session count as
// not working.
int Workspace::isWorking(const std::string& projectId) const
{
    int working = 0;
    if (auto listed = m_conversations.find(projectId); listed != m_conversations.end())
        for (const Conversation& conversation : listed->second)
            if (SessionModel* live = existingSession(conversation.id); live && live->isWorking())
                ++working;
    return working;
}

// Tells whether the person has said anything in the conversation. A live session answers for
// itself; otherwise the saved transcript is searched for a user item, which can mean reading and
// decoding it from the store. What the agent said on its own does not count.
bool Workspace::hasStarted(const std::string& conversationId)
{
    if (SessionModel* live = existingSession(conversationId))
        return live->hasSent();
    std::vector<TranscriptItem> items = savedTranscript(conversationId);
    return std::any_of(items.begin(), items.end(), isUserItem);
}

// Live sessions ---------------------------------------------------------------------------------

SessionModel* Workspace::session(const std::string& conversationId)
{
    // Hands out the one session of a conversation and makes it when there is none yet. The new one
    // is in m_sessions before its transcript is read, so a lookup made in the meantime finds it
    // and no second one is made.
    if (SessionModel* live = existingSession(conversationId))
        return live;
    std::optional<Project> owner = project(conversationId);
    std::optional<Conversation> held = conversation(conversationId);
    if (!owner || !held)
        return nullptr;

    // The harness stored with the conversation decides, found by its name. A name that is not
    // among the known ones falls back to the default.
    Harness harness = m_defaultHarness;
    for (const Harness& known : m_harnesses)
        if (known.name == held->harness) {
            harness = known;
            break;
        }
    auto* made = new SessionModel(harness, m_environment, m_clock, this);
    // The guarded pointer turns null when the workspace is destroyed, so a hook called after that
    // does nothing.
    QPointer<Workspace> self(this);
    made->onFirstPrompt = [self, conversationId](const std::string& text) {
        if (self)
            self->retitle(conversationId, text);
    };
    made->onTurnEnd = [self, conversationId](const StopReason& reason) {
        if (self && self->onTurnEnd)
            self->onTurnEnd(conversationId, reason);
    };
    made->setStartsInAuto(startsInAuto);
    made->setLogsTraffic(logsAgentTraffic);
    Sessions sessions = m_sessions;
    sessions[conversationId] = made;
    m_sessions = std::move(sessions);
    emit sessionsChanged();

    // This returns before onSave is set, so the demo items never reach the store through the
    // session, and a template start stays waiting in m_starts.
    if (!m_startsAgents) {
        made->loadDemo(kDemoItems);
        return made;
    }

    QPointer<SessionModel> weakSession(made);
    made->onAgentSession = [self, weakSession, conversationId,
                            project = *owner](const std::string& sessionId) {
        if (!self)
            return;
        // This can end in a reload, whose signals run code that may end the workspace or the
        // session. Hence both pointers are asked again before going on.
        self->keepAgentSession(sessionId, conversationId);
        if (self && weakSession)
            self->askForPast(project, weakSession);
    };
    made->onSave = [self, conversationId](std::vector<TranscriptItem> items) {
        if (self)
            self->saveTranscript(std::move(items), conversationId);
    };
    // The request is answered even when the workspace is gone, with an empty list, so that whoever
    // waits for the handler is not left hanging.
    made->setMcpServers(
        [self, project = *owner, conversationId](OutcomeHandler<std::vector<McpServerStdio>> done) {
            if (self)
                self->mcpServers(project, conversationId, std::move(done));
            else
                done(Outcome<std::vector<McpServerStdio>>::success({}));
        });
    made->setQuestionSource(SessionModel::QuestionSource{m_store, conversationId});
    made->setSystemPrompt(systemPrompt());

    // A session that opens on nothing in place of a stored transcript must never save over it;
    // one that opens on what is stored may save again.
    std::optional<std::vector<TranscriptItem>> stored = storedTranscript(conversationId);
    // No value here means that something may be stored which could be neither read nor copied
    // aside. A conversation without any transcript gives an empty list instead, and so may be
    // saved.
    if (stored)
        m_unsaveable.erase(conversationId);
    else
        m_unsaveable.insert(conversationId);
    std::vector<TranscriptItem> items = std::move(stored).value_or(std::vector<TranscriptItem>{});
    std::optional<std::string> resuming = held->agentSessionID;
    // Taken out of the map, not copied: the first session of the project to get this far receives
    // the start, and later conversations begin without it.
    std::optional<TemplateStart> start;
    if (auto taken = m_starts.find(owner->id); taken != m_starts.end()) {
        start = std::move(taken->second);
        m_starts.erase(taken);
    }
    std::vector<fs::path> folders(owner->folders.begin(), owner->folders.end());
    // The start runs once the caller has the session, as a task of its own that nothing waits
    // for; it ends with the session if that goes first.
    QTimer::singleShot(0, made,
                       [made, folders = std::move(folders), items = std::move(items),
                        resuming = std::move(resuming), start = std::move(start)]() mutable {
                           made->start(std::move(folders), std::move(items), std::move(resuming),
                                       std::move(start));
                       });
    return made;
}

// Removes the session from the map without ending it; the caller goes on to close and dispose of
// it. Coming first, this keeps whatever close sets off from finding the session again through a
// lookup. Null when none is live.
SessionModel* Workspace::takeSession(const std::string& conversationId)
{
    auto live = m_sessions.find(conversationId);
    if (live == m_sessions.end())
        return nullptr;
    SessionModel* taken = live->second;
    m_sessions.erase(live);
    emit sessionsChanged();
    return taken;
}

// Expects a session that has been closed and is out of m_sessions. With the hooks cleared at once,
// it can no longer save, retitle or report a turn in the time until it is really deleted.
void Workspace::dispose(SessionModel* session)
{
    // Its hooks may be on the stack that led here; it goes once control is back in the loop.
    session->onFirstPrompt = nullptr;
    session->onAgentSession = nullptr;
    session->onSave = nullptr;
    session->onTurnEnd = nullptr;
    session->deleteLater();
}

namespace {

// A std::map is ordered by name already, byte-wise, which for these ASCII names is the order of
// their code points.
void addSecrets(std::vector<McpServerStdio>& servers, const Workspace::Secrets& secrets)
{
    for (McpServerStdio& server : servers)
        for (const auto& [name, value] : secrets)
            server.env.push_back(EnvVariable{name, value});
}

} // namespace

// Fetches the secrets on the calling thread, which waits for as long as that takes; the overload
// with a handler leaves that to another thread. They are asked for only when there is a server to
// receive them.
std::vector<McpServerStdio> Workspace::mcpServers(const Project& project,
                                                  const std::string& conversationId) const
{
    std::vector<McpServerStdio> servers = serverEntries(project, conversationId);
    if (!servers.empty() && toolSecrets)
        addSecrets(servers, toolSecrets());
    return servers;
}

void Workspace::mcpServers(const Project& project, const std::string& conversationId,
                           OutcomeHandler<std::vector<McpServerStdio>> done) const
{
    std::vector<McpServerStdio> servers = serverEntries(project, conversationId);
    // With nothing to fetch, the handler is called before this method returns. A caller must
    // therefore cope with an immediate answer as well as a later one.
    if (servers.empty() || !toolSecrets) {
        done(Outcome<std::vector<McpServerStdio>>::success(std::move(servers)));
        return;
    }
    // The job carries its own server list and its own copy of the secrets function, so it touches
    // no member of the workspace, which may have changed or gone by the time it runs.
    runOnAThread<std::vector<McpServerStdio>>(
        [servers = std::move(servers), secrets = toolSecrets]() mutable {
            addSecrets(servers, secrets());
            // A captured variable is not moved by a plain return, which would copy the list.
            return std::move(servers);
        },
        std::move(done));
}

// Describes the tools program as the one MCP server an agent is given. Its arguments tie it to a
// single project and conversation, so a list made for one conversation must not be handed to
// another. Without the tools program the list is empty.
std::vector<McpServerStdio> Workspace::serverEntries(const Project& project,
                                                     const std::string& conversationId) const
{
    if (!m_tools)
        return {};
    McpServerStdio server;
    server.name = "tollin";
    server.command = pathText(*m_tools);
    server.args = {"mcp",           "--db",         pathText(m_store->url()),
                   "--project",     project.id,     "--conversation",
                   conversationId,  "--runs",       pathText(m_runsFolder)};
    if (settingsFile) {
        server.args.push_back("--settings");
        server.args.push_back(pathText(*settingsFile));
    }
    return {std::move(server)};
}

// Goes together with serverEntries: without the tools program the agent is given neither a server
// nor these instructions.
std::optional<std::string> Workspace::systemPrompt() const
{
    if (!m_tools)
        return std::nullopt;
    return Playbook::instructions(Machine::current());
}

// Store bookkeeping -----------------------------------------------------------------------------

void Workspace::retitle(const std::string& conversationId, const std::string& text)
{
    // Reached from a session's hook, so a failure is logged here rather than thrown into the
    // session's code. The old title then stays, and there is nothing to reload.
    try {
        m_store->renameConversation(conversationId, conversationTitle(text));
    } catch (...) {
        logger.error("could not retitle a conversation: {}", describeCurrent());
        return;
    }
    reload();
}

void Workspace::keepAgentSession(const std::string& sessionId, const std::string& conversationId)
{
    // An id that is already stored ends the matter, which saves a write and a reload when an agent
    // reports the same session again. A conversation that has no id yet compares as different and
    // goes on to be stored.
    if (std::optional<Conversation> known = conversation(conversationId);
        known && known->agentSessionID == sessionId)
        return;
    try {
        m_store->setAgentSession(conversationId, sessionId);
    } catch (...) {
        logger.error("could not keep an agent's session: {}", describeCurrent());
        return;
    }
    reload();
}

// The session's save hook and setHarness both come through here on their way to the writer, so the
// check against m_unsaveable holds for both. The mark is lifted when a later session manages to
// open the stored transcript.
void Workspace::saveTranscript(std::vector<TranscriptItem> items,
                               const std::string& conversationId)
{
    if (m_unsaveable.count(conversationId)) {
        logger.error("could not save a transcript: the one stored for {} could not be read "
                     "or kept aside",
                     conversationId);
        return;
    }
    m_writer->save(conversationId, std::move(items));
}

// Treats a transcript that could not be read as an empty one. Where the difference matters, as in
// session, storedTranscript is asked directly.
std::vector<TranscriptItem> Workspace::savedTranscript(const std::string& conversationId)
{
    return storedTranscript(conversationId).value_or(std::vector<TranscriptItem>{});
}

// There are three outcomes. Items come back when the writer still holds them or the stored bytes
// decode; an empty list when nothing is stored or unreadable bytes have been copied aside; no
// value when the store could not be read or the copy could not be made. Only the last one bars the
// conversation from saving.
std::optional<std::vector<TranscriptItem>>
Workspace::storedTranscript(const std::string& conversationId)
{
    // The writer is asked before the store because what it holds is newer. In this order no save
    // slips between the two: items the writer has let go of are already stored, or their save has
    // failed.
    if (std::optional<std::vector<TranscriptItem>> unwritten = m_writer->unwritten(conversationId))
        return unwritten;
    std::optional<std::string> bytes;
    try {
        bytes = m_store->transcript(conversationId);
    } catch (...) {
        logger.error("could not read a transcript: {}", describeCurrent());
        return std::nullopt;
    }
    if (!bytes)
        return std::vector<TranscriptItem>{};
    try {
        return decodeTranscript(*bytes);
    } catch (...) {
        logger.error("could not read a transcript: {}", describeCurrent());
    }
    if (!keepAside(conversationId, *bytes))
        return std::nullopt;
    return std::vector<TranscriptItem>{};
}

bool Workspace::keepAside(const std::string& conversationId, const std::string& bytes)
{
    // Beside the database, named after it and the conversation, never over an earlier copy.
    const fs::path database = m_store->url();
    const std::string stem = database.filename().string() + ".unreadable-transcript-" +
                             conversationId;
    // For a database named a.db and a conversation c1 the first copy is
    // a.db.unreadable-transcript-c1.json. Later ones end in c1-2.json, c1-3.json and so on, the
    // first name not yet taken.
    try {
        fs::path aside = database.parent_path() / (stem + ".json");
        for (int n = 2; fs::exists(aside); ++n)
            aside = database.parent_path() / (stem + "-" + std::to_string(n) + ".json");
        writeFileAtomically(aside, bytes);
        logger.error("kept the unreadable transcript of {} at {}", conversationId,
                     aside.string());
        return true;
    } catch (...) {
        logger.error("could not keep an unreadable transcript aside: {}", describeCurrent());
        return false;
    }
}

// Agents, archive, sleep ------------------------------------------------------------------------

void Workspace::setStartsInAuto(bool starts)
{
    // Kept for the sessions still to be made, which read it in session, and passed on to those
    // already live.
    startsInAuto = starts;
    for (const auto& [id, live] : m_sessions)
        live->setStartsInAuto(starts);
}

void Workspace::setLogsAgentTraffic(bool logs)
{
    logsAgentTraffic = logs;
    for (const auto& [id, live] : m_sessions)
        live->setLogsTraffic(logs);
}

// The choice becomes the default in any case. The conversation itself takes it only if it is
// listed, has a different harness so far and holds nothing said by the person.
void Workspace::setHarness(const Harness& harness, const std::string& conversationId)
{
    setDefaultHarness(harness);
    std::optional<Conversation> held = conversation(conversationId);
    // The question put last is the costly one, as hasStarted may have to read the transcript from
    // the store.
    if (!held || held->harness == harness.name || hasStarted(conversationId))
        return;
    // Written before the old session is touched, so an exception from the store leaves that
    // session running.
    m_store->setHarness(conversationId, harness.name);
    if (SessionModel* old = takeSession(conversationId)) {
        old->close();
        dispose(old);
        // Nothing was said here, so all the transcript holds is the old agent's: its notices
        // ("... starts afresh here") and what it said unasked or replayed. Under the new agent
        // they would read as its own; only the person's words would stay, and there are none.
        std::vector<TranscriptItem> items = old->transcript().items().copy();
        // The old session can still be read, since dispose only schedules its deletion, but its
        // save hook is gone, hence the direct save. An empty transcript passes the test and is not
        // saved. The save is handed in before session is called below, which then finds the
        // reduced items in the writer even if they are not stored yet.
        if (m_startsAgents && !std::all_of(items.begin(), items.end(), isUserItem)) {
            std::erase_if(items, [](const TranscriptItem& item) { return !isUserItem(item); });
            saveTranscript(std::move(items), conversationId);
        }
    }
    // The new session takes its harness from the conversation lists, so they must be read again
    // before it is made. If the conversation is not on screen, its session is made when it is next
    // shown.
    reload();
    if (m_screen.conversationId() && *m_screen.conversationId() == conversationId)
        session(conversationId);
}

// While its agent works, the conversation is left as it is and the caller is not told. Otherwise
// the store is written first, so that an exception there leaves the session alive.
void Workspace::archive(const std::string& conversationId)
{
    if (SessionModel* live = existingSession(conversationId); live && live->isWorking())
        return;
    m_store->setConversationArchived(conversationId, true);
    if (SessionModel* live = takeSession(conversationId)) {
        live->close();
        dispose(live);
    }
    // The conversation goes onto the back stack like any other. Unlike a removed one it is still
    // listed, so going back can open it and give it a session again.
    if (m_screen.conversationId() && *m_screen.conversationId() == conversationId)
        navigate(Screen::home());
    reload();
}

void Workspace::unarchive(const std::string& conversationId)
{
    m_store->setConversationArchived(conversationId, false);
    reload();
}

void Workspace::sleepIdleSessions()
{
    // Starting a running timer would begin its interval anew, and frequent calls could then put
    // the sweep off for good.
    if (!m_idleSweep->isActive())
        m_idleSweep->start();
}

void Workspace::stopSleepingIdleSessions() { m_idleSweep->stop(); }

// A session's idle time counts from the later of its own last activity and the moment its
// conversation was left. With the clock at 1000, activity at 300 and the conversation left at 700,
// it has been idle for 300 seconds. The conversation on screen is passed over however long it has
// been quiet.
void Workspace::sweepIdleSessions()
{
    const double now = m_clock->now();
    std::optional<std::string> shown;
    if (const std::string* id = m_screen.conversationId())
        shown = *id;
    // Looping over a copy means that a change to m_sessions set off by sleep cannot upset the
    // iteration.
    const Sessions found = m_sessions;
    for (const auto& [id, live] : found) {
        if (id == shown || !live->canSleep())
            continue;
        double last = live->lastActive();
        if (auto seen = m_lastSeen.find(id); seen != m_lastSeen.end()) {
            // A time seen ahead of the clock (set back since) counts from now, as lastActive's.
            seen->second = std::min(seen->second, now);
            last = std::max(last, seen->second);
        }
        if (now - last >= kIdleSeconds)
            live->sleep();
    }
}

void Workspace::closeAll()
{
    // Closes a copy's worth of sessions for the same reason as the sweep, and leaves them in
    // m_sessions. The flush has to come last, so that saves handed in during the closing are
    // waited for as well.
    const Sessions found = m_sessions;
    for (const auto& [id, live] : found)
        live->close();
    flushSaves();
}

// Blocks the calling thread until the writer has nothing waiting and nothing in hand.
void Workspace::flushSaves() { m_writer->flush(); }

// Past agent sessions ---------------------------------------------------------------------------

void Workspace::askForPast(const Project& project, SessionModel* session)
{
    if (!session)
        return;
    // The project passed in is the copy captured when the session was made, so whether the offer
    // was dismissed since is read from the current list.
    auto listed = std::find_if(m_projects.begin(), m_projects.end(),
                               [&](const Project& p) { return p.id == project.id; });
    if (listed == m_projects.end() || listed->importDismissed)
        return;
    // The insertion succeeds only for a new pair, so a project asks each kind of agent once. The
    // pair is entered before the answer arrives, which keeps a second session that starts
    // meanwhile from asking again.
    if (!m_askedForPast.insert(PastAsk{project.id, session->harness().name}).second)
        return;
    offerPastSessions(project.id, session, session->harness());
}

// The id and the harness are taken by value because a coroutine runs on after its caller has
// returned, when references to the caller's variables could be dangling.
QCoro::Task<> Workspace::offerPastSessions(std::string projectId, SessionModel* session,
                                           Harness harness)
{
    QPointer<Workspace> self(this);
    QPointer<SessionModel> asked(session);
    if (!asked)
        co_return;
    std::vector<SessionInfo> listed = co_await asked->listPastSessions();
    // The wait may outlast the workspace, so no member may be touched before this check. The
    // session is not used again after it.
    if (!self)
        co_return;
    std::vector<SessionInfo> kept = unheld(std::move(listed));
    // The person may have dismissed the offer of another agent kind meanwhile: that is for good.
    const bool open = std::any_of(m_projects.begin(), m_projects.end(), [&](const Project& p) {
        return p.id == projectId && !p.importDismissed;
    });
    // The first offer stands: an answer from another kind of agent does not replace it, and an
    // answer with nothing left to import makes none.
    if (!open || kept.empty() || m_importable.count(projectId))
        co_return;
    std::map<std::string, PastSessions> importable = m_importable;
    importable.emplace(projectId, PastSessions{std::move(harness), std::move(kept)});
    setImportableMap(std::move(importable));
}

void Workspace::importPastSessions(const std::string& projectId)
{
    std::map<std::string, PastSessions> importable = m_importable;
    auto offer = importable.find(projectId);
    if (offer == importable.end())
        return;
    // The offer leaves the map ahead of the import, so a second call for the same project finds
    // none and imports nothing twice.
    PastSessions taken = std::move(offer->second);
    importable.erase(offer);
    setImportableMap(std::move(importable));
    // Held again since it was offered (by another project's import over the same folder), or
    // listed twice: a second conversation would be bound to the same agent session.
    taken.sessions = unheld(std::move(taken.sessions));
    if (taken.sessions.empty())
        return;
    // Stands in for the date of a past session that gives none, which then counts as updated at
    // the moment of the import.
    const double now = m_clock->now();
    std::vector<PastConversation> past;
    for (const SessionInfo& info : taken.sessions)
        past.push_back(PastConversation{conversationTitle(info.title.value_or("")),
                                        info.sessionId, info.updatedDate().value_or(now)});
    m_store->importConversations(past, projectId, taken.harness.name);
    reload();

    // The other projects' offers keep only what is still nobody's.
    importable = m_importable;
    // This works on a fresh copy, as the earlier one was moved from and the reload may have
    // changed the offers. The reload also put the imported sessions into the lists, which is how
    // unheld knows to take them out here. An offer left with no sessions is removed whole.
    for (auto other = importable.begin(); other != importable.end();) {
        other->second.sessions = unheld(std::move(other->second.sessions));
        other = other->second.sessions.empty() ? importable.erase(other) : std::next(other);
    }
    setImportableMap(std::move(importable));
}

// Keeps, in their order, the sessions that no conversation is bound to. One insertion does two
// jobs: it fails for an id some conversation holds and for one already met in this list. With b
// held, the list a, b, a comes out as a single a.
std::vector<SessionInfo> Workspace::unheld(std::vector<SessionInfo> sessions) const
{
    std::set<std::string> held;
    for (const auto& [project, list] : m_conversations)
        for (const Conversation& conversation : list)
            if (conversation.agentSessionID)
                held.insert(*conversation.agentSessionID);
    std::vector<SessionInfo> kept;
    for (SessionInfo& info : sessions)
        if (held.insert(info.sessionId).second)
            kept.push_back(std::move(info));
    return kept;
}

void Workspace::dismissImport(const std::string& projectId)
{
    std::map<std::string, PastSessions> importable = m_importable;
    importable.erase(projectId);
    setImportableMap(std::move(importable));
    // The reload after this brings the dismissal into m_projects, where askForPast and
    // offerPastSessions look before they ask or offer.
    m_store->dismissImport(projectId);
    reload();
}

// Puts an offer in place directly, over any that is there, and without the checks
// offerPastSessions makes for dismissal and for sessions already held.
void Workspace::setImportable(std::vector<SessionInfo> sessions, Harness harness,
                              const std::string& projectId)
{
    std::map<std::string, PastSessions> importable = m_importable;
    importable.insert_or_assign(projectId, PastSessions{std::move(harness), std::move(sessions)});
    setImportableMap(std::move(importable));
}

} // namespace tollin

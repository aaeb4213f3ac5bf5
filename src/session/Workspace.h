#pragma once

#include "Clock.h"
#include "ConversationTitle.h"
#include "ExperimentTree.h"
#include "Harness.h"
#include "Library.h"
#include "NewSessionParams.h"
#include "Paper.h"
#include "ProjectStore.h"
#include "SearchIndex.h"
#include "SessionModel.h"
#include "TemplateStart.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tollin {

class TranscriptWriter;

// An agent's past sessions offered for import into one project.
struct PastSessions {
    Harness harness;
    std::vector<SessionInfo> sessions; // in the order the agent listed them

    bool operator==(const PastSessions&) const = default;
};

// The application-wide model behind the main window: the projects and their conversations as
// last read from the store, the screen shown with its back and forward history, the live session
// of each conversation in use, the experiment tree of each project, the paper library, and the
// agents' past sessions offered for import. One instance, made at launch and kept until the
// process ends. Lives on the main thread; writes to the store that the person's actions start
// throw the store's error to the calling view and reload only on success.
class Workspace : public QObject {
    Q_OBJECT

public:
    // What the window shows.
    class Screen {
    public:
        enum class Case { paper, conversation, home, demo, library };

        static Screen paper(Paper paper) { return Screen(Case::paper, std::move(paper), {}); }
        static Screen conversation(std::string id)
        {
            return Screen(Case::conversation, std::nullopt, std::move(id));
        }
        static Screen home() { return Screen(Case::home, std::nullopt, {}); }
        static Screen demo() { return Screen(Case::demo, std::nullopt, {}); }
        static Screen library() { return Screen(Case::library, std::nullopt, {}); }

        Case is() const { return m_case; }
        // The paper of a paper screen; null on any other.
        const Paper* paperShown() const { return m_paper ? &*m_paper : nullptr; }
        // The conversation id of a conversation screen; null on any other.
        const std::string* conversationId() const
        {
            return m_case == Case::conversation ? &m_conversation : nullptr;
        }

        bool operator==(const Screen&) const = default;

    private:
        Screen(Case c, std::optional<Paper> paper, std::string conversation)
            : m_case(c), m_paper(std::move(paper)), m_conversation(std::move(conversation))
        {}

        Case m_case;
        std::optional<Paper> m_paper;
        std::string m_conversation;
    };

    using Sessions = std::map<std::string, SessionModel*>;
    using Secrets = std::map<std::string, std::string>;

    static constexpr const char* kNewConversationTitle = "New conversation";
    static constexpr std::size_t kTitleLimit = 60;
    static constexpr std::size_t kDemoItems = 40;
    static constexpr std::size_t kDemoTranscriptItems = 10000;
    static constexpr double kIdleSeconds = 600;
    static constexpr int kIdleSweepMilliseconds = 60'000;
    // The screens kept to go back to; older ones are let go.
    static constexpr std::size_t kHistoryLimit = 100;

    Workspace(std::shared_ptr<ProjectStore> store, std::vector<Harness> harnesses,
              Harness defaultHarness, SessionModel::EnvironmentProvider environment,
              bool startsAgents, std::optional<std::filesystem::path> tools,
              std::filesystem::path runsFolder, std::filesystem::path newProjectsFolder,
              std::shared_ptr<const PaperSearch> search,
              std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~Workspace() override;

    // `tollin-tools` beside this program's executable, when it is there and executable.
    static std::optional<std::filesystem::path> toolsBesideExecutable();

    // Observed values.
    const std::vector<Project>& projects() const { return m_projects; }
    const std::map<std::string, std::vector<Conversation>>& conversations() const
    {
        return m_conversations;
    }
    const Screen& screen() const { return m_screen; }
    const std::map<std::string, PastSessions>& importable() const { return m_importable; }
    const Harness& defaultHarness() const { return m_defaultHarness; }
    // Equal harnesses change nothing; a different one is announced, then handed to
    // onDefaultHarnessChange.
    void setDefaultHarness(const Harness& harness);
    const Sessions& sessions() const { return m_sessions; }
    const std::vector<Screen>& backStack() const { return m_backStack; }
    const std::vector<Screen>& forwardStack() const { return m_forwardStack; }

    // Set once by the application after creation.
    std::function<void(const Harness& harness)> onDefaultHarnessChange;
    std::function<void(const std::string& conversationId, const StopReason& reason)> onTurnEnd;
    // What each session made from now on starts with; the setters below change it for the
    // sessions already made too.
    bool startsInAuto = true;
    bool logsAgentTraffic = false;
    // A change of the setting reaches every agent started from now on, also the agent of a
    // session already made that is woken from sleep or started again.
    void setStartsInAuto(bool starts);
    void setLogsAgentTraffic(bool logs);
    std::optional<std::filesystem::path> settingsFile;
    // The tool server's environment (the keyring's HF_TOKEN and OPENALEX_API_KEY when present).
    std::function<Secrets()> toolSecrets = [] { return Secrets{}; };

    // Fixed at creation.
    const std::shared_ptr<ProjectStore>& store() const { return m_store; }
    Library& library() { return *m_library; }
    const std::vector<Harness>& harnesses() const { return m_harnesses; }
    bool startsAgents() const { return m_startsAgents; }
    const std::optional<std::filesystem::path>& tools() const { return m_tools; }
    const std::filesystem::path& runsFolder() const { return m_runsFolder; }
    const std::filesystem::path& newProjectsFolder() const { return m_newProjectsFolder; }
    const std::map<std::string, double>& lastSeen() const { return m_lastSeen; }
    const std::map<std::string, TemplateStart>& starts() const { return m_starts; }
    // The demo transcript's session, made on first use.
    SessionModel* demo();

    // Reads projects and conversations again; a failure is logged and keeps what was read.
    void reload();

    // Screens and their history.
    bool showsLibrary() const;
    // Shows the paper reader when the paper has a PDF link or a downloaded file.
    bool openPaper(const Paper& paper);
    void navigate(const Screen& screen);
    bool canGoBack() const { return !m_backStack.empty(); }
    bool canGoForward() const { return !m_forwardStack.empty(); }
    void goBack();
    void goForward();
    std::optional<Project> currentProject() const;

    // Projects and conversations; each throws the store's or the file system's error.
    Conversation createProject(const std::string& name,
                               const std::vector<std::filesystem::path>& folders);
    Conversation newConversation(const std::string& projectId);
    void renameProject(const std::string& projectId, const std::string& name);
    void removeProject(const std::string& projectId);
    void setCollapsed(bool collapsed, const std::string& projectId);
    void addFolder(const std::filesystem::path& folder, const std::string& projectId);

    // For the notifier: the queued and running runs that are in flight; a run whose supervisor
    // is gone is left out before any tree has reaped it. None when the store cannot be read.
    std::optional<std::vector<Run>> activeRuns();
    std::optional<std::pair<Run, std::optional<Experiment>>> runDetails(const std::string& runId);

    // A fresh index over the store; an empty one when the store cannot be read.
    SearchIndex searchIndex();
    // Shows a search result's destination; false when there is nothing to show.
    bool open(const SearchResult::Destination& destination);

    // Live sessions.
    // The conversation's session, made, wired and started on first use; null for a conversation
    // or project that is not listed.
    SessionModel* session(const std::string& conversationId);
    SessionModel* existingSession(const std::string& conversationId) const;
    std::optional<Conversation> conversation(const std::string& conversationId) const;
    // Not archived, newest first.
    std::vector<Conversation> openConversations(const std::string& projectId) const;
    // Archived, most recently archived first.
    std::vector<Conversation> archivedConversations(const std::string& projectId) const;
    std::optional<Project> project(const std::string& conversationId) const;
    // The project's experiment tree, made on first use; null without tools or for an unknown
    // project.
    ExperimentTree* tree(const std::string& projectId);
    bool hasWorkingAgent() const;
    int isWorking(const std::string& projectId) const;
    bool hasStarted(const std::string& conversationId);
    // Changes the default agent, and the conversation's agent while nothing was sent in it.
    void setHarness(const Harness& harness, const std::string& conversationId);
    // Does nothing while the conversation's agent works.
    void archive(const std::string& conversationId);
    void unarchive(const std::string& conversationId);

    // Reached through the sessions' hooks.
    void retitle(const std::string& conversationId, const std::string& text);
    void keepAgentSession(const std::string& sessionId, const std::string& conversationId);
    void saveTranscript(std::vector<TranscriptItem> items,
                        const std::string& conversationId);
    std::vector<TranscriptItem> savedTranscript(const std::string& conversationId);

    // The lab tools server entry handed to the conversation's agent: empty without tools.
    std::vector<McpServerStdio> mcpServers(const Project& project,
                                           const std::string& conversationId) const;
    // The same for a session, which must not wait on the main thread: the entry is made at once
    // and its secrets are read on a thread of their own (the keyring may keep them a while: its
    // unlock prompt, a keyring that does not answer), where the completion gets it.
    void mcpServers(const Project& project, const std::string& conversationId,
                    OutcomeHandler<std::vector<McpServerStdio>> done) const;
    // The playbook and this computer's description; none without tools.
    std::optional<std::string> systemPrompt() const;

    // Puts idle sessions to sleep every minute until stopped; the first sweep comes a minute
    // after the start.
    void sleepIdleSessions();
    void stopSleepingIdleSessions();
    // One sweep of the idle sleep.
    void sweepIdleSessions();
    // Closes every live session and waits until their transcripts are stored.
    void closeAll();
    // Waits until every transcript handed to saveTranscript is stored.
    void flushSaves();

    // Past agent sessions.
    void askForPast(const Project& project, SessionModel* session);
    QCoro::Task<> offerPastSessions(std::string projectId, SessionModel* session, Harness harness);
    void importPastSessions(const std::string& projectId);
    void dismissImport(const std::string& projectId);
    void setImportable(std::vector<SessionInfo> sessions, Harness harness,
                       const std::string& projectId);

signals:
    void projectsChanged();
    void conversationsChanged();
    void screenChanged();
    void importableChanged();
    void defaultHarnessChanged();
    void sessionsChanged();
    void backStackChanged();
    void forwardStackChanged();

private:
    // The entry of mcpServers without its secrets.
    std::vector<McpServerStdio> serverEntries(const Project& project,
                                              const std::string& conversationId) const;

    struct PastAsk {
        std::string project;
        std::string harness;
        bool operator<(const PastAsk& other) const
        {
            return std::tie(project, harness) < std::tie(other.project, other.harness);
        }
    };

    void show(const Screen& screen);
    // Going back (true) or forward: from one stack to the other.
    void step(bool back);
    // Drops the conversation screens `gone` names from the history; the one shown gives way to
    // the home screen.
    void forgetScreens(const std::function<bool(const std::string& id)>& gone);
    // Lets go of what was kept of projects and conversations the store no longer holds: offers,
    // trees, template starts, asks, times seen, screens and the library's filter.
    void forgetRemoved(const std::function<bool(const std::string& id)>& projectGone,
                       const std::function<bool(const std::string& id)>& conversationGone);
    // Takes the sessions of conversations the store no longer holds, and closes them once
    // control is back in the loop.
    void endSessionsOfRemoved(const std::function<bool(const std::string& id)>& conversationGone);
    void setScreen(Screen screen);
    void setProjects(std::vector<Project> projects);
    void setConversations(std::map<std::string, std::vector<Conversation>> conversations);
    void setImportableMap(std::map<std::string, PastSessions> importable);
    // The sessions that no conversation holds, in their order, each id once.
    std::vector<SessionInfo> unheld(std::vector<SessionInfo> sessions) const;
    void setBackStack(std::vector<Screen> stack);
    void setForwardStack(std::vector<Screen> stack);
    // Removes the conversation's session from `sessions`; the caller closes it.
    SessionModel* takeSession(const std::string& conversationId);
    // A conversation is shown: its sleeping agent wakes, a stuck one starts afresh.
    void wakeOrRestart(const std::string& conversationId, SessionModel& live);
    void dispose(SessionModel* session);
    std::optional<std::string> latestOpenConversation(const std::string& projectId) const;
    // The stored items (the ones still on their way to the store first); none when what is
    // stored could not be read, or could not be decoded nor kept aside, so that nothing may
    // replace it.
    std::optional<std::vector<TranscriptItem>> storedTranscript(const std::string& conversationId);
    // Keeps stored transcript bytes that do not decode in a file beside the database.
    bool keepAside(const std::string& conversationId, const std::string& bytes);

    const std::shared_ptr<ProjectStore> m_store;
    const std::shared_ptr<Clock> m_clock;
    Library* m_library;
    std::vector<Harness> m_harnesses;
    const SessionModel::EnvironmentProvider m_environment;
    const bool m_startsAgents;
    const std::optional<std::filesystem::path> m_tools;
    const std::filesystem::path m_runsFolder;
    const std::filesystem::path m_newProjectsFolder;
    std::unique_ptr<TranscriptWriter> m_writer;

    std::vector<Project> m_projects;
    std::map<std::string, std::vector<Conversation>> m_conversations;
    Screen m_screen = Screen::home();
    std::map<std::string, PastSessions> m_importable;
    Harness m_defaultHarness;
    Sessions m_sessions;
    std::map<std::string, double> m_lastSeen;
    std::map<std::string, ExperimentTree*> m_trees;
    std::set<PastAsk> m_askedForPast;
    std::map<std::string, TemplateStart> m_starts;
    std::vector<Screen> m_backStack;
    std::vector<Screen> m_forwardStack;
    SessionModel* m_demo = nullptr;
    QTimer* m_idleSweep;
    // Conversations whose session opened without the stored transcript, which could not be read,
    // or was unreadable and could not be kept aside: never saved over.
    std::set<std::string> m_unsaveable;
};

} // namespace tollin

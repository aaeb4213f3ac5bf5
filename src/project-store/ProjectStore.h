#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AgentQuestions.h"
#include "Database.h"
#include "Experiment.h"
#include "Paper.h"

namespace tollin {

class ProjectStoreError : public std::exception {
public:
    enum class Code {
        noFolders,         // a project needs at least one folder
        madeByNewerTollin, // the file records a migration this build does not know
    };

    explicit ProjectStoreError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    const char* what() const noexcept override;
    bool operator==(const ProjectStoreError& other) const { return m_code == other.m_code; }

private:
    Code m_code;
};

struct Project {
    std::string id;
    std::string name;
    std::vector<std::string> folders; // paths, in position order
    double createdAt = 0;
    bool importDismissed = false;
    bool collapsed = false;

    bool operator==(const Project&) const = default;
};

struct Conversation {
    std::string id;
    std::string projectID;
    std::string title;
    std::string harness;
    double createdAt = 0;
    std::optional<std::string> agentSessionID;
    std::optional<double> archivedAt;

    bool operator==(const Conversation&) const = default;
};

// A session that an agent reports from outside the application, offered for import.
struct PastConversation {
    std::string title;
    std::string agentSessionID;
    double createdAt = 0;

    bool operator==(const PastConversation&) const = default;
};

// A conversation in which what was said matched a search, with its best-matching message.
struct SaidMatch {
    std::string conversationID;
    std::string itemID;
    std::string text;

    bool operator==(const SaidMatch&) const = default;
};

// The full-text query for the person's words: each usable word (one holding a letter or a
// number) becomes a quoted prefix phrase, all joined by AND. None when no word is usable.
std::optional<std::string> ftsQuery(const std::vector<std::string>& words);

// The handle on the database file that the application, every lab tools server and every run
// supervisor share. Every operation is synchronous, throws, and runs as exactly one transaction.
class ProjectStore {
public:
    // The database the application uses: TOLLIN_DATABASE_PATH (made absolute against the working
    // folder, since the path is handed on to processes that work elsewhere), else tollin.sqlite in
    // the application's data folder.
    static std::filesystem::path defaultDatabaseURL();

    // Opens, checks and migrates the database, creating its folder when missing. Throws the
    // file-system error, a DatabaseError, or ProjectStoreError::Code::madeByNewerTollin (before
    // any migration ran, or after them when a newer build migrated the file meanwhile).
    explicit ProjectStore(const std::filesystem::path& url);
    ~ProjectStore();

    struct Opened {
        std::shared_ptr<ProjectStore> store;
        std::optional<std::filesystem::path> movedAsideURL; // set when an unreadable file moved
    };
    // The application's open: a file SQLite cannot read (corrupt, not a database) is moved aside
    // with its companions and a fresh database takes its place.
    static Opened openWithRecovery(const std::filesystem::path& url);

    const std::filesystem::path& url() const { return m_url; }

    // Projects and folders.
    std::vector<Project> projects();
    Project createProject(const std::string& name, const std::vector<std::string>& folders);
    void renameProject(const std::string& projectID, const std::string& name);
    void dismissImport(const std::string& projectID);
    void setCollapsed(const std::string& projectID, bool collapsed);
    void addFolder(const std::string& folder, const std::string& projectID);
    void deleteProject(const std::string& projectID);

    // Conversations and transcripts.
    std::vector<Conversation> conversations(const std::string& projectID);
    // Every project's conversations in one read, keyed by the project's id, each list as
    // conversations() gives it; projects without conversations have no entry.
    std::map<std::string, std::vector<Conversation>> conversationsByProject();
    Conversation createConversation(const std::string& projectID, const std::string& title,
                                    const std::string& harness);
    std::vector<Conversation> importConversations(const std::vector<PastConversation>& past,
                                                  const std::string& projectID,
                                                  const std::string& harness);
    void renameConversation(const std::string& conversationID, const std::string& title);
    void setHarness(const std::string& conversationID, const std::string& harness);
    void setAgentSession(const std::string& conversationID, const std::string& sessionID);
    void setConversationArchived(const std::string& conversationID, bool archived);
    std::optional<std::string> transcript(const std::string& conversationID);
    void saveTranscript(const std::string& conversationID, const std::string& bytes);

    // Experiments and runs. Status changes carry their condition in the statement, so the first
    // final status of a run wins whoever writes it.
    std::vector<Experiment> experiments(const std::string& projectID);
    std::optional<Experiment> experiment(const std::string& experimentID);
    void insertExperiment(const Experiment& experiment);
    void setExperimentNotes(const std::string& experimentID, const std::string& notes);
    void setExperimentArchived(const std::string& experimentID, bool archived);
    std::vector<Run> runs(const std::string& projectID);
    // A project's experiments, runs and citations, each list as its own call gives it, read in
    // one transaction so that they agree with each other. Read on a second connection that only
    // reads: in WAL mode it neither waits for this store's other operations nor holds them up,
    // so the application can read a large tree on a pooled thread while the window goes on using
    // the store. Reads through that connection run one at a time.
    struct ExperimentRecords {
        std::vector<Experiment> experiments;
        std::vector<Run> runs;
        std::vector<Citation> citations;
    };
    ExperimentRecords experimentRecords(const std::string& projectID);
    // The runs of one node, by number, read through the node's index.
    std::vector<Run> experimentRuns(const std::string& experimentID);
    std::vector<Run> activeRuns();
    // Differs whenever the database may have changed since it was taken, by this connection or
    // by another process; lets a reader that polls skip reading what cannot have changed. The
    // saves of transcripts through this store leave it as it was: they change nothing a reader
    // of the tree holds, and a long conversation saves at every turn's end.
    std::pair<std::int64_t, std::int64_t> changeStamp();
    std::optional<Run> run(const std::string& runID);
    std::optional<Run> runByNumber(std::int64_t number, const std::string& projectID);
    Run createRun(const std::string& runID, const Experiment& experiment,
                  const std::string& commit, const std::filesystem::path& directory);
    // False when the run was no longer queued, so that nothing changed.
    bool markRunning(const std::string& runID, std::int32_t pid);
    // False when the run had already finished, so that nothing changed.
    bool finishRun(const std::string& runID, Run::Status status,
                   std::optional<std::int32_t> exitCode, const std::optional<std::string>& result);
    void requestCancel(const std::string& runID);

    // Search of what was said: one match per conversation, its best message; in no set order.
    std::vector<SaidMatch> searchSaid(const std::vector<std::string>& words);

    // Saved papers and citations.
    std::vector<Paper> library();
    std::vector<Paper> projectPapers(const std::string& projectID);
    std::map<std::string, std::vector<std::string>> paperProjects();
    void savePaper(const Paper& paper, const std::optional<std::string>& projectID);
    void removePaper(const std::string& paperID, const std::optional<std::string>& projectID);
    void cite(const Paper& paper, const std::string& experimentID, const std::string& reason);
    void uncite(const std::string& paperID, const std::string& experimentID);
    std::vector<Citation> citations(const std::string& projectID);
    std::map<std::string, std::vector<CitingExperiment>> citingExperiments();

    // Agent questions.
    AgentQuestions askQuestions(const std::vector<Question>& questions,
                                const std::string& conversationID);
    std::optional<AgentQuestions> questions(const std::string& setID);
    std::vector<AgentQuestions> openQuestions(const std::string& conversationID);
    void answerQuestions(const std::string& setID, const std::vector<Answer>& answers);
    void dismissQuestions(const std::string& setID);
    void withdrawOpenQuestions(const std::string& conversationID);

private:
    // The bodies of experiments(), runs() and citations(), for the reads that join them.
    static std::vector<Experiment> readExperiments(Connection& db, const std::string& projectID);
    static std::vector<Run> readRuns(Connection& db, const std::string& projectID);
    static std::vector<Citation> readCitations(Connection& db, const std::string& projectID);

    std::unique_ptr<Database> m_database;
    // The connection of experimentRecords(), opened with the store.
    std::unique_ptr<Database> m_reader;
    std::filesystem::path m_url;
    // The rows the transcript saves of this connection changed; read and written only inside
    // the database's transactions, which run one at a time.
    std::int64_t m_transcriptChanges = 0;
};

} // namespace tollin

#include "ProjectStore.h"

#include "Files.h"
#include "Ids.h"
#include "Log.h"
#include "Paths.h"
#include "ProjectMigrations.h"
#include "StoreRows.h"
#include "Text.h"
#include "Time.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLog("store");

fs::path withSuffix(const fs::path& path, std::string_view suffix)
{
    return fs::path(path.string() + std::string(suffix));
}

// Whether the file records a migration this build does not know, read without parsing the rest
// of its schema: a newer build may keep statements there that this build's SQLite cannot parse,
// which then reports the whole file corrupt. Anything that does not read counts as no.
bool recordsUnknownMigration(const fs::path& url, const Migrator& migrator)
{
    sqlite3* handle = nullptr;
    struct Close {
        sqlite3*& handle;
        ~Close() { sqlite3_close_v2(handle); }
    } close{handle};
    if (sqlite3_open_v2(url.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(handle, 10'000);
    // Lets the table be read although other entries of the schema do not parse.
    if (sqlite3_exec(handle, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT identifier FROM applied_migration", -1, &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    bool unknown = false;
    while (!unknown && sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (text && !migrator.knows(std::string_view(
                        text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)))))
            unknown = true;
    }
    sqlite3_finalize(statement);
    return unknown;
}

// SQLite takes a file of no bytes (or of one: its Unix layer counts that as none) for a new
// database, and deletes the log beside it at the first read. A file cut to nothing beside a log
// left by a crash would so lose the log and every change it holds, the whole database when it
// was never copied into the file. Such a file is refused as damaged, before SQLite opens it.
void refuseEmptyFileBesideALog(const fs::path& url)
{
    std::error_code error;
    const auto size = fs::file_size(url, error);
    if (error || size > 1)
        return;
    const fs::path log = withSuffix(url, "-wal");
    const auto logSize = fs::file_size(log, error);
    if (error || logSize == 0)
        return;
    throw DatabaseError(SQLITE_CORRUPT, "SQLite error 11: " + url.string() +
                                            " is empty, but the log beside it, " + log.string() +
                                            ", is not; SQLite would delete the log, so the "
                                            "database was not opened");
}

// Whether this process may make files in the folder of the path.
bool folderIsWritable(const fs::path& path)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // With the effective ids and capabilities, which are the ones SQLite's opens run with.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<Project> projectFromRow(const Row& row)
{
    auto idText = row.text("id");
    auto id = idText ? parseId(*idText) : std::nullopt;
    auto name = row.text("name");
    auto createdAt = row.real("created_at");
    if (!id || !name || !createdAt)
        return std::nullopt;
    return Project{*id,
                   *name,
                   {},
                   *createdAt,
                   row.boolean("import_dismissed").value_or(false),
                   row.boolean("collapsed").value_or(false)};
}

// For a Row or a StatementRow.
template <typename AnyRow> std::optional<Conversation> conversationFromRow(const AnyRow& row)
{
    auto id = store_rows::idColumn(row, "id");
    auto projectID = store_rows::idColumn(row, "project_id");
    auto title = row.text("title");
    auto harness = row.text("harness");
    auto createdAt = row.real("created_at");
    if (!id || !projectID || !title || !harness || !createdAt)
        return std::nullopt;
    return Conversation{
        std::move(*id), std::move(*projectID),        std::move(*title),      std::move(*harness),
        *createdAt,     row.text("agent_session_id"), row.real("archived_at")};
}

// A project's name as kept: one line, trimmed. The name fields take a pasted text's line breaks
// as they are, and a name shown on a row would then spill onto a second line.
std::string projectName(std::string_view name)
{
    return trimmedWhitespace(onOneLine(name));
}

const char* const kInsertFolder =
    "INSERT INTO project_folder (project_id, position, path) VALUES (?, ?, ?)";

} // namespace

const char* ProjectStoreError::what() const noexcept
{
    switch (m_code) {
    // The case names are the texts: the tool prints them, the application has its own alert.
    case Code::noFolders:
        return "noFolders";
    case Code::madeByNewerTollin:
        return "madeByNewerTollin";
    }
    return "project store error";
}

// MARK: Opening

fs::path ProjectStore::defaultDatabaseURL()
{
    if (auto path = environmentValue("TOLLIN_DATABASE_PATH")) {
        // An empty value names the working folder, where no database opens, rather than throwing
        // here or leaving a nameless path that SQLite would take for a temporary database.
        const fs::path given = path->empty() ? fs::path(".") : fs::path(*path);
        std::error_code error;
        fs::path absolute = fs::absolute(given, error);
        return error ? given : absolute;
    }
    return applicationDataFolder() / "tollin.sqlite";
}

ProjectStore::ProjectStore(const fs::path& url)
{
    if (url.has_parent_path())
        fs::create_directories(url.parent_path());
    m_url = url;

    DatabaseConfiguration configuration;
    configuration.foreignKeys = true;
    configuration.busyTimeout = std::chrono::milliseconds(10'000);
    const auto timeout = configuration.busyTimeout;
    configuration.prepareConnection = [timeout, url](Connection& connection) {
        // SQLite opens a file it may not write for reading only and says so only at the first
        // write: every change of the session would then fail, transcripts included, while the
        // projects showed as usual. Refused before anything reads it: a first read makes the
        // log and shared-memory files beside it with the file's read-only bits, and they would
        // fail every write once the file is writable again.
        if (connection.isReadOnly())
            throw DatabaseError(SQLITE_READONLY,
                                "SQLite error 8: " + url.string() +
                                    " can be read but not written (no write permission, or a "
                                    "read-only file system), so it was not opened");
        // The same holds for the log and the shared-memory index beside it, which SQLite opens
        // for reading only when it may not write them: as left by a read-only open of the file
        // while it could only be read, by earlier builds too.
        for (std::string_view suffix : {"-wal", "-shm"}) {
            const fs::path companion = withSuffix(url, suffix);
            if (::faccessat(AT_FDCWD, companion.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
                throw DatabaseError(SQLITE_READONLY,
                                    "SQLite error 8: " + companion.string() +
                                        ", which the database keeps beside it, can be read but "
                                        "not written, so the database was not opened");
        }
        // Many processes open the file at once after an upgrade: this statement waits for the
        // others as long as any other statement would.
        try {
            connection.executeScriptRetryingWhileBusy("PRAGMA journal_mode = WAL", timeout);
        } catch (const DatabaseError& error) {
            // SQLite then says the file is read-only, or cannot be opened, when it is the folder
            // that refuses the log and shared-memory files it keeps beside the file.
            const int code = error.primaryCode();
            if ((code != SQLITE_READONLY && code != SQLITE_CANTOPEN) || folderIsWritable(url))
                throw;
            throw DatabaseError(error.extendedCode(),
                                "SQLite error " + std::to_string(code) + ": the folder of " +
                                    url.string() +
                                    " cannot be written, and the database keeps its log there, "
                                    "so it was not opened");
        }
    };
    // Before the try below: its look at the file for a newer build's migrations opens it too.
    refuseEmptyFileBesideALog(url);
    const Migrator& migrator = projectMigrator();
    try {
        // The Database closes its connection if anything below throws.
        m_database = std::make_unique<Database>(url, std::move(configuration));
        auto refuseNewerBuildsFile = [&] {
            m_database->read([&](Connection& connection) {
                for (const std::string& identifier : Migrator::appliedIdentifiers(connection)) {
                    if (!migrator.knows(identifier))
                        throw ProjectStoreError(ProjectStoreError::Code::madeByNewerTollin);
                }
            });
        };
        refuseNewerBuildsFile();
        migrator.migrate(*m_database);
        // Asked again: a newer build may have migrated the file since the first look, applying
        // the migrations this open then found applied, and one this build does not know.
        refuseNewerBuildsFile();
        addReadIndexes(*m_database);
        // Opened only now, on the file the store has checked and migrated.
        DatabaseConfiguration readerConfiguration;
        readerConfiguration.busyTimeout = timeout;
        readerConfiguration.prepareConnection = [](Connection& connection) {
            connection.executeScript("PRAGMA query_only = ON");
        };
        m_reader = std::make_unique<Database>(url, std::move(readerConfiguration));
    } catch (const DatabaseError& error) {
        // SQLite says only that it cannot open the file it was to make, when it is the folder
        // that refuses it: a read-only data folder at a first start.
        std::error_code missing;
        if (error.primaryCode() == SQLITE_CANTOPEN &&
            !fs::exists(fs::symlink_status(url, missing)) && !folderIsWritable(url))
            throw DatabaseError(error.extendedCode(),
                                "SQLite error 14: the folder of " + url.string() +
                                    " cannot be written (no write permission, or a read-only "
                                    "file system), so the database could not be made there");
        // A schema that does not parse is a newer build's when the file says so; it is then
        // refused like any newer file, never taken for a damaged one.
        if ((error.primaryCode() == SQLITE_CORRUPT || error.primaryCode() == SQLITE_NOTADB) &&
            recordsUnknownMigration(url, migrator))
            throw ProjectStoreError(ProjectStoreError::Code::madeByNewerTollin);
        throw;
    }
}

ProjectStore::~ProjectStore() = default;

ProjectStore::Opened ProjectStore::openWithRecovery(const fs::path& url)
{
    const fs::path wal = withSuffix(url, "-wal");
    const fs::path walCopy = withSuffix(url, "-wal.before-open");

    // Every way out leaves no copy behind, nor a part of one.
    struct RemoveCopy {
        const fs::path& path;
        ~RemoveCopy() { removeFileIfPresent(path); }
    } removeCopy{walCopy};

    // The copy serves only to set an unreadable file aside with its log as it was; a readable
    // file opens without it. So a copy that cannot be made (a full disk, a quota) stops only the
    // setting aside, never the open of a sound file.
    removeFileIfPresent(walCopy);
    std::error_code sizeError;
    auto walSize = fs::file_size(wal, sizeError);
    const bool hasLog = !sizeError && walSize >= 1;
    bool logCopied = false;
    std::error_code copyError;
    if (hasLog) {
        logCopied = fs::copy_file(wal, walCopy, fs::copy_options::overwrite_existing, copyError);
        if (!logCopied) {
            kLog.error("could not copy the database's log before opening it: {}",
                       copyError.message());
            removeFileIfPresent(walCopy);
        }
    }

    try {
        return Opened{std::make_shared<ProjectStore>(url), std::nullopt};
    } catch (const DatabaseError& error) {
        if (error.primaryCode() != SQLITE_CORRUPT && error.primaryCode() != SQLITE_NOTADB)
            throw;
        // Without the copy the log set aside would not be the one the file had (a failed open
        // may drop it): the file stays where it is, and the open fails.
        if (hasLog && !logCopied) {
            kLog.error("the database is unreadable, and is left in place as its log could not "
                       "be copied: {}",
                       error.what());
            throw;
        }
        kLog.error("the database is unreadable, moving it aside: {}", error.what());
    }

    auto seconds = static_cast<long long>(nowSince1970());
    const fs::path movedAside =
        url.parent_path() / (url.filename().string() + ".unreadable-" + std::to_string(seconds));
    moveWithoutReplacing(url, movedAside);
    for (std::string_view suffix : {"-wal", "-shm"}) {
        fs::path source = withSuffix(url, suffix);
        if (suffix == "-wal" && logCopied) {
            // Set aside the log as it was before this open began.
            removeFileIfPresent(source);
            source = walCopy;
        }
        if (fs::exists(source))
            moveWithoutReplacing(source, withSuffix(movedAside, suffix));
    }
    return Opened{std::make_shared<ProjectStore>(url), movedAside};
}

// MARK: Projects and folders

std::vector<Project> ProjectStore::projects()
{
    return m_database->read([](Connection& db) {
        auto projectRows = db.fetchAll("SELECT * FROM project ORDER BY created_at, rowid");
        std::map<std::string, std::vector<std::string>> folders;
        for (const Row& row :
             db.fetchAll("SELECT project_id, path FROM project_folder ORDER BY project_id, "
                         "position")) {
            auto projectID = row.text("project_id");
            auto path = row.text("path");
            if (projectID && path)
                folders[*projectID].push_back(*path);
        }
        std::vector<Project> projects;
        for (const Row& row : projectRows) {
            auto project = projectFromRow(row);
            if (!project)
                continue;
            // Folders belong to the row's id text exactly as stored.
            if (auto it = folders.find(*row.text("id")); it != folders.end())
                project->folders = it->second;
            projects.push_back(std::move(*project));
        }
        return projects;
    });
}

Project ProjectStore::createProject(const std::string& name,
                                    const std::vector<std::string>& folders)
{
    std::vector<std::string> cleaned;
    for (const std::string& folder : folders) {
        std::string path = standardizedPath(folder).string();
        if (std::find(cleaned.begin(), cleaned.end(), path) == cleaned.end())
            cleaned.push_back(std::move(path));
    }
    if (cleaned.empty())
        throw ProjectStoreError(ProjectStoreError::Code::noFolders);

    std::string trimmed = projectName(name);
    if (trimmed.empty())
        trimmed = lastPathComponent(cleaned.front());

    Project project{newId(), trimmed, cleaned, now(), false, false};
    m_database->write([&](Connection& db) {
        db.execute("INSERT INTO project (id, name, created_at) VALUES (?, ?, ?)",
                   {project.id, project.name, project.createdAt});
        for (size_t position = 0; position < project.folders.size(); ++position) {
            db.execute(kInsertFolder, {project.id, static_cast<std::int64_t>(position),
                                       project.folders[position]});
        }
    });
    return project;
}

void ProjectStore::renameProject(const std::string& projectID, const std::string& name)
{
    std::string trimmed = projectName(name);
    if (trimmed.empty())
        return;
    m_database->write([&](Connection& db) {
        db.execute("UPDATE project SET name = ? WHERE id = ?", {trimmed, projectID});
    });
}

void ProjectStore::dismissImport(const std::string& projectID)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE project SET import_dismissed = 1 WHERE id = ?", {projectID});
    });
}

void ProjectStore::setCollapsed(const std::string& projectID, bool collapsed)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE project SET collapsed = ? WHERE id = ?",
                   {static_cast<std::int64_t>(collapsed), projectID});
    });
}

void ProjectStore::addFolder(const std::string& folder, const std::string& projectID)
{
    std::string path = standardizedPath(folder).string();
    m_database->write([&](Connection& db) {
        for (const Row& row :
             db.fetchAll("SELECT path FROM project_folder WHERE project_id = ?", {projectID})) {
            if (row.text("path") == path)
                return;
        }
        auto next = db.fetchInteger(
            "SELECT MAX(position) + 1 FROM project_folder WHERE project_id = ?", {projectID});
        db.execute(kInsertFolder, {projectID, next.value_or(0), path});
    });
}

void ProjectStore::deleteProject(const std::string& projectID)
{
    m_database->write(
        [&](Connection& db) { db.execute("DELETE FROM project WHERE id = ?", {projectID}); });
}

// MARK: Conversations and transcripts

std::vector<Conversation> ProjectStore::conversations(const std::string& projectID)
{
    return m_database->read([&](Connection& db) {
        return store_rows::readAll<Conversation>(
            db, "SELECT * FROM conversation WHERE project_id = ? ORDER BY created_at, rowid",
            {projectID}, conversationFromRow<StatementRow>);
    });
}

std::map<std::string, std::vector<Conversation>> ProjectStore::conversationsByProject()
{
    return m_database->read([](Connection& db) {
        std::map<std::string, std::vector<Conversation>> byProject;
        for (const Row& row :
             db.fetchAll("SELECT * FROM conversation ORDER BY created_at, rowid")) {
            // Keyed by the project id's text as stored, which conversations() matches exactly.
            auto projectText = row.text("project_id");
            auto conversation = conversationFromRow(row);
            if (projectText && conversation)
                byProject[*projectText].push_back(std::move(*conversation));
        }
        return byProject;
    });
}

Conversation ProjectStore::createConversation(const std::string& projectID,
                                              const std::string& title,
                                              const std::string& harness)
{
    Conversation conversation{newId(), projectID, title, harness, now(), std::nullopt,
                              std::nullopt};
    m_database->write([&](Connection& db) {
        db.execute("INSERT INTO conversation (id, project_id, title, harness, created_at)\n"
                   "VALUES (?, ?, ?, ?, ?)",
                   {conversation.id, conversation.projectID, conversation.title,
                    conversation.harness, conversation.createdAt});
    });
    return conversation;
}

std::vector<Conversation> ProjectStore::importConversations(
    const std::vector<PastConversation>& past, const std::string& projectID,
    const std::string& harness)
{
    std::vector<Conversation> conversations;
    conversations.reserve(past.size());
    for (const PastConversation& session : past) {
        conversations.push_back(Conversation{newId(), projectID, session.title, harness,
                                             session.createdAt, session.agentSessionID,
                                             std::nullopt});
    }
    m_database->write([&](Connection& db) {
        for (const Conversation& c : conversations) {
            db.execute("INSERT INTO conversation (id, project_id, title, harness, created_at, "
                       "agent_session_id)\nVALUES (?, ?, ?, ?, ?, ?)",
                       {c.id, c.projectID, c.title, c.harness, c.createdAt, *c.agentSessionID});
        }
    });
    return conversations;
}

void ProjectStore::renameConversation(const std::string& conversationID, const std::string& title)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE conversation SET title = ? WHERE id = ?", {title, conversationID});
    });
}

void ProjectStore::setHarness(const std::string& conversationID, const std::string& harness)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE conversation SET harness = ?, agent_session_id = NULL WHERE id = ?",
                   {harness, conversationID});
    });
}

void ProjectStore::setAgentSession(const std::string& conversationID,
                                   const std::string& sessionID)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE conversation SET agent_session_id = ? WHERE id = ?",
                   {sessionID, conversationID});
    });
}

void ProjectStore::setConversationArchived(const std::string& conversationID, bool archived)
{
    SqlValue archivedAt = archived ? SqlValue(now()) : SqlValue(nullptr);
    m_database->write([&](Connection& db) {
        db.execute("UPDATE conversation SET archived_at = ? WHERE id = ?",
                   {archivedAt, conversationID});
    });
}

std::optional<std::string> ProjectStore::transcript(const std::string& conversationID)
{
    return m_database->read([&](Connection& db) -> std::optional<std::string> {
        auto row = db.fetchOne("SELECT items FROM conversation_transcript WHERE conversation_id = ?",
                               {conversationID});
        if (!row)
            return std::nullopt;
        return row->blob("items");
    });
}

void ProjectStore::saveTranscript(const std::string& conversationID, const std::string& bytes)
{
    m_database->write([&](Connection& db) {
        const std::int64_t before = sqlite3_total_changes64(db.handle());
        db.execute("INSERT INTO conversation_transcript (conversation_id, items)\n"
                   "SELECT id, ? FROM conversation WHERE id = ?\n"
                   "ON CONFLICT (conversation_id) DO UPDATE SET items = excluded.items",
                   {Blob{bytes}, conversationID});
        m_transcriptChanges += sqlite3_total_changes64(db.handle()) - before;
    });
}

} // namespace tollin

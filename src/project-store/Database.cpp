/*
 * Runs SQL on one SQLite handle, with typed values, transactions and schema migrations. Database
 * owns the handle and holds its mutex while a transaction body uses the Connection. The Connection
 * caches statements by their SQL text and sends its single-statement queries through run, which
 * binds, steps and resets. Results leave as Row, which owns its values, or as StatementRow, which
 * reads the live statement and is good only inside the callback. SQLite failures become
 * DatabaseError, and one that leaves a transaction body rolls the transaction back. Migrator uses
 * these transactions to apply each missing migration and record its identifier.
 */
#include "Database.h"

#include <algorithm>
#include <thread>

#include <sqlite3.h>

namespace tollin {

namespace {

// The handle's message is about its latest call, so this must run before anything else uses the
// handle. Without a handle, only the general text for the code is available.
std::string describe(sqlite3* handle, int code, std::string_view sql = {})
{
    std::string description = "SQLite error " + std::to_string(code) + ": ";
    description += handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    if (!sql.empty())
        description.append(" - while executing `").append(sql).append("`");
    return description;
}

// The bytes of a text or blob column where the statement holds them; none for other types.
std::optional<std::string_view> columnBytes(sqlite3_stmt* statement, int index, int type)
{
    const void* bytes = nullptr;
    if (type == SQLITE_TEXT)
        bytes = sqlite3_column_text(statement, index);
    else if (type == SQLITE_BLOB)
        bytes = sqlite3_column_blob(statement, index);
    else
        return std::nullopt;
    // SQLite gives a null pointer for a zero-length blob. An empty view keeps that value distinct
    // from NULL, which yields nullopt.
    if (!bytes)
        return std::string_view();
    // The size is asked for after the pointer, because sqlite3_column_text may convert the text to
    // UTF-8 and the count must be that of the converted bytes.
    return std::string_view(static_cast<const char*>(bytes),
                            static_cast<size_t>(sqlite3_column_bytes(statement, index)));
}

SqlValue columnValue(sqlite3_stmt* statement, int index)
{
    switch (const int type = sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, index);
    case SQLITE_TEXT:
        // columnBytes gives nullopt only for types other than text and blob, so the dereference
        // here and in the next case finds a value.
        return std::string(*columnBytes(statement, index, type));
    case SQLITE_BLOB:
        return Blob{std::string(*columnBytes(statement, index, type))};
    default:
        return nullptr;
    }
}

// What Row and StatementRow read from one value.

// Where the column stands among the row's columns; throws std::out_of_range for an unknown one.
std::size_t columnIndex(const std::vector<std::string>& columns, std::string_view column)
{
    // Names are compared exactly, including case. When a join yields two columns called "id", the
    // first one is found, so the second needs an alias in the SQL.
    auto it = std::find(columns.begin(), columns.end(), column);
    if (it == columns.end())
        throw std::out_of_range("no column " + std::string(column));
    return static_cast<std::size_t>(it - columns.begin());
}

// A text's or a blob's bytes.
std::optional<std::string_view> bytesOf(const SqlValue& v)
{
    // The view points into v and is valid only as long as v is unchanged.
    if (const auto* text = std::get_if<std::string>(&v))
        return *text;
    if (const auto* blob = std::get_if<Blob>(&v))
        return blob->bytes;
    return std::nullopt;
}

} // namespace

namespace row_values {

std::optional<std::string> stringOf(std::optional<std::string_view> bytes)
{
    return bytes ? std::optional<std::string>(std::in_place, *bytes) : std::nullopt;
}

std::optional<std::int64_t> integerOf(const SqlValue& v)
{
    if (const auto* integer = std::get_if<std::int64_t>(&v))
        return *integer;
    if (const auto* real = std::get_if<double>(&v)) {
        // The range is tested before the cast, since casting a double outside it is undefined. The
        // lower bound, -2^63, fits in 64 bits; the upper literal is 2^63, one more than the
        // largest integer, so it is excluded. NaN fails the comparisons. 3.0 becomes 3, but 3.5 is
        // cut to 3, differs from 3.0 and gives nullopt.
        if (*real >= -9.2233720368547758e18 && *real < 9.2233720368547758e18 &&
            *real == static_cast<double>(static_cast<std::int64_t>(*real)))
            return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

std::optional<double> realOf(const SqlValue& v)
{
    if (const auto* real = std::get_if<double>(&v))
        return *real;
    if (const auto* integer = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*integer);
    return std::nullopt;
}

std::optional<bool> booleanOf(const SqlValue& v)
{
    // Follows integerOf: 2 and 2.0 are true and 0 is false, while 0.5 and the text "true" give
    // nullopt.
    if (auto integer = integerOf(v))
        return *integer != 0;
    return std::nullopt;
}

} // namespace row_values

namespace {

// std::visit picks the overload for the type held, and the SQLite code goes back to run, which
// throws. SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive the call.
int bind(sqlite3_stmt* statement, int index, const SqlValue& value)
{
    struct Binder {
        sqlite3_stmt* statement;
        int index;
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
        int operator()(std::int64_t v) const { return sqlite3_bind_int64(statement, index, v); }
        int operator()(double v) const { return sqlite3_bind_double(statement, index, v); }
        int operator()(const std::string& v) const
        {
            return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        int operator()(const Blob& v) const
        {
            // A zero-length blob must still be a blob, not NULL: never pass a null pointer.
            static const char empty = 0;
            const char* data = v.bytes.empty() ? &empty : v.bytes.data();
            return sqlite3_bind_blob64(statement, index, data, v.bytes.size(), SQLITE_TRANSIENT);
        }
    };
    return std::visit(Binder{statement, index}, value);
}

} // namespace

DatabaseError::DatabaseError(int extendedCode, const std::string& description)
    : std::runtime_error(description), m_extendedCode(extendedCode)
{
}

std::string DatabaseError::reason() const
{
    // The general text for the code alone, without the SQL that the descriptions built in this
    // file may carry.
    return sqlite3_errstr(m_extendedCode);
}

// MARK: Row

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values)
    : m_columns(std::move(columns)), m_values(std::move(values))
{
}

bool Row::hasColumn(std::string_view column) const
{
    return std::find(m_columns->begin(), m_columns->end(), column) != m_columns->end();
}

const SqlValue& Row::value(std::string_view column) const
{
    // Names and values are stored in the same column order, so a position in one list serves for
    // the other. The reference lasts no longer than the row.
    return m_values[columnIndex(*m_columns, column)];
}

bool Row::isNull(std::string_view column) const
{
    return std::holds_alternative<std::nullptr_t>(value(column));
}

std::optional<std::string_view> Row::textView(std::string_view column) const
{
    return bytesOf(value(column));
}

// MARK: StatementRow

int StatementRow::index(std::string_view column) const
{
    return static_cast<int>(columnIndex(*m_columns, column));
}

bool StatementRow::hasColumn(std::string_view column) const
{
    return std::find(m_columns->begin(), m_columns->end(), column) != m_columns->end();
}

SqlValue StatementRow::value(std::string_view column) const
{
    return columnValue(m_statement, index(column));
}

bool StatementRow::isNull(std::string_view column) const
{
    return sqlite3_column_type(m_statement, index(column)) == SQLITE_NULL;
}

std::optional<std::string_view> StatementRow::textView(std::string_view column) const
{
    const int at = index(column);
    // The view points into SQLite's own memory, which the next step or reset invalidates; copy the
    // bytes to keep them.
    return columnBytes(m_statement, at, sqlite3_column_type(m_statement, at));
}

// MARK: Connection

Connection::~Connection()
{
    // Must happen while the handle is still open, which is why Database destroys its Connection
    // before closing.
    for (auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
}

void Connection::fail(int code) const
{
    // The low byte of an extended code is its primary code. With code 5 and a handle reporting
    // 517, 517 & 0xff is 5, so the more exact 517 is thrown. If the low bytes differ, the handle's
    // code belongs to another failure and the given one is used.
    int extended = sqlite3_extended_errcode(m_handle);
    if ((extended & 0xff) != (code & 0xff))
        extended = code;
    throw DatabaseError(extended, describe(m_handle, extended & 0xff));
}

void Connection::executeScript(std::string_view sql)
{
    // sqlite3_exec needs terminated text, which a string_view does not promise. Statements run in
    // turn up to the first failure, and earlier ones keep their effect unless a transaction
    // surrounds them.
    std::string text(sql);
    char* message = nullptr;
    int code = sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        std::string description = "SQLite error " + std::to_string(code & 0xff) + ": " +
                                  (message ? message : sqlite3_errstr(code)) +
                                  " - while executing `" + text + "`";
        // SQLite allocated the message, so SQLite must free it, after it has been copied into the
        // description. Freeing null does nothing.
        sqlite3_free(message);
        throw DatabaseError(sqlite3_extended_errcode(m_handle), description);
    }
}

void Connection::executeScriptRetryingWhileBusy(std::string_view sql,
                                                std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        try {
            executeScript(sql);
            return;
        } catch (const DatabaseError& error) {
            // The coming pause is counted in, so no sleep starts that would reach the deadline. If
            // attempts take no time, a timeout of 10 ms allows pauses of 1, 2 and 4 ms; at 7 ms
            // the next 8 would pass the limit and the busy error is thrown. The whole script runs
            // again each time, so it must bear repeating.
            if (error.primaryCode() != SQLITE_BUSY ||
                std::chrono::steady_clock::now() + pause >= deadline)
                throw;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

sqlite3_stmt* Connection::prepared(std::string_view sql)
{
    // The cache owns the statement, so callers must not finalize it. The key is the exact text:
    // put varying values in arguments, since SQL with values written into it adds a statement for
    // each new text until the Connection ends.
    if (auto it = m_statements.find(sql); it != m_statements.end())
        return it->second;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v3(m_handle, sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DatabaseError(sqlite3_extended_errcode(m_handle), describe(m_handle, code, sql));
    }
    // Text with nothing but white space or comments compiles without an error but gives no
    // statement.
    if (!statement)
        throw DatabaseError(SQLITE_MISUSE, "SQLite error 21: empty statement");
    // Only white space and semicolons may follow the first statement, as in "SELECT 1;". SQLite
    // compiles just the first, so without this check the second half of "SELECT 1; SELECT 2" would
    // be dropped silently.
    if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(statement);
        throw DatabaseError(SQLITE_MISUSE, "SQLite error 21: several statements given where one "
                                           "was expected - while executing `" +
                                               std::string(sql) + "`");
    }
    m_statements.emplace(std::string(sql), statement);
    return statement;
}

void Connection::run(std::string_view sql, const SqlArguments& arguments,
                     const std::function<bool(sqlite3_stmt*)>& onRow)
{
    // onRow must not run the same SQL text again on this Connection: it would get this very
    // statement from the cache and reset it in the middle of its rows.
    sqlite3_stmt* statement = prepared(sql);
    // Leave the cached statement reset and unbound whichever way this ends.
    struct Reset {
        sqlite3_stmt* statement;
        ~Reset()
        {
            // When onRow stops early or throws, the statement is still active and would go on
            // holding its read until reset. Clearing the bindings lets go of the copied arguments.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{statement};

    // SQLite treats an unbound parameter as NULL without complaint, so a missing argument would
    // quietly change the result. The count is the highest parameter number: "?1" used twice needs
    // one argument.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement)) != arguments.size())
        throw DatabaseError(SQLITE_RANGE, "SQLite error 25: wrong number of arguments - while "
                                          "executing `" +
                                              std::string(sql) + "`");
    for (size_t i = 0; i < arguments.size(); ++i) {
        // SQLite numbers parameters from 1, the arguments from 0.
        if (int code = bind(statement, static_cast<int>(i + 1), arguments[i]); code != SQLITE_OK)
            throw DatabaseError(code, describe(m_handle, code, sql));
    }
    for (;;) {
        int code = sqlite3_step(statement);
        if (code == SQLITE_DONE)
            return;
        if (code != SQLITE_ROW) {
            int extended = sqlite3_extended_errcode(m_handle);
            throw DatabaseError(extended, describe(m_handle, extended & 0xff, sql));
        }
        if (!onRow(statement))
            return;
    }
}

void Connection::execute(std::string_view sql, const SqlArguments& arguments)
{
    // Rows that the statement yields are stepped over and dropped, so it runs to its end.
    run(sql, arguments, [](sqlite3_stmt*) { return true; });
}

std::vector<Row> Connection::fetchAll(std::string_view sql, const SqlArguments& arguments)
{
    std::vector<Row> rows;
    std::shared_ptr<std::vector<std::string>> columns;
    run(sql, arguments, [&](sqlite3_stmt* statement) {
        int count = sqlite3_column_count(statement);
        // Names are read once the first row is there, because stepping may recompile a cached
        // statement after a schema change, and a "SELECT *" can then have other columns. The rows
        // share one list of names.
        if (!columns) {
            columns = std::make_shared<std::vector<std::string>>();
            for (int i = 0; i < count; ++i)
                columns->emplace_back(sqlite3_column_name(statement, i));
        }
        std::vector<SqlValue> values;
        values.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            values.push_back(columnValue(statement, i));
        rows.emplace_back(columns, std::move(values));
        return true;
    });
    return rows;
}

void Connection::forEachRow(std::string_view sql, const SqlArguments& arguments,
                            const std::function<void(const StatementRow&)>& onRow)
{
    std::vector<std::string> columns;
    run(sql, arguments, [&](sqlite3_stmt* statement) {
        if (columns.empty()) {
            const int count = sqlite3_column_count(statement);
            for (int i = 0; i < count; ++i)
                columns.emplace_back(sqlite3_column_name(statement, i));
        }
        // This row reads the statement directly, and the next step replaces what it shows; onRow
        // must copy whatever it wants to keep.
        onRow(StatementRow(statement, columns));
        return true;
    });
}

std::optional<Row> Connection::fetchOne(std::string_view sql, const SqlArguments& arguments)
{
    std::optional<Row> row;
    run(sql, arguments, [&](sqlite3_stmt* statement) {
        int count = sqlite3_column_count(statement);
        auto columns = std::make_shared<std::vector<std::string>>();
        std::vector<SqlValue> values;
        for (int i = 0; i < count; ++i) {
            columns->emplace_back(sqlite3_column_name(statement, i));
            values.push_back(columnValue(statement, i));
        }
        row.emplace(std::move(columns), std::move(values));
        // Ends run after the first row. Which row that is depends on the SQL, so a query that can
        // match several needs an ORDER BY.
        return false;
    });
    return row;
}

std::optional<SqlValue> Connection::fetchValue(std::string_view sql, const SqlArguments& arguments)
{
    std::optional<SqlValue> value;
    run(sql, arguments, [&](sqlite3_stmt* statement) {
        // No row and a NULL in the first column both leave nullopt. A caller that must tell them
        // apart needs fetchOne.
        if (sqlite3_column_count(statement) > 0 && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            value = columnValue(statement, 0);
        return false;
    });
    return value;
}

std::optional<std::int64_t> Connection::fetchInteger(std::string_view sql,
                                                     const SqlArguments& arguments)
{
    std::optional<SqlValue> value = fetchValue(sql, arguments);
    if (!value)
        return std::nullopt;
    // A real with a whole value passes, so 12.0 gives 12. The text "12" is not converted and
    // throws.
    if (auto integer = row_values::integerOf(*value))
        return integer;
    throw DatabaseError(SQLITE_MISMATCH, "SQLite error 20: the value is not an integer - while "
                                         "executing `" +
                                             std::string(sql) + "`");
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE, without those changed by
// triggers, so read it before the next write.
std::int64_t Connection::changes() const { return sqlite3_changes64(m_handle); }

bool Connection::isReadOnly() const
{
    // SQLite may open a write-protected file for reading only although writing was asked for, so
    // the handle is asked rather than the open flags.
    return sqlite3_db_readonly(m_handle, "main") == 1;
}

// MARK: Database

Database::Database(const std::filesystem::path& path, DatabaseConfiguration configuration)
    : m_path(path), m_configuration(std::move(configuration))
{
    // NOMUTEX turns off SQLite's own locking of the handle, so use from several threads depends on
    // m_mutex.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int code = sqlite3_open_v2(path.c_str(), &m_handle, flags, nullptr);
    try {
        // A failed open usually still gives a handle, which holds the message and has to be
        // closed. The destructor does not run when a constructor throws, so the catch block below
        // does that work.
        if (code != SQLITE_OK)
            throw DatabaseError(m_handle ? sqlite3_extended_errcode(m_handle) : code,
                                describe(m_handle, code & 0xff));
        // From here on calls return extended codes, so code that compares or prints a primary code
        // masks it with 0xff.
        sqlite3_extended_result_codes(m_handle, 1);
        sqlite3_busy_timeout(m_handle, static_cast<int>(m_configuration.busyTimeout.count()));
        m_connection = std::make_unique<Connection>(m_handle);
        m_connection->executeScript(m_configuration.foreignKeys ? "PRAGMA foreign_keys = ON"
                                                                : "PRAGMA foreign_keys = OFF");
        if (m_configuration.prepareConnection)
            m_configuration.prepareConnection(*m_connection);
    } catch (...) {
        m_connection.reset();
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        throw;
    }
}

Database::~Database()
{
    // The statements must be finalized first: sqlite3_close_v2 would otherwise put off the real
    // closing until the last of them is gone.
    m_connection.reset();
    if (m_handle)
        sqlite3_close_v2(m_handle);
}

void Database::interrupt()
{
    // Takes no lock, since the thread running the query to be stopped holds m_mutex. The
    // interrupted statement fails, and its error normally leaves the body and rolls the
    // transaction back.
    sqlite3_interrupt(m_handle);
}

void Database::transaction(Kind kind, const std::function<void(Connection&)>& body)
{
    // The body must work through the Connection it is given and not start another transaction on
    // this Database: the lock is already held, and SQLite refuses a BEGIN inside a transaction.
    std::lock_guard lock(m_mutex);
    transactionLocked(kind, body);
}

// The caller must hold m_mutex; writeWithoutForeignKeys relies on this to keep one lock over more
// than the transaction.
void Database::transactionLocked(Kind kind, const std::function<void(Connection&)>& body)
{
    Connection& connection = *m_connection;
    // A file deleted, or replaced by a rename, while it is open would take the write and keep it
    // where nothing ever reads it again: every later open finds the path's file.
    int moved = 0;
    // Only writes are stopped. Where the file system layer does not support the question, the call
    // does not return SQLITE_OK and the write goes ahead.
    if (kind == Kind::write &&
        sqlite3_file_control(m_handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
        moved)
        throw DatabaseError(SQLITE_READONLY_DBMOVED,
                            "SQLite error 8: the database file " + m_path.string() +
                                " was deleted or replaced since it was opened, so nothing was "
                                "written");
    // IMMEDIATE takes the write lock at once, so a body that reads before it writes cannot fail
    // halfway when it asks for that lock. DEFERRED waits until the first statement needs a lock.
    connection.execute(kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    try {
        body(connection);
        connection.execute("COMMIT");
    } catch (...) {
        // A failed COMMIT also lands here. After some errors, such as a full disk, SQLite may have
        // rolled back by itself; autocommit is then on again and a ROLLBACK would only fail.
        if (!sqlite3_get_autocommit(m_handle)) {
            try {
                connection.execute("ROLLBACK");
            } catch (...) {
                // The original error is the one the caller needs.
            }
        }
        throw;
    }
}

void Database::writeWithoutForeignKeys(const std::function<void(Connection&)>& body)
{
    std::lock_guard lock(m_mutex);
    Connection& connection = *m_connection;
    connection.executeScript("PRAGMA foreign_keys = OFF");
    struct Restore {
        Connection& connection;
        bool enabled;
        ~Restore()
        {
            // This destructor may run while an exception is on its way, and a second one leaving
            // it would end the program. It runs before the lock is released, since it was declared
            // after it.
            try {
                connection.executeScript(enabled ? "PRAGMA foreign_keys = ON"
                                                 : "PRAGMA foreign_keys = OFF");
            } catch (...) {
            }
        }
    } restore{connection, m_configuration.foreignKeys};

    transactionLocked(Kind::write, [&](Connection& c) {
        // The check looks at the whole database even with enforcement off. Running it inside the
        // transaction means that a violation throws before COMMIT and undoes the body's work.
        body(c);
        // The rows at fault may be older than the body (deleted by hand with enforcement off):
        // the message names one, so that someone can find and mend it.
        if (auto violation = c.fetchOne("PRAGMA foreign_key_check")) {
            // The rowid is NULL for a table declared WITHOUT ROWID, and the message then shows
            // "?".
            const auto rowid = violation->integer("rowid");
            throw DatabaseError(
                SQLITE_CONSTRAINT_FOREIGNKEY,
                "SQLite error 19: FOREIGN KEY constraint failed: row " +
                    (rowid ? std::to_string(*rowid) : std::string("?")) + " of table " +
                    violation->text("table").value_or("?") + " refers to a row of table " +
                    violation->text("parent").value_or("?") + " that does not exist");
        }
    });
}

// MARK: Migrator

namespace {
constexpr std::string_view kMigrationTable = "applied_migration";
}

void Migrator::registerMigration(std::string identifier, std::function<void(Connection&)> body)
{
    // Migrations run in the order they are registered. The identifier is what the file remembers,
    // so renaming one that has been applied would make it run again.
    m_migrations.push_back({std::move(identifier), std::move(body)});
}

bool Migrator::knows(std::string_view identifier) const
{
    return std::any_of(m_migrations.begin(), m_migrations.end(),
                       [&](const Migration& m) { return m.identifier == identifier; });
}

std::vector<std::string> Migrator::appliedIdentifiers(Connection& connection)
{
    std::vector<std::string> identifiers;
    // A new file has no such table yet, and selecting from it would throw, so its absence is read
    // as nothing applied.
    auto exists = connection.fetchValue(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
        {std::string(kMigrationTable)});
    if (!exists)
        return identifiers;
    for (const Row& row :
         connection.fetchAll("SELECT identifier FROM " + std::string(kMigrationTable))) {
        if (auto identifier = row.text("identifier"))
            identifiers.push_back(*identifier);
    }
    return identifiers;
}

void Migrator::migrate(Database& database, std::optional<std::string_view> upTo) const
{
    auto isApplied = [](const std::vector<std::string>& applied, const std::string& identifier) {
        return std::find(applied.begin(), applied.end(), identifier) != applied.end();
    };
    // A first look without the write lock, so that opening an up-to-date file writes nothing.
    std::vector<std::string> seen =
        database.read([](Connection& connection) { return appliedIdentifiers(connection); });
    for (const Migration& migration : m_migrations) {
        if (!isApplied(seen, migration.identifier)) {
            database.writeWithoutForeignKeys([&](Connection& connection) {
                // Decided again under the write lock: another process may have applied this
                // migration, and the ones after it, while this one waited for the lock. What it
                // applied is skipped below without taking the lock again.
                seen = appliedIdentifiers(connection);
                // Leaves only this lambda; the transaction still ends normally and the loop goes
                // on.
                if (isApplied(seen, migration.identifier))
                    return;
                connection.executeScript("CREATE TABLE IF NOT EXISTS " +
                                         std::string(kMigrationTable) +
                                         " (identifier TEXT NOT NULL PRIMARY KEY)");
                // The change and its record share one transaction, so a failure undoes both and
                // the next run starts this migration afresh. Earlier migrations stay committed.
                // With A applied and A, B, C registered, B and C each get a transaction of their
                // own.
                migration.body(connection);
                connection.execute("INSERT INTO " + std::string(kMigrationTable) +
                                       " (identifier) VALUES (?)",
                                   {migration.identifier});
            });
        }
        // Tested after the migration is dealt with, so upTo is included, and it stops the loop
        // even if already applied. An identifier that is not registered never matches, and all
        // migrations run.
        if (upTo && migration.identifier == *upTo)
            return;
    }
}

} // namespace tollin

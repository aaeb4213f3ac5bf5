#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tollin {

// Bytes stored as a BLOB (as opposed to text).
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// One value crossing the access layer: NULL, a 64-bit integer, a double, text or a blob.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using SqlArguments = std::vector<SqlValue>;

// A failure reported by SQLite: its extended result code and readable description.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int extendedCode, const std::string& description);

    int extendedCode() const { return m_extendedCode; }
    // The primary result code: the low 8 bits of the extended one (SQLITE_BUSY is 5, ...).
    int primaryCode() const { return m_extendedCode & 0xff; }
    // SQLite's short text for the code ("database or disk is full"), without the statement: what
    // a message to the person may say.
    std::string reason() const;

private:
    int m_extendedCode;
};

// How one value reads as each type, for the readers below.
namespace row_values {
std::optional<std::string> stringOf(std::optional<std::string_view> bytes);
// An integer, or a whole real inside the range of 64-bit integers.
std::optional<std::int64_t> integerOf(const SqlValue& value);
std::optional<double> realOf(const SqlValue& value);
std::optional<bool> booleanOf(const SqlValue& value);
} // namespace row_values

// The readers of a row's columns by name, over the row's own value() and textView(). They give
// none for NULL and for a value that cannot be read as the asked type, so callers can skip rows
// that do not read.
template <typename AnyRow> class RowReaders {
public:
    std::optional<std::string> text(std::string_view column) const
    {
        return row_values::stringOf(row().textView(column));
    }
    std::optional<std::int64_t> integer(std::string_view column) const
    {
        return row_values::integerOf(row().value(column));
    }
    std::optional<double> real(std::string_view column) const
    {
        return row_values::realOf(row().value(column));
    }
    std::optional<bool> boolean(std::string_view column) const
    {
        return row_values::booleanOf(row().value(column));
    }
    // A blob's or text's bytes.
    std::optional<std::string> blob(std::string_view column) const { return text(column); }

private:
    const AnyRow& row() const { return static_cast<const AnyRow&>(*this); }
};

// One fetched row; columns are read by name.
class Row : public RowReaders<Row> {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values);

    bool hasColumn(std::string_view column) const;
    const SqlValue& value(std::string_view column) const; // throws std::out_of_range
    bool isNull(std::string_view column) const;
    // The same bytes as text(), in place: valid as long as the row.
    std::optional<std::string_view> textView(std::string_view column) const;

private:
    std::shared_ptr<const std::vector<std::string>> m_columns;
    std::vector<SqlValue> m_values;
};

// The row a statement stands on, read in place with Row's readers and their answers, so a
// reader of many rows copies only the values it keeps. Valid only during the call that gets it.
class StatementRow : public RowReaders<StatementRow> {
public:
    StatementRow(sqlite3_stmt* statement, const std::vector<std::string>& columns)
        : m_statement(statement), m_columns(&columns)
    {}

    bool hasColumn(std::string_view column) const;
    SqlValue value(std::string_view column) const; // throws std::out_of_range
    bool isNull(std::string_view column) const;
    // Valid until the statement moves on.
    std::optional<std::string_view> textView(std::string_view column) const;

private:
    int index(std::string_view column) const;

    sqlite3_stmt* m_statement;
    const std::vector<std::string>* m_columns;
};

// The connection as seen from inside a transaction. Prepared statements are cached by their text.
class Connection {
public:
    explicit Connection(sqlite3* handle) : m_handle(handle) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Several statements separated by semicolons, without arguments.
    void executeScript(std::string_view sql);
    // The same outside a transaction, tried again for up to `timeout` while SQLite reports the
    // file busy without having waited in its busy handler: turning a file to WAL needs the file
    // to itself, and a snapshot another process wrote past cannot be waited out.
    void executeScriptRetryingWhileBusy(std::string_view sql, std::chrono::milliseconds timeout);
    // One statement with positional `?` arguments.
    void execute(std::string_view sql, const SqlArguments& arguments = {});

    std::vector<Row> fetchAll(std::string_view sql, const SqlArguments& arguments = {});
    // The same rows, each given to `onRow` where it stands instead of copied into a Row.
    void forEachRow(std::string_view sql, const SqlArguments& arguments,
                    const std::function<void(const StatementRow&)>& onRow);
    std::optional<Row> fetchOne(std::string_view sql, const SqlArguments& arguments = {});
    // The first column of the first row; none for NULL or when there is no row.
    std::optional<SqlValue> fetchValue(std::string_view sql, const SqlArguments& arguments = {});
    // The same value read as an integer (a whole real converts); a value that is no integer, as
    // another program may have written, fails with SQLITE_MISMATCH.
    std::optional<std::int64_t> fetchInteger(std::string_view sql,
                                             const SqlArguments& arguments = {});

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    // Whether SQLite could open the file only for reading (no write permission, a read-only
    // file system), although it was asked to open it for writing too. Known from the open on,
    // before anything is read.
    bool isReadOnly() const;

    sqlite3* handle() const { return m_handle; }

    // Runs the statement, calling `onRow` for each row; stops early when it returns false. For
    // readers of many rows, which would spend more on building Rows than on the query.
    void run(std::string_view sql, const SqlArguments& arguments,
             const std::function<bool(sqlite3_stmt*)>& onRow);

private:
    sqlite3_stmt* prepared(std::string_view sql);
    [[noreturn]] void fail(int code) const;

    sqlite3* m_handle;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
};

struct DatabaseConfiguration {
    bool foreignKeys = true;
    std::chrono::milliseconds busyTimeout{10'000};
    // Run on the new connection before its first use.
    std::function<void(Connection&)> prepareConnection;
};

// One serialized connection to a database file: operations from any thread run one after the
// other; each runs inside one transaction.
class Database {
public:
    Database(const std::filesystem::path& path, DatabaseConfiguration configuration);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Runs `body` inside one read transaction and returns its result.
    template <typename Body>
    auto read(Body&& body) -> std::invoke_result_t<Body, Connection&>
    {
        return inTransaction(Kind::read, std::forward<Body>(body));
    }

    // Runs `body` inside one write transaction that takes the write lock when it begins; commits
    // when it returns, rolls back when it throws (the exception reaches the caller).
    template <typename Body>
    auto write(Body&& body) -> std::invoke_result_t<Body, Connection&>
    {
        return inTransaction(Kind::write, std::forward<Body>(body));
    }

    // A write transaction with foreign-key enforcement suspended while `body` runs; the foreign
    // keys of the whole file are checked before the commit, and a violation fails it.
    void writeWithoutForeignKeys(const std::function<void(Connection&)>& body);

    // Makes the statement running on the connection fail with SQLITE_INTERRUPT. Safe from any
    // thread, and never waits for the operation under way.
    void interrupt();

private:
    enum class Kind { read, write };

    template <typename Body>
    auto inTransaction(Kind kind, Body&& body) -> std::invoke_result_t<Body, Connection&>
    {
        using Result = std::invoke_result_t<Body, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            transaction(kind, body);
        } else {
            std::optional<Result> result;
            transaction(kind, [&](Connection& connection) { result.emplace(body(connection)); });
            return std::move(*result);
        }
    }

    void transaction(Kind kind, const std::function<void(Connection&)>& body);
    void transactionLocked(Kind kind, const std::function<void(Connection&)>& body);

    std::filesystem::path m_path;
    DatabaseConfiguration m_configuration;
    std::mutex m_mutex;
    sqlite3* m_handle = nullptr;
    std::unique_ptr<Connection> m_connection;
};

struct Migration {
    std::string identifier;
    std::function<void(Connection&)> body;
};

// An ordered list of migrations, recorded by identifier in a table of the database itself.
class Migrator {
public:
    void registerMigration(std::string identifier, std::function<void(Connection&)> body);

    const std::vector<Migration>& migrations() const { return m_migrations; }
    bool knows(std::string_view identifier) const;

    // The identifiers recorded as applied; none when nothing was ever migrated.
    static std::vector<std::string> appliedIdentifiers(Connection& connection);

    // Runs every pending migration in list order, each in a write transaction of its own that
    // also records its identifier. With `upTo`, stops after that identifier.
    void migrate(Database& database, std::optional<std::string_view> upTo = std::nullopt) const;

private:
    std::vector<Migration> m_migrations;
};

} // namespace tollin

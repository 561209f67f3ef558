#pragma once
// A thin RAII layer over one SQLite connection: the connection, prepared statements and
// transactions. Nothing here builds SQL from data: statements are fixed texts with `?`
// parameters, and values reach them only through bind.
//
// Failures are values, never exceptions: each call says whether it worked, and the database
// keeps the kind and the text of its latest failure (errorKind, errorMessage) so that callers
// above the platform layer can tell a busy file from a corrupt one without SQLite's codes.
//
// Threads: a SqliteDatabase and its statements belong to one thread at a time; the caller
// serialises use (SQLite itself is built serialized, but error reporting is per connection).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::store {

// What went wrong, in the terms a caller decides on.
enum class SqliteErrorKind {
    None,
    Busy,           // another connection holds the lock beyond the busy timeout
    NotADatabase,   // the file is not an SQLite database
    Corrupt,        // a database whose contents are damaged
    ReadOnly,       // a write on a read-only connection or file
    CannotOpen,     // missing, unreadable, or a folder that refuses the journal files
    Constraint,     // a key, NOT NULL or foreign key rule refused the change
    Other,
};

enum class SqliteAccess {
    ReadWriteCreate,  // creates the file when missing
    ReadWrite,        // the file must exist; SQLite falls back to reading when it cannot write
    ReadOnly,
    // Read-only, and the file is taken as unchanging: no locks and no -wal/-shm files, which
    // is the only way to read a WAL database in a folder we cannot write.
    ReadOnlyImmutable,
};

class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    // Moving takes the connection along; the source is left closed.
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;

    // A file path, or ":memory:". Closes any connection held before. False on failure, with
    // errorKind/errorMessage set; the object is then closed.
    bool open(const std::string& file, SqliteAccess access);
    void close();
    bool isOpen() const { return _db != nullptr; }
    // True when the connection cannot write (asked for, or the file is write-protected).
    bool isReadOnly() const;

    // How long a statement waits for another connection's lock before failing as Busy.
    bool setBusyTimeout(std::chrono::milliseconds timeout);
    // On by default: the last connection to close copies the WAL into the file and removes
    // it. Off, closing leaves both files exactly as they were, so that a connection that only
    // looked at a file (one that may be set aside, or belongs to a newer version) changes
    // nothing.
    bool setCheckpointOnClose(bool checkpoint);

    // Runs fixed SQL (one or more statements, no parameters, rows ignored).
    bool exec(std::string_view sql);
    // The first column of the first row of fixed SQL (e.g. a PRAGMA); nothing on failure or
    // when there is no row.
    std::optional<int64_t> queryInt64(std::string_view sql);
    std::optional<std::string> queryText(std::string_view sql);

    int64_t lastInsertRowId() const;
    // Rows changed by the latest INSERT, UPDATE or DELETE.
    int64_t changes() const;

    // Copies the whole database into `destination` (an open connection, e.g. ":memory:").
    bool copyTo(SqliteDatabase& destination);

    SqliteErrorKind errorKind() const { return _errorKind; }
    const std::string& errorMessage() const { return _errorMessage; }

private:
    friend class SqliteStatement;
    friend class SqliteTransaction;
    void recordError(int code);
    void recordError(int code, const std::string& message);
    void clearError();

    sqlite3* _db = nullptr;
    SqliteErrorKind _errorKind = SqliteErrorKind::None;
    std::string _errorMessage;
};

// One prepared statement, reusable: bind, step until Done, reset, bind again.
// Parameter and column indexes follow SQLite: parameters from 1, columns from 0.
class SqliteStatement {
public:
    enum class Step { Row, Done, Error };

    SqliteStatement(SqliteDatabase& database, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // False when the SQL did not prepare (the database holds the reason).
    bool isValid() const { return _statement != nullptr; }

    // Each returns false on failure. Text and blobs are copied by SQLite.
    bool bind(int index, int64_t value);
    bool bind(int index, std::string_view text);
    bool bindOptional(int index, const std::optional<std::string>& text);  // nothing binds NULL
    bool bindNull(int index);
    bool bindBlob(int index, std::span<const std::byte> bytes);

    Step step();
    // Steps once, for a statement that returns no rows: true when it ran to Done.
    bool run();
    // Ready to step again from the start; the bound values are cleared.
    void reset();

    bool columnIsNull(int column) const;
    int64_t columnInt64(int column) const;
    std::string columnText(int column) const;                   // "" for NULL
    std::optional<std::string> columnOptionalText(int column) const;  // nothing for NULL
    std::vector<std::byte> columnBlob(int column) const;

private:
    bool checkBind(int code);

    SqliteDatabase& _database;
    sqlite3_stmt* _statement = nullptr;
};

// BEGIN IMMEDIATE at construction, so the write lock is taken (or refused as Busy) before any
// work. Rolled back on destruction unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // False when BEGIN failed; nothing then is to be written.
    bool isActive() const { return _active; }
    bool commit();
    void rollback();

private:
    SqliteDatabase& _database;
    bool _active = false;
};

}  // namespace platform::store

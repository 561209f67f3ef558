/*
 * Wraps SQLite's C calls so that outcomes come back as values, while the reason for a failure is
 * kept in the database object. open() obtains the connection, and statements and transactions then
 * work through a reference to that object, not to the raw handle. The object must therefore
 * outlive them and must not be moved while they exist. Their failures pass through recordError(),
 * which reduces SQLite's code to a kind and copies the text. A later successful statement does not
 * clear that reason, so read it only after a call has reported failure.
 */
#include "platform/store/SqliteDatabase.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace platform::store {

namespace {

// The low byte of an extended code is its primary code, so masking lets one case cover a whole
// family. SQLITE_CONSTRAINT_UNIQUE is 2067 (8 * 256 + 19), which masks to 19, SQLITE_CONSTRAINT.
SqliteErrorKind kindOf(int code) {
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return SqliteErrorKind::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return SqliteErrorKind::Busy;
    case SQLITE_NOTADB:
        return SqliteErrorKind::NotADatabase;
    case SQLITE_CORRUPT:
        return SqliteErrorKind::Corrupt;
    case SQLITE_READONLY:
        return SqliteErrorKind::ReadOnly;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return SqliteErrorKind::CannotOpen;
    case SQLITE_CONSTRAINT:
        return SqliteErrorKind::Constraint;
    default:
        return SqliteErrorKind::Other;
    }
}

// An immutable open needs a URI; a path's '%', '?' and '#' would otherwise be read as URI syntax.
std::string fileURI(const std::string& path, const char* query) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // The bytes must be unsigned: a negative char would index outside the hex table. '#' (0x23)
    // becomes "%23", so "/tv/a#1.db" gives "file:/tv/a%231.db?immutable=1".
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xf];
        } else {
            uri += static_cast<char>(c);
        }
    }
    uri += '?';
    uri += query;
    return uri;
}

}  // namespace

SqliteDatabase::~SqliteDatabase() { close(); }

// The source's handle becomes null, so its destructor does not close the connection that moved
// here.
SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : _db(std::exchange(other._db, nullptr)),
      _errorKind(std::exchange(other._errorKind, SqliteErrorKind::None)),
      _errorMessage(std::move(other._errorMessage)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        // The connection held so far would leak if it were overwritten. The self-assignment check
        // keeps this from closing the very connection being kept.
        close();
        _db = std::exchange(other._db, nullptr);
        _errorKind = std::exchange(other._errorKind, SqliteErrorKind::None);
        _errorMessage = std::move(other._errorMessage);
    }
    return *this;
}

bool SqliteDatabase::open(const std::string& file, SqliteAccess access) {
    close();
    clearError();
    // NOMUTEX drops SQLite's own lock on the connection, so callers have to serialise its use.
    int flags = SQLITE_OPEN_NOMUTEX;
    std::string name = file;
    switch (access) {
    case SqliteAccess::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case SqliteAccess::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case SqliteAccess::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case SqliteAccess::ReadOnlyImmutable:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = fileURI(file, "immutable=1");
        break;
    }
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the message belongs to
        // it: copy the text first, then close. _db is still null here, so the object stays closed.
        recordError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return false;
    }
    // Extended codes tell a short read from other I/O failures in messages.
    sqlite3_extended_result_codes(db, 1);
    _db = db;
    return true;
}

void SqliteDatabase::close() {
    if (_db) {
        // close_v2 defers the close until statements still alive are finalized; ours are
        // RAII objects, so in practice none are.
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
}

bool SqliteDatabase::isReadOnly() const {
    // A closed database counts as read-only. Asking SQLite also catches a ReadWrite open that fell
    // back to reading.
    return !_db || sqlite3_db_readonly(_db, "main") == 1;
}

bool SqliteDatabase::setBusyTimeout(std::chrono::milliseconds timeout) {
    if (!_db) return false;
    auto ms = timeout.count();
    // SQLite takes an int, so longer waits are capped at INT_MAX milliseconds, about 24 days. Zero
    // or less turns waiting off. The setting belongs to the connection and has to be made again
    // after another open().
    int code = sqlite3_busy_timeout(_db, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (code != SQLITE_OK) {
        recordError(code);
        return false;
    }
    return true;
}

bool SqliteDatabase::setCheckpointOnClose(bool checkpoint) {
    if (!_db) return false;
    // SQLite's switch is the negative one (no checkpoint), hence the inversion: true passes 0.
    int code = sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, checkpoint ? 0 : 1, nullptr);
    if (code != SQLITE_OK) {
        recordError(code);
        return false;
    }
    return true;
}

bool SqliteDatabase::exec(std::string_view sql) {
    if (!_db) {
        recordError(SQLITE_MISUSE, "the database is not open");
        return false;
    }
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise. It stops at the
    // first statement that fails; earlier ones keep their effect unless a transaction surrounds
    // them.
    std::string text(sql);
    char* message = nullptr;
    int code = sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        recordError(code, message ? message : sqlite3_errstr(code));
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::optional<int64_t> SqliteDatabase::queryInt64(std::string_view sql) {
    SqliteStatement statement(*this, sql);
    if (!statement.isValid() || statement.step() != SqliteStatement::Step::Row) return std::nullopt;
    // A NULL in the column reads as 0, not as nothing; queryText likewise gives "".
    return statement.columnInt64(0);
}

std::optional<std::string> SqliteDatabase::queryText(std::string_view sql) {
    SqliteStatement statement(*this, sql);
    if (!statement.isValid() || statement.step() != SqliteStatement::Step::Row) return std::nullopt;
    return statement.columnText(0);
}

int64_t SqliteDatabase::lastInsertRowId() const { return _db ? sqlite3_last_insert_rowid(_db) : 0; }

int64_t SqliteDatabase::changes() const { return _db ? sqlite3_changes64(_db) : 0; }

bool SqliteDatabase::copyTo(SqliteDatabase& destination) {
    if (!_db || !destination._db) {
        recordError(SQLITE_MISUSE, "the database is not open");
        return false;
    }
    // SQLite reports backup errors on the destination connection, so a failed init takes its
    // reason from there but records it in this object.
    sqlite3_backup* backup = sqlite3_backup_init(destination._db, "main", _db, "main");
    if (!backup) {
        recordError(sqlite3_errcode(destination._db), sqlite3_errmsg(destination._db));
        return false;
    }
    int step = sqlite3_backup_step(backup, -1);
    int code = sqlite3_backup_finish(backup);
    // The step's result needs its own check: finish does not report a step that ended as busy or
    // locked. Finish runs before either check so that the backup is released on failure too.
    if (step != SQLITE_DONE) {
        recordError(step);
        return false;
    }
    if (code != SQLITE_OK) {
        recordError(code);
        return false;
    }
    return true;
}

void SqliteDatabase::recordError(int code) {
    // The connection's message describes its most recent call, so record a failure before making
    // another call on it.
    recordError(code, _db ? sqlite3_errmsg(_db) : sqlite3_errstr(code));
}

void SqliteDatabase::recordError(int code, const std::string& message) {
    _errorKind = kindOf(code);
    // A recorded failure must never look like None, even if the code itself maps to no error.
    if (_errorKind == SqliteErrorKind::None) _errorKind = SqliteErrorKind::Other;
    _errorMessage = message;
}

void SqliteDatabase::clearError() {
    _errorKind = SqliteErrorKind::None;
    _errorMessage.clear();
}

// --- SqliteStatement

SqliteStatement::SqliteStatement(SqliteDatabase& database, std::string_view sql) : _database(database) {
    if (!database._db) {
        database.recordError(SQLITE_MISUSE, "the database is not open");
        return;
    }
    int length = sql.size() > INT_MAX ? INT_MAX : static_cast<int>(sql.size());
    // Only the first statement in the text is compiled, as the tail is not asked for. Empty text
    // gives OK with a null statement, so isValid() is false with no error recorded.
    int code = sqlite3_prepare_v2(database._db, sql.data(), length, &_statement, nullptr);
    if (code != SQLITE_OK) {
        database.recordError(code);
        sqlite3_finalize(_statement);
        _statement = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(_statement); }

bool SqliteStatement::checkBind(int code) {
    if (code == SQLITE_OK) return true;
    _database.recordError(code);
    return false;
}

bool SqliteStatement::bind(int index, int64_t value) {
    // Without a statement this fails quietly, leaving the reason from preparation in place. A bad
    // index such as 0 gives SQLITE_RANGE, which is recorded as Other.
    return _statement && checkBind(sqlite3_bind_int64(_statement, index, value));
}

bool SqliteStatement::bind(int index, std::string_view text) {
    return _statement && checkBind(sqlite3_bind_text64(_statement, index, text.data(), text.size(),
                                                       SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool SqliteStatement::bindOptional(int index, const std::optional<std::string>& text) {
    // A present but empty string binds "", not NULL.
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

bool SqliteStatement::bindNull(int index) {
    return _statement && checkBind(sqlite3_bind_null(_statement, index));
}

bool SqliteStatement::bindBlob(int index, std::span<const std::byte> bytes) {
    // A zero-length blob with a null pointer would bind NULL; any non-null pointer keeps it a blob.
    static const std::byte empty{};
    const void* data = bytes.empty() ? &empty : bytes.data();
    return _statement && checkBind(sqlite3_bind_blob64(_statement, index, data, bytes.size(), SQLITE_TRANSIENT));
}

SqliteStatement::Step SqliteStatement::step() {
    if (!_statement) return Step::Error;
    int code = sqlite3_step(_statement);
    if (code == SQLITE_ROW) return Step::Row;
    if (code == SQLITE_DONE) return Step::Done;
    _database.recordError(code);
    return Step::Error;
}

// A statement that produces a row also gives false, with no error recorded.
bool SqliteStatement::run() { return step() == Step::Done; }

void SqliteStatement::reset() {
    if (!_statement) return;
    // reset repeats the last step's error, which was reported already.
    sqlite3_reset(_statement);
    // sqlite3_reset keeps bound values; without this, a parameter left unbound next time would
    // silently reuse the previous one.
    sqlite3_clear_bindings(_statement);
}

bool SqliteStatement::columnIsNull(int column) const {
    return !_statement || sqlite3_column_type(_statement, column) == SQLITE_NULL;
}

int64_t SqliteStatement::columnInt64(int column) const {
    return _statement ? sqlite3_column_int64(_statement, column) : 0;
}

std::string SqliteStatement::columnText(int column) const {
    if (!_statement) return std::string();
    const unsigned char* text = sqlite3_column_text(_statement, column);
    if (!text) return std::string();
    // The length is asked after the text, since reading as text may convert the value: the integer
    // 42 becomes "42", 2 bytes. Passing the length also keeps any NUL inside.
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(_statement, column));
}

std::optional<std::string> SqliteStatement::columnOptionalText(int column) const {
    // Check the type before reading: it is undefined once SQLite has converted the value.
    if (columnIsNull(column)) return std::nullopt;
    return columnText(column);
}

std::vector<std::byte> SqliteStatement::columnBlob(int column) const {
    if (!_statement) return {};
    const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(_statement, column));
    int size = sqlite3_column_bytes(_statement, column);
    // SQLite returns a null pointer for a zero-length blob, so NULL and an empty blob both end up
    // empty here; columnIsNull() tells them apart.
    if (!data || size <= 0) return {};
    return std::vector<std::byte>(data, data + size);
}

// --- SqliteTransaction

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : _database(database) {
    // SQLite does not nest BEGIN: a second transaction on the same connection stays inactive, and
    // its destructor leaves the outer one alone.
    _active = database.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() { rollback(); }

bool SqliteTransaction::commit() {
    if (!_active) return false;
    if (!_database.exec("COMMIT")) {
        // A failed COMMIT may leave the transaction open (e.g. Busy); end it here so the
        // connection is usable again.
        rollback();
        return false;
    }
    _active = false;
    return true;
}

void SqliteTransaction::rollback() {
    if (!_active) return;
    _active = false;
    // Keep the reason of the failure that led here, not the rollback's own outcome.
    auto kind = _database._errorKind;
    auto message = _database._errorMessage;
    // Some errors, such as a full disk, make SQLite roll back by itself; autocommit is then on
    // again and a ROLLBACK would only fail.
    if (_database._db && !sqlite3_get_autocommit(_database._db)) sqlite3_exec(_database._db, "ROLLBACK", nullptr, nullptr, nullptr);
    _database._errorKind = kind;
    _database._errorMessage = message;
}

}  // namespace platform::store

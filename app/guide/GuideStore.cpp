// The guide store: opening (and replacing a file that cannot be used), the sources' records and
// reading what is current. Writing a source's guide is in GuideStoreWriter.cpp; the tables and
// the generations they carry are described in GuideSchema.h.

#include "app/guide/GuideStore.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include "app/guide/GuideSchema.h"
#include "app/library/JoinedTexts.h"
#include "app/guide/GuideStoreWriter.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/store/SqliteDatabase.h"

namespace app::guide {

namespace fs = std::filesystem;
using platform::store::SqliteAccess;
using platform::store::SqliteDatabase;
using platform::store::SqliteErrorKind;
using platform::store::SqliteStatement;
using platform::store::SqliteTransaction;
using Step = SqliteStatement::Step;

namespace {

// How long a statement waits for a lock held by another connection before it fails as busy. Both
// open and openReader set it, since the writing and the reading thread each have a connection of
// their own to the same file.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The files SQLite keeps beside a database; a replaced file must not meet its old -wal.
const char* const kSideSuffixes[] = {"-wal", "-shm", "-journal"};

// Both readers see only current generations ((id >> 32) is a row's generation, GuideSchema.h)
// and take a programme as on at a time when its stop is later, or when it has none, started
// less than kOpenEndedProgramme before and no programme of its channel started since.
// Columns are those programmeFromRow reads; the order is the index's (a programme without stop
// before others of the same start), so nothing is sorted.

// ?1 channel, ?2 from, ?3 to, ?4 kOpenEndedProgramme.
const char* const kProgrammesSql = R"sql(
    SELECT p.channel_id, p.start, p.stop, p.title, p.sub_title, p.description, p.categories, p.episode,
           p.icon, p.rating, p.catchup_id
    FROM programmes p
    WHERE p.channel_id = ?1 AND p.start < ?3
      AND (p.id >> 32) IN (SELECT id FROM generations WHERE is_current)
      AND (p.stop > ?2 OR (p.stop IS NULL AND p.start > ?2 - ?4 AND NOT EXISTS (
            SELECT 1 FROM programmes q
            WHERE q.channel_id = ?1 AND q.start > p.start AND q.start <= ?2
              AND (q.id >> 32) IN (SELECT id FROM generations WHERE is_current))))
    ORDER BY p.start, p.stop, p.id
)sql";

// ?1 channel, ?2 at, ?3 kOpenEndedProgramme. One statement, so that both rows come from one
// snapshot; the first column is 0 for now, 1 for next.
const char* const kNowAndNextSql = R"sql(
    SELECT 0, * FROM (
        SELECT p.channel_id, p.start, p.stop, p.title, p.sub_title, p.description, p.categories, p.episode,
               p.icon, p.rating, p.catchup_id
        FROM programmes p
        WHERE p.channel_id = ?1 AND p.start <= ?2
          AND (p.id >> 32) IN (SELECT id FROM generations WHERE is_current)
          AND (p.stop > ?2 OR (p.stop IS NULL AND p.start > ?2 - ?3 AND NOT EXISTS (
                SELECT 1 FROM programmes q
                WHERE q.channel_id = ?1 AND q.start > p.start AND q.start <= ?2
                  AND (q.id >> 32) IN (SELECT id FROM generations WHERE is_current))))
        ORDER BY p.start DESC, p.stop DESC, p.id DESC LIMIT 1)
    UNION ALL
    SELECT 1, * FROM (
        SELECT p.channel_id, p.start, p.stop, p.title, p.sub_title, p.description, p.categories, p.episode,
               p.icon, p.rating, p.catchup_id
        FROM programmes p
        WHERE p.channel_id = ?1 AND p.start > ?2
          AND (p.id >> 32) IN (SELECT id FROM generations WHERE is_current)
        ORDER BY p.start, p.stop, p.id LIMIT 1)
)sql";

// Read by position in sourceFromRow, so a column added or moved here has to change there too. They
// need the table under the alias s. The count adds up the source's current generations, of which
// there can be several after a read that stopped part way; coalesce makes it 0 when there is none.
const char* const kSourceColumns =
    "s.address, s.fetched_at, s.attempted_at, s.etag, s.last_modified, s.error, "
    "(SELECT coalesce(sum(g.programme_count), 0) FROM generations g WHERE g.source_id = s.id AND g.is_current)";

// `first` is where the programme's columns begin: 0 for kProgrammesSql, 1 for kNowAndNextSql,
// whose column 0 says now or next. A NULL stop stays empty rather than becoming 0, which would
// read as a programme that ended in 1970.
Programme programmeFromRow(const SqliteStatement& row, int first) {
    Programme programme;
    programme.channel = row.columnText(first);
    programme.start = row.columnInt64(first + 1);
    if (!row.columnIsNull(first + 2)) programme.stop = row.columnInt64(first + 2);
    programme.title = row.columnText(first + 3);
    programme.subTitle = row.columnText(first + 4);
    programme.description = row.columnText(first + 5);
    programme.categories = library::splitTexts(row.columnText(first + 6));
    programme.episode = row.columnText(first + 7);
    programme.icon = row.columnText(first + 8);
    programme.rating = row.columnText(first + 9);
    programme.catchupId = row.columnText(first + 10);
    return programme;
}

// Takes the columns in the order of kSourceColumns. A NULL time stays empty, so that a source
// never fetched, or never tried, can be told from one with a time.
GuideSourceRecord sourceFromRow(const SqliteStatement& row) {
    GuideSourceRecord record;
    record.address = row.columnText(0);
    if (!row.columnIsNull(1)) record.fetchedAt = row.columnInt64(1);
    if (!row.columnIsNull(2)) record.attemptedAt = row.columnInt64(2);
    record.etag = row.columnText(3);
    record.lastModified = row.columnText(4);
    record.error = row.columnText(5);
    record.programmeCount = row.columnInt64(6);
    return record;
}

// A statement kept for reuse is reset however its use ends, so that it holds no read snapshot.
class ResetAfterUse {
public:
    explicit ResetAfterUse(SqliteStatement& statement) : _statement(statement) {}
    ~ResetAfterUse() { _statement.reset(); }
    ResetAfterUse(const ResetAfterUse&) = delete;
    ResetAfterUse& operator=(const ResetAfterUse&) = delete;

private:
    SqliteStatement& _statement;
};

// The journal mode is stored in the file, so a connection from openReader finds WAL already set;
// the other three settings hold for this connection alone. 67108864 bytes are 64 MiB, and a
// negative cache size counts KiB, so -16384 is 16 MiB.
bool configure(SqliteDatabase& db) {
    // NORMAL: a cache may lose its last commits in a power cut, never its consistency. The
    // size limit gives back the room a large write took in the -wal once it is checkpointed.
    // A larger page cache than the 2 MB default: a guide's batch touches the index all over.
    return db.exec("PRAGMA journal_mode = WAL") && db.exec("PRAGMA synchronous = NORMAL") &&
           db.exec("PRAGMA journal_size_limit = 67108864") && db.exec("PRAGMA cache_size = -16384");
}

// The difference decides what happens to the file: open deletes one that is Unusable and tries
// again, but leaves one that is Failed where it is and goes on in memory.
enum class Opened { Ok, Unusable, Failed };

// Reads the kind of the connection's last error, so it has to be called straight after the call
// that failed. Only an error that speaks of the file's content counts as Unusable; another one,
// such as a lock that was not released in time, must not cost the user the cache.
Opened classify(const SqliteDatabase& db) {
    switch (db.errorKind()) {
    case SqliteErrorKind::NotADatabase:
    case SqliteErrorKind::Corrupt:
        return Opened::Unusable;
    default:
        return Opened::Failed;
    }
}

// The checks go from cheap to costly, and configure and the migration, which may write, come last,
// once the file is known to be this store's or new. A query that gives no value goes through
// classify; a value that rules the file out is Unusable at once.
Opened openFile(SqliteDatabase& db, const fs::path& file) {
    if (!db.open(file.string(), SqliteAccess::ReadWriteCreate)) return classify(db);
    db.setBusyTimeout(kBusyTimeout);
    auto version = db.queryInt64("PRAGMA user_version");
    if (!version) return classify(db);
    // Only a higher version is refused. With guideStoreVersion() at 3, a file of version 4 is
    // Unusable, while one of version 2 goes on to migrateGuideStore.
    if (*version > guideStoreVersion()) {
        platform::consoleLog("Guide store: %s is of a newer version (%lld)", file.c_str(),
                             static_cast<long long>(*version));
        return Opened::Unusable;
    }
    // quick_check answers with the single row "ok" when it finds nothing wrong. It leaves out the
    // comparison of indexes with their tables that integrity_check makes, which keeps opening a
    // large guide quicker.
    auto check = db.queryText("PRAGMA quick_check");
    if (!check) return classify(db);
    if (*check != "ok") {
        // The start of what may be thousands of lines.
        std::string found = check->substr(0, 300);
        std::replace(found.begin(), found.end(), '\n', ' ');
        platform::consoleLog("Guide store: the check of %s found: %s", file.c_str(), found.c_str());
        return Opened::Unusable;
    }
    // SQLite reports 0 for a file whose user_version was never set, which is true of a new file
    // and also of a database made by something else. The count of schema objects tells them apart:
    // 0 objects is a new file, 1 or more is not ours.
    if (*version == 0) {
        auto objects = db.queryInt64("SELECT count(*) FROM sqlite_master");
        if (!objects) return classify(db);
        if (*objects > 0) {
            platform::consoleLog("Guide store: %s is some other program's database", file.c_str());
            return Opened::Unusable;
        }
    }
    if (!configure(db) || !migrateGuideStore(db)) return classify(db);
    return Opened::Ok;
}

// The connection has to be closed before this. Errors are ignored, a missing side file being the
// usual case; if the main file could not be removed, the openFile that follows finds that out.
void removeStoreFiles(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    for (const char* suffix : kSideSuffixes) {
        fs::path side = file;
        // += appends to the name itself, giving guide.sqlite3-wal; /= would have made it a path
        // inside a folder.
        side += suffix;
        fs::remove(side, error);
    }
}

// Gives the source's id, adding the source when it is new. The id is looked up rather than taken
// from the last insert, because an ignored insert leaves that value at some earlier row. Both
// callers hold a transaction, so a source added here is committed only together with what they do
// next.
std::optional<int64_t> ensureSource(SqliteDatabase& db, const std::string& address) {
    SqliteStatement insert(db, "INSERT OR IGNORE INTO sources (address) VALUES (?1)");
    if (!insert.bind(1, address) || !insert.run()) return std::nullopt;
    SqliteStatement select(db, "SELECT id FROM sources WHERE address = ?1");
    if (!select.bind(1, address) || select.step() != Step::Row) return std::nullopt;
    return select.columnInt64(0);
}

// Sets a source's record inside a transaction of its own: `sql` takes ?1 the source id and ?2 `at`,
// and ?3 `text` when given.
void updateSource(SqliteDatabase& db, const std::string& address, const char* sql, int64_t at,
                  const std::string* text) {
    // Each early return below comes before the commit, so a source that ensureSource has just
    // added is not kept without its update. The callers are told nothing of a failure.
    SqliteTransaction transaction(db);
    if (!transaction.isActive()) return;
    auto id = ensureSource(db, address);
    if (!id) return;
    SqliteStatement update(db, sql);
    // ?3 is bound only when there is a text: the statement of recordUnchanged has no third
    // parameter, and binding one would be an error.
    if (!update.bind(1, *id) || !update.bind(2, at) || (text && !update.bind(3, *text)) || !update.run()) return;
    transaction.commit();
}

}  // namespace

// --- opening

struct GuideStore::Queries {
    // Both statements are compiled here, which needs the tables to exist already: a database must
    // be migrated, or its version checked, before a GuideStore is made from it.
    explicit Queries(SqliteDatabase& db) : programmes(db, kProgrammesSql), nowAndNext(db, kNowAndNextSql) {}
    SqliteStatement programmes;
    SqliteStatement nowAndNext;
};

// Queries is built from *_db, since the parameter db is empty once moved from. This relies on _db
// being declared before _queries in the class; the same order makes the statements go before their
// connection on destruction.
GuideStore::GuideStore(std::unique_ptr<SqliteDatabase> db, bool inMemory)
    : _db(std::move(db)), _queries(std::make_unique<Queries>(*_db)), _inMemory(inMemory) {}

// Defined here and not in the header, where Queries and SqliteDatabase are only declared and a
// unique_ptr could not delete them.
GuideStore::~GuideStore() = default;

// Tries the file, then once more after deleting it if it was Unusable, then falls back to memory.
// An error in making the folder is not looked at, as opening the file then fails and leads to the
// same fallback.
std::unique_ptr<GuideStore> GuideStore::open(const fs::path& file) {
    std::error_code error;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
    auto db = std::make_unique<SqliteDatabase>();
    Opened opened = openFile(*db, file);
    if (opened == Opened::Unusable) {
        // A cache: what it held is fetched again.
        platform::consoleLog("Guide store: %s cannot be used; starting a new one%s%s", file.c_str(),
                             db->errorMessage().empty() ? "" : ": ", db->errorMessage().c_str());
        // The message above is read from the connection, so closing comes after logging; and
        // closing comes before the removal, so that no open connection still holds the old files.
        db->close();
        removeStoreFiles(file);
        opened = openFile(*db, file);
    }
    // Reached by a first attempt that Failed, with the file untouched, and by a second attempt
    // that ended in anything but Ok.
    if (opened != Opened::Ok) {
        platform::consoleLog("Guide store: %s could not be opened (%s); the guide is kept in memory", file.c_str(),
                             db->errorMessage().c_str());
        return openInMemory();
    }
    return std::unique_ptr<GuideStore>(new GuideStore(std::move(db), false));
}

// Must come after open has finished with the file, which leaves the schema ready for the
// statements the constructor prepares.
std::unique_ptr<GuideStore> GuideStore::openReader(const fs::path& file) {
    auto db = std::make_unique<SqliteDatabase>();
    // ReadWrite without Create: a missing file makes this fail instead of leaving an empty
    // database behind.
    if (!db->open(file.string(), SqliteAccess::ReadWrite)) return nullptr;
    db->setBusyTimeout(kBusyTimeout);
    // The writer's connection decides when the log is folded back; this one only reads.
    db->setCheckpointOnClose(false);
    // A query that failed gives an empty optional, which equals no version, so this one comparison
    // covers both an unreadable file and one of another version.
    if (db->queryInt64("PRAGMA user_version") != guideStoreVersion()) return nullptr;
    return std::unique_ptr<GuideStore>(new GuideStore(std::move(db), false));
}

// Skips configure, as a database in memory cannot use WAL. Such a database belongs to its one
// connection, so openReader has no way to reach what is stored here. When the start fails it is
// logged and a store is returned all the same, so callers have no null to handle.
std::unique_ptr<GuideStore> GuideStore::openInMemory() {
    auto db = std::make_unique<SqliteDatabase>();
    if (!db->open(":memory:", SqliteAccess::ReadWriteCreate) || !migrateGuideStore(*db))
        platform::consoleLog("Guide store: could not start in memory: %s", db->errorMessage().c_str());
    return std::unique_ptr<GuideStore>(new GuideStore(std::move(db), true));
}

// --- sources

std::optional<GuideSourceRecord> GuideStore::source(const std::string& address) {
    // An unknown address and a query that failed both give nothing; the caller cannot tell them
    // apart.
    SqliteStatement select(*_db, std::string("SELECT ") + kSourceColumns + " FROM sources s WHERE s.address = ?1");
    if (!select.bind(1, address) || select.step() != Step::Row) return std::nullopt;
    return sourceFromRow(select);
}

std::vector<GuideSourceRecord> GuideStore::sources() {
    std::vector<GuideSourceRecord> records;
    SqliteStatement select(*_db, std::string("SELECT ") + kSourceColumns + " FROM sources s ORDER BY s.id");
    while (select.step() == Step::Row) records.push_back(sourceFromRow(select));
    return records;
}

// Leaves fetched_at, etag and last_modified alone, so that the next request can still be
// conditional on the guide that is stored. A source seen for the first time gets a record here
// too, with fetched_at still empty.
void GuideStore::recordFailure(const std::string& address, int64_t at, const std::string& error) {
    updateSource(*_db, address, "UPDATE sources SET attempted_at = ?2, error = ?3 WHERE id = ?1", at, &error);
}

// The etag and last_modified stay, since the answer has just confirmed them. The error is cleared
// in the statement itself, hence no text to bind.
void GuideStore::recordUnchanged(const std::string& address, int64_t at) {
    updateSource(*_db, address, "UPDATE sources SET fetched_at = ?2, attempted_at = ?2, error = '' WHERE id = ?1",
                 at, nullptr);
}

// With sources A and B stored and only A in `addresses`, B goes with its generations; an empty
// list drops every source. It is one transaction, and a failure part way returns before the
// commit.
void GuideStore::keepOnlySources(const std::vector<std::string>& addresses) {
    const std::unordered_set<std::string> kept(addresses.begin(), addresses.end());
    SqliteTransaction transaction(*_db);
    if (!transaction.isActive()) return;
    // The ids are gathered first, so that no select is still stepping through the tables while
    // rows are deleted from them.
    std::vector<int64_t> dropped;
    {
        SqliteStatement select(*_db, "SELECT id, address FROM sources");
        while (select.step() == Step::Row)
            if (!kept.count(select.columnText(1))) dropped.push_back(select.columnInt64(0));
    }
    // This takes the source's unfinished generations as well as the current ones. A writer still
    // filling one then finds no row to make current, and its finish gives false.
    for (int64_t id : dropped) {
        std::vector<int64_t> generations;
        {
            SqliteStatement select(*_db, "SELECT id FROM generations WHERE source_id = ?1");
            select.bind(1, id);
            while (select.step() == Step::Row) generations.push_back(select.columnInt64(0));
        }
        for (int64_t generation : generations)
            if (!deleteGeneration(*_db, generation)) return;
        SqliteStatement remove(*_db, "DELETE FROM sources WHERE id = ?1");
        if (!remove.bind(1, id) || !remove.run()) return;
    }
    transaction.commit();
}

// With kOpenEndedProgramme at 21600 seconds, a programme without stop that started at 100000
// counts as over at 121600, and is dropped when `before` is 121600 or later. Channels stay, even
// those left without programmes.
void GuideStore::dropBefore(int64_t before) {
    SqliteTransaction transaction(*_db);
    if (!transaction.isActive()) return;
    // A full scan: it runs after a refresh, not while the list draws, and an index on stop
    // would cost every write.
    SqliteStatement remove(*_db, "DELETE FROM programmes WHERE coalesce(stop, start + ?2) <= ?1");
    if (!remove.bind(1, before) || !remove.bind(2, kOpenEndedProgramme) || !remove.run()) return;
    // The delete runs across generations, so their counts are taken afresh from the rowid ranges:
    // generation 2 has the ids 8589934592 to 12884901887. The counts have to follow, because
    // readWeb sends a source's validators only while its count is above 0; a guide that has run
    // out is then fetched in full.
    if (!_db->exec("UPDATE generations SET programme_count = (SELECT count(*) FROM programmes"
                   " WHERE id BETWEEN generations.id << 32 AND (generations.id << 32) + 4294967295)"))
        return;
    transaction.commit();
}

// --- writing

namespace {

// The writer of a store that could not begin the write.
class RefusedWriter final : public GuideStore::Writer {
public:
    void channel(const GuideChannel&) override {}
    void programme(Programme&&) override {}
    // The same answer as from a write that failed later, so the caller needs no separate case for
    // a store that refused at the start.
    bool finish(bool, const std::string&) override { return false; }
};

}  // namespace

// The generation is committed before the writer exists, so the writer can open its own
// transactions on the connection. Until finish makes it current, the readers' statements pass over
// it.
std::unique_ptr<GuideStore::Writer> GuideStore::beginWrite(const std::string& address, int64_t at,
                                                           const std::string& etag,
                                                           const std::string& lastModified) {
    if (auto generation = beginGeneration(address))
        return makeGuideStoreWriter(*_db, GuideWriteTarget{generation->first, generation->second, at, etag, lastModified});
    platform::consoleLog("Guide store: cannot write the guide of %s: %s", address.c_str(), _db->errorMessage().c_str());
    return std::make_unique<RefusedWriter>();
}

// Returns the source's id first and the new generation's second. Clearing the leftovers, adding
// the source and adding the generation are one transaction, so a failure leaves the source as it
// was.
std::optional<std::pair<int64_t, int64_t>> GuideStore::beginGeneration(const std::string& address) {
    SqliteTransaction transaction(*_db);
    if (!transaction.isActive()) return std::nullopt;
    auto sourceId = ensureSource(*_db, address);
    if (!sourceId) return std::nullopt;
    // What is not current belongs to a write that never finished. Current generations are left
    // alone here, so the old guide can be read for as long as the new one is being written.
    std::vector<int64_t> unfinished;
    {
        SqliteStatement select(*_db, "SELECT id FROM generations WHERE source_id = ?1 AND NOT is_current");
        select.bind(1, *sourceId);
        while (select.step() == Step::Row) unfinished.push_back(select.columnInt64(0));
    }
    for (int64_t generation : unfinished)
        if (!deleteGeneration(*_db, generation)) return std::nullopt;
    SqliteStatement insert(*_db, "INSERT INTO generations (source_id) VALUES (?1)");
    if (!insert.bind(1, *sourceId) || !insert.run()) return std::nullopt;
    // Read straight after this insert: ensureSource may have inserted a row too, and its id would
    // be the wrong one.
    int64_t generation = _db->lastInsertRowId();
    // The id is handed out only once it is committed; otherwise the writer could fill a generation
    // that does not exist.
    if (!transaction.commit()) return std::nullopt;
    return std::pair(*sourceId, generation);
}

// --- reading

std::vector<GuideChannel> GuideStore::channels() {
    std::vector<GuideChannel> result;
    // A source can have several current generations after a read that stopped part way, hence the
    // order by generation before position. Within one source a channel still comes once, because
    // the writer removes from the older generation the channels that were sent again.
    SqliteStatement select(*_db,
                           "SELECT c.channel_id, c.names, c.icon FROM channels c JOIN generations g ON g.id = c.generation"
                           " WHERE g.is_current ORDER BY g.source_id, c.generation, c.position");
    while (select.step() == Step::Row) {
        GuideChannel channel;
        channel.id = select.columnText(0);
        channel.displayNames = library::splitTexts(select.columnText(1));
        channel.icon = select.columnText(2);
        result.push_back(std::move(channel));
    }
    return result;
}

std::vector<Programme> GuideStore::programmes(const std::string& channelId, int64_t from, int64_t to) {
    std::vector<Programme> result;
    // The statement is shared between calls, and the guard resets it on both ways out. With `from`
    // 1000 and `to` 2000, a programme from 900 to 1000 is left out, one from 900 to 1001 is in,
    // and one starting at 2000 is out.
    SqliteStatement& select = _queries->programmes;
    ResetAfterUse reset(select);
    if (!select.bind(1, channelId) || !select.bind(2, from) || !select.bind(3, to) ||
        !select.bind(4, kOpenEndedProgramme))
        return result;
    while (select.step() == Step::Row) result.push_back(programmeFromRow(select, 0));
    return result;
}

// Either part may be empty: in a gap between programmes there is only a next, after the last one
// only a now. With programmes from 1000 to 2000 and from 2000 to 3000, at 2000 the second is on
// and the first is over.
GuideStore::NowNext GuideStore::nowAndNext(const std::string& channelId, int64_t at) {
    NowNext result;
    SqliteStatement& select = _queries->nowAndNext;
    ResetAfterUse reset(select);
    if (!select.bind(1, channelId) || !select.bind(2, at) || !select.bind(3, kOpenEndedProgramme)) return result;
    // At most two rows, told apart by column 0, so the order in which they come does not matter.
    // The programme's own columns start at 1.
    while (select.step() == Step::Row) {
        if (select.columnInt64(0) == 0)
            result.now = programmeFromRow(select, 1);
        else
            result.next = programmeFromRow(select, 1);
    }
    return result;
}

}  // namespace app::guide

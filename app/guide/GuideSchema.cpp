/*
 * Creates the guide store's tables and removes one generation's rows from them. migrateGuideStore
 * reads the file's version, runs the steps above it in array order and writes the new version, all
 * in one transaction, so tables and number change together. deleteGeneration opens no transaction
 * of its own and relies on the caller's.
 */
#include "app/guide/GuideSchema.h"

#include <array>

namespace app::guide {

namespace {

// One upgrade step: `sql` may hold several statements, and `version` is what the store has reached
// once they have run.
struct Migration {
    int64_t version;
    const char* sql;
};

// Texts that may be missing are stored as '' (a Programme has no "missing" apart from empty).
// Channel ids compare as bytes: the matcher has already resolved them to the guide's own.
const std::array<Migration, 1> kMigrations{{
    {1, R"sql(
        CREATE TABLE sources (
            id INTEGER PRIMARY KEY,
            address TEXT NOT NULL UNIQUE,
            fetched_at INTEGER,
            attempted_at INTEGER,
            etag TEXT NOT NULL DEFAULT '',
            last_modified TEXT NOT NULL DEFAULT '',
            error TEXT NOT NULL DEFAULT ''
        );
        -- AUTOINCREMENT: a generation number is never given twice, so rows a crash left
        -- behind can never join a later write.
        CREATE TABLE generations (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            source_id INTEGER NOT NULL,
            is_current INTEGER NOT NULL DEFAULT 0,
            programme_count INTEGER NOT NULL DEFAULT 0
        );
        CREATE TABLE channels (
            generation INTEGER NOT NULL,
            channel_id TEXT NOT NULL,
            position INTEGER NOT NULL,
            names TEXT NOT NULL,
            icon TEXT NOT NULL,
            PRIMARY KEY (generation, channel_id)
        ) WITHOUT ROWID;
        CREATE TABLE programmes (
            id INTEGER PRIMARY KEY,
            channel_id TEXT NOT NULL,
            start INTEGER NOT NULL,
            stop INTEGER,
            title TEXT NOT NULL,
            sub_title TEXT NOT NULL,
            description TEXT NOT NULL,
            categories TEXT NOT NULL,
            episode TEXT NOT NULL,
            icon TEXT NOT NULL,
            rating TEXT NOT NULL,
            catchup_id TEXT NOT NULL
        );
        -- stop rides along so that deciding what is on needs the index alone.
        CREATE INDEX programmes_by_channel ON programmes (channel_id, start, stop);
    )sql"},
}};


}  // namespace

// Takes the last entry as the newest, so kMigrations must stay in rising order of version, with
// new steps added at the end.
int64_t guideStoreVersion() { return kMigrations.back().version; }

bool migrateGuideStore(platform::store::SqliteDatabase& db) {
    platform::store::SqliteTransaction transaction(db);
    if (!transaction.isActive()) return false;
    auto version = db.queryInt64("PRAGMA user_version");
    // An unreadable version and a newer file both leave before any table is touched.
    if (!version || *version > guideStoreVersion()) return false;
    if (*version == guideStoreVersion()) return transaction.commit();
    for (const auto& step : kMigrations) {
        // A new SQLite file reports 0, so every step runs; a store already at a step's version
        // skips it, so editing an existing step never reaches that store.
        if (step.version <= *version) continue;
        if (!db.exec(step.sql)) return false;
    }
    // PRAGMA takes no parameters; the number is this build's own constant.
    if (!db.exec("PRAGMA user_version = " + std::to_string(guideStoreVersion()))) return false;
    return transaction.commit();
}

bool deleteGeneration(platform::store::SqliteDatabase& db, int64_t generation) {
    using platform::store::SqliteStatement;
    // Both ends are included: generation 3 covers rowids 12884901888 to 17179869183, and the next
    // one starts right after.
    SqliteStatement programmes(db, "DELETE FROM programmes WHERE id BETWEEN ?1 AND ?2");
    if (!programmes.bind(1, firstProgrammeRowId(generation)) || !programmes.bind(2, lastProgrammeRowId(generation)) ||
        !programmes.run())
        return false;
    // The primary key of channels begins with generation, so this delete too is a range of the key
    // and not a full scan.
    SqliteStatement channels(db, "DELETE FROM channels WHERE generation = ?1");
    if (!channels.bind(1, generation) || !channels.run()) return false;
    SqliteStatement row(db, "DELETE FROM generations WHERE id = ?1");
    // A false from any of the three deletes can leave earlier ones done within the open
    // transaction, so the caller must not commit then.
    return row.bind(1, generation) && row.run();
}

}  // namespace app::guide

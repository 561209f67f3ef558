#include "app/library/LibrarySchema.h"

#include <array>
#include <string>

namespace app::library {

namespace {

struct Migration {
    int64_t version;
    const char* sql;
};

// Favourites and recents name their channel by identity, not by a row of channels, so that a
// refresh may replace a list freely. Deleting a provider takes its rows along (foreign keys
// are switched on for every connection).
const std::array<Migration, 5> kMigrations{{
    // The first release: playlists and their last good lists, with the five texts a channel had.
    {1, R"sql(
        CREATE TABLE providers (
            id INTEGER PRIMARY KEY,
            position INTEGER NOT NULL,
            name TEXT NOT NULL,
            address TEXT NOT NULL,
            enabled INTEGER NOT NULL DEFAULT 1,
            built_in INTEGER NOT NULL DEFAULT 0,
            last_fetched INTEGER,
            last_attempt INTEGER,
            last_error TEXT NOT NULL DEFAULT '',
            channel_count INTEGER NOT NULL DEFAULT 0
        );
        CREATE TABLE channels (
            provider_id INTEGER NOT NULL REFERENCES providers(id) ON DELETE CASCADE,
            position INTEGER NOT NULL,
            channel_id TEXT,
            name TEXT,
            homepage TEXT,
            logo TEXT,
            url TEXT,
            PRIMARY KEY (provider_id, position)
        ) WITHOUT ROWID;
    )sql"},
    // Favourites, recents and settings; a provider's user agent and guides; the M3U
    // attributes of a channel. Lists of texts are stored joined (see JoinedTexts.h).
    {2, R"sql(
        ALTER TABLE providers ADD COLUMN user_agent TEXT NOT NULL DEFAULT '';
        ALTER TABLE providers ADD COLUMN guide_addresses TEXT NOT NULL DEFAULT '';
        ALTER TABLE providers ADD COLUMN playlist_guide_addresses TEXT NOT NULL DEFAULT '';
        ALTER TABLE channels ADD COLUMN user_agent TEXT;
        ALTER TABLE channels ADD COLUMN referrer TEXT;
        ALTER TABLE channels ADD COLUMN origin TEXT;
        ALTER TABLE channels ADD COLUMN guide_id TEXT;
        ALTER TABLE channels ADD COLUMN guide_shift TEXT;
        ALTER TABLE channels ADD COLUMN number TEXT;
        ALTER TABLE channels ADD COLUMN groups TEXT;
        ALTER TABLE channels ADD COLUMN catchup_mode TEXT;
        ALTER TABLE channels ADD COLUMN catchup_source TEXT;
        ALTER TABLE channels ADD COLUMN catchup_days TEXT;
        CREATE TABLE favourites (
            seq INTEGER PRIMARY KEY,
            provider_id INTEGER NOT NULL REFERENCES providers(id) ON DELETE CASCADE,
            identity TEXT NOT NULL,
            name TEXT NOT NULL,
            added_at INTEGER NOT NULL,
            UNIQUE (provider_id, identity)
        );
        CREATE TABLE recents (
            seq INTEGER PRIMARY KEY,
            provider_id INTEGER NOT NULL REFERENCES providers(id) ON DELETE CASCADE,
            identity TEXT NOT NULL,
            name TEXT NOT NULL,
            played_at INTEGER NOT NULL,
            UNIQUE (provider_id, identity)
        );
        CREATE TABLE settings (
            key TEXT PRIMARY KEY,
            value TEXT NOT NULL
        ) WITHOUT ROWID;
    )sql"},
    // The name a guide knows a channel by (tvg-name).
    {3, R"sql(
        ALTER TABLE channels ADD COLUMN guide_name TEXT;
    )sql"},
    // Programmes to record. No foreign key: a schedule outlives its playlist's deletion and
    // then fails, with its reason, when its time comes.
    {4, R"sql(
        CREATE TABLE recording_schedules (
            id INTEGER PRIMARY KEY,
            provider_id INTEGER NOT NULL,
            channel_identity TEXT NOT NULL,
            channel_name TEXT NOT NULL,
            title TEXT NOT NULL,
            start INTEGER NOT NULL,
            stop INTEGER NOT NULL,
            state TEXT NOT NULL DEFAULT 'scheduled',
            reason TEXT NOT NULL DEFAULT '',
            file TEXT NOT NULL DEFAULT ''
        );
    )sql"},
    // Xtream Codes providers: a server (in address) and a user name; the password is kept
    // elsewhere, never here.
    {5, R"sql(
        ALTER TABLE providers ADD COLUMN kind TEXT NOT NULL DEFAULT 'address';
        ALTER TABLE providers ADD COLUMN user_name TEXT NOT NULL DEFAULT '';
        ALTER TABLE providers ADD COLUMN remember_in_file INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE providers ADD COLUMN account TEXT NOT NULL DEFAULT '';
    )sql"},
}};

}  // namespace

int64_t libraryVersion() { return kMigrations.back().version; }

bool migrateLibrary(platform::store::SqliteDatabase& db) {
    platform::store::SqliteTransaction transaction(db);
    if (!transaction.isActive()) return false;
    auto version = db.queryInt64("PRAGMA user_version");
    if (!version || *version > libraryVersion()) return false;
    if (*version == libraryVersion()) return transaction.commit();
    for (const auto& step : kMigrations) {
        if (step.version <= *version) continue;
        if (!db.exec(step.sql)) return false;
    }
    // PRAGMA takes no parameters; the number is this build's own constant.
    if (!db.exec("PRAGMA user_version = " + std::to_string(libraryVersion()))) return false;
    return transaction.commit();
}

}  // namespace app::library

#pragma once
// The guide store's tables and how values are laid out in them.
//
// Each write of a source's guide is a generation (a row of `generations`): its channels and
// programmes carry it, and readers see only the generations marked current, so a write in
// progress or one that never ended is invisible. A source has several current generations
// when a read that stopped part way kept the channels it did not reach from the earlier one.
//
// A programme's rowid is its generation << 32 | its place in that write: a generation is one
// range of rowids, so it is dropped by a range delete and needs no index of its own.
//
// Versions are counted by PRAGMA user_version; the store is a cache, so a file of another
// version is replaced rather than migrated back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/SqliteDatabase.h"

namespace app::guide {

// The newest version this build knows.
int64_t guideStoreVersion();

// Brings a database of this version or older (0: empty) to guideStoreVersion(), in one
// transaction. False (and nothing changed) when a step fails or the file is newer.
bool migrateGuideStore(platform::store::SqliteDatabase& db);

// The first and last programme rowid of a generation.
constexpr int64_t firstProgrammeRowId(int64_t generation) { return generation << 32; }
constexpr int64_t lastProgrammeRowId(int64_t generation) { return (generation << 32) | 0xFFFFFFFFLL; }

// Deletes a generation with its channels and programmes, inside the caller's transaction.
bool deleteGeneration(platform::store::SqliteDatabase& db, int64_t generation);

}  // namespace app::guide

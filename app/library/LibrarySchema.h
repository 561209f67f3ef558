#pragma once
// The library's tables and their history: a list of forward steps, one per version, that
// PRAGMA user_version counts. A file of version N gets steps N+1... in one transaction, so an
// interrupted migration leaves the old version whole.
//
// Adding a version: append a step; never change one that has shipped.

#include <cstdint>

#include "platform/store/SqliteDatabase.h"

namespace app::library {

// The newest version this build knows.
int64_t libraryVersion();

// Brings the database to libraryVersion(): reads user_version inside the write transaction
// (so two copies starting at once do not both migrate) and applies the missing steps.
// False (and nothing changed) when a step fails or the file is newer.
bool migrateLibrary(platform::store::SqliteDatabase& db);

}  // namespace app::library

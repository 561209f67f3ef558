#pragma once
// The guide store's Writer, apart from the store's reading and records: a new generation of one
// source, written in batches and made current by finish (see GuideStore.h and GuideSchema.h).
// Used by GuideStore only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/guide/GuideStore.h"
#include "platform/store/SqliteDatabase.h"

namespace app::guide {

struct GuideWriteTarget {
    int64_t sourceId = 0;
    int64_t generation = 0;  // made by beginWrite, not current yet
    int64_t at = 0;          // the fetch's time
    std::string etag;
    std::string lastModified;
};

// A writer on the store's connection `db`, which must outlive it.
std::unique_ptr<GuideStore::Writer> makeGuideStoreWriter(platform::store::SqliteDatabase& db,
                                                         GuideWriteTarget target);

}  // namespace app::guide

#pragma once
// The programme guide kept on disk: a cache in SQLite ($XDG_CACHE_HOME/doriva-tv/guide.sqlite3)
// of each source's channels and programmes and of when and how each source was last fetched.
// Deleting the file loses nothing: the guides are fetched again.
//
// - Writing a source's guide: beginWrite, then channels and programmes as they are read, in
//   large transactions; finish(true) replaces what the source had with what was written.
//   finish(false) (the read stopped part way) replaces only the channels that got programmes,
//   and the others keep what they had. A writer dropped without finish changes nothing.
// - A file that cannot be used (not a database, corrupt, a newer schema) is deleted and made
//   again; when even that fails the store lives in memory for the session.
// - Programmes are indexed by channel and start; times are as the guide gave them (UTC).
// - A programme without stop runs until its channel's next programme starts (in any source),
//   and at most kOpenEndedProgramme: the guide's last programme does not run for ever.
// - Channel ids compare exactly (case included): the matcher has already resolved them.
//
// Threads: one GuideStore per thread (open one for the thread that writes and one for the
// thread that reads); WAL lets the reader see each committed write. A Writer uses its store's
// connection: it belongs to the store's thread and must not outlive the store.
// Failures are values (false, nothing, an empty list), never exceptions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/guide/Programme.h"

namespace platform::store {
class SqliteDatabase;
}

namespace app::guide {

struct GuideSourceRecord {
    std::string address;
    std::optional<int64_t> fetchedAt;    // last good fetch (seconds since the epoch)
    std::optional<int64_t> attemptedAt;  // last attempt, good or not
    std::string etag;                    // of the last good answer, for If-None-Match
    std::string lastModified;            // of the last good answer, for If-Modified-Since
    std::string error;                   // why the last attempt failed; empty when it did not
    int64_t programmeCount = 0;
};

class GuideStore {
public:
    // Programmes a Writer keeps in memory before writing them in one transaction.
    static constexpr size_t kProgrammesPerTransaction = 10000;
    // How long a programme without stop runs at most.
    static constexpr int64_t kOpenEndedProgramme = 6 * 3600;  // seconds

    // The store at `file` (its folder made when missing). Never fails: a file that cannot be
    // used is replaced, and when that fails too the store is in memory (inMemory()).
    static std::unique_ptr<GuideStore> open(const std::filesystem::path& file);
    static std::unique_ptr<GuideStore> openInMemory();
    // A second connection to a store that open() has made ready (on another thread): no check,
    // no migration, nothing set aside, so that it costs the thread that reads next to nothing.
    // Nothing when the file is missing or not of this version.
    static std::unique_ptr<GuideStore> openReader(const std::filesystem::path& file);
    ~GuideStore();
    bool inMemory() const { return _inMemory; }

    std::optional<GuideSourceRecord> source(const std::string& address);
    std::vector<GuideSourceRecord> sources();
    // A failed attempt: the guide stays as it was; the record keeps the time and the reason.
    void recordFailure(const std::string& address, int64_t at, const std::string& error);
    // A good answer that changed nothing (304 Not Modified): counts as fetched at `at`.
    void recordUnchanged(const std::string& address, int64_t at);
    // Sources not in `addresses` are dropped with their programmes.
    void keepOnlySources(const std::vector<std::string>& addresses);
    // Programmes over by `before` are dropped (stop <= before; without stop, when started
    // kOpenEndedProgramme or more before it).
    void dropBefore(int64_t before);

    // Dropped without finish, a Writer deletes what it wrote and changes nothing else.
    class Writer {
    public:
        virtual ~Writer() = default;
        virtual void channel(const GuideChannel& channel) = 0;
        virtual void programme(Programme&& programme) = 0;
        // Makes what was written the source's guide (see above); `error` is kept when not
        // complete. complete also sets the source's fetch time, etag and lastModified and clears
        // its error; otherwise only the attempt time and error change. False when the store
        // could not take it (nothing of this write is then kept); once only.
        virtual bool finish(bool complete, const std::string& error) = 0;
    };
    // `etag` and `lastModified` of the answer being read; `at` the time of the fetch. One writer
    // per source at a time: beginning one drops whatever an earlier write of the same source
    // left unfinished (a crash). Never null: when the store cannot be written, the writer keeps
    // nothing and its finish is false.
    std::unique_ptr<Writer> beginWrite(const std::string& address, int64_t at, const std::string& etag,
                                       const std::string& lastModified);

    // Every source's channels (a channel in several sources once per source).
    std::vector<GuideChannel> channels();
    // The channel's programmes overlapping [from, to), by start, from every source.
    std::vector<Programme> programmes(const std::string& channelId, int64_t from, int64_t to);
    // The programme on at `at` (of those on, the latest to start) and the first to start after
    // `at`. One index look-up each, in one statement: cheap enough for every visible row.
    struct NowNext {
        std::optional<Programme> now;
        std::optional<Programme> next;
    };
    NowNext nowAndNext(const std::string& channelId, int64_t at);

private:
    struct Queries;
    GuideStore(std::unique_ptr<platform::store::SqliteDatabase> db, bool inMemory);
    // The source's id and a new generation for it (see GuideSchema.h).
    std::optional<std::pair<int64_t, int64_t>> beginGeneration(const std::string& address);
    std::unique_ptr<platform::store::SqliteDatabase> _db;
    std::unique_ptr<Queries> _queries;  // prepared once: the readers run them for every row drawn
    bool _inMemory = false;
};

}  // namespace app::guide

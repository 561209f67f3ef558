#pragma once
// The application's programme guide: it follows the channel catalogue (its playlists' guide
// addresses are the sources, its channels those matched), keeps the guides in the guide store
// and answers the screens: what is on now and next on a channel, and its programmes over a
// span of time, with the playlist's tvg-shift applied.
//
// Sources: each enabled playlist's own guides (entered by the user, and the x-tvg-url/url-tvg
// of its header), the build endpoint's guide for the built-in provider, and those given for
// the run (--guide). http and https through libcurl, files and file: URLs. A source is fetched
// again when its last good fetch is older than kMaxAge (with the validators of that answer),
// and on refresh(); a failed fetch keeps the stored guide. Only programmes of listed channels,
// from kPastDays before now to kFutureDays after, are kept.
//
// Reading and writing run on a worker thread of the guide's own; lookups read the store on
// the main thread (a second connection: each committed batch shows). Main thread only
// otherwise; made with std::make_shared.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Channel.h"
#include "app/guide/GuideStore.h"
#include "app/guide/Programme.h"
#include "platform/io/ByteStream.h"

namespace app {
class ChannelCatalogue;
}

namespace app::guide {

class GuideChannelIndex;

// A source's bytes, opened: the stream and the validators of the answer.
struct SourceInput {
    std::unique_ptr<platform::io::ByteStream> stream;
    std::string etag;
    std::string lastModified;
};
struct SourceReadResult {
    bool notModified = false;
    std::string error;  // empty when the source could be read
};


class ProgrammeGuide : public std::enable_shared_from_this<ProgrammeGuide> {
public:
    static constexpr int64_t kMaxAge = 12 * 3600;
    static constexpr int64_t kPastSeconds = 7 * 86400;
    static constexpr int64_t kFutureSeconds = 8 * 86400;
    static constexpr int64_t kRetryAfter = 3600;  // seconds after a failed fetch

    struct Options {
        std::filesystem::path storeFile;          // empty: a store of this run only
        std::vector<std::string> runSources;      // --guide
        std::string endpointGuide;                // the guide of the build's endpoint
        std::string language;                     // of the texts; empty: the user's locale
        std::function<int64_t()> now;             // seconds since the epoch; default: the clock's wall time
        // How a source's bytes are read; by default files and HTTP (tests give their own).
        std::function<SourceReadResult(const std::string& address, const GuideSourceRecord* stored,
                                       const std::atomic<bool>& cancel, const std::function<bool(SourceInput&)>& read)>
            openSource;
    };

    // $XDG_CACHE_HOME/doriva-tv/guide.sqlite3, or <dataDir>/guide.sqlite3 when the user's data
    // is moved (tests, --data-dir).
    static std::filesystem::path defaultStorePath(const std::optional<std::string>& dataDirOverride);

    explicit ProgrammeGuide(Options options);
    // Stops any fetch under way and waits for the worker.
    ~ProgrammeGuide();

    static std::shared_ptr<ProgrammeGuide> shared();
    static void setShared(std::shared_ptr<ProgrammeGuide> guide);

    // Follows the catalogue from now on (and reads it once now).
    void follow(const std::shared_ptr<ChannelCatalogue>& catalogue);
    // Reads the catalogue's sources and channels; fetches what is stale once its lists are known.
    void update(const ChannelCatalogue& catalogue);
    // Fetches every source now.
    void refresh();
    // The sources and the channel lists to match, as update() finds them in a catalogue.
    void setSources(std::vector<std::string> sources, std::vector<std::shared_ptr<const ChannelList>> lists);
    // Reads the stored guide's channels on the calling thread (no main loop runs: the command
    // line), as the worker would hand them over.
    void reloadIndex();

    int64_t now() const;
    // The guide's channel for a playlist channel; nothing when the guide does not know it.
    std::optional<std::string> guideChannelId(const Channel& channel) const;
    // The programme on at `at` and the next, times moved by the channel's tvg-shift.
    GuideStore::NowNext nowAndNext(const Channel& channel, int64_t at);
    // The channel's programmes overlapping [from, to), times moved by its tvg-shift.
    std::vector<Programme> programmes(const Channel& channel, int64_t from, int64_t to);

    // Changes whenever the stored guide changed (a source was written).
    uint64_t version() const { return _version; }
    using Observer = std::function<void()>;
    int addObserver(Observer observer);
    void removeObserver(int id);

    bool isBusy() const;
    // Waits (real time) until no fetch is under way; for tests and the command line.
    void waitForBackgroundWork();
    // Each source's last outcome, as stored.
    std::vector<GuideSourceRecord> sourceRecords();

private:
    struct Worker;
    struct Job;
    void schedule(bool force);
    // `recheckIn`: seconds until a source is due again (none: leave the timer as it is).
    void jobFinished(std::shared_ptr<const GuideChannelIndex> index, std::optional<double> recheckIn);
    void changed();

    Options _options;
    std::filesystem::path _storeFile;
    bool _temporaryStore = false;
    std::unique_ptr<GuideStore> _readStore;
    std::shared_ptr<Worker> _worker;
    std::shared_ptr<const GuideChannelIndex> _index;
    uint64_t _version = 0;
    std::vector<std::string> _sources;
    std::vector<std::shared_ptr<const ChannelList>> _lists;
    bool _listsKnown = false;
    std::string _signature;  // of the sources and lists last scheduled
    std::map<int, Observer> _observers;
    int _nextObserver = 1;
    int _catalogueObserver = 0;
    std::weak_ptr<ChannelCatalogue> _catalogue;
    uint64_t _refreshTimer = 0;
};

// Opens a file, a file: URL or an http(s) URL and hands its bytes (decompressed) to `read`;
// for http(s) with the validators of the stored answer.
SourceReadResult openGuideSource(const std::string& address, const GuideSourceRecord* stored,
                                 const std::atomic<bool>& cancel, const std::function<bool(SourceInput&)>& read);

// The primary language of the user's locale ("de" for de_AT.UTF-8); empty for C/POSIX.
std::string localeLanguage();

}  // namespace app::guide

#include "app/guide/ProgrammeGuide.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "app/guide/GuideMatcher.h"
#include "app/guide/XmltvReader.h"
#include "app/library/ChannelCatalogue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"

namespace app::guide {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<ProgrammeGuide>& sharedSlot() {
    static std::shared_ptr<ProgrammeGuide> guide;
    return guide;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    return ".";
}

ChannelGuideKeys keysOf(const Channel& channel) {
    ChannelGuideKeys keys;
    // A JSON list's channelId names the channel in its guide; an M3U entry's position does not
    // (the reader marks an entry without tvg-id with an empty guide id).
    if (channel.channelGuideId()) {
        keys.guideId = *channel.channelGuideId();
    } else if (channel.channelId()) {
        keys.guideId = *channel.channelId();
    }
    if (channel.channelGuideName()) keys.guideName = *channel.channelGuideName();
    if (channel.channelName()) keys.name = *channel.channelName();
    return keys;
}

// Moves a programme's times by the channel's shift.
void shift(Programme& programme, int64_t seconds) {
    programme.start += seconds;
    if (programme.stop) *programme.stop += seconds;
}

}  // namespace

// What the worker is asked to do: the sources to keep fresh and the channels to match.
struct ProgrammeGuide::Job {
    std::vector<std::string> sources;
    std::vector<std::shared_ptr<const ChannelList>> lists;
    bool fetch = false;  // false: only read what is stored
    bool force = false;  // fetch every source, fresh or not
};

// The guide's own thread. Jobs coalesce: a job waiting is replaced by a newer one (its force
// kept), since only the latest sources and lists matter.
struct ProgrammeGuide::Worker {
    fs::path storeFile;
    Options options;
    std::weak_ptr<ProgrammeGuide> owner;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Job> pending;
    bool running = false;
    bool stopping = false;
    std::atomic<bool> cancel{false};
    std::thread thread;
    // The channels the guides were last looked at for, on the worker thread.
    std::shared_ptr<const ListedChannelKeys> lastListed;

    // The guide that hears what the jobs found; set once, before the first job is posted.
    void setOwner(std::weak_ptr<ProgrammeGuide> guide) {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner.expired()) owner = std::move(guide);
    }

    void post(Job job) {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending && pending->fetch && !job.fetch) return;  // the fetch reads the store too
        if (pending) job.force = job.force || pending->force;
        pending = std::move(job);
        changed.notify_all();
    }

    bool busy() {
        std::lock_guard<std::mutex> lock(mutex);
        return pending.has_value() || running;
    }

    void waitIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return (!pending && !running) || stopping; });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            pending.reset();
            changed.notify_all();
        }
        cancel = true;
        if (thread.joinable()) thread.join();
    }

    void run() {
        // Below the threads that draw and decode: reading a guide is never urgent.
        (void)nice(10);
        std::unique_ptr<GuideStore> store = GuideStore::open(storeFile);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return pending.has_value() || stopping; });
                if (stopping) return;
                job = std::move(*pending);
                pending.reset();
                running = true;
            }
            work(*store, job);
            {
                std::lock_guard<std::mutex> lock(mutex);
                running = false;
                changed.notify_all();
            }
        }
    }

    int64_t now() const {
        return options.now ? options.now()
                           : static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
    }

    // When a source is next due: twelve hours after its last good fetch, and not before an
    // hour after a failed attempt.
    static int64_t dueAt(const GuideSourceRecord& record) {
        int64_t due = record.fetchedAt ? *record.fetchedAt + kMaxAge : 0;
        if (record.attemptedAt && !record.error.empty()) due = std::max(due, *record.attemptedAt + kRetryAfter);
        return due;
    }

    // The guide's channels as stored, indexed, handed to the main thread with the seconds
    // until a source is next due (none: nothing to look at).
    void publish(GuideStore& store, const std::vector<std::string>& sources) {
        auto index = std::make_shared<const GuideChannelIndex>(store.channels());
        std::optional<int64_t> nextDue;
        for (const auto& address : sources) {
            const auto record = store.source(address);
            const int64_t due = record ? dueAt(*record) : 0;
            if (!nextDue || due < *nextDue) nextDue = due;
        }
        std::optional<double> wait;
        if (nextDue) wait = static_cast<double>(std::max<int64_t>(*nextDue - now(), 1));
        std::weak_ptr<ProgrammeGuide> weak;
        {
            std::lock_guard<std::mutex> lock(mutex);
            weak = owner;
        }
        platform::mainQueue()->async([weak, index, wait] {
            if (auto guide = weak.lock()) guide->jobFinished(index, wait);
        });
    }

    void work(GuideStore& store, const Job& job) {
        if (!job.fetch) {
            publish(store, {});
            return;
        }
        const int64_t at = now();
        store.keepOnlySources(job.sources);
        store.dropBefore(at - kPastSeconds);
        std::vector<ChannelGuideKeys> keys;
        for (const auto& list : job.lists) {
            for (const auto& channel : *list) keys.push_back(keysOf(*channel));
        }
        auto listed = std::make_shared<const ListedChannelKeys>(keys);
        keys.clear();
        keys.shrink_to_fit();
        // Channels listed since the guides were read in this run (a playlist added) were left
        // out of them: every guide is read again, whole, without the validators of the last
        // answer (an unchanged guide would not be sent).
        const bool widened = lastListed && !lastListed->includes(*listed);
        lastListed = listed;
        for (const auto& address : job.sources) {
            if (cancel) return;
            const auto stored = store.source(address);
            // A clock set back makes every guide stale rather than none.
            const bool due = !stored || at >= dueAt(*stored) || (stored->fetchedAt && at < *stored->fetchedAt);
            if (!due && !job.force && !widened) continue;
            fetchSource(store, address, stored && !widened ? &*stored : nullptr, *listed, at);
            publish(store, {});
        }
        publish(store, job.sources);
    }

    void fetchSource(GuideStore& store, const std::string& address, const GuideSourceRecord* stored,
                     const ListedChannelKeys& listed, int64_t at) {
        struct Sink final : XmltvSink {
            GuideStore::Writer* writer = nullptr;
            std::unordered_set<std::string> stored;  // channel ids written
            void channel(const GuideChannel& channel) override {
                stored.insert(channel.id);
                writer->channel(channel);
            }
            void programme(Programme&& programme) override {
                // A guide may give programmes of a channel it never declares: matched by its id,
                // the channel is stored bare so that it can be found.
                if (stored.insert(programme.channel).second) writer->channel(GuideChannel{programme.channel, {}, ""});
                writer->programme(std::move(programme));
            }
        };
        XmltvReadResult read;
        bool readAny = false;
        const auto open = options.openSource ? options.openSource : openGuideSource;
        const SourceReadResult outcome = open(address, stored, cancel, [&](SourceInput& input) {
            readAny = true;
            auto writer = store.beginWrite(address, at, input.etag, input.lastModified);
            Sink sink;
            sink.writer = writer.get();
            XmltvReadOptions readOptions;
            readOptions.windowStart = at - kPastSeconds;
            readOptions.windowEnd = at + kFutureSeconds;
            readOptions.language = options.language.empty() ? localeLanguage() : options.language;
            readOptions.keepChannel = [&listed](const GuideChannel& channel) { return listed.matchesAny(channel); };
            readOptions.cancel = &cancel;
            read = readXmltv(*input.stream, readOptions, sink);
            // A read cut short by leaving keeps nothing of this fetch: the writer drops it.
            if (cancel) return false;
            writer->finish(read.complete, read.error);
            return true;
        });
        if (cancel) return;
        if (outcome.notModified) {
            store.recordUnchanged(address, at);
            platform::consoleLog("Guide: %s has not changed", address.c_str());
        } else if (!outcome.error.empty()) {
            store.recordFailure(address, at, outcome.error);
            platform::consoleLog("Guide: %s failed: %s", address.c_str(), outcome.error.c_str());
        } else if (readAny) {
            if (read.complete) {
                platform::consoleLog("Guide: %s: %zu programmes of %zu channels", address.c_str(), read.programmes,
                                     read.channels);
            } else {
                platform::consoleLog("Guide: %s failed after %zu programmes: %s", address.c_str(), read.programmes,
                                     read.error.c_str());
            }
        }
    }
};

fs::path ProgrammeGuide::defaultStorePath(const std::optional<std::string>& dataDirOverride) {
    if (dataDirOverride && !dataDirOverride->empty()) return fs::path(*dataDirOverride) / "guide.sqlite3";
    // The XDG rules ignore a relative XDG_CACHE_HOME.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return fs::path(cache) / "doriva-tv" / "guide.sqlite3";
    return fs::path(homeFolder()) / ".cache" / "doriva-tv" / "guide.sqlite3";
}

ProgrammeGuide::ProgrammeGuide(Options options) : _options(std::move(options)) {
    _storeFile = _options.storeFile;
    if (_storeFile.empty()) {
        // A store of this run only: a file of its own, so that the worker and the main thread
        // each have a connection to it.
        static std::atomic<int> counter{0};
        _storeFile = fs::temp_directory_path() /
                     ("doriva-guide-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".sqlite3");
        _temporaryStore = true;
    }
    _worker = std::make_shared<Worker>();
    _worker->storeFile = _storeFile;
    _worker->options = _options;
    _worker->thread = std::thread([worker = _worker.get()] { worker->run(); });
}

ProgrammeGuide::~ProgrammeGuide() {
    if (auto catalogue = _catalogue.lock(); catalogue && _catalogueObserver) catalogue->removeObserver(_catalogueObserver);
    if (_refreshTimer) platform::cancelDispatchAfter(_refreshTimer);
    _worker->stop();
    _readStore.reset();
    if (_temporaryStore) {
        std::error_code error;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(fs::path(_storeFile.string() + suffix), error);
    }
}

std::shared_ptr<ProgrammeGuide> ProgrammeGuide::shared() {
    return sharedSlot();
}

void ProgrammeGuide::setShared(std::shared_ptr<ProgrammeGuide> guide) {
    sharedSlot() = std::move(guide);
}

void ProgrammeGuide::follow(const std::shared_ptr<ChannelCatalogue>& catalogue) {
    _worker->setOwner(weak_from_this());
    // The stored guide shows at once, before any source is looked at.
    if (!_listsKnown) _worker->post(Job{});
    if (auto old = _catalogue.lock(); old && _catalogueObserver) old->removeObserver(_catalogueObserver);
    _catalogue = catalogue;
    std::weak_ptr<ProgrammeGuide> weak = weak_from_this();
    std::weak_ptr<ChannelCatalogue> weakCatalogue = catalogue;
    _catalogueObserver = catalogue->addObserver([weak, weakCatalogue] {
        auto guide = weak.lock();
        auto catalogue = weakCatalogue.lock();
        if (guide && catalogue) guide->update(*catalogue);
    });
    update(*catalogue);
}

void ProgrammeGuide::update(const ChannelCatalogue& catalogue) {
    _worker->setOwner(weak_from_this());
    // The lists must be known first: a guide read against half the channels would keep half.
    if (!catalogue.isStarted() || catalogue.isLoading()) return;
    std::vector<std::string> sources;
    std::vector<std::shared_ptr<const ChannelList>> lists;
    const auto addSource = [&sources](const std::string& address) {
        if (!address.empty() && std::find(sources.begin(), sources.end(), address) == sources.end())
            sources.push_back(address);
    };
    for (const auto& provider : catalogue.providers()) {
        if (!provider.record.enabled) continue;
        if (provider.channels) lists.push_back(provider.channels);
        for (const auto& address : provider.record.guideAddresses) addSource(address);
        for (const auto& address : provider.record.playlistGuideAddresses) addSource(address);
        if (provider.record.isBuiltIn) addSource(_options.endpointGuide);
    }
    setSources(std::move(sources), std::move(lists));
}

void ProgrammeGuide::setSources(std::vector<std::string> sources, std::vector<std::shared_ptr<const ChannelList>> lists) {
    _worker->setOwner(weak_from_this());
    for (const auto& address : _options.runSources) {
        if (std::find(sources.begin(), sources.end(), address) == sources.end()) sources.push_back(address);
    }
    std::string signature;
    for (const auto& address : sources) signature += address + '\n';
    for (const auto& list : lists) signature += std::to_string(reinterpret_cast<uintptr_t>(list.get())) + ',';
    if (signature == _signature && _listsKnown) return;
    _signature = signature;
    _listsKnown = true;
    _sources = std::move(sources);
    _lists = std::move(lists);
    schedule(false);
}

void ProgrammeGuide::reloadIndex() {
    if (!_readStore) _readStore = GuideStore::openReader(_storeFile);
    if (_readStore) jobFinished(std::make_shared<const GuideChannelIndex>(_readStore->channels()), std::nullopt);
}

void ProgrammeGuide::refresh() {
    if (_listsKnown) schedule(true);
}

void ProgrammeGuide::schedule(bool force) {
    _worker->post(Job{_sources, _lists, true, force});
}

void ProgrammeGuide::jobFinished(std::shared_ptr<const GuideChannelIndex> index, std::optional<double> recheckIn) {
    // Opened once the worker has made the store ready (checked, migrated, or made anew).
    if (!_readStore) _readStore = GuideStore::openReader(_storeFile);
    _index = std::move(index);
    ++_version;
    if (recheckIn && _listsKnown) {
        // The sources are looked at again when the first of them is due.
        if (_refreshTimer) platform::cancelDispatchAfter(_refreshTimer);
        std::weak_ptr<ProgrammeGuide> weak = weak_from_this();
        _refreshTimer = platform::dispatchAfter(*recheckIn, [weak] {
            if (auto guide = weak.lock()) {
                guide->_refreshTimer = 0;
                guide->schedule(false);
            }
        });
    }
    changed();
}

int64_t ProgrammeGuide::now() const {
    return _worker->now();
}

std::optional<std::string> ProgrammeGuide::guideChannelId(const Channel& channel) const {
    if (!_index) return std::nullopt;
    return _index->match(keysOf(channel));
}

GuideStore::NowNext ProgrammeGuide::nowAndNext(const Channel& channel, int64_t at) {
    const auto id = guideChannelId(channel);
    if (!id || !_readStore) return {};
    const int64_t seconds = guideShiftSeconds(channel.channelGuideShift().value_or(std::string()));
    auto found = _readStore->nowAndNext(*id, at - seconds);
    if (found.now) shift(*found.now, seconds);
    if (found.next) shift(*found.next, seconds);
    return found;
}

std::vector<Programme> ProgrammeGuide::programmes(const Channel& channel, int64_t from, int64_t to) {
    const auto id = guideChannelId(channel);
    if (!id || !_readStore) return {};
    const int64_t seconds = guideShiftSeconds(channel.channelGuideShift().value_or(std::string()));
    auto found = _readStore->programmes(*id, from - seconds, to - seconds);
    for (auto& programme : found) shift(programme, seconds);
    return found;
}

int ProgrammeGuide::addObserver(Observer observer) {
    const int id = _nextObserver++;
    _observers.emplace(id, std::move(observer));
    return id;
}

void ProgrammeGuide::removeObserver(int id) {
    _observers.erase(id);
}

void ProgrammeGuide::changed() {
    // Observers may add or remove observers while they are told.
    const auto observers = _observers;
    for (const auto& [id, observer] : observers) {
        if (_observers.count(id)) observer();
    }
}

bool ProgrammeGuide::isBusy() const {
    return _worker->busy();
}

void ProgrammeGuide::waitForBackgroundWork() {
    _worker->waitIdle();
}

std::vector<GuideSourceRecord> ProgrammeGuide::sourceRecords() {
    return _readStore ? _readStore->sources() : std::vector<GuideSourceRecord>{};
}

std::string localeLanguage() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return std::string();
    std::string language(locale);
    language = language.substr(0, language.find_first_of("_.@"));
    if (language == "C" || language == "POSIX") return std::string();
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return language;
}

}  // namespace app::guide

/*
 * Keeps the playlists in use with their channels and turns them into sections and rows for a view.
 * The lists come from the library's cache and from fetches; both are read on background threads
 * and handed back through the main queue, where the catalogue's state is changed. Rows depend on
 * sections and sections on the provider list, so a change marks them invalid and the next reader
 * rebuilds them. A generation counter per provider tells a late fetch that it has been superseded.
 * Background tasks hold the catalogue weakly but the library strongly, and the destructor waits
 * for them.
 */
#include "app/library/ChannelCatalogue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/Settings.h"
#include "app/xtream/CredentialVault.h"
#include "app/xtream/PasswordKeeper.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"

namespace app {

using library::Provider;
using library::SavedChannel;

namespace {

// Stays set when the user deletes the built-in provider, so that a later start does not bring it
// back.
constexpr const char* kBuiltInAddedSetting = "builtInEndpointAdded";
constexpr const char* kSectionSetting = "channelListSection";  // the section chosen last
// The id of a playlist given for one run. It has no record in the library: saveProvider refuses
// it, and favourites and recents under it stay in memory.
constexpr int64_t kTransientId = -1;
// Channels read from the cache before the rest: more than a screen shows.
constexpr size_t kFirstScreenful = 200;
constexpr int kBehindNiceness = 10;  // a lower priority than the threads that draw
constexpr const char* kWriteFailedNotice =
    "Your changes could not be saved: the library cannot be written (is the disk full?).";

// A static inside a function is made on first use, whatever the order in which other globals are
// set up. The reference lets setShared() replace the pointer in place.
std::shared_ptr<ChannelCatalogue>& sharedSlot() {
    static std::shared_ptr<ChannelCatalogue> catalogue;
    return catalogue;
}

int64_t systemNow() {
    return static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
}


// A short name for a playlist given on the command line: its file or last path part.
std::string nameForAddress(const std::string& address) {
    // "/lists/tv.m3u?x=1" loses its query, the last slash is then at 6 and the name is "tv.m3u";
    // "lists/news/" loses its final slash and gives "news".
    std::string path = address;
    // The query goes first: a slash inside it would otherwise be taken for the last one of the
    // path.
    if (const auto query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An address of nothing but slashes or a query leaves no name, so it is shown whole.
    return name.empty() ? address : name;
}

// Whether the provider is still in the library: a write for one deleted meanwhile fails, and
// that is no failure of the disk.
bool providerExists(library::Library& library, int64_t id) {
    const auto providers = library.providers();
    return std::any_of(providers.begin(), providers.end(), [id](const Provider& p) { return p.id == id; });
}

// Said when an Xtream provider's password was kept for one run only and that run is over.
constexpr const char* kPasswordNeeded =
    "The password was kept only while the application ran: open the playlist and enter it again.";

// An Xtream provider's fetch: with the password just entered (kept once the server accepts
// it), else the one this run or the keeper knows; without one the user is asked for it again.
PlaylistFetchResult fetchXtreamProvider(PlaylistRequest request,
                                        const std::function<PlaylistFetchResult(const PlaylistRequest&)>& fetcher,
                                        const xtream::AccountKey& key, const std::optional<std::string>& newPassword,
                                        bool rememberInFile) {
    // May be null; the password then comes from the caller or from this run's vault.
    auto keeper = xtream::PasswordKeeper::shared();
    std::optional<std::string> password = newPassword;
    // The vault is asked before the keeper. It goes by server and user name, the keeper by the
    // whole key with the provider's id.
    if (!password) password = xtream::CredentialVault::shared().password(key.server, key.userName);
    if (!password && keeper) password = keeper->find(key);
    // No request is made without a password. The result has an error and no channels, so
    // fetchFinished() leaves the list already shown in place.
    if (!password) {
        PlaylistFetchResult result;
        result.error = kPasswordNeeded;
        return result;
    }
    request.password = *password;
    PlaylistFetchResult result = fetcher(request);
    // An account in the result is the sign of acceptance, even when the channel list itself
    // failed. Without one neither store is touched, so a mistyped password does not replace one
    // that worked.
    if (!result.account.empty()) {
        // Accepted: kept where the user chose, and known to this run's streams.
        if (newPassword && keeper) keeper->keep(key, *password, rememberInFile);
        xtream::CredentialVault::shared().setPassword(key.server, key.userName, *password);
    }
    return result;
}

}  // namespace

// The work under way off the main thread: what the destructor cancels and waits for.
struct ChannelCatalogue::Background {
    // Fetch requests carry this flag's address. The tasks hold the Background by shared pointer,
    // which keeps the address valid while a fetch runs.
    std::atomic<bool> cancel{false};
    // A write the library refused (a full disk, a file gone read-only): changes are not kept.
    std::atomic<bool> writeFailed{false};
    // Guards the count below; the list of threads has a mutex of its own.
    std::mutex mutex;
    std::condition_variable idle;
    // Counts work from the moment it is handed over, so tasks still queued are included.
    int running = 0;
    // The library's reads and writes, one at a time and in order.
    std::shared_ptr<platform::DispatchQueue> queue = platform::makeSerialQueue("doriva.catalogue");

    void run(const std::shared_ptr<platform::DispatchQueue>& on, std::function<void()> task,
             const std::shared_ptr<Background>& self) {
        // Counted on the caller's thread, before the hand-over. Counted inside the task instead,
        // wait() could return while the task was still queued.
        begin();
        on->async([self, task = std::move(task)]() mutable {
            release(std::move(task));
            self->end();
        });
    }
    // A fetch gets a thread of its own: a playlist that hangs for its whole time-out must not
    // hold up the others, nor the shared queues the logos use.
    void runFetch(std::function<void()> task, const std::shared_ptr<Background>& self) {
        begin();
        startThread([self, task = std::move(task)]() mutable {
            release(std::move(task));
            self->end();
        });
    }
    // Work that must not slow the screen down (the rest of a long cached list while its first
    // screen is drawn): a thread of its own at a lower priority.
    void runBehind(std::function<void()> task, const std::shared_ptr<Background>& self) {
        begin();
        startThread([self, task = std::move(task)]() mutable {
            // On Linux the nice value belongs to a thread, so giving the thread's id lowers this
            // one and leaves the rest of the process alone. Nothing has to be restored, as the
            // thread ends with its task.
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kBehindNiceness);
            release(std::move(task));
            self->end();
        });
    }
    // Threads are joined, never detached: none may still be ending when the process does.
    // Finished ones are joined as new ones start, the rest by the catalogue's destructor.
    std::mutex threadsMutex;
    // Each thread is paired with a flag that it raises once its body has run. The flag lives on
    // the heap because both the thread and this entry hold it, and the entries move when the
    // vector grows.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    void startThread(std::function<void()> body) {
        // Fetches start threads from the main thread, loadCached() from the serial queue, hence
        // the lock.
        std::lock_guard lock(threadsMutex);
        std::erase_if(threads, [](auto& entry) {
            // Threads still at work are left alone. One whose flag is up has nothing left but to
            // return, so the join takes next to no time.
            if (!*entry.second) return false;
            entry.first.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        threads.emplace_back(std::thread([body = std::move(body), finished]() mutable {
                                 body();
                                 *finished = true;
                             }),
                             finished);
    }
    // Comes after wait(). The lock is held while joining, so a task that still wanted to start a
    // thread would block on it, and the join on that task.
    void joinAll() {
        std::lock_guard lock(threadsMutex);
        for (auto& entry : threads) entry.first.join();
        threads.clear();
    }
    // Runs the task and lets go of what it holds (the library among it) before the work
    // counts as done: the catalogue's destructor then outlives every use of the library.
    static void release(std::function<void()> task) { task(); }
    void begin() {
        std::lock_guard lock(mutex);
        ++running;
    }
    // The waiters are woken at zero, not after each task.
    void end() {
        std::lock_guard lock(mutex);
        if (--running == 0) idle.notify_all();
    }
    // Work started by a task is waited for too, because it is counted before that task ends: in
    // loadCached() the count goes from 1 to 2 when the rest of the lists is handed over, then back
    // to 1, without touching 0 between. Calling this from a counted task would block for good,
    // since that task's own count could not drop.
    void wait() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return running == 0; });
    }
};

// The library is taken from _options, the parameter having been moved from. Members are
// initialised in the order they are declared, so _options has to be declared before _library.
// Hooks left empty get their defaults here, and later code calls them without a check.
ChannelCatalogue::ChannelCatalogue(Options options)
    : _options(std::move(options)), _library(_options.library), _background(std::make_shared<Background>()) {
    if (!_options.now) _options.now = systemNow;
    if (!_options.fetchPlaylist) _options.fetchPlaylist = app::fetchPlaylist;
    if (!_options.fetchEndpoint) _options.fetchEndpoint = app::fetchEndpoint;
}

// The flag goes up first so that fetches can stop early, then the tasks are waited for, then their
// threads joined. Results already posted to the main queue find the weak pointer expired and do
// nothing. Tasks post there without waiting for an answer, so blocking the main thread here does
// not lock up.
ChannelCatalogue::~ChannelCatalogue() {
    _background->cancel = true;
    _background->wait();
    _background->joinAll();
}

// Null until setShared() has been called with a catalogue.
std::shared_ptr<ChannelCatalogue> ChannelCatalogue::shared() { return sharedSlot(); }
void ChannelCatalogue::setShared(std::shared_ptr<ChannelCatalogue> catalogue) { sharedSlot() = std::move(catalogue); }

void ChannelCatalogue::addBuiltInProviderOnFirstStart(library::Library& library) {
    // The setting counts as well as the record: with the setting there and no built-in provider,
    // the user has deleted it.
    if (library.isReadOnly() || library.setting(kBuiltInAddedSetting)) return;
    const auto stored = library.providers();
    if (std::any_of(stored.begin(), stored.end(), [](const Provider& p) { return p.isBuiltIn; })) return;
    Provider endpoint;
    endpoint.name = kBuiltInProviderName;
    endpoint.address = Settings::shared().channelListEndpoint;
    endpoint.isBuiltIn = true;
    // The mark is written after the provider was added, so an addition that failed is tried again
    // at the next start.
    if (library.addProvider(endpoint)) library.setSetting(kBuiltInAddedSetting, "1");
}

// Goes by the address in effect, not by name. A provider that is switched off is switched on, an
// idle one is fetched, one being fetched is left as it is, and an unknown address is added as a
// new provider.
void ChannelCatalogue::showSampleChannels(const std::string& endpoint) {
    for (auto& provider : _providers) {
        if (addressOf(provider.record) != endpoint) continue;
        if (!provider.record.enabled) {
            // A copy, because saveProvider() replaces _providers and with it the entry this loop
            // refers to.
            Provider enabled = provider.record;
            enabled.enabled = true;
            saveProvider(enabled);
        } else if (!provider.fetching) {
            fetch(provider);
            changed();
        }
        // The loop has to end here: after saveProvider() its iterators point into a vector that is
        // gone.
        return;
    }
    Provider sample;
    sample.name = "Sample Channels";
    sample.address = endpoint;
    saveProvider(sample);
}

// To be called before start(), which looks at the address once to choose between the given
// playlist and the library's.
void ChannelCatalogue::useTransientPlaylist(const std::string& address) { _transientAddress = address; }

std::string ChannelCatalogue::addressOf(const Provider& provider) const {
    // The build's endpoint follows the settings of this run (DORIVA_TV_CHANNELS).
    return provider.isBuiltIn ? Settings::shared().channelListEndpoint : provider.address;
}

void ChannelCatalogue::start(bool fetchEndpoint) {
    // A second call would add the transient playlist again or read the cache twice.
    if (_started) return;
    _started = true;
    // With a playlist given for the run, start() returns before it reads the library's providers,
    // favourites, recents or chosen section.
    if (_transientAddress) {
        ProviderState state;
        state.record.id = kTransientId;
        state.record.name = nameForAddress(*_transientAddress);
        state.record.address = *_transientAddress;
        state.transient = true;
        _providers.push_back(std::move(state));
        invalidateSections();
        if (fetchEndpoint) fetch(_providers.back());
        changed();
        return;
    }
    addBuiltInProviderOnFirstStart(*_library);
    reloadProviders();
    _favourites = _library->favourites();
    _recents = _library->recents();
    // A title, not an index: the groups it may name appear when their lists have been read, and
    // buildSections() looks for it until then.
    _restoredTitle = _library->setting(kSectionSetting);
    _favouriteKeys.clear();
    for (const auto& favourite : _favourites) _favouriteKeys.insert(identityKey(favourite.providerId, favourite.identity));

    std::vector<int64_t> cached;
    std::vector<xtream::AccountKey> accounts;
    for (auto& provider : _providers) {
        if (!provider.record.enabled) continue;
        // The built-in endpoint does not go through the cache. When fetchEndpoint is false it
        // stays without channels until something else fetches it.
        if (provider.record.isBuiltIn) {
            if (fetchEndpoint) fetch(provider);
        } else {
            cached.push_back(provider.record.id);
        }
        if (provider.record.kind == library::ProviderKind::Xtream)
            accounts.push_back({provider.record.id, provider.record.address, provider.record.userName});
    }
    // True lets cachedListsRead() fetch the lists that have grown old.
    if (!cached.empty()) loadCached(cached, true);
    // The Xtream accounts' kept passwords, looked up once the cache is read: their channels and
    // guides open with them even when a list is fresh enough not to be fetched.
    if (auto keeper = xtream::PasswordKeeper::shared()) {
        // The queue is serial, so these lookups wait behind the cache read queued above and do not
        // delay the first channels.
        for (const auto& key : accounts) _background->run(_background->queue, [keeper, key] { keeper->find(key); }, _background);
    }
    changed();
}

void ChannelCatalogue::loadCached(const std::vector<int64_t>& ids, bool fetchStale) {
    // Matched by the decrement in cachedListsRead(). A count, not a flag, because saveProvider()
    // can start a second load while the first is running.
    ++_loadingCache;
    std::weak_ptr<ChannelCatalogue> weakSelf = weak_from_this();
    auto library = _library;
    auto background = _background;
    // The start of each list first, for the first screen; then, behind the drawing, the rest.
    _background->run(
        _background->queue,
        [weakSelf, library, background, ids, fetchStale] {
            auto starts = std::make_shared<CachedLists>();
            for (const int64_t id : ids) {
                starts->emplace_back(id, std::make_shared<const ChannelList>(library->channels(id, 0, kFirstScreenful)));
            }
            // Posted before the long read is started, so the first screen does not wait for it.
            platform::mainQueue()->async([weakSelf, starts] {
                if (auto self = weakSelf.lock()) self->cachedStartsRead(*starts);
            });
            // Started from within the queue's task, so it is counted before that task ends and
            // wait() covers both halves.
            background->runBehind([weakSelf, library, starts, fetchStale] {
                auto wholes = std::make_shared<CachedLists>();
                for (const auto& [id, start] : *starts) {
                    ChannelList whole = *start;
                    // A start shorter than the limit is the whole list: 150 channels need no
                    // second read. At exactly 200 there may be more; if there are not, the second
                    // read should add nothing.
                    if (start->size() == kFirstScreenful) {
                        ChannelList rest = library->channels(id, kFirstScreenful, SIZE_MAX);
                        whole.insert(whole.end(), std::make_move_iterator(rest.begin()),
                                     std::make_move_iterator(rest.end()));
                    }
                    wholes->emplace_back(id, std::make_shared<const ChannelList>(std::move(whole)));
                }
                platform::mainQueue()->async([weakSelf, starts, wholes, fetchStale] {
                    if (auto self = weakSelf.lock()) self->cachedListsRead(*starts, *wholes, fetchStale);
                });
            }, background);
        },
        _background);
}

void ChannelCatalogue::cachedStartsRead(const CachedLists& starts) {
    for (const auto& [id, list] : starts) {
        // Looked up by id, since the provider may have been deleted or its entry moved while the
        // cache was being read.
        ProviderState* provider = findProvider(id);
        // A list fetched since (an edit, a refresh) is newer than the cache.
        if (provider && !provider->channels) provider->channels = list;
    }
    invalidateSections();
    changed();
}

void ChannelCatalogue::cachedListsRead(const CachedLists& starts, const CachedLists& wholes, bool fetchStale) {
    --_loadingCache;
    if (_loadingCache == 0) _restoredTitle.reset();  // every list is read: the section is gone
    const int64_t now = _options.now();
    for (size_t i = 0; i < wholes.size(); ++i) {
        const auto& [id, whole] = wholes[i];
        ProviderState* provider = findProvider(id);
        if (!provider) continue;
        // Compares pointers, not contents: the whole list goes in only where the very start it
        // belongs to is still shown. If a fetch has replaced that start, or an edit has cleared
        // it, the cached list is dropped.
        if (provider->channels == starts[i].second) provider->channels = whole;
        const auto& record = provider->record;
        // Stale when no attempt was recorded, when the last is at least kMaxAge old, or when it
        // lies in the future because the clock was set back. With now at 1000 and an attempt at
        // 1500 the age is -500, which would pass for fresh until the clock caught up.
        const bool stale = !record.lastAttempt || now - *record.lastAttempt >= kMaxAge || now < *record.lastAttempt;
        if (fetchStale && stale && !provider->fetching) fetch(*provider);
    }
    invalidateSections();
    changed();
}

void ChannelCatalogue::refresh() {
    for (auto& provider : _providers) {
        // One already being fetched is left to finish; fetching it again would throw away what it
        // has done so far.
        if (provider.record.enabled && !provider.fetching) fetch(provider);
    }
    changed();
}

// Runs on the main thread and copies what the task needs, because the ProviderState may be
// replaced while the fetch is under way. The caller's entry is marked, but _providers itself does
// not change, so callers may loop over it. If the fetch is superseded or cancelled, done is not
// called.
void ChannelCatalogue::fetch(ProviderState& provider, FetchDone done, std::optional<std::string> newPassword) {
    provider.fetching = true;
    // The built-in endpoint and a transient playlist go through fetchEndpoint, and are not treated
    // as Xtream whatever their record says.
    const bool endpointRules = provider.record.isBuiltIn || provider.transient;
    PlaylistRequest request{addressOf(provider.record), provider.record.userAgent, &_background->cancel};
    const bool xtream = provider.record.kind == library::ProviderKind::Xtream && !endpointRules;
    if (xtream) {
        request.xtream = true;
        request.userName = provider.record.userName;
    }
    const xtream::AccountKey accountKey{provider.record.id, provider.record.address, provider.record.userName};
    const bool rememberInFile = provider.record.rememberPasswordInFile;
    auto fetcher = endpointRules ? _options.fetchEndpoint : _options.fetchPlaylist;
    std::weak_ptr<ChannelCatalogue> weakSelf = weak_from_this();
    auto library = _library;
    auto background = _background;
    const int64_t id = provider.record.id;
    const bool save = !provider.transient;
    auto now = _options.now;
    auto generation = provider.generation;
    // Raising the shared counter makes earlier fetches of this provider out of date. If it stood
    // at 3 this fetch gets 4, and the one that remembers 3 finds a mismatch and drops its result.
    const uint64_t mine = ++*generation;
    background->runFetch(
        [weakSelf, library, background, request, fetcher, id, save, now, generation, mine, xtream, accountKey,
         rememberInFile, newPassword = std::move(newPassword), done = std::move(done)]() mutable {
            PlaylistFetchResult result;
            if (xtream) {
                result = fetchXtreamProvider(request, fetcher, accountKey, newPassword, rememberInFile);
            } else {
                result = fetcher(request);
            }
            // Checked before the library is touched, so a superseded or cancelled fetch does not
            // write an old list over a newer one.
            if (background->cancel || *generation != mine) return;
            std::optional<std::vector<library::Provider>> records;
            if (save && !library->isReadOnly()) {
                // An error counts as a failure even when channels came with it: the outcome is
                // recorded, but those channels are not saved.
                const bool saved = result.error.empty() && result.channels
                                       ? library->saveChannels(id, *result.channels, result.guideAddresses, now())
                                       : library->recordFetchFailure(id, result.error, now());
                // Apart from the list's outcome: the server can accept the account and still fail
                // to deliver the channels.
                if (!result.account.empty()) library->saveProviderAccount(id, result.account);
                // A provider deleted meanwhile is no failure of the disk.
                if (!saved && *generation == mine) background->writeFailed = true;
            }
            // The records with this fetch's outcome, read here: the main thread never waits
            // for the library while another list is being saved.
            if (save) records = library->providers();
            // Behind shared pointers, so that copying the task on its way to the main queue does
            // not copy a long list.
            auto shared = std::make_shared<PlaylistFetchResult>(std::move(result));
            auto sharedRecords = std::make_shared<decltype(records)>(std::move(records));
            platform::mainQueue()->async([weakSelf, id, mine, shared, sharedRecords, done] {
                auto self = weakSelf.lock();
                if (self) self->fetchFinished(id, mine, std::move(*shared), std::move(*sharedRecords), done);
            });
        },
        background);
}

void ChannelCatalogue::fetchFinished(int64_t id, uint64_t generation, PlaylistFetchResult result,
                                     std::optional<std::vector<library::Provider>> records, FetchDone done) {
    ProviderState* provider = findProvider(id);
    // Checked a second time: between the check on the fetch's thread and this call the provider
    // may have been deleted, edited or fetched anew.
    if (!provider || *provider->generation != generation) return;
    provider->fetching = false;
    const bool ok = result.error.empty() && result.channels.has_value();
    // Taken now, because the channels are moved out of the result below.
    const size_t count = result.channels ? result.channels->size() : 0;
    // A failed fetch keeps the last good list; the endpoint's own rules may still give one.
    if (result.channels && (ok || provider->record.isBuiltIn || provider->transient)) {
        provider->channels = std::make_shared<const ChannelList>(std::move(*result.channels));
    }
    // A transient playlist has no record to read back, so its outcome is written straight into the
    // state.
    if (provider->transient) {
        provider->record.lastError = result.error;
        if (ok) {
            provider->record.lastFetched = _options.now();
            provider->record.playlistGuideAddresses = std::move(result.guideAddresses);
        }
    } else {
        // Replaces the whole vector: the provider pointer from above must not be used after this.
        reloadProviders(std::move(records));
    }
    invalidateSections();
    changed();
    // Last, so that the caller hears of the outcome when the new list is in place and the
    // observers have been told.
    if (done) done(ok, ok ? channelCountText(count) : result.error);
}

// The pointer holds until _providers is next rebuilt, which reloadProviders() does.
ChannelCatalogue::ProviderState* ChannelCatalogue::findProvider(int64_t id) {
    for (auto& provider : _providers) {
        if (provider.record.id == id) return &provider;
    }
    return nullptr;
}

const ChannelCatalogue::ProviderState* ChannelCatalogue::provider(int64_t id) const {
    return const_cast<ChannelCatalogue*>(this)->findProvider(id);
}

// Rebuilds the provider list from the given records, or from the library when there are none. What
// is known only in memory is carried over by id; providers without a record drop out. Pointers and
// references into _providers are invalid afterwards.
void ChannelCatalogue::reloadProviders(std::optional<std::vector<library::Provider>> records) {
    std::vector<ProviderState> providers;
    if (_transientAddress && !_providers.empty() && _providers.front().transient) {
        // The transient playlist is not among the library's records, so it is moved across by hand
        // and stays in front.
        providers.push_back(std::move(_providers.front()));
    }
    for (auto& record : records ? std::move(*records) : _library->providers()) {
        // Beside a playlist given for the run, only what the user added during it.
        if (_transientAddress && !_addedThisRun.contains(record.id)) continue;
        ProviderState state;
        // The same counter has to be carried over: with a new one, a fetch under way would no
        // longer match and its result would be dropped. A provider not seen before starts with a
        // fresh state.
        if (const ProviderState* old = findProvider(record.id)) {
            state.channels = old->channels;
            state.fetching = old->fetching;
            state.generation = old->generation;
        }
        state.record = std::move(record);
        providers.push_back(std::move(state));
    }
    // Swapped in after the loop, as the loop still looks up the old entries.
    _providers = std::move(providers);
    invalidateSections();
}

// Id 0 adds a provider, another one updates it. False means that the library refused the change,
// or that it was the transient playlist; done is then not called.
bool ChannelCatalogue::saveProvider(Provider provider, FetchDone done, std::optional<std::string> password) {
    int64_t id = provider.id;
    if (id == kTransientId) return false;
    if (id == 0) {
        const auto added = _library->addProvider(provider);
        if (!added) return false;
        id = *added;
        _addedThisRun.insert(id);
    } else if (!_library->updateProvider(provider)) {
        return false;
    } else if (ProviderState* old = findProvider(id); old && (old->record.address != provider.address ||
                                                             old->record.userAgent != provider.userAgent ||
                                                             old->record.userName != provider.userName ||
                                                             old->record.kind != provider.kind)) {
        // Compared while the old record is still in memory, before reloadProviders() replaces it.
        // A change of name alone keeps the list on screen.
        old->channels = nullptr;  // another playlist now: its list is fetched below
    }
    reloadProviders();
    // Looked up afresh, since the reload has made earlier pointers invalid.
    ProviderState* saved = findProvider(id);
    if (saved && saved->record.enabled) {
        // The cache of a playlist turned back on shows while it is fetched again.
        if (!saved->channels && saved->record.lastFetched) loadCached({id}, false);
        // A fetch under way for the playlist as it was is superseded by this one.
        fetch(*saved, std::move(done), std::move(password));
    } else if (done) {
        // Nothing is fetched for a provider that is switched off, so success is reported at once,
        // with a count if its list is in memory.
        done(true, saved && saved->channels ? channelCountText(saved->channels->size()) : std::string());
    }
    changed();
    return true;
}

bool ChannelCatalogue::deleteProvider(int64_t id) {
    ProviderState* doomed = findProvider(id);
    // The library is asked last: if it refuses, nothing in memory has changed yet.
    if (!doomed || doomed->transient || !_library->deleteProvider(id)) return false;
    ++*doomed->generation;  // a fetch under way is dropped
    if (doomed->record.kind == library::ProviderKind::Xtream) {
        // Its password goes too, off this thread: the secret store answers over D-Bus.
        const xtream::AccountKey key{id, doomed->record.address, doomed->record.userName};
        // The key was copied from the record, so the task does not depend on the entry that the
        // reload below removes.
        if (auto keeper = xtream::PasswordKeeper::shared()) {
            _background->run(_background->queue, [keeper, key] { keeper->forget(key); }, _background);
        } else {
            xtream::CredentialVault::shared().forget(key.server, key.userName);
        }
    }
    _addedThisRun.erase(id);
    std::erase_if(_favourites, [id](const SavedChannel& saved) { return saved.providerId == id; });
    std::erase_if(_recents, [id](const SavedChannel& saved) { return saved.providerId == id; });
    // The set mirrors _favourites and has to be rebuilt with it, or isFavourite() would go on
    // finding the deleted provider's channels.
    _favouriteKeys.clear();
    for (const auto& favourite : _favourites) _favouriteKeys.insert(identityKey(favourite.providerId, favourite.identity));
    reloadProviders();
    changed();
    return true;
}

int ChannelCatalogue::enabledCount() const {
    return static_cast<int>(std::count_if(_providers.begin(), _providers.end(),
                                          [](const ProviderState& p) { return p.record.enabled; }));
}

// Lists the three fixed sections, then the groups of the enabled providers in the order in which
// their channels first name them. Does nothing while the sections are valid, so readers can call
// it freely.
void ChannelCatalogue::buildSections() {
    if (_sectionsValid) return;
    _sections.clear();
    _sections.push_back({"All", Section::Kind::All});
    _sections.push_back({"Favourites", Section::Kind::Favourites});
    _sections.push_back({"Recent", Section::Kind::Recent});
    // With two playlists enabled, the group "News" of "Home" is titled "Home: News"; with one,
    // just "News".
    const bool prefixed = enabledCount() > 1;
    for (const auto& provider : _providers) {
        if (!provider.record.enabled || !provider.channels) continue;
        // Per provider, so a group that two playlists share gives two sections.
        std::unordered_set<std::string> seen;
        for (const auto& channel : *provider.channels) {
            for (const auto& group : channel->channelGroups()) {
                if (!seen.insert(group).second) continue;
                Section section{prefixed ? provider.record.name + ": " + group : group, Section::Kind::Group,
                                provider.record.id, group};
                _sections.push_back(std::move(section));
            }
        }
    }
    _sectionsValid = true;
    // Rows are built for a section by its index, and the indices may just have shifted.
    _itemsValid = false;
    // The chosen section stays chosen while it exists; the one of an earlier run is chosen
    // once its playlist's list shows it.
    _selectedSection = 0;
    // If nothing matches, index 0 (All) is shown while _selected keeps the real choice. A section
    // that vanishes during a reload is therefore chosen again when it returns.
    for (size_t i = 0; i < _sections.size(); ++i) {
        if (_restoredTitle ? _sections[i].title == *_restoredTitle : _sections[i].sameAs(_selected)) {
            _selectedSection = i;
            break;
        }
    }
    // Index 0 may mean that the title was not found yet, so it is kept for the next list. Once
    // found, the section itself is remembered and the title is no longer needed.
    if (_restoredTitle && _selectedSection != 0) {
        _selected = _sections[_selectedSection];
        _restoredTitle.reset();
    }
}

std::vector<std::string> ChannelCatalogue::sectionTitles() const {
    // Building fills caches without changing what the catalogue holds, so a const reader may set
    // it off.
    const_cast<ChannelCatalogue*>(this)->buildSections();
    std::vector<std::string> titles;
    for (const auto& section : _sections) titles.push_back(section.title);
    return titles;
}

void ChannelCatalogue::selectSection(size_t index) {
    buildSections();
    if (index >= _sections.size()) return;
    // A choice made now outranks the one of the earlier run, which could otherwise take over when
    // its list arrives.
    _restoredTitle.reset();
    // Set even when the index is unchanged: All may be showing in place of a section that is gone,
    // and choosing it makes it the real choice.
    _selected = _sections[index];
    if (index == _selectedSection) return;
    _selectedSection = index;
    _itemsValid = false;
    // A run with a given playlist leaves the remembered section of ordinary runs alone.
    if (!_transientAddress) {
        auto library = _library;
        _background->run(_background->queue, [library, title = _selected.title] {
            if (!library->isReadOnly()) library->setSetting(kSectionSetting, title);
        }, _background);
    }
    changed();
}

std::string ChannelCatalogue::identityKey(int64_t providerId, const std::string& identity) {
    // The line break keeps ids and identities apart: provider 1 with "23" and provider 12 with "3"
    // would otherwise both give "123".
    return std::to_string(providerId) + '\n' + identity;
}

bool ChannelCatalogue::isFavourite(int64_t providerId, const Channel& channel) const {
    // Asking for emptiness first spares building a key for each row when there are no favourites.
    return !_favouriteKeys.empty() && _favouriteKeys.contains(identityKey(providerId, channel.channelIdentity()));
}

// Fills one of two row lists: _listRows with positions for All and Group, _savedRows with finished
// items for Favourites and Recent. Both are cleared first, so at most one has entries, which
// itemCount() and itemAt() rely on.
void ChannelCatalogue::buildItems() {
    buildSections();
    if (_itemsValid) return;
    _listRows.clear();
    _savedRows.clear();
    const Section& section = _sections[_selectedSection];
    switch (section.kind) {
    case Section::Kind::All:
    case Section::Kind::Group:
        for (size_t p = 0; p < _providers.size(); ++p) {
            const auto& provider = _providers[p];
            if (!provider.record.enabled || !provider.channels) continue;
            if (section.kind == Section::Kind::Group && provider.record.id != section.providerId) continue;
            const auto& channels = *provider.channels;
            for (size_t c = 0; c < channels.size(); ++c) {
                if (section.kind == Section::Kind::Group) {
                    const auto& groups = channels[c]->channelGroups();
                    if (std::find(groups.begin(), groups.end(), section.group) == groups.end()) continue;
                }
                // Two 32-bit indices instead of an Item keep long lists cheap; itemAt() makes the
                // Item when asked. The indices hold for the present _providers and lists, so a
                // change to those must invalidate the rows.
                _listRows.push_back(ListRow{static_cast<uint32_t>(p), static_cast<uint32_t>(c)});
            }
        }
        break;
    case Section::Kind::Favourites:
    case Section::Kind::Recent: {
        const auto& saved = section.kind == Section::Kind::Favourites ? _favourites : _recents;
        // One pass over the lists, looking only for the saved identities.
        std::unordered_map<std::string, Item> found;
        std::unordered_set<std::string> wanted;
        for (const auto& entry : saved) wanted.insert(identityKey(entry.providerId, entry.identity));
        for (const auto& provider : _providers) {
            if (!provider.record.enabled || !provider.channels) continue;
            const int64_t id = provider.record.id;
            for (const auto& channel : *provider.channels) {
                auto key = identityKey(id, channel->channelIdentity());
                // When a list has the same identity twice, its first channel is taken.
                if (wanted.contains(key) && !found.contains(key)) {
                    found.emplace(key, Item{channel, id, true, _favouriteKeys.contains(key)});
                }
            }
        }
        // Goes through the saved entries again, so the rows keep their order and not that of the
        // playlists.
        for (const auto& entry : saved) {
            const auto key = identityKey(entry.providerId, entry.identity);
            if (auto match = found.find(key); match != found.end()) {
                _savedRows.push_back(match->second);
                continue;
            }
            const ProviderState* provider = this->provider(entry.providerId);
            // Saved channels of a playlist that is switched off are left out; those of an enabled
            // one whose channel is not in its list stay as unavailable rows.
            if (!provider || !provider->record.enabled) continue;
            auto missing = std::make_shared<Channel>();
            missing->setChannelName(entry.name);
            // The placeholder has just a name, so the saved identity travels in the Item;
            // toggleFavourite() needs it to remove the entry.
            _savedRows.push_back(Item{std::move(missing), entry.providerId, false, _favouriteKeys.contains(key), entry.identity});
        }
        break;
    }
    }
    _itemsValid = true;
    // Goes up with each rebuild, even if the rows come out the same, so a caller can compare
    // numbers to see whether to read them again.
    ++_itemsVersion;
}

uint64_t ChannelCatalogue::itemsVersion() {
    // Built first, so that the number returned belongs to the rows a caller reads next.
    buildItems();
    return _itemsVersion;
}

size_t ChannelCatalogue::itemCount() {
    buildItems();
    return _listRows.empty() ? _savedRows.size() : _listRows.size();
}

std::optional<ChannelCatalogue::Item> ChannelCatalogue::itemAt(size_t row) {
    buildItems();
    // An empty _listRows falls through to the saved rows, which are empty too when a list section
    // has no channels.
    if (!_listRows.empty()) {
        if (row >= _listRows.size()) return std::nullopt;
        const ListRow& at = _listRows[row];
        if (at.provider >= _providers.size()) return std::nullopt;
        const auto& provider = _providers[at.provider];
        if (!provider.channels || at.channel >= provider.channels->size()) return std::nullopt;
        const auto& channel = (*provider.channels)[at.channel];
        // The favourite mark is looked up as the row is read; saved rows carry the one from when
        // they were built.
        return Item{channel, provider.record.id, true, isFavourite(provider.record.id, *channel)};
    }
    if (row >= _savedRows.size()) return std::nullopt;
    return _savedRows[row];
}

void ChannelCatalogue::toggleFavourite(const Item& item) {
    if (!item.channel) return;
    // An unavailable row holds a placeholder channel, whose own identity is not the saved one.
    const std::string identity = item.available ? item.channel->channelIdentity() : item.savedIdentity;
    SavedChannel saved{item.providerId, identity, item.channel->channelName().value_or(std::string()), _options.now()};
    if (saved.identity.empty()) return;
    const std::string key = identityKey(item.providerId, saved.identity);
    // The new state is the opposite of what memory says, not of the mark in the item, which may be
    // out of date.
    const bool favourite = !_favouriteKeys.contains(key);
    if (favourite) {
        _favouriteKeys.insert(key);
        _favourites.push_back(saved);
    } else {
        _favouriteKeys.erase(key);
        std::erase_if(_favourites, [&](const SavedChannel& entry) {
            return entry.providerId == saved.providerId && entry.identity == saved.identity;
        });
    }
    // Memory has changed already and the view with it; the write follows on the serial queue, so
    // quick toggles reach the library in the order they were made.
    if (item.providerId != kTransientId) {
        auto library = _library;
        auto background = _background;
        std::weak_ptr<ChannelCatalogue> weakSelf = weak_from_this();
        _background->run(_background->queue, [library, background, weakSelf, saved, favourite] {
            if (library->isReadOnly()) return;
            if (!library->setFavourite(saved.providerId, saved.identity, saved.name, favourite, saved.at) && providerExists(*library, saved.providerId)) {
                background->writeFailed = true;
                // The notice line has changed with the flag, and observers must be told on the
                // main thread.
                platform::mainQueue()->async([weakSelf] {
                    if (auto self = weakSelf.lock()) self->changed();
                });
            }
        }, _background);
    }
    _itemsValid = false;
    changed();
}

void ChannelCatalogue::channelPlayed(const Item& item) {
    if (!item.channel || !item.available) return;
    SavedChannel saved{item.providerId, item.channel->channelIdentity(),
                       item.channel->channelName().value_or(std::string()), _options.now()};
    if (saved.identity.empty()) return;
    // Removed before it is put in front, so a channel appears once: playing C with A, B, C recent
    // gives C, A, B.
    std::erase_if(_recents, [&](const SavedChannel& entry) {
        return entry.providerId == saved.providerId && entry.identity == saved.identity;
    });
    _recents.insert(_recents.begin(), saved);
    // The oldest entries are at the end and are the ones cut off.
    if (_recents.size() > library::Library::kMaxRecents) _recents.resize(library::Library::kMaxRecents);
    if (item.providerId != kTransientId) {
        auto library = _library;
        auto background = _background;
        std::weak_ptr<ChannelCatalogue> weakSelf = weak_from_this();
        _background->run(_background->queue, [library, background, weakSelf, saved] {
            if (library->isReadOnly()) return;
            if (!library->addRecent(saved.providerId, saved.identity, saved.name, saved.at) && providerExists(*library, saved.providerId)) {
                background->writeFailed = true;
                platform::mainQueue()->async([weakSelf] {
                    if (auto self = weakSelf.lock()) self->changed();
                });
            }
        }, _background);
    }
    // Makes _selectedSection valid before it is used as an index. Just the Recent section depends
    // on this order; the rows of the others stay as they are.
    buildSections();
    if (_sections[_selectedSection].kind == Section::Kind::Recent) _itemsValid = false;
    changed();
}

// Searches the rows of the chosen section and gives the first match, or nothing when the channel
// played last is not shown there or is unavailable.
std::optional<size_t> ChannelCatalogue::lastPlayedRow() {
    if (_recents.empty()) return std::nullopt;
    const auto& last = _recents.front();
    const size_t count = itemCount();
    for (size_t row = 0; row < count; ++row) {
        const auto item = itemAt(row);
        if (item->providerId == last.providerId && item->available && item->channel->channelIdentity() == last.identity) {
            return row;
        }
    }
    return std::nullopt;
}

// True while there may be nothing to show yet. A refresh of a list already on screen does not
// count here, but does in isBusy().
bool ChannelCatalogue::isLoading() const {
    if (_loadingCache) return true;
    return std::any_of(_providers.begin(), _providers.end(), [](const ProviderState& p) {
        return p.record.enabled && p.fetching && !p.channels;
    });
}

bool ChannelCatalogue::isBusy() const {
    return _loadingCache ||
           std::any_of(_providers.begin(), _providers.end(), [](const ProviderState& p) { return p.fetching; });
}

bool ChannelCatalogue::hasChannels() const {
    return std::any_of(_providers.begin(), _providers.end(), [](const ProviderState& p) {
        return p.record.enabled && p.channels && !p.channels->empty();
    });
}

// One line at most, the gravest first: the library's own notice, a refused write, then the first
// enabled provider whose last fetch failed.
std::string ChannelCatalogue::noticeLine() const {
    if (!_library->notice().empty()) return _library->notice();
    if (_background->writeFailed) return kWriteFailedNotice;
    const bool several = enabledCount() > 1;
    for (const auto& provider : _providers) {
        const auto& record = provider.record;
        // The error of an earlier attempt is held back while a new one is under way.
        if (!record.enabled || provider.fetching || record.lastError.empty()) continue;
        // An ordinary playlist with an earlier list still on screen gets the milder line with that
        // list's date. The built-in endpoint and a transient playlist report the error itself.
        if (record.lastFetched && provider.channels && !provider.channels->empty() && !record.isBuiltIn &&
            !provider.transient) {
            std::string line = "Showing the channels of " + fetchDateText(*record.lastFetched);
            return several ? line + " (" + record.name + ")" : line;
        }
        return record.name + " cannot be reached: " + record.lastError;
    }
    return std::string();
}

int ChannelCatalogue::addObserver(Observer observer) {
    // Ids are not used twice, so removing one late cannot hit an observer added since.
    const int id = _nextObserver++;
    _observers.emplace(id, std::move(observer));
    return id;
}

void ChannelCatalogue::removeObserver(int id) { _observers.erase(id); }

void ChannelCatalogue::changed() {
    // An observer may remove itself or another while hearing the change.
    const auto observers = _observers;
    for (const auto& [id, observer] : observers) {
        // The loop runs over a copy, so one removed during the round is still in it and has to be
        // passed over. One added during the round hears the next change.
        if (_observers.contains(id)) observer();
    }
}

// Covers the queue, the fetches and the cache reads, but not the results they posted to the main
// queue: those are applied when that queue runs.
void ChannelCatalogue::waitForBackgroundWork() { _background->wait(); }

}  // namespace app

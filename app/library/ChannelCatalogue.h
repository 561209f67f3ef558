#pragma once
// The application's channels: every provider (playlist) of the user's library with its last
// good list, the groups, the favourites and the recent channels, for the screens to observe
// and query by section and row.
//
// Providers are listed in the library's order; only enabled ones give channels. At start each
// one shows its cached list (read off the main thread) and is fetched again when its last
// fetch is older than kMaxAge; the build's endpoint (the provider marked built-in) is fetched
// at every start, as the channel list always did, and keeps its own rules for what is listed
// (PlaylistFetch.h). refresh() fetches them all. A fetch that fails never erases a list: the
// provider keeps its last good channels and the notice says since when.
//
// A playlist given for one run (the command line) replaces the library's providers for that
// run and is never saved.
//
// Sections: "All", "Favourites", "Recent", then each group in playlist order (prefixed by the
// provider's name when several providers are enabled). Favourites and recents are kept by
// provider and channel identity (Channel::channelIdentity), so they survive refreshes; one
// whose channel left its playlist stays, marked unavailable.
//
// Fetching and the library's work run on background queues; results come back on the main
// queue. Main thread only otherwise; made with std::make_shared.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/Channel.h"
#include "app/library/Library.h"
#include "app/library/PlaylistFetch.h"

namespace platform {
class DispatchQueue;
}

namespace app {

class ChannelCatalogue : public std::enable_shared_from_this<ChannelCatalogue> {
public:
    static constexpr int64_t kMaxAge = 12 * 3600;  // seconds a fetched list stays fresh
    static constexpr const char* kBuiltInProviderName = "Doriva TV";

    struct Options {
        std::shared_ptr<library::Library> library;
        // Seconds since the epoch; tests give their own.
        std::function<int64_t()> now;
        // Fetchers; by default fetchPlaylist and fetchEndpoint.
        std::function<PlaylistFetchResult(const PlaylistRequest&)> fetchPlaylist;
        std::function<PlaylistFetchResult(const PlaylistRequest&)> fetchEndpoint;
    };

    // One row of a section.
    struct Item {
        std::shared_ptr<Channel> channel;
        int64_t providerId = 0;
        bool available = true;  // false: a favourite or recent whose channel left its playlist
        bool favourite = false;
        std::string savedIdentity;  // of an unavailable one: the identity it was saved by
    };

    // A provider as the screens see it.
    struct ProviderState {
        library::Provider record;
        std::shared_ptr<const ChannelList> channels;  // nullptr until its list is known
        bool fetching = false;
        bool transient = false;  // given for this run only
        // Counts the fetches started; a fetch whose number is no longer the latest (the
        // playlist was edited, refreshed again or deleted meanwhile) is dropped unsaved.
        std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    };

    explicit ChannelCatalogue(Options options);
    // Cancels the fetches under way and waits for the background work to end.
    ~ChannelCatalogue();

    // The application's catalogue (set by main and the tests; nullptr before).
    static std::shared_ptr<ChannelCatalogue> shared();
    static void setShared(std::shared_ptr<ChannelCatalogue> catalogue);

    library::Library& library() { return *_library; }

    // On the library's first start, the build's endpoint becomes its first provider, named
    // after the application; never again once the user deleted it.
    static void addBuiltInProviderOnFirstStart(library::Library& library);

    // The sample channel service answers at `endpoint`: fetches the provider that lists it, or
    // adds one.
    void showSampleChannels(const std::string& endpoint);

    // For this run only, instead of the library's providers: a playlist or endpoint address.
    void useTransientPlaylist(const std::string& address);

    // Adds the build's endpoint as the first provider on the library's first start, then shows
    // the cached lists and fetches what is stale; `fetchEndpoint` false leaves the endpoint
    // alone (no network at start).
    void start(bool fetchEndpoint = true);
    bool isStarted() const { return _started; }
    // Fetches every enabled provider now.
    void refresh();

    // --- providers (the Playlists screen)
    const std::vector<ProviderState>& providers() const { return _providers; }
    const ProviderState* provider(int64_t id) const;
    // Saves the provider (added when its id is 0) and fetches it; `done` gets the outcome in
    // words ("1,234 channels" or why it failed) on the main thread.
    using FetchDone = std::function<void(bool ok, const std::string& outcome)>;
    // `password`: just entered for an Xtream provider; kept (PasswordKeeper.h) once its server
    // accepts it, never in the library.
    bool saveProvider(library::Provider provider, FetchDone done = {}, std::optional<std::string> password = {});
    bool deleteProvider(int64_t id);

    // --- sections
    std::vector<std::string> sectionTitles() const;
    size_t selectedSection() const { return _selectedSection; }
    void selectSection(size_t index);
    // The rows of the selected section. A row of a playlist's list costs 8 bytes until asked
    // for: a list of 100,000 channels is not copied into rows.
    size_t itemCount();
    // nullopt past the end.
    std::optional<Item> itemAt(size_t row);
    // Changes whenever the rows are made again (another list, section or favourite): what a
    // screen derived from them is stale when it differs.
    uint64_t itemsVersion();

    // --- state
    bool isLoading() const;          // something is being fetched or read and nothing shows yet
    bool isBusy() const;             // anything is being fetched or read
    bool hasChannels() const;        // some enabled provider has channels
    // The line above the list: the library's notice, a provider that cannot be reached, or
    // since when the channels shown are from the cache; empty when all is well.
    std::string noticeLine() const;

    // --- favourites and recents
    // One key for a provider's channel: favourites and recents are kept by it.
    static std::string identityKey(int64_t providerId, const std::string& identity);
    bool isFavourite(int64_t providerId, const Channel& channel) const;
    void toggleFavourite(const Item& item);
    void channelPlayed(const Item& item);
    // The row of the channel played last, when the selected section shows it.
    std::optional<size_t> lastPlayedRow();

    // Observers hear every change of the providers, their lists, the favourites or recents.
    using Observer = std::function<void()>;
    int addObserver(Observer observer);
    void removeObserver(int id);

    // Waits (real time) until no fetch or library work is under way; for tests and the
    // command line.
    void waitForBackgroundWork();

private:
    struct Background;

    using CachedLists = std::vector<std::pair<int64_t, std::shared_ptr<const ChannelList>>>;
    void loadCached(const std::vector<int64_t>& ids, bool fetchStale);
    void cachedStartsRead(const CachedLists& starts);
    void cachedListsRead(const CachedLists& starts, const CachedLists& wholes, bool fetchStale);
    void fetch(ProviderState& provider, FetchDone done = {}, std::optional<std::string> newPassword = {});
    void fetchFinished(int64_t id, uint64_t generation, PlaylistFetchResult result,
                       std::optional<std::vector<library::Provider>> records, FetchDone done);
    ProviderState* findProvider(int64_t id);
    // From the library, or from records already read off the main thread.
    void reloadProviders(std::optional<std::vector<library::Provider>> records = std::nullopt);
    void changed();
    void invalidateSections() { _sectionsValid = false; }
    void buildSections();
    int enabledCount() const;
    std::string addressOf(const library::Provider& provider) const;

    Options _options;
    std::shared_ptr<library::Library> _library;
    std::shared_ptr<Background> _background;
    std::vector<ProviderState> _providers;
    std::optional<std::string> _transientAddress;
    std::unordered_set<int64_t> _addedThisRun;  // shown beside a playlist given for the run
    bool _started = false;
    int _loadingCache = 0;  // cache reads under way

    std::vector<library::SavedChannel> _favourites;  // in the order added
    std::vector<library::SavedChannel> _recents;     // newest first
    std::unordered_set<std::string> _favouriteKeys;

    struct Section {
        std::string title = "All";
        enum class Kind { All, Favourites, Recent, Group } kind = Kind::All;
        int64_t providerId = 0;  // groups
        std::string group;
        bool sameAs(const Section& other) const {
            return kind == other.kind && providerId == other.providerId && group == other.group;
        }
    };
    bool _sectionsValid = false;
    std::vector<Section> _sections;
    size_t _selectedSection = 0;
    // What is chosen, kept across rebuilds of the sections.
    Section _selected;
    // The title chosen in an earlier run, until a section shows it or the lists are read.
    std::optional<std::string> _restoredTitle;
    // The selected section's rows: positions in the providers' lists (All, a group), or the
    // saved channels as found (Favourites, Recent).
    struct ListRow {
        uint32_t provider;  // index in _providers
        uint32_t channel;   // index in its list
    };
    bool _itemsValid = false;
    uint64_t _itemsVersion = 0;
    std::vector<ListRow> _listRows;
    std::vector<Item> _savedRows;
    void buildItems();

    std::map<int, Observer> _observers;
    int _nextObserver = 1;
};

}  // namespace app

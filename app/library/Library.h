#pragma once
// The user's library: everything the user made, in one SQLite file
// ($XDG_DATA_HOME/doriva-tv/library.sqlite3): the playlists ("providers") in the user's order,
// each provider's last good channel list, favourites, recent channels and settings.
//
// Never lost: every user action is one transaction, written with synchronous=FULL in WAL mode,
// so a kill or a power cut at any moment leaves the state before or after the action. A
// second copy of the application waits up to the busy timeout for the other's write instead
// of failing.
//
// Opening never throws and always gives a library, so the application always starts; state()
// says what was found and notice() tells the user when it was not all well:
//   - Created: a new file;
//   - Ready: a file of this version, or an older one migrated forward in one transaction;
//   - Recovered: the file was not a database or was damaged; it was moved aside (with its
//     -wal, -shm and -journal files) as library.sqlite3.broken-YYYYMMDD-HHMMSS, never
//     overwritten, and a new library started;
//   - ReadOnlyNewer: written by a newer version; read, never written;
//   - ReadOnly: the file or its folder cannot be written; read, never written;
//   - Unavailable: locked by another copy beyond the busy timeout, or not openable at all; an
//     in-memory library stands in, so changes last until the application quits.
// A file is moved aside only when SQLite positively finds it is not a database or damaged,
// never because it is locked or read-only.
//
// Favourites and recents are kept by (provider id, channel identity), not by rows of the
// channel lists, so they outlive any refresh that reorders, regroups or drops channels.
//
// Threads: any thread may call any method; calls are serialised by one mutex and block on the
// file (a write waits for fsync, and up to the busy timeout for another copy's lock).
// Failures are values: false, nothing or an empty list, never an exception.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Channel.h"
#include "platform/store/SqliteDatabase.h"

namespace app::library {

enum class LibraryOpenState { Created, Ready, Recovered, ReadOnlyNewer, ReadOnly, Unavailable };

struct LibraryOpenOptions {
    // How long to wait for another connection's lock (tests shorten it).
    std::chrono::milliseconds busyTimeout{5000};
};

// What a provider is read from: a playlist's address, or an Xtream Codes server with a user
// name (its password is never in the library: PasswordKeeper.h).
enum class ProviderKind { Address, Xtream };

struct Provider {
    int64_t id = 0;                                   // 0 until added
    std::string name;
    ProviderKind kind = ProviderKind::Address;
    std::string address;                              // http(s) URL, file: URL or path; the server of an Xtream one
    std::string userName;                             // of an Xtream one
    bool rememberPasswordInFile = false;              // the user chose the file over this run only
    std::vector<std::string> guideAddresses;          // entered by the user
    std::vector<std::string> playlistGuideAddresses;  // read from the playlist's header
    std::string userAgent;                            // empty: none
    bool enabled = true;
    bool isBuiltIn = false;                           // the build's endpoint, added at first start
    std::optional<int64_t> lastFetched;               // unix seconds of the last good fetch
    std::optional<int64_t> lastAttempt;               // unix seconds of the last fetch, good or not
    std::string lastError;                            // why the last fetch failed; empty after a good one
    int64_t channelCount = 0;                         // of the last good list
    // The account of an Xtream one as its last login told (JSON of the xtream::XtreamAccount
    // fields); empty before one.
    std::string account;
};

// A favourite (at: when added) or a recent channel (at: when played), by its provider and
// Channel::channelIdentity(), with the name it had then so it can be shown when the channel
// has left the list.
struct SavedChannel {
    int64_t providerId = 0;
    std::string identity;
    std::string name;
    int64_t at = 0;  // unix seconds
};

// A programme to record, from the guide: its channel (by provider and identity, with its name
// then), its title and times as shown (unix seconds; the lead-in and lead-out are added when it
// runs), and what became of it.
enum class ScheduleState { Scheduled, Recording, Done, Missed, Failed };
struct RecordingSchedule {
    int64_t id = 0;  // 0 until added
    int64_t providerId = 0;
    std::string channelIdentity;
    std::string channelName;
    std::string title;
    int64_t start = 0;
    int64_t stop = 0;
    ScheduleState state = ScheduleState::Scheduled;
    std::string reason;  // why it failed or was missed; empty otherwise
    std::string file;    // the recording's file, once it started
};

class Library {
public:
    static constexpr size_t kMaxRecents = 30;

    // <override>/library.sqlite3 when given, else $XDG_DATA_HOME/doriva-tv/library.sqlite3,
    // else ~/.local/share/doriva-tv/library.sqlite3.
    static std::filesystem::path defaultPath(std::optional<std::string> dataDirOverride);

    // Creates the folder when needed. See the states above.
    static std::unique_ptr<Library> open(const std::filesystem::path& file, const LibraryOpenOptions& options = {});

    // A library that lives for this run only (no file): for screens made without the
    // application's own, and the tests.
    static std::unique_ptr<Library> openInMemory();

    LibraryOpenState state() const { return _state; }
    // A sentence for the user; empty when all is well.
    const std::string& notice() const { return _notice; }
    // Writes are refused (ReadOnly, ReadOnlyNewer).
    bool isReadOnly() const { return _readOnly; }
    const std::filesystem::path& path() const { return _path; }

    // --- providers
    std::vector<Provider> providers();  // in the user's order
    // Appended last; the fetch fields of `provider` are not taken. Returns the new id.
    std::optional<int64_t> addProvider(const Provider& provider);
    // name, kind, address, userName, rememberPasswordInFile, guideAddresses, userAgent and
    // enabled; false when there is no such provider. A new address or user name drops the list
    // kept for the old one (and its fetch date and account) in the same transaction.
    bool updateProvider(const Provider& provider);
    // With its channel list, favourites and recents.
    bool deleteProvider(int64_t id);
    // Puts the provider at `newIndex` of providers() (past the end: last).
    bool moveProvider(int64_t id, size_t newIndex);

    // --- channel lists
    // A good fetch: replaces the provider's list, sets lastFetched = lastAttempt = at, clears
    // lastError, sets playlistGuideAddresses and channelCount. One transaction.
    bool saveChannels(int64_t providerId, const ChannelList& channels,
                      const std::vector<std::string>& playlistGuideAddresses, int64_t at);
    // A failed fetch: the list stays; lastAttempt = at and lastError = error.
    bool recordFetchFailure(int64_t providerId, const std::string& error, int64_t at);
    // What the login of an Xtream provider told of its account (Provider::account).
    bool saveProviderAccount(int64_t providerId, const std::string& account);
    // The last good list, in order (empty when none or unknown provider).
    ChannelList channels(int64_t providerId);
    // Part of it: at most `count` channels from position `first` (0 is the first channel), so
    // that a long list can show its start before the rest is read.
    ChannelList channels(int64_t providerId, size_t first, size_t count);

    // --- favourites and recents
    std::vector<SavedChannel> favourites();  // in the order added
    // Adding one that is already a favourite keeps its place and time and takes the new name.
    bool setFavourite(int64_t providerId, const std::string& identity, const std::string& name, bool favourite,
                      int64_t at);
    std::vector<SavedChannel> recents();  // the latest played first, at most kMaxRecents
    // Puts the channel first (moving it when already there) and drops the oldest past kMaxRecents.
    bool addRecent(int64_t providerId, const std::string& identity, const std::string& name, int64_t at);

    // --- recording schedule (RecordingSchedules.cpp)
    // In order of start (then of adding).
    std::vector<RecordingSchedule> recordingSchedules();
    // Every field but the id; returns the new id.
    std::optional<int64_t> addRecordingSchedule(const RecordingSchedule& schedule);
    // Its state, reason and file (the programme's fields stay as added); false when there is
    // no such schedule.
    bool updateRecordingSchedule(const RecordingSchedule& schedule);
    // False when there is no such schedule.
    bool deleteRecordingSchedule(int64_t id);

    // --- settings
    std::optional<std::string> setting(const std::string& key);
    bool setSetting(const std::string& key, const std::string& value);

private:
    Library(std::filesystem::path file, LibraryOpenOptions options);

    // Opening (Library.cpp).
    enum class Probe { Ok, Broken, Busy, CannotRead, Failed };
    void openFile();
    bool openWritable(bool existed);
    void openReadOnly();
    Probe probe(int64_t& version);
    Probe classify() const;
    bool configure();
    bool setAside(std::string& movedName);
    void startFresh();
    void startInMemory(const std::string& notice);
    void finishReadOnly(int64_t version);

    bool canWrite(const char* action);
    void logFailure(const char* action);

    // Immutable once open returns.
    std::filesystem::path _path;
    LibraryOpenOptions _options;
    LibraryOpenState _state = LibraryOpenState::Unavailable;
    std::string _notice;
    bool _readOnly = false;

    // --- protected by _mutex
    std::mutex _mutex;
    platform::store::SqliteDatabase _db;
};

}  // namespace app::library

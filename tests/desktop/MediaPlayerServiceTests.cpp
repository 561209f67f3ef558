// The media-player interface on a private session bus (ctest runs this binary under
// dbus-run-session), driven by a real client: GDBus calls on a connection of the test's own,
// and playerctl as the desktop would run it.

#include "platform/desktop/MediaPlayerService.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::MediaPlayerService;
using platform::MediaPlayerState;
using platform::PlaybackStatus;

// Publishes a media player on a session bus and checks it from outside, as a desktop would see it.
// Method calls block the test's thread until the reply comes, so the service has to answer without
// that thread's help. The commands it accepts wait in the main run loop until a test runs them,
// and then land in _commands. Signals take another path: GLib's default context delivers them to
// heard, which turns them into lines in _signals. Time is virtual, so positions move only when a
// test advances the clock.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// GLib's warnings and criticals (a GVariant refusing a string, a bad object path): none is
// expected anywhere in this suite. The writer must be set before GLib logs anything.
std::atomic<int> glibWarnings{0};
// May be called on whichever thread logs, hence the atomic counter. The message still goes to
// GLib's default writer, so a failing run shows what was logged.
GLogWriterOutput countingWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) ++glibWarnings;
    return g_log_writer_default(level, fields, count, nullptr);
}
// Initialising a constant at namespace scope runs this before main, and once: GLib accepts a
// single writer per process, so a call from SetUp would fail at the second test.
const bool writerInstalled = [] {
    g_log_set_writer_func(countingWriter, nullptr, nullptr);
    return true;
}();

std::string printed(GVariant* value) {
    // FALSE leaves out type annotations, so an int64 property prints as 2000000. Values nested in
    // a variant still carry theirs, which is why the metadata texts read <int64 90000000>.
    gchar* text = g_variant_print(value, FALSE);
    std::string result(text);
    g_free(text);
    return result;
}

// A playing item with everything allowed.
MediaPlayerState playingNews() {
    MediaPlayerState state;
    state.playbackStatus = PlaybackStatus::Playing;
    state.itemId = "http://h/news";
    state.title = "News One";
    state.artists = {"Channel 5"};
    // Times are in microseconds: the item lasts 600 seconds and the position below is 2 seconds
    // in.
    state.length = 600'000'000;
    state.volume = 0.8;
    state.position = 2'000'000;
    state.canGoNext = state.canGoPrevious = state.canPlay = state.canPause = state.canSeek = true;
    return state;
}

// The run loop and the shared clock belong to the whole process, so SetUp and TearDown both reset
// them to keep one test's state out of the next. The clock is replaced before a test publishes its
// service.
class MediaPlayerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RunLoop::main().resetForTesting();
        _clock = std::make_shared<platform::VirtualClock>(100.0);
        platform::Clock::setShared(_clock);
        // The counter runs for the whole process; TearDown compares it with this value so that a
        // test answers for its own warnings.
        _warningsBefore = glibWarnings.load();
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(address && *address) << "run under dbus-run-session";
        GError* error = nullptr;
        // A connection of its own, not the shared one g_bus_get hands out. The client acts as a
        // separate peer, and closing it in TearDown does not end the process, which is the default
        // for the shared one. The message-bus flag makes GDBus register with the bus and get a
        // unique name.
        _client = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The message is evaluated only when the assertion fails, so the null error of a
        // successful connection is not touched.
        ASSERT_NE(_client, nullptr) << error->message;
    }

    void TearDown() override {
        // The service goes first, while the fields its callbacks write to still exist.
        _service.reset();
        // The subscription holds a plain pointer to this fixture, so it has to end before the
        // fixture does.
        if (_subscription) g_dbus_connection_signal_unsubscribe(_client, _subscription);
        // TearDown also runs when an assertion in SetUp failed, and then there may be no client.
        if (_client) {
            g_dbus_connection_close_sync(_client, nullptr, nullptr);
            // Runs what the closing left in the default context, so that nothing from this
            // connection waits there for the next test.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_clear_object(&_client);
        }
        platform::RunLoop::main().resetForTesting();
        platform::Clock::setShared(nullptr);
        // Comes last so that warnings logged during the teardown count as well.
        EXPECT_EQ(glibWarnings.load(), _warningsBefore);
    }

    // Callbacks record what reached them, and whether they ran on the main thread.
    MediaPlayerService::Options options() {
        MediaPlayerService::Options options{.busNameSuffix = "doriva_tv", .identity = "Doriva TV",
                                            .desktopEntry = "doriva-tv"};
        // Copied into every callback below and holding this, so the service must not outlive the
        // fixture. The text forms are what the tests compare: a seek of minus five seconds becomes
        // "seek -5000000".
        const auto record = [this](std::string what) {
            if (std::this_thread::get_id() != _mainThread) _offMain = true;
            _commands.push_back(std::move(what));
        };
        options.on_play = [record] { record("play"); };
        options.on_pause = [record] { record("pause"); };
        options.on_playPause = [record] { record("playPause"); };
        options.on_stop = [record] { record("stop"); };
        options.on_next = [record] { record("next"); };
        options.on_previous = [record] { record("previous"); };
        options.on_seek = [record](std::int64_t offset) { record("seek " + std::to_string(offset)); };
        // Receives the item's own id as given in the state, not the object path that the bus
        // client sent.
        options.on_setPosition = [record](const std::string& item, std::int64_t position) {
            record("setPosition " + item + " " + std::to_string(position));
        };
        // std::to_string writes six decimals, so 0.25 is recorded as "volume 0.250000".
        options.on_setVolume = [record](double volume) { record("volume " + std::to_string(volume)); };
        options.on_raise = [record] { record("raise"); };
        return options;  // no on_quit: CanQuit is false
    }

    void publish() {
        _service = MediaPlayerService::publish(options());
        ASSERT_TRUE(_service->isPublished());
    }

    // A call to the service; the remote error's name when it fails.
    std::optional<std::string> call(const char* interfaceName, const char* method, GVariant* args,
                                    GVariant** reply = nullptr) {
        GError* error = nullptr;
        // Takes over a floating args, so callers pass a fresh g_variant_new and do not release it.
        // Without an expected reply type any reply is accepted, and after five seconds the call
        // fails.
        GVariant* result = g_dbus_connection_call_sync(_client, _service->busName().c_str(), kPath, interfaceName,
                                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                       &error);
        if (!result) {
            // Null when the error did not come from the other side, such as a timeout; then the
            // local message stands in for the name.
            gchar* name = g_dbus_error_get_remote_error(error);
            std::string failure = name ? name : error->message;
            g_free(name);
            g_error_free(error);
            return failure;
        }
        // A caller that asks for the reply owns it and has to release it. On failure it is left
        // untouched, so callers start it at nullptr.
        if (reply) {
            *reply = result;
        } else {
            g_variant_unref(result);
        }
        return std::nullopt;
    }

    // The property's value as GVariant text ("'Doriva TV'", "true", "2000000").
    std::string get(const char* interfaceName, const char* property) {
        GVariant* reply = nullptr;
        // The "error " prefix keeps a failed read from being taken for a property's value in a
        // comparison.
        if (auto failure = call(kProperties, "Get", g_variant_new("(ss)", interfaceName, property), &reply)) {
            return "error " + *failure;
        }
        GVariant* value = nullptr;
        // Unpacking the variant gives a new reference, so the value and the reply are each
        // released once the text has been copied.
        g_variant_get(reply, "(v)", &value);
        std::string text = printed(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    GVariant* metadata() {
        GVariant* reply = nullptr;
        // A non-fatal check, since the fatal kind needs a function that returns void. After a
        // failure the result is null.
        EXPECT_EQ(call(kProperties, "Get", g_variant_new("(ss)", kPlayer, "Metadata"), &reply), std::nullopt);
        GVariant* value = nullptr;
        if (reply) g_variant_get(reply, "(v)", &value);
        if (reply) g_variant_unref(reply);
        return value;
    }

    // Asks the bus itself and not the service, so it still works once the service is gone. A
    // missing reply counts as no owner.
    bool nameHasOwner(const std::string& name) {
        GVariant* reply = g_dbus_connection_call_sync(_client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // GVariant writes a gboolean, which is an int; a C++ bool would be too small for it.
        gboolean owned = FALSE;
        if (reply) g_variant_get(reply, "(b)", &owned);
        if (reply) g_variant_unref(reply);
        return owned;
    }

    // Signals from the service, one line each: "Seeked 9000000", or PropertiesChanged's entries
    // as "Key=value" sorted by key (Metadata as "Metadata=*").
    void listen() {
        // Interface and signal name are left open, so one subscription hears both Seeked and
        // PropertiesChanged on this path. The service must be published first, as its bus name is
        // the sender filter. GDBus calls back in the default context, hence not before pumpUntil
        // iterates it.
        _subscription = g_dbus_connection_signal_subscribe(
            _client, _service->busName().c_str(), nullptr, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer self) { static_cast<MediaPlayerServiceTest*>(self)->heard(signal, parameters); },
            this, nullptr);
        // The subscription's match rule goes out without a reply; a round trip after it makes
        // sure the bus applies it before the service emits anything.
        nameHasOwner(_service->busName());
    }

    void heard(const std::string& signal, GVariant* parameters) {
        if (signal == "Seeked") {
            gint64 position = 0;
            g_variant_get(parameters, "(x)", &position);
            _signals.push_back("Seeked " + std::to_string(position));
            return;
        }
        const gchar* interfaceName = nullptr;
        GVariantIter* changed = nullptr;
        GVariantIter* invalidated = nullptr;
        // The interface name is borrowed from the parameters, while the two iterators are
        // allocated and freed below.
        g_variant_get(parameters, "(&sa{sv}as)", &interfaceName, &changed, &invalidated);
        // A sorted map, so the line does not depend on the order in which the service wrote the
        // entries.
        std::map<std::string, std::string> entries;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // This loop releases the previous key and value itself on each round, so the body must
        // neither release them nor break out.
        while (g_variant_iter_loop(changed, "{&sv}", &key, &value)) {
            // Metadata contains a trackid made at run time, so its presence is noted here and its
            // contents are left to the metadata test.
            entries[key] = std::string(key) == "Metadata" ? "*" : printed(value);
        }
        // Player is the expected interface and goes unnamed; a change on another one shows up as a
        // prefix and fails the comparison.
        std::string line = std::string(interfaceName) == kPlayer ? "" : std::string(interfaceName) + ": ";
        // Entries are joined with single spaces: canSeek and the status changing together give
        // "CanSeek=false PlaybackStatus='Paused'".
        for (const auto& [name, text] : entries) line += (line.empty() ? "" : " ") + name + "=" + text;
        if (g_variant_iter_n_children(invalidated) != 0) line += " (invalidated)";
        g_variant_iter_free(changed);
        g_variant_iter_free(invalidated);
        _signals.push_back(line);
    }

    // Runs GLib's default context (the client's signals) and the main queue until done or the
    // deadline.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
        // Measured on the real steady clock, because the shared clock is virtual and would not
        // reach a deadline by itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            platform::RunLoop::main().runPending();
            // Checked before the deadline, so a condition met in the last round still counts.
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A short wait keeps the loop from spinning, yet returns soon enough to look at GLib's
            // context again.
            platform::RunLoop::main().waitForWork(0.01);
        }
    }

    std::shared_ptr<platform::VirtualClock> _clock;
    GDBusConnection* _client = nullptr;
    // Zero means no subscription, and TearDown then skips the unsubscribing.
    guint _subscription = 0;
    std::unique_ptr<MediaPlayerService> _service;
    // Taken when the fixture is built, on the thread that then runs the test and its main queue.
    const std::thread::id _mainThread = std::this_thread::get_id();
    std::vector<std::string> _commands;
    // Stays true once a callback has run on another thread, so one check at the end covers a whole
    // series of calls.
    bool _offMain = false;
    std::vector<std::string> _signals;
    int _warningsBefore = 0;
};

TEST_F(MediaPlayerServiceTest, OwnsTheNameAndTellsWhoItIs) {
    publish();
    EXPECT_EQ(_service->busName(), "org.mpris.MediaPlayer2.doriva_tv");
    EXPECT_TRUE(nameHasOwner("org.mpris.MediaPlayer2.doriva_tv"));
    EXPECT_EQ(get(kRoot, "Identity"), "'Doriva TV'");
    EXPECT_EQ(get(kRoot, "DesktopEntry"), "'doriva-tv'");
    EXPECT_EQ(get(kRoot, "CanRaise"), "true");
    EXPECT_EQ(get(kRoot, "CanQuit"), "false");
    EXPECT_EQ(get(kRoot, "HasTrackList"), "false");
    EXPECT_EQ(get(kRoot, "SupportedUriSchemes"), "[]");
    EXPECT_EQ(get(kPlayer, "CanControl"), "true");
    // No state has been given yet, so this is the starting value.
    EXPECT_EQ(get(kPlayer, "PlaybackStatus"), "'Stopped'");
    EXPECT_EQ(get(kPlayer, "Rate"), "1.0");

    // A second instance takes the name with its own suffix; each gives its name up when it goes.
    auto second = MediaPlayerService::publish(options());
    // The suffix holds the process id: process 4242 would own
    // "org.mpris.MediaPlayer2.doriva_tv.instance4242".
    const std::string instanceName = "org.mpris.MediaPlayer2.doriva_tv.instance" + std::to_string(getpid());
    EXPECT_EQ(second->busName(), instanceName);
    EXPECT_TRUE(nameHasOwner(instanceName));
    second.reset();
    // Nothing is pumped after the reset, so the name must already be released when the destructor
    // returns.
    EXPECT_FALSE(nameHasOwner(instanceName));
    _service.reset();
    EXPECT_FALSE(nameHasOwner("org.mpris.MediaPlayer2.doriva_tv"));
}

TEST_F(MediaPlayerServiceTest, PublishesMetadataAndAMovingPosition) {
    publish();
    // Before the first update there is still a trackid, the interface's reserved path for no
    // track, and no other key.
    EXPECT_EQ(printed(metadata()), "{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}");

    MediaPlayerState state = playingNews();
    // The byte E9 is an accented e in Latin-1 but an incomplete sequence in UTF-8. GVariant
    // strings must be UTF-8, so the service has to repair the title before it publishes it.
    state.title = "Caf\xe9 News";  // not UTF-8, as playlists sometimes are
    state.length.reset();
    _service->update(state);
    const std::string firstTrack = _service->trackId();
    EXPECT_TRUE(g_variant_is_object_path(firstTrack.c_str())) << firstTrack;
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(firstTrack.rfind("/org/mpris", 0), std::string::npos) << "that namespace is the interface's own";
    // The stray byte comes back as EF BF BD, the replacement character. The unknown length and the
    // missing art leave out their keys rather than giving empty values.
    EXPECT_EQ(printed(metadata()), "{'mpris:trackid': <objectpath '" + firstTrack +
                                       "'>, 'xesam:title': <'Caf\xef\xbf\xbd News'>, 'xesam:artist': <['Channel 5']>}");

    // The same item keeps its trackid; another item gets a new one, and its art and length.
    state.title = "News One";
    // The title changed but itemId did not, and it is itemId that decides the track.
    _service->update(state);
    EXPECT_EQ(_service->trackId(), firstTrack);
    state.itemId = "http://h/sport";
    state.title = "Sport";
    // With no artists the xesam:artist key disappears from the text expected below.
    state.artists.clear();
    state.artUrl = "file:///tmp/sport.png";
    state.length = 90'000'000;
    _service->update(state);
    EXPECT_NE(_service->trackId(), firstTrack);
    EXPECT_EQ(printed(metadata()), "{'mpris:trackid': <objectpath '" + _service->trackId() +
                                       "'>, 'xesam:title': <'Sport'>, 'mpris:artUrl': <'file:///tmp/sport.png'>, "
                                       "'mpris:length': <int64 90000000>}");
    // GVariant prints a double with 17 significant digits, enough to show that 0.8 has no exact
    // binary form.
    EXPECT_EQ(get(kPlayer, "Volume"), "0.80000000000000004");
    EXPECT_EQ(get(kPlayer, "PlaybackStatus"), "'Playing'");

    // Position moves while playing (up to the length), holds while paused.
    EXPECT_EQ(get(kPlayer, "Position"), "2000000");
    _clock->advance(1.5);
    // 2000000 plus 1.5 seconds is 3500000. No update came in between, so the position is worked
    // out from the clock when it is read.
    EXPECT_EQ(get(kPlayer, "Position"), "3500000");
    _clock->advance(1000);
    // Another 1000 seconds would pass the end, so the answer stops at the length, 90000000.
    EXPECT_EQ(get(kPlayer, "Position"), "90000000");
    state.playbackStatus = PlaybackStatus::Paused;
    state.position = 5'000'000;
    _service->update(state);
    _clock->advance(10);
    EXPECT_EQ(get(kPlayer, "Position"), "5000000");

    // Nothing playing: back to no track.
    _service->update(MediaPlayerState{});
    EXPECT_EQ(_service->trackId(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

TEST_F(MediaPlayerServiceTest, CommandsReachTheCallbacksOnTheMainQueue) {
    publish();
    _service->update(playingNews());
    // Read after the update, which is what gives the item its trackid.
    const std::string track = _service->trackId();
    struct Case {
        const char* interfaceName;
        const char* method;
        GVariant* args;
        const char* expected;
    };
    // The arguments are floating values and the call that sends one uses it up, so a row is good
    // for a single call.
    const Case cases[] = {
        {kPlayer, "PlayPause", nullptr, "playPause"},
        {kPlayer, "Next", nullptr, "next"},
        {kPlayer, "Previous", nullptr, "previous"},
        {kPlayer, "Play", nullptr, "play"},
        {kPlayer, "Pause", nullptr, "pause"},
        {kPlayer, "Stop", nullptr, "stop"},
        {kPlayer, "Seek", g_variant_new("(x)", gint64{-5'000'000}), "seek -5000000"},
        {kPlayer, "SetPosition", g_variant_new("(ox)", track.c_str(), gint64{7'000'000}),
         "setPosition http://h/news 7000000"},
        {kRoot, "Raise", nullptr, "raise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        _commands.clear();
        ASSERT_EQ(call(c.interfaceName, c.method, c.args), std::nullopt);
        // The reply has already arrived, so the service answers when the command is accepted and
        // not when the callback has run.
        EXPECT_TRUE(_commands.empty()) << "ran before the main queue did";
        platform::RunLoop::main().runPending();
        // Compares the whole list, so a command that ran twice or set off another would fail too.
        EXPECT_EQ(_commands, std::vector<std::string>{c.expected});
    }
    EXPECT_FALSE(_offMain);

    // A command still queued when the service goes never runs.
    _commands.clear();
    // The call has returned successfully, so the command was accepted, but the main queue has not
    // run since.
    ASSERT_EQ(call(kPlayer, "Next", nullptr), std::nullopt);
    _service.reset();
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(_commands.empty());
}

TEST_F(MediaPlayerServiceTest, CommandsTheStateDoesNotAllowAreIgnored) {
    publish();
    MediaPlayerState locked = playingNews();
    locked.canGoNext = locked.canGoPrevious = locked.canPlay = locked.canPause = locked.canSeek = false;
    // Everything is allowed in this state; the rows that use it are refused for their arguments, a
    // foreign trackid or a position outside 0 to 600000000.
    MediaPlayerState seekable = playingNews();
    struct Case {
        const char* what;
        const MediaPlayerState* state;
        const char* interfaceName;
        const char* method;
        // A function and not a ready value, because the trackid is known only after the row's
        // state has been applied.
        std::function<GVariant*(const std::string& track)> args;
    };
    // The return type is spelled out because a bare nullptr would make the lambda return
    // std::nullptr_t instead of a pointer.
    const auto none = [](const std::string&) -> GVariant* { return nullptr; };
    const auto setPosition = [](gint64 position) {
        return [position](const std::string& track) { return g_variant_new("(ox)", track.c_str(), position); };
    };
    const Case cases[] = {
        {"cannot play", &locked, kPlayer, "Play", none},
        {"cannot pause", &locked, kPlayer, "Pause", none},
        {"cannot pause (toggle)", &locked, kPlayer, "PlayPause", none},
        {"no next", &locked, kPlayer, "Next", none},
        {"no previous", &locked, kPlayer, "Previous", none},
        {"cannot seek", &locked, kPlayer, "Seek", [](const std::string&) { return g_variant_new("(x)", gint64{1}); }},
        {"cannot seek (absolute)", &locked, kPlayer, "SetPosition", setPosition(1)},
        {"no on_quit", &locked, kRoot, "Quit", none},
        {"another item's trackid", &seekable, kPlayer, "SetPosition",
         [](const std::string&) { return g_variant_new("(ox)", "/doriva_tv/item/999", gint64{1}); }},
        {"before the start", &seekable, kPlayer, "SetPosition", setPosition(-1)},
        {"past the end", &seekable, kPlayer, "SetPosition", setPosition(600'000'001)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _service->update(*c.state);
        // An ignored command is still a successful call: the client gets an empty reply and no
        // error.
        EXPECT_EQ(call(c.interfaceName, c.method, c.args(_service->trackId())), std::nullopt);
        platform::RunLoop::main().runPending();
        EXPECT_TRUE(_commands.empty()) << _commands.front();
        _commands.clear();
    }
}

TEST_F(MediaPlayerServiceTest, PropertiesChangedCarriesExactlyWhatChanged) {
    publish();
    listen();
    // The first update tells everything that differs from the empty state.
    MediaPlayerState state = playingNews();
    _service->update(state);
    // Entries come in key order, as heard sorts them. Position is not among them although it went
    // from 0 to 2000000.
    std::vector<std::string> expected = {
        "CanGoNext=true CanGoPrevious=true CanPause=true CanPlay=true CanSeek=true Metadata=* "
        "PlaybackStatus='Playing' Volume=0.80000000000000004"};
    struct Case {
        const char* what;
        std::function<void(MediaPlayerState&)> change;
        const char* expected;  // nullptr: no signal
    };
    // The changes pile up on one state, so the order of the rows matters. A volume of 7 is
    // published as 1.0, and the 9 after it is silent because it clamps to the same 1.0. Several
    // fields changed in one update give one signal.
    const Case cases[] = {
        {"volume", [](MediaPlayerState& s) { s.volume = 0.5; }, "Volume=0.5"},
        {"title", [](MediaPlayerState& s) { s.title = "Late News"; }, "Metadata=*"},
        {"status and seeking", [](MediaPlayerState& s) { s.playbackStatus = PlaybackStatus::Paused; s.canSeek = false; },
         "CanSeek=false PlaybackStatus='Paused'"},
        {"position only", [](MediaPlayerState& s) { s.position = 42'000'000; }, nullptr},
        {"nothing", [](MediaPlayerState&) {}, nullptr},
        {"volume above 1", [](MediaPlayerState& s) { s.volume = 7; }, "Volume=1.0"},
        {"volume further above 1", [](MediaPlayerState& s) { s.volume = 9; }, nullptr},
        {"navigation", [](MediaPlayerState& s) { s.canGoNext = false; s.canGoPrevious = false; },
         "CanGoNext=false CanGoPrevious=false"},
        {"play and pause", [](MediaPlayerState& s) { s.canPlay = false; s.canPause = false; },
         "CanPause=false CanPlay=false"},
        {"another item", [](MediaPlayerState& s) { s.itemId = "http://h/sport"; s.title = "Sport"; }, "Metadata=*"},
        {"length unknown", [](MediaPlayerState& s) { s.length.reset(); }, "Metadata=*"},
    };
    for (const auto& c : cases) {
        c.change(state);
        _service->update(state);
        if (c.expected) expected.push_back(c.expected);
    }
    // Seeked is its own signal; then one last change, so that a stray signal anywhere above
    // shows as a difference in the sequence.
    _service->seeked(9'000'000);
    // The state is paused by now, so the position given to seeked holds until it is read.
    EXPECT_EQ(get(kPlayer, "Position"), "9000000");
    expected.push_back("Seeked 9000000");
    state.canGoNext = true;
    _service->update(state);
    expected.push_back("CanGoNext=true");

    // Waits for at least the expected number, so surplus signals end the wait too and show up in
    // the comparison below.
    ASSERT_TRUE(pumpUntil([&] { return _signals.size() >= expected.size(); })) << _signals.size();
    EXPECT_EQ(_signals, expected);
}

TEST_F(MediaPlayerServiceTest, VolumeFromTheDesktopIsCheckedAndClamped) {
    publish();
    struct Case {
        double volume;
        const char* expected;  // the callback's record, or the error's name
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Values that are not finite are refused with an error, while finite ones out of range are
    // accepted and clamped: 1e9 gives 1 and -1 gives 0.
    const Case cases[] = {
        {std::nan(""), "org.freedesktop.DBus.Error.InvalidArgs"},
        {inf, "org.freedesktop.DBus.Error.InvalidArgs"},
        {-inf, "org.freedesktop.DBus.Error.InvalidArgs"},
        {1e9, "volume 1.000000"},
        {-1, "volume 0.000000"},
        {0.25, "volume 0.250000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        _commands.clear();
        const auto failure =
            call(kProperties, "Set", g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_double(c.volume)));
        // An accepted volume reaches its callback through the main queue, so that has to run
        // before the outcome is read.
        platform::RunLoop::main().runPending();
        // An error's name wins; otherwise the recorded command, or "(nothing)" when the call was
        // accepted but no callback ran.
        const std::string outcome = failure ? *failure : _commands.empty() ? "(nothing)" : _commands.front();
        EXPECT_EQ(outcome, c.expected);
        if (failure) {
            EXPECT_TRUE(_commands.empty());
        }
    }
}

TEST_F(MediaPlayerServiceTest, MalformedCallsAreRefusedAndTheServiceCarriesOn) {
    publish();
    _service->update(playingNews());
    struct Case {
        const char* what;
        const char* interfaceName;
        const char* method;
        GVariant* args;
        const char* error;
    };
    // Wrong or missing arguments and bad property accesses give InvalidArgs, and names that do not
    // exist give UnknownMethod. OpenUri has its right argument and still gives NotSupported: the
    // method is known but not offered.
    const Case cases[] = {
        {"Seek with a string", kPlayer, "Seek", g_variant_new("(s)", "ten"), "org.freedesktop.DBus.Error.InvalidArgs"},
        {"SetPosition with a string trackid", kPlayer, "SetPosition", g_variant_new("(sx)", "/x", gint64{1}),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Seek without its offset", kPlayer, "Seek", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Volume as a string", kProperties, "Set", g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_string("loud")),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown property", kProperties, "Get", g_variant_new("(ss)", kPlayer, "Colour"),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"read-only property", kProperties, "Set",
         g_variant_new("(ssv)", kPlayer, "PlaybackStatus", g_variant_new_string("Playing")),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown method", kPlayer, "Explode", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
        {"unknown interface", "org.example.Nothing", "Next", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
        {"OpenUri", kPlayer, "OpenUri", g_variant_new("(s)", "http://h/x"), "org.freedesktop.DBus.Error.NotSupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A call that goes through would give no error name; the substitute text makes that show
        // as a mismatch.
        EXPECT_EQ(call(c.interfaceName, c.method, c.args).value_or("(accepted)"), c.error);
    }
    platform::RunLoop::main().runPending();
    // None of the refused calls may have left a command in the main queue.
    EXPECT_TRUE(_commands.empty());
    // An ordinary read after the refusals shows that the service still answers.
    EXPECT_EQ(get(kRoot, "Identity"), "'Doriva TV'");
}

TEST_F(MediaPlayerServiceTest, ADesktopControllerDrivesIt) {
    publish();
    _service->update(playingNews());
    // Returns true when playerctl ran and exited with 0. The output is what it printed, or the
    // reason it could not be started, for instance when it is not on the PATH.
    const auto playerctl = [](std::vector<const char*> arguments, std::string& output) {
        // The player is chosen by the part of the bus name after the common prefix. GLib wants
        // non-const pointers, hence the casts, and a null pointer at the end of the list.
        std::vector<char*> argv = {const_cast<char*>("playerctl"), const_cast<char*>("--player=doriva_tv")};
        for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        gchar* out = nullptr;
        gint status = 0;
        GError* error = nullptr;
        // Blocks this thread until playerctl exits, so the service must serve it from elsewhere.
        // Success here means that the program ran, not that it succeeded.
        const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                      nullptr, &status, &error);
        if (!ran) {
            output = error->message;
            g_error_free(error);
            return false;
        }
        output = out ? out : "";
        g_free(out);
        // Tells a normal exit with 0 from another exit code or a signal.
        return g_spawn_check_wait_status(status, nullptr) != FALSE;
    };
    std::string output;
    ASSERT_TRUE(playerctl({"metadata", "xesam:title"}, output)) << output;
    EXPECT_EQ(output, "News One\n");
    ASSERT_TRUE(playerctl({"play-pause"}, output)) << output;
    ASSERT_TRUE(playerctl({"next"}, output)) << output;
    // Both commands were queued while playerctl ran, and now run in the order they came.
    platform::RunLoop::main().runPending();
    EXPECT_EQ(_commands, (std::vector<std::string>{"playPause", "next"}));
}

// Restores an environment variable when the scope ends.
class EnvironmentVariable {
public:
    // Keeps the pointer to the name, so the name must outlive the object, as a string literal
    // does. The value is copied, because a later setenv may invalidate what getenv returned.
    explicit EnvironmentVariable(const char* name) : _name(name) {
        if (const char* value = std::getenv(name)) _saved = value;
    }
    ~EnvironmentVariable() {
        // A variable that was set but empty is restored as empty; one that was not set is removed
        // again.
        if (_saved) {
            setenv(_name, _saved->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }
    // Null removes the variable, which is not the same as setting it to an empty string.
    void set(const char* value) {
        if (value) {
            setenv(_name, value, 1);
        } else {
            unsetenv(_name);
        }
    }

private:
    const char* _name;
    std::optional<std::string> _saved;
};

TEST_F(MediaPlayerServiceTest, WithoutASessionBusThePlayerGoesOnQuietly) {
    // The process id in the name keeps runs at the same time apart.
    const auto runtimeDir = std::filesystem::temp_directory_path() / ("mpris-no-bus-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtimeDir);
    // Both variables are restored when the test ends, also after a failed assertion. The fixture's
    // own client connected in SetUp and is not affected by the changes.
    EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS");
    EnvironmentVariable runtime("XDG_RUNTIME_DIR");
    // With no address set, GLib looks for a socket named bus in this directory. Pointing it at an
    // empty one keeps the unset case from finding a real session bus.
    runtime.set(runtimeDir.c_str());  // no per-user bus socket in it
    // Three ways to have no bus: no address, a well-formed address with nothing behind it, and
    // text that is not an address.
    const char* addresses[] = {nullptr, "unix:path=/nonexistent/bus", "not an address"};
    for (const char* value : addresses) {
        SCOPED_TRACE(value ? value : "(unset)");
        address.set(value);
        doriva::test::ConsoleCapture console;
        auto service = MediaPlayerService::publish(options());
        // A failed publish still gives an object, so the player can call update and seeked without
        // asking whether a bus is there.
        ASSERT_NE(service, nullptr);
        EXPECT_FALSE(service->isPublished());
        EXPECT_EQ(service->busName(), "");
        service->update(playingNews());
        service->seeked(1);
        // Destroyed before the console is read, so that anything printed on the way out would
        // count too.
        service.reset();
        EXPECT_EQ(console.lines(), std::vector<std::string>{});
    }
    std::filesystem::remove_all(runtimeDir);
}

}  // namespace

/*
 * Puts a player's state on the D-Bus session bus and turns desktop commands into callbacks on the
 * main queue. publish() starts a thread that connects, exports the objects and takes a name, and
 * waits for its verdict; the thread then serves a GLib main loop until the Bus is destroyed.
 * update() and seeked() change the mutex-guarded Published record on the main thread and emit
 * signals, while the bus thread answers reads and gates commands from copies of it. A command
 * never changes the record itself: its effect shows only once the application calls update() or
 * seeked().
 */
#include "platform/desktop/MediaPlayerService.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/desktop/MediaPlayerInterfaces.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"

namespace platform {
namespace {

// Published while itemId is empty. An object path cannot be an empty string, so "no item" needs a
// path of its own.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* kBusNamePrefix = "org.mpris.MediaPlayer2.";

// RequestName's flag and answers (the bus daemon's numbers).
constexpr guint32 kNameFlagDoNotQueue = 4;
// The remaining answers, 2 (queued) and 3 (held by another), mean the name is not ours, and
// requestName() returns false for them.
constexpr guint32 kNameReplyPrimaryOwner = 1;
constexpr guint32 kNameReplyAlreadyOwner = 4;

// A bus that takes the connection but never answers must not hold the application's start.
constexpr auto kPublishTimeout = std::chrono::seconds(5);
// Bounds a single RequestName or ReleaseName round trip. RequestName can end sooner, when
// publish() cancels the start.
constexpr gint kCallTimeout = 5000;  // milliseconds

using Options = MediaPlayerService::Options;

// The state as the desktop sees it: strings valid UTF-8 (GVariant refuses anything else),
// numbers in range, the item's object path and when the position was true.
struct Published {
    // update() stores only sanitized() output here and seeked() only a non-negative position, so
    // the getters build variants from it without further checks.
    MediaPlayerState state;
    std::string trackId = kNoTrack;
    // Belongs with state.position: whoever sets one must set the other, or positionNow()
    // extrapolates from the wrong moment.
    double positionStamp = 0;  // Clock::shared() seconds
};

// Valid text passes through unchanged. Otherwise the bytes that cannot be decoded become U+FFFD
// and the rest is kept, so one bad byte does not cost the whole title.
std::string validUtf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);  // stops at an embedded NUL, which a D-Bus string cannot carry
    g_free(valid);
    return result;
}

// Copies everything, then overwrites the fields that could upset GVariant or a reader. itemId
// stays as given because it never goes on the bus; it only returns to the application through
// on_setPosition.
MediaPlayerState sanitized(const MediaPlayerState& state) {
    MediaPlayerState clean = state;
    clean.title = validUtf8(state.title);
    clean.artUrl = validUtf8(state.artUrl);
    clean.artists.clear();
    for (const auto& artist : state.artists) {
        // Empty names are dropped, so {"", "A"} becomes {"A"}, and a list of nothing but empty
        // names leaves the artist entry out of the metadata.
        if (!artist.empty()) clean.artists.push_back(validUtf8(artist));
    }
    // NaN is handled first because std::clamp would let it through, and since NaN differs from
    // itself, update() would then announce Volume on every call.
    clean.volume = std::isnan(state.volume) ? 0.0 : std::clamp(state.volume, 0.0, 1.0);
    // A length such as -1 becomes "unknown". Kept, it would pin the position at 0 and make
    // SetPosition refuse every value.
    if (clean.length && *clean.length < 0) clean.length.reset();
    clean.position = std::max<std::int64_t>(0, state.position);
    return clean;
}

// Stopped leaves the switch and shares the last return with any value outside the enum, so the
// result is never null.
const char* statusName(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::Playing: return "Playing";
        case PlaybackStatus::Paused: return "Paused";
        case PlaybackStatus::Stopped: break;
    }
    return "Stopped";
}

// Covers what metadataVariant() writes. A new metadata entry has to be added in both places, or a
// change to it alone goes unannounced.
bool sameMetadata(const Published& a, const Published& b) {
    return a.trackId == b.trackId && a.state.title == b.state.title && a.state.artists == b.state.artists &&
           a.state.artUrl == b.state.artUrl && a.state.length == b.state.length;
}

// Returns a floating reference, which the receiver takes over: GDBus for a property read, the
// dictionary builder in update(). Without an item only the track id is written, even if a title is
// set.
GVariant* metadataVariant(const Published& published) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(published.trackId.c_str()));
    const MediaPlayerState& state = published.state;
    if (!state.itemId.empty()) {
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(state.title.c_str()));
        if (!state.artists.empty()) {
            GVariantBuilder artists;
            g_variant_builder_init(&artists, G_VARIANT_TYPE_STRING_ARRAY);
            for (const auto& artist : state.artists) g_variant_builder_add(&artists, "s", artist.c_str());
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
        }
        if (!state.artUrl.empty()) {
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(state.artUrl.c_str()));
        }
        if (state.length) g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(*state.length));
    }
    return g_variant_builder_end(&builder);
}

// Extrapolates from the last stored position. With 10,000,000 µs stored while Playing and 2.5 s
// gone by, the result is 12,500,000; a length of 12,000,000 caps it there. The clock counts
// seconds, hence the factor 1e6. Paused and Stopped return the stored value.
std::int64_t positionNow(const Published& published) {
    const MediaPlayerState& state = published.state;
    double position = static_cast<double>(state.position);
    if (state.playbackStatus == PlaybackStatus::Playing) {
        position += (Clock::shared()->now() - published.positionStamp) * 1e6;
    }
    if (state.length) position = std::min(position, static_cast<double>(*state.length));
    return std::llround(std::max(position, 0.0));
}

// The session bus's address, or empty. Without DBUS_SESSION_BUS_ADDRESS we look only for the
// per-user bus socket; we never autolaunch a bus daemon that would outlive the player.
std::string sessionBusAddress() {
    // A variable that is set but empty counts as unset.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir) return {};
    const std::string socketPath = std::string(runtimeDir) + "/bus";
    struct stat info {};
    // A missing path, or one that is not a socket, means no bus, and publish() then gives up
    // before it starts a thread.
    if (stat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    // Characters such as a comma or semicolon separate parts of a D-Bus address, so in a path they
    // have to be escaped.
    gchar* escaped = g_dbus_address_escape_value(socketPath.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// An object path element made of the bus-name suffix.
std::string pathElement(const std::string& text) {
    // Path elements hold only ASCII letters, digits and underscores and may not be empty, so
    // "my-player" becomes "my_player".
    std::string element = text.empty() ? std::string("player") : text;
    for (char& c : element) {
        if (!g_ascii_isalnum(c) && c != '_') c = '_';
    }
    return element;
}

}  // namespace

// Owned by the service. The bus thread and the GDBus callbacks reach it through a raw pointer,
// which stays valid because the destructor joins the thread before anything is released.
struct MediaPlayerService::Bus {
    ~Bus();

    // --- immutable once publish returns
    std::weak_ptr<const Options> options;
    // publish() has already passed this and desktopEntry through validUtf8(), so the getters can
    // hand them to GVariant directly.
    std::string identity;
    std::string desktopEntry;
    bool canRaise = false;
    bool canQuit = false;
    std::string trackIdPrefix;  // + the item's serial
    // Setting the promise orders this write before publish() returns, so busName() can read it
    // without the lock.
    std::string busName;        // written by the bus thread before it reports ready
    GDBusNodeInfo* nodeInfo = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // Matters only during the start: publish() triggers it on a timeout, which cuts short the
    // connecting and the RequestName call.
    GCancellable* cancellable = nullptr;
    // Opened, served and closed on the bus thread, released after it ends; update() emits on it
    // from the main thread (GDBus connections may be used from any thread).
    GDBusConnection* connection = nullptr;
    std::thread thread;

    // --- protected by mutex: the main thread writes, the bus thread answers Get and gates
    // commands from it
    mutable std::mutex mutex;
    Published published;
    // Counts item changes and is never reset, so going back to an earlier item yields a new track
    // id and the old one stays stale.
    std::uint64_t itemSerial = 0;

    void run(const std::string& address, const std::string& wantedName, std::promise<bool>& ready);
    bool requestName(const std::string& name);
    void releaseName();

    // Posts a command to the main queue instead of calling it on the bus thread. The task captures
    // the weak pointer and copies of the arguments, not `this`, so it may outlive the Bus; once
    // the service is gone, lock() fails and the command is dropped. A callback that was not set is
    // skipped.
    template <typename Member, typename... Args>
    void dispatch(Member Options::*member, Args... args) const {
        mainQueue()->async([options = options, member, args...] {
            // Keeps the callbacks alive while one of them runs, even if that one destroys the
            // service.
            const auto held = options.lock();
            if (held && (*held).*member) ((*held).*member)(args...);
        });
    }

    // Copies under the lock, so a handler works from one consistent state and holds no lock while
    // it builds variants or posts commands.
    Published snapshot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return published;
    }

    // Takes over a floating `parameters`. The null destination makes it a broadcast to whoever
    // subscribed. Both callers release the mutex before they come here.
    void emit(const char* interfaceName, const char* signal, GVariant* parameters) const {
        // Fails only once the connection is closed; nobody is listening then.
        g_dbus_connection_emit_signal(connection, nullptr, kMediaPlayerObjectPath, interfaceName, signal, parameters,
                                      nullptr);
    }

    // The handlers below run on the bus thread.
    void methodCall(const std::string& interfaceName, const std::string& method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
    GVariant* property(const std::string& interfaceName, const std::string& name, GError** error) const;
    bool setProperty(const std::string& interfaceName, const std::string& name, GVariant* value, GError** error);
};

namespace {

// The user data is the Bus pointer given at registration. No reference is counted for it, so the
// objects must be unregistered before the Bus goes.
MediaPlayerService::Bus& busOf(gpointer userData) { return *static_cast<MediaPlayerService::Bus*>(userData); }

// GDBus calls plain functions, so this one and the next two forward to the Bus. Connection, sender
// and path are dropped: there is one object, and each caller is treated alike.
void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer userData) {
    busOf(userData).methodCall(interfaceName, method, parameters, invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName,
                        const gchar* property, GError** error, gpointer userData) {
    return busOf(userData).property(interfaceName, property, error);
}

gboolean onSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName,
                       const gchar* property, GVariant* value, GError** error, gpointer userData) {
    return busOf(userData).setProperty(interfaceName, property, value, error);
}

// The order is fixed by GDBus: method call, get, set, then padding that stays zero.
const GDBusInterfaceVTable kVTable = {onMethodCall, onGetProperty, onSetProperty, {}};

// Runs on the bus thread, as its source is attached to that thread's context. G_SOURCE_REMOVE
// makes it fire once.
gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

// Each path must answer the invocation exactly once, since answering consumes it and the caller
// may be waiting. An empty reply means only that the command arrived: the callback runs later on
// the main queue, and a command gated off by its flag gets the same reply instead of an error.
void MediaPlayerService::Bus::methodCall(const std::string& interfaceName, const std::string& method,
                                         GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (interfaceName == kMediaPlayerRootInterface) {
        if (method == "Raise" && canRaise) dispatch(&Options::on_raise);
        if (method == "Quit" && canQuit) dispatch(&Options::on_quit);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (method == "OpenUri") {
        // SupportedUriSchemes is empty: the player opens what the application chooses.
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                      "Opening an address is not supported");
        return;
    }
    // One copy serves the whole call, so the gate and the item id handed to on_setPosition come
    // from the same state.
    const Published now = snapshot();
    const MediaPlayerState& state = now.state;
    if (method == "Play") {
        if (state.canPlay) dispatch(&Options::on_play);
    } else if (method == "Pause") {
        if (state.canPause) dispatch(&Options::on_pause);
    } else if (method == "PlayPause") {
        // Gated by canPause, not canPlay. Whether it pauses or resumes is left to the callback.
        if (state.canPause) dispatch(&Options::on_playPause);
    } else if (method == "Stop") {
        dispatch(&Options::on_stop);  // CanControl is always true
    } else if (method == "Next") {
        if (state.canGoNext) dispatch(&Options::on_next);
    } else if (method == "Previous") {
        if (state.canGoPrevious) dispatch(&Options::on_previous);
    } else if (method == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        if (state.canSeek) dispatch(&Options::on_seek, static_cast<std::int64_t>(offset));
    } else if (method == "SetPosition") {
        const gchar* trackId = nullptr;
        gint64 position = 0;
        // The & borrows the string from `parameters`, which lives until the invocation is
        // answered, so there is nothing to free.
        g_variant_get(parameters, "(&ox)", &trackId, &position);
        // A stale trackid means the desktop saw another item: ignored, as are positions
        // outside the item.
        const bool withinItem = position >= 0 && (!state.length || position <= *state.length);
        // Without the itemId test, a request naming the NoTrack path would match while there is no
        // item. With a length of 180,000,000, that same position is still accepted, while
        // 180,000,001 and -1 are dropped silently.
        if (state.canSeek && !state.itemId.empty() && now.trackId == trackId && withinItem) {
            dispatch(&Options::on_setPosition, state.itemId, static_cast<std::int64_t>(position));
        }
    } else {
        // GDBus turns undeclared methods away itself, so this is reached only by one that is
        // declared in the XML but has no branch here.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No method %s", method.c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns a new variant that GDBus takes over, or null with `error` set; GDBus needs one or the
// other. The constant answers come before the snapshot and so need neither lock nor copy.
GVariant* MediaPlayerService::Bus::property(const std::string& interfaceName, const std::string& name,
                                            GError** error) const {
    if (interfaceName == kMediaPlayerRootInterface) {
        if (name == "CanQuit") return g_variant_new_boolean(canQuit);
        if (name == "CanRaise") return g_variant_new_boolean(canRaise);
        if (name == "HasTrackList") return g_variant_new_boolean(false);
        if (name == "Identity") return g_variant_new_string(identity.c_str());
        if (name == "DesktopEntry") return g_variant_new_string(desktopEntry.c_str());
        if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    } else {
        if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") return g_variant_new_double(1.0);
        if (name == "CanControl") return g_variant_new_boolean(true);
        const Published now = snapshot();
        const MediaPlayerState& state = now.state;
        if (name == "PlaybackStatus") return g_variant_new_string(statusName(state.playbackStatus));
        if (name == "Metadata") return metadataVariant(now);
        if (name == "Volume") return g_variant_new_double(state.volume);
        // Computed anew on each read from the stored position and the clock.
        if (name == "Position") return g_variant_new_int64(positionNow(now));
        if (name == "CanGoNext") return g_variant_new_boolean(state.canGoNext);
        if (name == "CanGoPrevious") return g_variant_new_boolean(state.canGoPrevious);
        if (name == "CanPlay") return g_variant_new_boolean(state.canPlay);
        if (name == "CanPause") return g_variant_new_boolean(state.canPause);
        if (name == "CanSeek") return g_variant_new_boolean(state.canSeek);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name.c_str());
    return nullptr;
}

// True means accepted, not applied: Volume keeps reading the old value until the application
// reacts to on_setVolume by calling update().
bool MediaPlayerService::Bus::setProperty(const std::string& interfaceName, const std::string& name, GVariant* value,
                                          GError** error) {
    if (interfaceName == kMediaPlayerPlayerInterface && name == "Volume") {
        const double volume = g_variant_get_double(value);
        // Has to come before the clamp, which would pass NaN on and turn infinity into 1.
        if (!std::isfinite(volume)) {
            g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Volume must be a finite number");
            return false;
        }
        dispatch(&Options::on_setVolume, std::clamp(volume, 0.0, 1.0));
        return true;
    }
    // One rate only (MinimumRate = MaximumRate = 1): nothing to change.
    if (interfaceName == kMediaPlayerPlayerInterface && name == "Rate") return true;
    // GDBus already refuses writes to read-only properties, so this answers only for a writable
    // one added to the XML without a branch here.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "Property %s cannot be set", name.c_str());
    return false;
}

// Blocks the bus thread until the daemon answers, the timeout passes or publish() cancels. False
// lets run() go on to the next candidate name.
bool MediaPlayerService::Bus::requestName(const std::string& name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), kNameFlagDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeout, cancellable, &error);
    if (!reply) {
        // A cancel comes from publish() giving up on a slow bus, which counts as having no bus and
        // is therefore not logged.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            consoleLog("Media controls: cannot own %s: %s", name.c_str(), error->message);
        }
        g_error_free(error);
        return false;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Do-not-queue makes the daemon refuse at once when another connection holds the name, instead
    // of putting us in line for it.
    return answer == kNameReplyPrimaryOwner || answer == kNameReplyAlreadyOwner;
}

// Passes no cancellable, so a start that was cancelled just after the name was won can still give
// it back.
void MediaPlayerService::Bus::releaseName() {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", busName.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr);
    if (reply) g_variant_unref(reply);  // closing the connection frees the name anyway
}

// The bus thread: connects, exports, takes the name, reports, serves until told to quit, then
// undoes it all on the same thread and context that did it.
void MediaPlayerService::Bus::run(const std::string& address, const std::string& wantedName,
                                  std::promise<bool>& ready) {
    // Linux allows 15 characters for a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "media-controls");
    // GDBus delivers calls on the context that is the thread's default at registration. This must
    // therefore come before the objects are exported, or the handlers would be queued on a context
    // that this thread does not run.
    g_main_context_push_thread_default(context);

    GError* error = nullptr;
    // The first flag makes us the client side of the authentication; the second sends the Hello
    // that a bus daemon expects before any other message.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // No bus, or none that answers, is a desktop without media controls: not an error.
    connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancellable, &error);
    // Also resets the pointer to null, as the next call that takes it requires.
    g_clear_error(&error);

    // Zero means not registered, so if the second export fails the cleanup below removes just the
    // first.
    guint registrations[2] = {0, 0};
    bool ok = connection != nullptr;
    const char* interfaces[2] = {kMediaPlayerRootInterface, kMediaPlayerPlayerInterface};
    // Objects are exported before the name is requested, so a client that reacts to the name
    // appearing finds them in place.
    for (int i = 0; ok && i < 2; ++i) {
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(nodeInfo, interfaces[i]);
        registrations[i] =
            g_dbus_connection_register_object(connection, kMediaPlayerObjectPath, info, &kVTable, this, nullptr, &error);
        if (!registrations[i]) {
            consoleLog("Media controls: cannot export %s: %s", interfaces[i], error->message);
            g_clear_error(&error);
            ok = false;
        }
    }
    bool named = false;
    if (ok) {
        // Another instance holds the plain name: the interface allows a unique suffix.
        const std::string instanceName = wantedName + ".instance" + std::to_string(getpid());
        for (const auto& name : {wantedName, instanceName}) {
            if (requestName(name)) {
                busName = name;
                named = true;
                break;
            }
        }
        ok = named;
    }
    // Must be reached on every path, a failed start included, because publish() blocks on this
    // value. From here on the main thread may already be using the Bus.
    ready.set_value(ok);

    if (ok) g_main_loop_run(loop);

    // Undone in the reverse order: the name goes first, so that clients do not find it with the
    // objects already gone.
    if (named) releaseName();
    for (guint registration : registrations) {
        if (registration) g_dbus_connection_unregister_object(connection, registration);
    }
    if (connection) g_dbus_connection_close_sync(connection, nullptr, nullptr);
    // Calls that arrived before the objects left, and the connection's "closed" notice, wait on
    // this context holding references; let them run out. The connection itself goes after the
    // join, as update() reads the pointer on the main thread.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
}

// Runs when the service is destroyed, or inside publish() after a failed start. In the latter case
// the loop never ran, and the quit source is either used up by run()'s final iterations or
// destroyed with the context.
MediaPlayerService::Bus::~Bus() {
    if (thread.joinable()) {
        // An idle source, not g_main_loop_quit: a quit before the loop starts running is lost.
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, quitLoop, loop, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
        thread.join();
    }
    // Nothing below may be released before the join, as the thread uses all of it. The connection
    // is null when connecting failed.
    if (connection) g_object_unref(connection);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
    if (cancellable) g_object_unref(cancellable);
    if (nodeInfo) g_dbus_node_info_unref(nodeInfo);
}

MediaPlayerService::MediaPlayerService(std::shared_ptr<const Options> options, std::unique_ptr<Bus> bus)
    : _options(std::move(options)), _bus(std::move(bus)) {}

// Defaulted here because the unique_ptr needs the complete Bus to delete it. Members go in reverse
// order: _bus first, which joins the thread, then _options, after which commands still queued find
// nothing to lock.
MediaPlayerService::~MediaPlayerService() = default;

// The options become shared so that the service can hold them strongly while the Bus and queued
// commands hold them weakly.
std::unique_ptr<MediaPlayerService> MediaPlayerService::publish(Options givenOptions) {
    auto options = std::make_shared<const Options>(std::move(givenOptions));
    // A service with a null Bus: the public methods test for that and do nothing or return a
    // default.
    const auto inert = [&options] {
        return std::unique_ptr<MediaPlayerService>(new MediaPlayerService(options, nullptr));
    };
    const std::string wantedName = kBusNamePrefix + options->busNameSuffix;
    // Refuses a suffix that cannot form a bus name, such as one with a space, or an empty one,
    // which would leave a trailing dot.
    if (!g_dbus_is_name(wantedName.c_str()) || g_dbus_is_unique_name(wantedName.c_str())) {
        consoleLog("Media controls: %s is not a bus name", wantedName.c_str());
        return inert();
    }
    const std::string address = sessionBusAddress();
    if (address.empty()) return inert();

    // All fields below are filled in before the thread starts, since it reads most of them without
    // the lock.
    auto bus = std::make_unique<Bus>();
    bus->options = options;
    bus->identity = validUtf8(options->identity);
    bus->desktopEntry = validUtf8(options->desktopEntry);
    bus->canRaise = static_cast<bool>(options->on_raise);
    bus->canQuit = static_cast<bool>(options->on_quit);
    // With the suffix "my-player" the first item gets the track id "/my_player/item/1".
    bus->trackIdPrefix = "/" + pathElement(options->busNameSuffix) + "/item/";
    bus->nodeInfo = g_dbus_node_info_new_for_xml(kMediaPlayerInterfacesXml, nullptr);
    bus->context = g_main_context_new();
    bus->loop = g_main_loop_new(bus->context, FALSE);
    bus->cancellable = g_cancellable_new();
    bus->published.positionStamp = Clock::shared()->now();

    std::promise<bool> ready;
    auto published = ready.get_future();
    // The thread owns the promise: publish may return the moment the value is set.
    bus->thread = std::thread([raw = bus.get(), address, wantedName, ready = std::move(ready)]() mutable {
        // `raw` stays valid when `bus` is moved into the service below: the pointer changes owner,
        // the Bus itself does not move.
        raw->run(address, wantedName, ready);
    });
    // Cancelling only hurries the thread along; get() below still waits for its verdict. If the
    // start succeeded at the last moment, the verdict is true and the service is used as normal.
    if (published.wait_for(kPublishTimeout) != std::future_status::ready) g_cancellable_cancel(bus->cancellable);
    if (!published.get()) return inert();  // bus's destructor joins the thread
    return std::unique_ptr<MediaPlayerService>(new MediaPlayerService(options, std::move(bus)));
}

const std::string& MediaPlayerService::busName() const {
    static const std::string none;
    return _bus ? _bus->busName : none;
}

std::string MediaPlayerService::trackId() const {
    if (!_bus) return kNoTrack;
    std::lock_guard<std::mutex> lock(_bus->mutex);
    return _bus->published.trackId;
}

// Compares the new state with the last one under the lock, stores it, and emits after the lock is
// released. Passing an identical state emits nothing, yet still restarts the position from the
// given value and the current time.
void MediaPlayerService::update(const MediaPlayerState& state) {
    if (!_bus) return;
    Bus& bus = *_bus;
    Published next{sanitized(state), kNoTrack, Clock::shared()->now()};

    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    bool anyChanged = false;
    // The builder takes over the floating value, so callers free nothing.
    const auto add = [&](const char* name, GVariant* value) {
        g_variant_builder_add(&changed, "{sv}", name, value);
        anyChanged = true;
    };
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        const Published& current = bus.published;
        // The same item keeps its track id, while going from A to B and back to A uses up three
        // serials. An empty itemId leaves kNoTrack in place.
        if (next.state.itemId == current.state.itemId) {
            next.trackId = current.trackId;
        } else if (!next.state.itemId.empty()) {
            next.trackId = bus.trackIdPrefix + std::to_string(++bus.itemSerial);
        }
        const MediaPlayerState& was = current.state;
        const MediaPlayerState& is = next.state;
        if (is.playbackStatus != was.playbackStatus) add("PlaybackStatus", g_variant_new_string(statusName(is.playbackStatus)));
        if (!sameMetadata(next, current)) add("Metadata", metadataVariant(next));
        if (is.volume != was.volume) add("Volume", g_variant_new_double(is.volume));
        if (is.canGoNext != was.canGoNext) add("CanGoNext", g_variant_new_boolean(is.canGoNext));
        if (is.canGoPrevious != was.canGoPrevious) add("CanGoPrevious", g_variant_new_boolean(is.canGoPrevious));
        if (is.canPlay != was.canPlay) add("CanPlay", g_variant_new_boolean(is.canPlay));
        if (is.canPause != was.canPause) add("CanPause", g_variant_new_boolean(is.canPause));
        if (is.canSeek != was.canSeek) add("CanSeek", g_variant_new_boolean(is.canSeek));
        // Must stay last in this block: `current` and `was` refer to the record overwritten here,
        // and `is` to the one moved from.
        bus.published = std::move(next);
    }
    GVariant* changes = g_variant_builder_end(&changed);
    if (!anyChanged) {
        // The dictionary is still floating; ref_sink makes the reference ours, so that the unref
        // frees it.
        g_variant_unref(g_variant_ref_sink(changes));
        return;
    }
    // The @ in the format inserts variants that are already built. The last array would name
    // properties whose new value is not included; it is empty because the values are sent along.
    bus.emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(s@a{sv}@as)", kMediaPlayerPlayerInterface, changes, g_variant_new_strv(nullptr, 0)));
}

// Unlike update(), this always emits, even if the position equals the stored one. A negative
// position becomes 0.
void MediaPlayerService::seeked(std::int64_t position) {
    if (!_bus) return;
    position = std::max<std::int64_t>(0, position);
    {
        std::lock_guard<std::mutex> lock(_bus->mutex);
        _bus->published.state.position = position;
        _bus->published.positionStamp = Clock::shared()->now();
    }
    // Sent after the record has changed, so a client that reads Position on receiving the signal
    // sees the new value.
    _bus->emit(kMediaPlayerPlayerInterface, "Seeked", g_variant_new("(x)", static_cast<gint64>(position)));
}

}  // namespace platform

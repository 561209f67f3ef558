#pragma once
// The desktop's media-player interface: org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player
// at /org/mpris/MediaPlayer2 on the session bus, so that the desktop's media controls and media
// keys drive the player. The service answers on a thread of its own (GDBus with its own
// GMainContext), so nothing depends on the application's loop iterating GLib.
//
// Threads: publish, update, seeked, the accessors and destruction belong to the main thread.
// The on_… callbacks run on the main queue (RunLoop::main().runPending), never on the bus
// thread, and never after the service is destroyed.
//
// Without a session bus (DBUS_SESSION_BUS_ADDRESS unset and no $XDG_RUNTIME_DIR/bus, or a bus
// that does not answer) publish still returns a service: one that publishes nothing, logs
// nothing and ignores update and seeked. The program goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class PlaybackStatus { Stopped, Playing, Paused };

// What the desktop sees of the player; the application hands the whole of it to update().
struct MediaPlayerState {
    PlaybackStatus playbackStatus = PlaybackStatus::Stopped;

    // The item playing: an id of the application's own (a channel's address, say), empty when
    // nothing is. The item's mpris:trackid is an object path made up by the service that changes
    // whenever itemId does; on_setPosition hands itemId back.
    std::string itemId;
    std::string title;
    std::vector<std::string> artists;     // omitted from the metadata when empty
    std::string artUrl;                   // omitted when empty
    std::optional<std::int64_t> length;   // microseconds; omitted when unknown

    double volume = 1.0;                  // 0..1 (clamped)
    // Microseconds, as of the update call. While Playing, the Position the desktop reads moves on
    // in real time (Clock::shared()) from there; otherwise it stays.
    std::int64_t position = 0;

    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
};

class MediaPlayerService {
public:
    struct Options {
        // "doriva_tv" publishes org.mpris.MediaPlayer2.doriva_tv; when another process holds that
        // name, org.mpris.MediaPlayer2.doriva_tv.instance<pid>.
        std::string busNameSuffix;
        std::string identity;       // "Doriva TV"
        std::string desktopEntry;   // the .desktop file's name without the extension

        // Commands from the desktop. A command whose Can… property is false is ignored before it
        // gets here (Play: canPlay; Pause, PlayPause: canPause; Next, Previous: canGoNext,
        // canGoPrevious; Seek, SetPosition: canSeek). CanRaise and CanQuit are true exactly
        // when on_raise and on_quit are set.
        std::function<void()> on_play;
        std::function<void()> on_pause;
        std::function<void()> on_playPause;
        std::function<void()> on_stop;
        std::function<void()> on_next;
        std::function<void()> on_previous;
        // Relative, microseconds (negative seeks back); the player decides what lies past the ends.
        std::function<void(std::int64_t offset)> on_seek;
        // Absolute, microseconds, within the item's length when known. Only for the item that was
        // current when the call came; itemId says which, as the item may have changed since.
        std::function<void(const std::string& itemId, std::int64_t position)> on_setPosition;
        // Already clamped to 0..1; NaN and infinities are refused on the bus.
        std::function<void(double volume)> on_setVolume;
        std::function<void()> on_raise;
        std::function<void()> on_quit;
    };

    // Connects, exports both interfaces and takes the name before returning (a few round trips
    // to the bus; a bus that has not answered within 5 seconds counts as none). Never nullptr.
    static std::unique_ptr<MediaPlayerService> publish(Options options);

    // Gives the name up, unexports the objects, closes the connection and joins the bus thread.
    ~MediaPlayerService();
    MediaPlayerService(const MediaPlayerService&) = delete;
    MediaPlayerService& operator=(const MediaPlayerService&) = delete;

    // Whether the interfaces are on a bus; busName() is the name owned, empty when not.
    bool isPublished() const { return _bus != nullptr; }
    const std::string& busName() const;

    // Publishes the state and emits PropertiesChanged with exactly the Player properties that
    // changed (never Position). A no-op when not published.
    void update(const MediaPlayerState& state);

    // After a jump in the position (a seek done, a stream restarted): Position reads `position`
    // (microseconds) from now on and the Seeked signal tells the desktop.
    void seeked(std::int64_t position);

    // The object path published as the current item's mpris:trackid.
    std::string trackId() const;

    struct Bus;  // the connection, its thread and what it reads; in the .cpp

private:
    MediaPlayerService(std::shared_ptr<const Options> options, std::unique_ptr<Bus> bus);

    // The callbacks; tasks on the main queue hold them weakly, so none runs after destruction.
    std::shared_ptr<const Options> _options;
    std::unique_ptr<Bus> _bus;  // nullptr when not published
};

}  // namespace platform

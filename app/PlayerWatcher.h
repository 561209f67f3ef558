#pragma once
// Watches the player for the command line's wishes: selects a subtitle stream once the stream
// is open, reports when the first picture was presented and when buffering ended (counted from
// the player's creation), and tells when playback stopped at the end of the stream. It hears
// what the host's player tells (QvMoviePlayerEvents).
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>


namespace app {

class PlayerHostController;

struct PlayerWatchOptions {
    std::optional<int32_t> subtitleStream;
    bool timings = false;
    bool exitAtEnd = false;
};

class PlayerWatcher : public std::enable_shared_from_this<PlayerWatcher> {
public:
    PlayerWatcher(std::shared_ptr<PlayerHostController> host, PlayerWatchOptions options,
                  std::function<void()> playbackDidEnd);
    ~PlayerWatcher();

    // Starts listening; nothing happens when no option asks for anything.
    void start();
    // Stops listening; with timings, says which moments were never seen.
    void stop();

private:
    void playerDidOpen();
    void playerDidPresentFirstPicture();
    void playerDidStartBuffering();
    void playerDidEndBuffering();
    void playerDidReachEnd();
    void printTiming(const char* what);

    std::shared_ptr<PlayerHostController> _host;
    const PlayerWatchOptions _options;
    std::function<void()> _playbackDidEnd;
    bool _stopped = true;
    bool _subtitleRequested = false;
    bool _sawFirstPicture = false;
    bool _sawBuffering = false;
    bool _sawBufferingEnd = false;
};

}  // namespace app

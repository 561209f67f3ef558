#pragma once
// Watches the player from the outside for the command line's wishes: selects a subtitle stream
// once the stream is open, reports when the first picture was presented and when buffering
// ended (counted from the player's creation), and tells when playback stopped at the end of
// the stream. It polls on a short main-queue timer: the player announces none of these.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/RunLoop.h"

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

    // Starts polling; nothing happens when no option asks for anything.
    void start();
    // Stops polling; with timings, says which moments were never seen.
    void stop();

private:
    void schedule();
    void poll();
    bool pending() const;
    bool pictureShown() const;
    void printTiming(const char* what);

    std::shared_ptr<PlayerHostController> _host;
    const PlayerWatchOptions _options;
    std::function<void()> _playbackDidEnd;
    platform::TimerId _timer = 0;
    bool _stopped = false;
    bool _subtitleRequested = false;
    bool _sawFirstPicture = false;
    bool _sawBuffering = false;
    bool _sawBufferingEnd = false;
    bool _sawPlaying = false;
};

}  // namespace app

#pragma once
// What the player tells its owner (the application, its command line, the suites), so that no
// one needs to poll it or read its log. Each is called on the main thread, for the stream the
// player is on at that moment; an unset one is skipped. The owner may zap, pop or release the
// player from inside any of them.

#include <functional>
#include <string>

namespace qvplayer {

struct QvMoviePlayerEvents {
    std::function<void()> on_open;               // the stream is open
    std::function<void()> on_firstPicture;       // its first picture (or artwork) is up
    std::function<void()> on_startBuffering;
    std::function<void()> on_endBuffering;
    std::function<void()> on_reachEnd;           // paused at the end of the stream
    std::function<void(const std::string& message)> on_fail;  // the "Failure" alert is up
    std::function<void()> on_playingChanged;     // play() or pause() took effect
    std::function<void()> on_recordRequested;    // R, or the bar's record button
    std::function<void()> on_timeshiftChanged;   // behind live, or back at it
};

}  // namespace qvplayer

/*
 * Turns the watch options into a set of player event handlers and hands it to the host, which
 * keeps it for a player made now or later. A handler is set only when its option asks for it, and
 * it does nothing once the watcher is stopped or gone. The handlers note in flags what they have
 * seen; stop() reads these flags to report the moments that never came. The end of the stream
 * stops the watcher first and then calls the owner's callback.
 */
#include "app/PlayerWatcher.h"

#include <cstdio>

#include "app/PlayerHostController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLView.h"

namespace app {

PlayerWatcher::PlayerWatcher(std::shared_ptr<PlayerHostController> host, PlayerWatchOptions options,
                             std::function<void()> playbackDidEnd)
    : _host(std::move(host)), _options(options), _playbackDidEnd(std::move(playbackDidEnd)) {}

PlayerWatcher::~PlayerWatcher() = default;

void PlayerWatcher::start() {
    // Without options `_stopped` stays true, so a later stop() returns at once and prints nothing.
    if (!_options.subtitleStream && !_options.timings && !_options.exitAtEnd) return;
    if (!_stopped) return;
    _stopped = false;
    std::weak_ptr<PlayerWatcher> weakSelf = weak_from_this();
    // The closures hold a weak pointer, so the events kept by host and player don't keep the
    // watcher alive; the locked pointer does so for the length of one call.
    const auto call = [weakSelf](void (PlayerWatcher::*handler)()) {
        return [weakSelf, handler] {
            auto self = weakSelf.lock();
            if (self && !self->_stopped) ((*self).*handler)();
        };
    };
    qvplayer::QvMoviePlayerEvents events;
    if (_options.subtitleStream) events.on_open = call(&PlayerWatcher::playerDidOpen);
    if (_options.timings) {
        events.on_firstPicture = call(&PlayerWatcher::playerDidPresentFirstPicture);
        events.on_startBuffering = call(&PlayerWatcher::playerDidStartBuffering);
        events.on_endBuffering = call(&PlayerWatcher::playerDidEndBuffering);
    }
    if (_options.exitAtEnd) events.on_reachEnd = call(&PlayerWatcher::playerDidReachEnd);
    _host->setPlayerEvents(std::move(events));
}

void PlayerWatcher::stop() {
    if (_stopped) return;
    _stopped = true;
    _host->setPlayerEvents({});
    if (!_options.timings) return;
    if (const auto& player = _host->player(); player && player->screen().glView) {
        std::fprintf(stderr, "doriva-tv: timing: %llu pictures presented, %llu window composites\n",
                     static_cast<unsigned long long>(player->screen().glView->drawable().presentCount()),
                     static_cast<unsigned long long>(platform::ui::Application::shared().compositeCount()));
    }
    // These flags are kept only while timings are on, which the return above ensures.
    if (!_sawFirstPicture) std::fprintf(stderr, "doriva-tv: timing: no picture was presented\n");
    if (!_sawBuffering) std::fprintf(stderr, "doriva-tv: timing: the player never entered buffering\n");
    else if (!_sawBufferingEnd) std::fprintf(stderr, "doriva-tv: timing: the player never left buffering\n");
}

void PlayerWatcher::printTiming(const char* what) {
    const double seconds = platform::Clock::shared()->now() - _host->playerCreationTime();
    std::fprintf(stderr, "doriva-tv: timing: %s %.3f s after the player was made\n", what, seconds);
}

void PlayerWatcher::playerDidOpen() {
    const auto& decoder = _host->player()->decoder();
    if (_subtitleRequested || !decoder) return;
    _subtitleRequested = true;
    // Set whenever this runs: start() installs on_open only when a subtitle stream was asked for.
    const int32_t stream = *_options.subtitleStream;
    // The cast lets one comparison refuse negative numbers too: -1 becomes 4294967295, which is
    // beyond the count.
    if (static_cast<uint32_t>(stream) >= decoder->subtitleStreamsCount()) {
        std::fprintf(stderr, "doriva-tv: the stream has %u subtitle stream(s); there is no number %d\n",
                     decoder->subtitleStreamsCount(), stream);
    } else {
        _host->player()->selectSubtitleStream(stream);
    }
}

void PlayerWatcher::playerDidPresentFirstPicture() {
    if (_sawFirstPicture) return;
    _sawFirstPicture = true;
    printTiming("first picture presented");
}

void PlayerWatcher::playerDidStartBuffering() { _sawBuffering = true; }

void PlayerWatcher::playerDidEndBuffering() {
    // Only the first end that follows a seen start is timed.
    if (!_sawBuffering || _sawBufferingEnd) return;
    _sawBufferingEnd = true;
    printTiming("left buffering");
}

void PlayerWatcher::playerDidReachEnd() {
    // Stopping first prints the timing summary before the callback runs, and makes a stop() from
    // the callback do nothing.
    stop();
    if (_playbackDidEnd) _playbackDidEnd();
}

}  // namespace app

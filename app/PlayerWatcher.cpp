#include "app/PlayerWatcher.h"

#include <cstdio>

#include "app/PlayerHostController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLView.h"

namespace app {
namespace {

// Timings want a fine grain; the other checks only need to be prompt for a person.
constexpr double kTimingPollInterval = 0.005;  // seconds
constexpr double kPollInterval = 0.05;         // seconds

}  // namespace

PlayerWatcher::PlayerWatcher(std::shared_ptr<PlayerHostController> host, PlayerWatchOptions options,
                             std::function<void()> playbackDidEnd)
    : _host(std::move(host)), _options(options), _playbackDidEnd(std::move(playbackDidEnd)) {}

PlayerWatcher::~PlayerWatcher() {
    if (_timer) platform::cancelDispatchAfter(_timer);
}

void PlayerWatcher::start() {
    if (!_options.subtitleStream && !_options.timings && !_options.exitAtEnd) return;
    _stopped = false;
    schedule();
}

void PlayerWatcher::stop() {
    if (_stopped) return;
    _stopped = true;
    if (_timer) platform::cancelDispatchAfter(_timer);
    _timer = 0;
    if (!_options.timings) return;
    if (const auto& player = _host->player(); player && player->glView()) {
        std::fprintf(stderr, "doriva-tv: timing: %llu pictures presented, %llu window composites\n",
                     static_cast<unsigned long long>(player->glView()->drawable().presentCount()),
                     static_cast<unsigned long long>(platform::ui::Application::shared().compositeCount()));
    }
    if (!_sawFirstPicture) std::fprintf(stderr, "doriva-tv: timing: no picture was presented\n");
    if (!_sawBuffering) std::fprintf(stderr, "doriva-tv: timing: the player never entered buffering\n");
    else if (!_sawBufferingEnd) std::fprintf(stderr, "doriva-tv: timing: the player never left buffering\n");
}

void PlayerWatcher::schedule() {
    const bool timingsPending = _options.timings && (!_sawFirstPicture || !_sawBufferingEnd);
    std::weak_ptr<PlayerWatcher> weakSelf = weak_from_this();
    _timer = platform::dispatchAfter(timingsPending ? kTimingPollInterval : kPollInterval, [weakSelf] {
        if (auto self = weakSelf.lock()) self->poll();
    });
}

bool PlayerWatcher::pictureShown() const {
    const auto& player = _host->player();
    if (const auto& glView = player->glView()) return glView->drawable().presentCount() > 0;
    if (const auto& imageView = player->imageView()) return imageView->image() != nullptr;
    return false;
}

void PlayerWatcher::printTiming(const char* what) {
    const double seconds = platform::Clock::shared()->now() - _host->playerCreationTime();
    std::fprintf(stderr, "doriva-tv: timing: %s %.3f s after the player was made\n", what, seconds);
}

void PlayerWatcher::poll() {
    _timer = 0;
    if (_stopped) return;
    const auto& player = _host->player();
    if (!player) {
        schedule();
        return;
    }
    const auto& decoder = player->decoder();

    if (_options.subtitleStream && !_subtitleRequested && decoder) {
        _subtitleRequested = true;
        const int32_t stream = *_options.subtitleStream;
        if (static_cast<uint32_t>(stream) >= decoder->subtitleStreamsCount()) {
            std::fprintf(stderr, "doriva-tv: the stream has %u subtitle stream(s); there is no number %d\n",
                         decoder->subtitleStreamsCount(), stream);
        } else {
            player->selectSubtitleStream(stream);
        }
    }

    if (_options.timings) {
        if (!_sawFirstPicture && pictureShown()) {
            _sawFirstPicture = true;
            printTiming("first picture presented");
        }
        if (!_sawBuffering && player->buffered()) _sawBuffering = true;
        if (_sawBuffering && !_sawBufferingEnd && !player->buffered()) {
            _sawBufferingEnd = true;
            printTiming("left buffering");
        }
    }

    if (_options.exitAtEnd) {
        if (player->playing()) _sawPlaying = true;
        if (_sawPlaying && !player->playing() && decoder && decoder->isEOF()) {
            stop();
            if (_playbackDidEnd) _playbackDidEnd();
            return;
        }
    }
    if (pending()) schedule();
}

bool PlayerWatcher::pending() const {
    return (_options.subtitleStream && !_subtitleRequested) ||
           (_options.timings && (!_sawFirstPicture || !_sawBufferingEnd)) || _options.exitAtEnd;
}

}  // namespace app

/*
 * Carries the desktop's media commands to the player opened from the channel list, and the
 * player's state back. Commands arrive in the callbacks that start() hands to the service; those
 * for playback and zapping look up the list or its player when they run, so they keep neither
 * alive. State leaves through update(), which builds a whole new snapshot whenever the level, the
 * channel or a player event calls for it. start() needs an object already owned by a shared_ptr:
 * otherwise weak_from_this() is empty and those callbacks do nothing.
 */
#include "app/DesktopMediaControls.h"

#include <cfloat>
#include <cmath>

#include "app/ChannelListController.h"
#include "platform/desktop/MediaPlayerService.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieViewController.h"

namespace app {

namespace {

constexpr double kMicroseconds = 1e6;

// A stream of known length: files seek, live channels do not.
bool seekable(const qvplayer::QvMovieViewController& player) {
    const auto& decoder = player.decoder();
    // FLT_MAX counts as no known length; the finite test also turns away infinity and NaN, which
    // would pass the first comparison.
    return decoder && decoder->duration() != FLT_MAX && std::isfinite(decoder->duration());
}

}  // namespace

DesktopMediaControls::DesktopMediaControls(std::weak_ptr<ChannelListController> list) : _list(std::move(list)) {}

DesktopMediaControls::~DesktopMediaControls() {
    if (_levelListener) platform::OutputLevel::shared().removeListener(_levelListener);
    if (auto list = _list.lock()) list->on_channelChanged = nullptr;
}

std::shared_ptr<qvplayer::QvMovieViewController> DesktopMediaControls::player() const {
    auto list = _list.lock();
    return list ? list->player() : nullptr;
}

bool DesktopMediaControls::isPublished() const { return _service && _service->isPublished(); }

void DesktopMediaControls::start() {
    std::weak_ptr<DesktopMediaControls> weakSelf = weak_from_this();
    // Every command acts on the player on screen, if there is one.
    const auto withPlayer = [weakSelf](void (*act)(qvplayer::QvMovieViewController&)) {
        // The commands below capture nothing, so they convert to the plain function pointer held
        // here; the player is looked up at each press, not when the handler is made.
        return [weakSelf, act] {
            auto self = weakSelf.lock();
            if (auto player = self ? self->player() : nullptr) act(*player);
        };
    };
    const auto zap = [weakSelf](int steps) {
        return [weakSelf, steps] {
            auto self = weakSelf.lock();
            if (auto list = self ? self->_list.lock() : nullptr) list->zapBy(steps);
        };
    };
    platform::MediaPlayerService::Options options;
    options.busNameSuffix = "doriva_tv";
    options.identity = "Doriva TV";
    options.desktopEntry = "doriva-tv";
    options.on_play = withPlayer([](qvplayer::QvMovieViewController& player) { player.play(); });
    options.on_pause = withPlayer([](qvplayer::QvMovieViewController& player) { player.pause(); });
    options.on_playPause = withPlayer([](qvplayer::QvMovieViewController& player) { player.playDidTouch(); });
    // Stop pauses: the player stays open, and a later play command finds it again.
    options.on_stop = withPlayer([](qvplayer::QvMovieViewController& player) { player.pause(); });
    options.on_next = zap(1);
    options.on_previous = zap(-1);
    options.on_seek = [weakSelf](int64_t offset) {
        auto self = weakSelf.lock();
        auto player = self ? self->player() : nullptr;
        if (!player || !seekable(*player)) return;
        // The offset is relative and may be negative: -10000000 goes 10 s back from the present
        // position.
        player->setMoviePosition(static_cast<float>(player->moviePosition() + static_cast<double>(offset) / kMicroseconds));
    };
    options.on_setPosition = [weakSelf](const std::string& itemId, int64_t position) {
        auto self = weakSelf.lock();
        auto player = self ? self->player() : nullptr;
        if (!player || !seekable(*player)) return;
        if (player->contentPath() != itemId) return;  // asked of a stream left since
        // The asked position counts from the stream's beginning, while the player's clock begins
        // at startTime(): with a start of 5 s, 30000000 goes to 35 s.
        player->setMoviePosition(player->decoder()->startTime() + static_cast<float>(position / kMicroseconds));
    };
    options.on_setVolume = [](double volume) { platform::OutputLevel::shared().set(static_cast<float>(volume)); };
    _service = platform::MediaPlayerService::publish(std::move(options));
    // Unpublished, no listener or channel hook is set, and isPublished() turns later updates away.
    if (!_service->isPublished()) return;

    _levelListener = platform::OutputLevel::shared().addListener([weakSelf](float) {
        if (auto self = weakSelf.lock()) self->update();
    });
    if (auto list = _list.lock()) {
        list->on_channelChanged = [weakSelf] {
            if (auto self = weakSelf.lock()) self->followPlayer();
        };
    }
    update();
}

// Runs when the list says the channel changed. The slots belong to the player, so they are filled
// again each time in case it is another one; assigning replaces the handler each slot held.
void DesktopMediaControls::followPlayer() {
    if (auto player = this->player()) {
        std::weak_ptr<DesktopMediaControls> weakSelf = weak_from_this();
        const auto told = [weakSelf] {
            if (auto self = weakSelf.lock()) self->update();
        };
        auto& events = player->events();
        events.on_open = told;
        events.on_playingChanged = told;
        events.on_reachEnd = told;
        events.on_fail = [told](const std::string&) { told(); };
    }
    update();
}

void DesktopMediaControls::update() {
    if (!isPublished()) return;
    platform::MediaPlayerState state;
    state.volume = platform::OutputLevel::shared().level();
    auto list = _list.lock();
    auto player = list ? list->player() : nullptr;
    // The list's player lives as long as it is on the navigation stack (sliding in included).
    if (player && list->playedChannel()) {
        const auto& channel = *list->playedChannel();
        state.itemId = player->contentPath();
        state.title = channel.channelName().value_or(std::string());
        if (player->programme()) state.artists = {player->programme()->title};
        state.artUrl = channel.channelLogo().value_or(std::string());
        state.playbackStatus = player->playing() ? platform::PlaybackStatus::Playing : platform::PlaybackStatus::Paused;
        state.canGoNext = state.canGoPrevious = true;
        // Without a decoder, play, pause and seek keep the defaults of a new state.
        if (const auto& decoder = player->decoder()) {
            state.canPlay = state.canPause = true;
            if (seekable(*player)) {
                state.canSeek = true;
                state.length = static_cast<int64_t>(static_cast<double>(decoder->duration()) * kMicroseconds);
                // The reverse of on_setPosition; a position a little before startTime() is
                // published as 0, not below.
                const double elapsed = player->moviePosition() - decoder->startTime();
                state.position = static_cast<int64_t>(std::max(0.0, elapsed) * kMicroseconds);
            }
        }
    }
    _service->update(state);
}

}  // namespace app

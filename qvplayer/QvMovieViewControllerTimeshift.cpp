// Live television kept on disk: the switch from the live stream to its ring when the viewer
// pauses or rewinds, steps and seeks within the ring, the jump back to live, and the bar's
// "LIVE" badge and record controls.
//
// At live the network stream's decoder plays as always and its reader also feeds the ring.
// Once the viewer goes behind live, that decoder only reads (into the ring, on its own queue,
// paced by the network) and a second decoder plays the ring; it stays so until the stream is
// left. "Live" is then the ring's newest picture less the buffering margin.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieViewController.h"
#include "qvplayer/QvMovieViewControllerSupport.h"
#include "qvplayer/QvTimeshiftRing.h"

namespace qvplayer {

using namespace platform::ui;
using platform::consoleLog;

namespace {

const Color kLiveLit = Color::rgba(0.85, 0.1, 0.1, 0.9);
const Color kLiveBehind = Color::white(0.45, 0.8);

// "m:ss", or "h:mm:ss" from an hour on, after `prefix`.
std::string clockText(const char* prefix, long seconds) {
    const long total = std::max(0L, seconds);
    char text[48];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%s%ld:%02ld:%02ld", prefix, total / 3600, (total / 60) % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%s%ld:%02ld", prefix, total / 60, total % 60);
    }
    return text;
}

// "-4:12", "-1:04:12": the delay behind live, to the nearest second.
std::string delayText(double seconds) { return clockText("-", seconds > 0 ? std::lround(seconds) : 0); }

// "● 0:12": a recording's running time, in whole seconds.
std::string runningText(double seconds) { return clockText("\u25CF ", seconds > 0 ? static_cast<long>(seconds) : 0); }

}  // namespace

bool QvMovieViewController::timeshiftAvailable() const { return _ring && (_liveDecoder || _ring->usable()); }

double QvMovieViewController::liveMargin() const {
    return std::max(1.0, static_cast<double>(_minBufferedDuration.load()));
}

std::optional<double> QvMovieViewController::pictureRingTime() const {
    if (!_ring) return std::nullopt;
    if (_liveDecoder) return _moviePosition.load();
    return _ring->ringTime(_moviePosition.load());
}

double QvMovieViewController::liveDelay() const {
    if (!_ring || !_liveDecoder || !_behindLive) return 0;
    const auto window = _ring->window();
    if (!window) return 0;
    return std::max(0.0, window->end - liveMargin() - _moviePosition.load());
}

void QvMovieViewController::jumpToLive() {
    if (!_ring || !_liveDecoder) return;  // at live already
    if (const auto window = _ring->window()) {
        _liveAskedAt = platform::Clock::shared()->now();
        // To the keyframe before live: its picture is the first decoded, nothing to skip.
        const double live = std::max(window->start, window->end - liveMargin());
        seekTimeshift(_ring->keyframeTime(live).value_or(live), true, true);
    }
}

bool QvMovieViewController::timeshiftStep(double seconds) {
    if (!timeshiftAvailable()) return false;
    if (!_liveDecoder && seconds > 0) return true;  // nothing is ahead of live
    const auto at = pictureRingTime();
    if (!at) return false;
    seekTimeshift(*at + seconds, playing() || _playWhenTimeshiftOpens);
    return true;
}

void QvMovieViewController::seekTimeshift(double ringTime, bool playAfter, bool toLive) {
    if (!_ring || _timeshiftOpening) return;
    const auto window = _ring->window();
    if (!window) return;
    // Live is the newest picture less the buffering margin; a paused picture is behind it
    // whatever its time, and stays where it is (up to the newest picture).
    const double latest = std::max(window->start, window->end - liveMargin());
    const bool following = playAfter && (toLive || ringTime >= latest);
    ringTime = std::clamp(ringTime, window->start, following ? latest : std::max(window->start, window->end));

    if (_liveDecoder) {
        if (!_decoder) return;
        _behindLive = !following;
        seekAfterDelay(static_cast<float>(ringTime), playAfter);
        updatePlayButton();
        announce(_events.on_timeshiftChanged);
        updateTimeshiftHUD();
        return;
    }

    // Still live: the network stream's decoder goes on reading, into the ring only, and a
    // decoder of the ring takes over the picture.
    if (!_decoder || !_dispatchQueue) return;
    pause();
    consoleLog("timeshift: behind live at %.3f", ringTime);
    _liveDecoder = std::move(_decoder);
    _liveQueue = std::move(_dispatchQueue);
    // Frames of the live decoder, and a batch its task still brings back, are over.
    freeBufferedFrames();
    _decoding = false;
    _liveQueue->async([decoder = _liveDecoder] {
        while (decoder->readPacket() == 0) {
        }
    });
    _behindLive = !following;
    _timeshiftOpening = true;
    _playWhenTimeshiftOpens = playAfter;
    const uint64_t serial = ++_timeshiftSerial;
    const QvVideoFormat format = _liveDecoder->videoFrameFormat();
    const int32_t audio = _liveDecoder->selectedAudioStream();

    auto decoder = std::make_shared<QvMovieDecoder>();
    std::weak_ptr<std::atomic<bool>> interrupted = _interrupted;
    decoder->setInterruptCallback([interrupted] {
        const auto flag = interrupted.lock();
        return !flag || flag->load();
    });
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    platform::globalQueue()->async([weakPlayer, decoder, ring = _ring, ringTime, format, audio, serial] {
        platform::Error error;
        const bool opened = decoder->openTimeshift(ring, ringTime, &error);
        if (opened) {
            decoder->setupVideoFrameFormat(format);
            if (audio >= 0 && audio != decoder->selectedAudioStream() &&
                static_cast<uint32_t>(audio) < decoder->audioStreamsCount()) {
                decoder->setSelectedAudioStream(audio);
            }
        }
        bool delivered = false;
        platform::dispatchSyncMain([&] {
            auto player = weakPlayer.lock();
            if (!player || player->_timeshiftSerial != serial) return;
            delivered = true;
            player->timeshiftDecoderOpened(opened ? decoder : nullptr, ringTime);
        });
        if (!delivered && opened) decoder->closeFile();
    });
    announce(_events.on_timeshiftChanged);
    updateHUD();
}

void QvMovieViewController::timeshiftDecoderOpened(std::shared_ptr<QvMovieDecoder> decoder, double ringTime) {
    _timeshiftOpening = false;
    if (!decoder) {
        // The ring cannot be read back: the stream is opened again, at live.
        consoleLog("timeshift: the ring cannot be read; back to live");
        openContentPath(_path, _parameters);
        return;
    }
    _decoder = std::move(decoder);
    _dispatchQueue = platform::makeSerialQueue("QvMovie");
    _buffers.clear();
    if (_decoder->subtitleStreamsCount() > 0) _buffers.enableSubtitles();
    _moviePosition = ringTime;
    _seeking = false;
    if (std::exchange(_playWhenTimeshiftOpens, false)) {
        play();
    } else {
        updatePlayButton();
    }
    updateHUD();
}

void QvMovieViewController::closeTimeshift() {
    ++_timeshiftSerial;
    _timeshiftOpening = false;
    _playWhenTimeshiftOpens = false;
    _behindLive = false;
    _liveAskedAt.reset();
    // The reader stops with the stream's interruption; it is closed behind it.
    if (_liveDecoder && _liveQueue) _liveQueue->async([decoder = _liveDecoder] { decoder->closeFile(); });
    _liveDecoder.reset();
    _liveQueue.reset();
    // Deleting its files is disk work: not on this thread.
    if (_ring) platform::globalQueue()->async([ring = std::move(_ring)] { ring->close(); });
    _ring.reset();
}

bool QvMovieViewController::attachPacketSink(const std::shared_ptr<QvPacketSink>& sink) {
    const auto& reader = _liveDecoder ? _liveDecoder : _decoder;
    if (!sink || !reader || reader->timeshiftRing()) return false;
    reader->packetTap().attach(sink);
    return true;
}

// --- the bar

void QvMovieViewController::setupTimeshiftControls() {
    if (!_screen.liveBadge) return;
    _screen.liveBadge->setHidden(!_ring);
    if (_ring) {
        std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
        _screen.progressSlider->addTarget(ControlEvent::ValueChanged, [weakPlayer](Control&) {
            if (auto player = weakPlayer.lock()) player->progressDidChange();
        });
    }
    updateTimeshiftHUD();
    startBarClock();
}

void QvMovieViewController::teardownTimeshiftControls() {
    if (_screen.liveBadge) _screen.liveBadge->setHidden(true);
}

void QvMovieViewController::updateTimeshiftHUD() {
    if (!_screen.liveBadge || !_ring) return;
    const bool behind = _liveDecoder && _behindLive;
    _screen.liveBadge->setBackgroundColor(behind ? kLiveBehind : kLiveLit);
    _screen.liveBadge->setTitleColor(behind ? Color::white(0.85) : Color::whiteColor(), ControlState::Normal);
    const auto window = _ring->window();
    if (!window) return;
    const double span = std::max(window->end - window->start, 0.001);
    const double at = _liveDecoder ? _moviePosition.load() : window->end;
    if (!_screen.progressSlider->isTracking()) {
        _screen.progressSlider->setValue(static_cast<float>(std::clamp((at - window->start) / span, 0.0, 1.0)));
    }
    _screen.progressLabel->setText(formatTimeInterval(static_cast<float>(std::max(0.0, at - window->start)), false));
    _screen.leftLabel->setText(behind ? delayText(liveDelay()) : std::string("\u221E"));
}

void QvMovieViewController::setRecordingIndicator(std::optional<double> startedAt) {
    _recordingSince = startedAt;
    updateRecordingLabel();
    startBarClock();
}

void QvMovieViewController::updateRecordingLabel() {
    if (!_screen.recordingLabel) return;
    _screen.recordingLabel->setHidden(!_recordingSince);
    if (_screen.recordButton) {
        _screen.recordButton->setTitle(_recordingSince ? "\u25A0 REC" : "\u25CF REC", ControlState::Normal);
    }
    if (_recordingSince) {
        _screen.recordingLabel->setText(runningText(platform::Clock::shared()->now() - *_recordingSince));
    }
}

void QvMovieViewController::startBarClock() {
    if (_barClock || !(_recordingSince || _ring)) return;
    // Once a second, playing or not: the running time of a recording, and the delay behind
    // live that grows while paused.
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    _barClock = platform::dispatchAfter(1.0, [weakPlayer] {
        auto player = weakPlayer.lock();
        if (!player) return;
        player->_barClock = 0;
        player->updateRecordingLabel();
        if (player->_ring && !player->_seeking && !player->playing()) player->updateTimeshiftHUD();
        player->startBarClock();
    });
}

}  // namespace qvplayer

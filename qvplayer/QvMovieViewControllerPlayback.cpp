// The player's pipeline and presentation clock: decoding tasks that fill the three buffers, the
// self-rescheduling tick that shows pictures, the audio fill routine, subtitles and seeking.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLView.h"
#include "qvplayer/QvMovieViewController.h"
#include "qvplayer/QvMovieViewControllerSupport.h"
#include "qvplayer/QvTimeshiftRing.h"

namespace qvplayer {

using platform::consoleLog;

namespace {

constexpr double kFirstTickDelay = 0.1;     // seconds after play
constexpr double kShortestTick = 0.01;      // seconds
constexpr float kAudioTolerance = 2.0f;     // seconds audio may lead or lag the picture
constexpr double kSeekDelay = 0.1;          // seconds
constexpr float kTransportStep = 10.0f;     // seconds


}  // namespace

// --- pipeline

QvOpenStreams QvMovieViewController::openStreams(const QvMovieDecoder& decoder) {
    return QvOpenStreams{decoder.validVideo(), decoder.validAudio(), decoder.validSubtitles()};
}

void QvMovieViewController::asyncDecodeFrames() {
    if (_decoding.load() || !_decoder || !_dispatchQueue) return;
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    std::weak_ptr<QvMovieDecoder> weakDecoder = _decoder;
    const float duration = _decoder->isNetwork() ? 0.0f : 0.1f;
    // Taken now, not when the task runs: a seek queued behind this task clears the buffers
    // first, and what this task decodes belongs to the position before it.
    const uint64_t generation = _buffers.generation();
    // A task of a stream the viewer has zapped away from must not clear the flag of the
    // new stream's task.
    const uint64_t serial = _openSerial.load();
    _decoding = true;
    _dispatchQueue->async([weakPlayer, weakDecoder, duration, generation, serial] {
        const auto finished = [serial](const std::shared_ptr<QvMovieViewController>& player) {
            if (player && player->_openSerial.load() == serial) player->_decoding = false;
        };
        {
            auto player = weakPlayer.lock();
            if (!player || !player->playing()) {
                finished(player);
                releaseOnMainThread(player);
                return;
            }
            releaseOnMainThread(player);
        }
        bool good = true;
        while (good) {
            good = false;
            auto decoder = weakDecoder.lock();
            if (decoder && (decoder->validVideo() || decoder->validAudio())) {
                auto frames = decoder->decodeFrames(duration);
                if (frames && !frames->empty()) {
                    auto player = weakPlayer.lock();
                    if (player) good = player->addFrames(*frames, generation, openStreams(*decoder));
                    releaseOnMainThread(player);
                }
            }
        }
        auto player = weakPlayer.lock();
        finished(player);
        releaseOnMainThread(player);
    });
}

bool QvMovieViewController::addFrames(const std::vector<QvMovieFrameRef>& frames, uint64_t generation,
                                      const QvOpenStreams& streams) {
    // A batch from before the last clear is dropped, and its task stops.
    if (!_buffers.add(frames, generation, streams)) return false;
    return playing() && _buffers.bufferedDuration() < _maxBufferedDuration.load();
}

bool QvMovieViewController::decodeFrames(QvMovieDecoder& decoder, uint64_t generation) {
    if (!(decoder.validVideo() || decoder.validAudio())) return false;
    auto frames = decoder.decodeFrames(0.0f);
    if (frames && !frames->empty()) return addFrames(*frames, generation, openStreams(decoder));
    return false;
}

uint64_t QvMovieViewController::freeBufferedFrames() { return _buffers.clear(); }

float QvMovieViewController::bufferedDuration() const { return _buffers.bufferedDuration(); }

// --- presentation clock

void QvMovieViewController::play() {
    if (playing()) return;
    if (!_decoder || !(_decoder->validVideo() || _decoder->validAudio())) return;
    if (interruptDecoder()) return;

    _playing = true;
    _seeking = false;
    _tickCounter = 0;
    // The sound waits for the first picture and starts with it.
    _presentationClock.start(platform::Clock::shared()->now());

    asyncDecodeFrames();
    updatePlayButton();
    // One chain of ticks at a time: a tick of the chain before a pause (or a zap) that has not
    // come yet ends there.
    ++_tickChain;
    scheduleTick(kFirstTickDelay);

    if (_decoder->validAudio()) enableAudio(true);
    consoleLog("play movie");
    announce(_events.on_playingChanged);
}

void QvMovieViewController::pause() {
    if (!playing()) return;
    _playing = false;
    enableAudio(false);
    updatePlayButton();
    consoleLog("pause movie");
    announce(_events.on_playingChanged);
}

void QvMovieViewController::scheduleTick(double delay) {
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    platform::dispatchAfter(delay, [weakPlayer, chain = _tickChain] {
        auto player = weakPlayer.lock();
        if (player && player->_tickChain == chain) player->tick();
    });
}

void QvMovieViewController::tick() {
    if (!_decoder) return;
    if (_buffered && (_buffers.bufferedDuration() > _minBufferedDuration.load() || _decoder->isEOF())) {
        _presentationClock.restart(platform::Clock::shared()->now());
        setBuffered(false);
    }

    float interval = 0;
    if (!_buffered) interval = presentFrame();

    if (playing()) {
        const size_t leftFrames = (_decoder->validVideo() ? _buffers.videoFrames() : 0) +
                                  (_decoder->validAudio() ? _buffers.audioFrames() : 0);
        if (leftFrames == 0) {
            if (_decoder->isEOF()) {
                pause();
                updateHUD();
                // A network stream that broke off, and stayed unreachable through the retries,
                // did not end: the user is told so rather than left before a still picture.
                // Behind live, the ring ends where the network stream's reader stopped.
                const int readError = _liveDecoder ? _liveDecoder->readError() : _decoder->readError();
                if (_decoder->isNetwork() && readError != 0 && !interruptDecoder()) {
                    consoleLog("lost the stream: %d", readError);
                    showFailure(errorMessage(QvDecoderErrorOpenInput).value_or(std::string()));
                } else {
                    announce(_events.on_reachEnd);
                }
                return;
            }
            if (_minBufferedDuration.load() > 0 && !_buffered) setBuffered(true);
            asyncDecodeFrames();
        } else if (_buffers.bufferedDuration() <= _minBufferedDuration.load()) {
            asyncDecodeFrames();
        }

        const double next = static_cast<double>(interval) + tickCorrection();
        scheduleTick(next < kShortestTick ? kShortestTick : next);
    }

    if (_tickCounter++ % 3 == 0) updateHUD();
}

void QvMovieViewController::setBuffered(bool buffered) {
    _buffered = buffered;
    if (_screen.activityIndicatorView) {
        if (buffered) {
            _screen.activityIndicatorView->startAnimating();
        } else {
            _screen.activityIndicatorView->stopAnimating();
        }
    }
    announce(buffered ? _events.on_startBuffering : _events.on_endBuffering);
}

float QvMovieViewController::tickCorrection() {
    return _presentationClock.correction(platform::Clock::shared()->now(), _moviePosition.load(), _buffered);
}

float QvMovieViewController::presentFrame() {
    float interval = 0;
    if (_decoder->validVideo()) {
        if (auto frame = _buffers.takeVideoFrame()) interval = presentVideoFrame(frame);
    } else if (_decoder->validAudio()) {
        if (auto artwork = _buffers.takeArtwork(); artwork && _screen.imageView) {
            _screen.imageView->setImage(artwork->asImage());
            if (!_announcedFirstPicture) {
                _announcedFirstPicture = true;
                announce(_events.on_firstPicture);
            }
        }
    }
    if (_decoder->validSubtitles()) presentSubtitles();
    return interval;
}

float QvMovieViewController::presentVideoFrame(const std::shared_ptr<QvVideoFrame>& frame) {
    bool shown = false;
    if (_screen.glView) {
        _screen.glView->render(frame.get());
        shown = true;
    } else if (_screen.imageView) {
        if (auto rgb = std::dynamic_pointer_cast<QvVideoFrameRGB>(frame)) {
            _screen.imageView->setImage(rgb->asImage());
            shown = true;
        }
    }
    _moviePosition = frame->position();
    _presentationClock.picturePresented(platform::Clock::shared()->now());
    if (_liveAskedAt && !_seeking) {
        consoleLog("timeshift: live picture %.3f s after it was asked for",
                   platform::Clock::shared()->now() - *std::exchange(_liveAskedAt, std::nullopt));
    }
    if (shown && !_announcedFirstPicture) {
        _announcedFirstPicture = true;
        announce(_events.on_firstPicture);
    }
    return frame->duration();
}

void QvMovieViewController::enableAudio(bool on) {
    auto audioManager = QvAudioManager::audioManager();
    if (on && _decoder && _decoder->validAudio()) {
        // The block keeps the player alive while sound is being pulled from it. The clock and
        // the manager (which lives as long as the process) are looked up here, not on the
        // render thread for every request.
        // Whether the stream has pictures is taken here too: a request still running when the
        // block is replaced must not read a decoder that a zap is dropping.
        auto player = self();
        auto clock = platform::Clock::shared();
        const QvAudioManager* output = audioManager.get();
        const bool withVideo = _decoder->validVideo();
        audioManager->setOutputBlock(
            [player, clock, output, withVideo](float* data, uint32_t numFrames, uint32_t numChannels) {
                player->audioCallbackFillData(data, numFrames, numChannels, clock->now(), *output, withVideo);
            });
        _outputClock.restart();
        audioManager->play();
        consoleLog("audio device smr: %d fmt: %d chn: %d", static_cast<int>(audioManager->samplingRate()),
                   static_cast<int>(audioManager->numBytesPerSample()),
                   static_cast<int>(audioManager->numOutputChannels()));
    } else {
        audioManager->pause();
        audioManager->setOutputBlock(nullptr);
    }
}

void QvMovieViewController::audioCallbackFillData(float* outData, uint32_t numFrames, uint32_t numChannels, double now,
                                                 const QvAudioManager& output, bool withVideo) {
    if (_buffered) {
        std::fill_n(outData, size_t(numFrames) * numChannels, 0.0f);
        return;
    }
    // The sound follows the picture as it will be when this request is heard.
    QvSoundCue cue;
    double samplingRate = 0;
    if (withVideo) {
        samplingRate = output.samplingRate();
        const double start = _outputClock.requestStart(now, numFrames, samplingRate);
        cue = _presentationClock.pictureClock().cueAt(now, start - now + output.outputLatency());
    }
    _buffers.fillAudio(outData, numFrames, numChannels, withVideo, _moviePosition, kAudioTolerance, cue, samplingRate);
}

void QvMovieViewController::presentSubtitles() {
    std::vector<std::shared_ptr<QvSubtitleFrame>> actual, outdated;
    if (!_buffers.subtitlesForPosition(_moviePosition.load(), &actual, &outdated)) return;
    if (!outdated.empty()) _buffers.removeSubtitles(outdated);
    if (!_screen.subtitlesLabel) return;

    if (!actual.empty()) {
        std::string text;
        for (auto it = actual.rbegin(); it != actual.rend(); ++it) {
            if (!text.empty()) text += "\n";
            text += (*it)->text();
        }
        if (_screen.subtitlesLabel->text() != text) {
            const platform::ui::Rect bounds = view()->bounds();
            const platform::ui::Size size = platform::ui::Label::measureText(
                text, _screen.subtitlesLabel->fontSize(), platform::ui::Size{bounds.width(), bounds.height() * 0.5}, 0);
            _screen.subtitlesLabel->setText(text);
            _screen.subtitlesLabel->setFrame(
                platform::ui::Rect(0, bounds.height() - size.height - 10, bounds.width(), size.height));
            _screen.subtitlesLabel->setHidden(false);
        }
    } else {
        _screen.subtitlesLabel->setText(std::string());
        _screen.subtitlesLabel->setHidden(true);
    }
}

// --- seeking

void QvMovieViewController::setMoviePosition(float position) { seekAfterDelay(position, playing()); }

void QvMovieViewController::seekAfterDelay(float position, bool playMode) {
    _playing = false;
    _seeking = true;
    enableAudio(false);
    auto player = self();
    platform::dispatchAfter(kSeekDelay, [player, position, playMode] { player->updatePosition(position, playMode); });
}

void QvMovieViewController::updatePosition(float position, bool playMode) {
    if (!_decoder || !_dispatchQueue) return;
    // Frames of the old position, and any batch a decoding task still brings back, are over.
    const uint64_t generation = freeBufferedFrames();
    // Positions are the stream's own times: a stream that does not start at zero (MPEG-TS,
    // an archive's programme) is kept within its start and end, not within [0, duration).
    // (A timeshift ring keeps to its window below.)
    const float start = _decoder->timeshiftRing() ? 0.0f : std::max(0.0f, _decoder->startTime());
    position = std::min(start + _decoder->duration() - 1.0f, std::max(start, position));
    if (_decoder->timeshiftRing()) {
        if (const auto window = _decoder->timeshiftRing()->window()) {
            position = static_cast<float>(
                std::clamp<double>(position, window->start,
                                   std::max(window->start, playMode ? window->end - liveMargin() : window->end)));
        }
    }

    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    const uint64_t serial = _openSerial.load();
    _dispatchQueue->async([weakPlayer, decoder = _decoder, position, playMode, generation, serial] {
        auto player = weakPlayer.lock();
        if (!player) return;
        decoder->setPosition(position);
        if (!playMode) player->decodeFrames(*decoder, generation);
        releaseOnMainThread(player);
        platform::mainQueue()->async([weakPlayer, playMode, serial] {
            auto player = weakPlayer.lock();
            // A seek of a stream left since lands nowhere.
            if (player && player->_openSerial.load() == serial) player->seekDidLand(playMode);
        });
    });
}

void QvMovieViewController::seekDidLand(bool playMode) {
    _moviePosition = _decoder->position();
    if (playMode) {
        play();
        updateHUD();
    } else {
        _seeking = false;
        presentFrame();
        updateHUD();
    }
}

void QvMovieViewController::restorePlay() {
    if (!_decoder) return;
    if (auto saved = savedPosition(_decoder->path())) {
        updatePosition(*saved, true);
    } else {
        play();
    }
}

void QvMovieViewController::forwardDidTouch() {
    if (!timeshiftStep(kTransportStep)) setMoviePosition(_moviePosition.load() + kTransportStep);
}

void QvMovieViewController::rewindDidTouch() {
    if (!timeshiftStep(-kTransportStep)) setMoviePosition(_moviePosition.load() - kTransportStep);
}

void QvMovieViewController::progressDidChange() {
    if (_ring && _screen.progressSlider) {
        // The slider spans the ring's window.
        if (const auto window = _ring->window()) {
            const double at = window->start + _screen.progressSlider->value() * (window->end - window->start);
            seekTimeshift(at, playing() || _playWhenTimeshiftOpens);
        }
        return;
    }
    if (!_decoder || !_screen.progressSlider) return;
    const float duration = _decoder->duration();
    if (duration == FLT_MAX) {
        consoleLog("bugcheck");  // the slider is connected only for a known duration
        return;
    }
    // The slider spans the stream from its start, as the bar shows it.
    setMoviePosition(std::max(0.0f, _decoder->startTime()) + _screen.progressSlider->value() * duration);
}

}  // namespace qvplayer

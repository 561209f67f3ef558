// The player's pipeline and presentation clock: decoding tasks that fill the three buffers, the
// self-rescheduling tick that shows pictures, the audio fill routine, subtitles and seeking.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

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

namespace qvplayer {

using platform::consoleLog;

namespace {

constexpr double kFirstTickDelay = 0.1;     // seconds after play
constexpr double kShortestTick = 0.01;      // seconds
constexpr double kCorrectionWindow = 1.0;   // seconds of drift before the clock re-anchors
constexpr float kAudioTolerance = 2.0f;     // seconds audio may lead or lag the picture
constexpr double kSeekDelay = 0.1;          // seconds
constexpr float kTransportStep = 10.0f;     // seconds

template <typename Frame>
std::shared_ptr<Frame> frameAs(const QvMovieFrameRef& frame, QvFrameKind kind) {
    return frame->type() == kind ? std::static_pointer_cast<Frame>(frame) : nullptr;
}

}  // namespace

// --- pipeline

void QvMovieViewController::asyncDecodeFrames() {
    if (_decoding.load() || !_decoder || !_dispatchQueue) return;
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    std::weak_ptr<QvMovieDecoder> weakDecoder = _decoder;
    const float duration = _decoder->isNetwork() ? 0.0f : 0.1f;
    _decoding = true;
    _dispatchQueue->async([weakPlayer, weakDecoder, duration] {
        {
            auto player = weakPlayer.lock();
            if (!player || !player->playing()) {
                if (player) player->_decoding = false;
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
                    if (player) good = player->addFrames(*frames);
                    releaseOnMainThread(player);
                }
            }
        }
        auto player = weakPlayer.lock();
        if (player) player->_decoding = false;
        releaseOnMainThread(player);
    });
}

bool QvMovieViewController::addFrames(const std::vector<QvMovieFrameRef>& frames) {
    const QvMovieDecoder& decoder = *_decoder;
    const bool validVideo = decoder.validVideo();
    if (validVideo) {
        std::lock_guard<std::recursive_mutex> lock(_videoLock);
        for (const auto& frame : frames) {
            if (auto video = frameAs<QvVideoFrame>(frame, QvFrameKindVideo)) {
                _videoFrames.push_back(video);
                _bufferedDuration.fetch_add(video->duration());
            }
        }
    }
    if (decoder.validAudio()) {
        {
            std::lock_guard<std::recursive_mutex> lock(_audioLock);
            for (const auto& frame : frames) {
                if (auto audio = frameAs<QvAudioFrame>(frame, QvFrameKindAudio)) {
                    _audioFrames.push_back(audio);
                    if (!validVideo) _bufferedDuration.fetch_add(audio->duration());
                }
            }
        }
        if (!validVideo) {
            for (const auto& frame : frames) {
                if (auto artwork = frameAs<QvArtworkFrame>(frame, QvFrameKindArtwork)) setArtworkFrame(artwork);
            }
        }
    }
    if (decoder.validSubtitles()) {
        std::lock_guard<std::recursive_mutex> lock(_subtitlesLock);
        if (_subtitles) {
            for (const auto& frame : frames) {
                if (auto subtitle = frameAs<QvSubtitleFrame>(frame, QvFrameKindSubtitle)) _subtitles->push_back(subtitle);
            }
        }
    }
    return playing() && _bufferedDuration.load() < _maxBufferedDuration;
}

bool QvMovieViewController::decodeFrames() {
    if (!_decoder || !(_decoder->validVideo() || _decoder->validAudio())) return false;
    auto frames = _decoder->decodeFrames(0.0f);
    if (frames && !frames->empty()) return addFrames(*frames);
    return false;
}

void QvMovieViewController::freeBufferedFrames() {
    {
        std::lock_guard<std::recursive_mutex> lock(_videoLock);
        _videoFrames.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_audioLock);
        _audioFrames.clear();
        _currentAudioFrame.reset();
        _currentAudioFramePos = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_subtitlesLock);
        if (_subtitles) _subtitles->clear();
    }
    _bufferedDuration = 0;
}

size_t QvMovieViewController::bufferedVideoFrames() const {
    std::lock_guard<std::recursive_mutex> lock(_videoLock);
    return _videoFrames.size();
}

size_t QvMovieViewController::bufferedAudioFrames() const {
    std::lock_guard<std::recursive_mutex> lock(_audioLock);
    return _audioFrames.size();
}

size_t QvMovieViewController::bufferedSubtitles() const {
    std::lock_guard<std::recursive_mutex> lock(_subtitlesLock);
    return _subtitles ? _subtitles->size() : 0;
}

// --- presentation clock

void QvMovieViewController::play() {
    if (playing()) return;
    if (!_decoder || !(_decoder->validVideo() || _decoder->validAudio())) return;
    if (interruptDecoder()) return;

    _playing = true;
    _disableUpdateHUD = false;
    _tickCorrectionTime = 0;
    _tickCounter = 0;

    asyncDecodeFrames();
    updatePlayButton();
    scheduleTick(kFirstTickDelay);

    if (_decoder->validAudio()) enableAudio(true);
    consoleLog("play movie");
}

void QvMovieViewController::pause() {
    if (!playing()) return;
    _playing = false;
    enableAudio(false);
    updatePlayButton();
    consoleLog("pause movie");
}

void QvMovieViewController::scheduleTick(double delay) {
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    platform::dispatchAfter(delay, [weakPlayer] {
        if (auto player = weakPlayer.lock()) player->tick();
    });
}

void QvMovieViewController::tick() {
    if (_buffered && (_bufferedDuration.load() > _minBufferedDuration || _decoder->isEOF())) {
        _tickCorrectionTime = 0;
        _buffered = false;
        if (_activityIndicatorView) _activityIndicatorView->stopAnimating();
    }

    float interval = 0;
    if (!_buffered) interval = presentFrame();

    if (playing()) {
        const size_t leftFrames = (_decoder->validVideo() ? bufferedVideoFrames() : 0) +
                                  (_decoder->validAudio() ? bufferedAudioFrames() : 0);
        if (leftFrames == 0) {
            if (_decoder->isEOF()) {
                pause();
                updateHUD();
                // A network stream that broke off, and stayed unreachable through the retries,
                // did not end: the user is told so rather than left before a still picture.
                if (_decoder->isNetwork() && _decoder->readError() != 0 && !interruptDecoder()) {
                    consoleLog("lost the stream: %d", _decoder->readError());
                    showFailure(errorMessage(QvDecoderErrorOpenInput).value_or(std::string()));
                }
                return;
            }
            if (_minBufferedDuration > 0 && !_buffered) {
                _buffered = true;
                if (_activityIndicatorView) _activityIndicatorView->startAnimating();
            }
            asyncDecodeFrames();
        } else if (_bufferedDuration.load() <= _minBufferedDuration) {
            asyncDecodeFrames();
        }

        const double next = static_cast<double>(interval) + tickCorrection();
        scheduleTick(next < kShortestTick ? kShortestTick : next);
    }

    if (_tickCounter++ % 3 == 0) updateHUD();
}

float QvMovieViewController::tickCorrection() {
    if (_buffered) return 0;
    const double now = platform::Clock::shared()->now();
    if (_tickCorrectionTime == 0) {
        _tickCorrectionTime = now;
        _tickCorrectionPosition = _moviePosition.load();
        return 0;
    }
    const double dPosition = static_cast<double>(_moviePosition.load()) - _tickCorrectionPosition;
    const double dTime = now - _tickCorrectionTime;
    const double correction = dPosition - dTime;
    if (correction > kCorrectionWindow || correction < -kCorrectionWindow) {
        consoleLog("tick correction reset %.2f", correction);
        _tickCorrectionTime = 0;
        return 0;
    }
    return static_cast<float>(correction);
}

float QvMovieViewController::presentFrame() {
    float interval = 0;
    if (_decoder->validVideo()) {
        std::shared_ptr<QvVideoFrame> frame;
        {
            std::lock_guard<std::recursive_mutex> lock(_videoLock);
            if (!_videoFrames.empty()) {
                frame = std::move(_videoFrames.front());
                _videoFrames.pop_front();
                _bufferedDuration.fetch_sub(frame->duration());
            }
        }
        if (frame) interval = presentVideoFrame(frame);
    } else if (_decoder->validAudio()) {
        if (auto artwork = artworkFrame()) {
            if (_imageView) _imageView->setImage(artwork->asImage());
            setArtworkFrame(nullptr);
        }
    }
    if (_decoder->validSubtitles()) presentSubtitles();
    return interval;
}

float QvMovieViewController::presentVideoFrame(const std::shared_ptr<QvVideoFrame>& frame) {
    if (_glView) {
        _glView->render(frame.get());
    } else if (_imageView) {
        if (auto rgb = std::dynamic_pointer_cast<QvVideoFrameRGB>(frame)) _imageView->setImage(rgb->asImage());
    }
    _moviePosition = frame->position();
    return frame->duration();
}

void QvMovieViewController::enableAudio(bool on) {
    auto audioManager = QvAudioManager::audioManager();
    if (on && _decoder && _decoder->validAudio()) {
        // The block keeps the player alive while sound is being pulled from it.
        auto player = self();
        audioManager->setOutputBlock([player](float* data, uint32_t numFrames, uint32_t numChannels) {
            player->audioCallbackFillData(data, numFrames, numChannels);
        });
        audioManager->play();
        consoleLog("audio device smr: %d fmt: %d chn: %d", static_cast<int>(audioManager->samplingRate()),
                   static_cast<int>(audioManager->numBytesPerSample()),
                   static_cast<int>(audioManager->numOutputChannels()));
    } else {
        audioManager->pause();
        audioManager->setOutputBlock(nullptr);
    }
}

void QvMovieViewController::audioCallbackFillData(float* outData, uint32_t numFrames, uint32_t numChannels) {
    if (_buffered) {
        std::fill_n(outData, size_t(numFrames) * numChannels, 0.0f);
        return;
    }
    const bool validVideo = _decoder->validVideo();
    while (numFrames > 0) {
        if (!_currentAudioFrame) {
            std::lock_guard<std::recursive_mutex> lock(_audioLock);
            while (!_audioFrames.empty()) {
                std::shared_ptr<QvAudioFrame> frame = _audioFrames.front();
                if (validVideo) {
                    const float delta = _moviePosition.load() - frame->position();
                    if (delta < -kAudioTolerance) {
                        // Sound far ahead of the picture: silence until the picture catches up.
                        std::fill_n(outData, size_t(numFrames) * numChannels, 0.0f);
                        return;
                    }
                    const size_t queued = _audioFrames.size();
                    _audioFrames.pop_front();
                    if (delta > kAudioTolerance && queued > 1) continue;  // far behind: drop it
                } else {
                    _audioFrames.pop_front();
                    _moviePosition = frame->position();
                    _bufferedDuration.fetch_sub(frame->duration());
                }
                _currentAudioFrame = frame->samples();
                _currentAudioFramePos = 0;
                break;
            }
        }
        if (!_currentAudioFrame) {
            std::fill_n(outData, size_t(numFrames) * numChannels, 0.0f);
            break;
        }

        const size_t frameSize = size_t(numChannels) * sizeof(float);
        const size_t bytesLeft = _currentAudioFrame->length() - std::min<size_t>(_currentAudioFramePos, _currentAudioFrame->length());
        const size_t bytesWanted = size_t(numFrames) * frameSize;
        const size_t bytesToCopy = std::min(bytesLeft, bytesWanted);
        std::memcpy(outData, _currentAudioFrame->bytes() + _currentAudioFramePos, bytesToCopy);
        const size_t framesCopied = bytesToCopy / frameSize;
        outData += framesCopied * numChannels;
        numFrames -= static_cast<uint32_t>(framesCopied);

        if (bytesToCopy < bytesLeft) {
            _currentAudioFramePos += static_cast<uint32_t>(bytesToCopy);
        } else {
            _currentAudioFrame.reset();
            _currentAudioFramePos = 0;
        }
    }
}

bool QvMovieViewController::subtitleForPosition(float position, std::vector<std::shared_ptr<QvSubtitleFrame>>* actual,
                                                std::vector<std::shared_ptr<QvSubtitleFrame>>* outdated) {
    std::lock_guard<std::recursive_mutex> lock(_subtitlesLock);
    if (!_subtitles || _subtitles->empty()) return false;
    std::vector<std::shared_ptr<QvSubtitleFrame>> onScreen, over;
    for (const auto& subtitle : *_subtitles) {
        if (position < subtitle->position()) break;
        if (position >= subtitle->position() + subtitle->duration()) {
            if (outdated) over.push_back(subtitle);
        } else if (actual) {
            onScreen.push_back(subtitle);
        }
    }
    if (actual && !onScreen.empty()) *actual = onScreen;
    if (outdated && !over.empty()) *outdated = over;
    return !onScreen.empty() || !over.empty();
}

void QvMovieViewController::presentSubtitles() {
    std::vector<std::shared_ptr<QvSubtitleFrame>> actual, outdated;
    if (!subtitleForPosition(_moviePosition.load(), &actual, &outdated)) return;

    if (!outdated.empty()) {
        std::lock_guard<std::recursive_mutex> lock(_subtitlesLock);
        if (_subtitles) {
            for (const auto& gone : outdated) {
                const auto found = std::find(_subtitles->begin(), _subtitles->end(), gone);
                if (found != _subtitles->end()) _subtitles->erase(found);
            }
        }
    }
    if (!_subtitlesLabel) return;

    if (!actual.empty()) {
        std::string text;
        for (auto it = actual.rbegin(); it != actual.rend(); ++it) {
            if (!text.empty()) text += "\n";
            text += (*it)->text();
        }
        if (_subtitlesLabel->text() != text) {
            const platform::ui::Rect bounds = view()->bounds();
            const platform::ui::Size size = platform::ui::Label::measureText(
                text, _subtitlesLabel->fontSize(), platform::ui::Size{bounds.width(), bounds.height() * 0.5}, 0);
            _subtitlesLabel->setText(text);
            _subtitlesLabel->setFrame(
                platform::ui::Rect(0, bounds.height() - size.height - 10, bounds.width(), size.height));
            _subtitlesLabel->setHidden(false);
        }
    } else {
        _subtitlesLabel->setText(std::string());
        _subtitlesLabel->setHidden(true);
    }
}

// --- seeking

void QvMovieViewController::setMoviePosition(float position) {
    const bool playMode = playing();
    _playing = false;
    _disableUpdateHUD = true;
    enableAudio(false);
    auto player = self();
    platform::dispatchAfter(kSeekDelay, [player, position, playMode] { player->updatePosition(position, playMode); });
}

void QvMovieViewController::updatePosition(float position, bool playMode) {
    if (!_decoder || !_dispatchQueue) return;
    freeBufferedFrames();
    position = std::min(_decoder->duration() - 1.0f, std::max(0.0f, position));

    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    _dispatchQueue->async([weakPlayer, position, playMode] {
        auto player = weakPlayer.lock();
        if (!player) return;
        player->setDecoderPosition(position);
        if (!playMode) player->decodeFrames();
        releaseOnMainThread(player);
        platform::mainQueue()->async([weakPlayer, playMode] {
            auto player = weakPlayer.lock();
            if (!player) return;
            if (playMode) {
                player->setMoviePositionFromDecoder();
                player->play();
            } else {
                player->enableUpdateHUD();
                player->setMoviePositionFromDecoder();
                player->presentFrame();
                player->updateHUD();
            }
        });
    });
}

void QvMovieViewController::setDecoderPosition(float position) { _decoder->setPosition(position); }

void QvMovieViewController::setMoviePositionFromDecoder() { _moviePosition = _decoder->position(); }

void QvMovieViewController::restorePlay() {
    if (!_decoder) return;
    if (auto saved = savedPosition(_decoder->path())) {
        updatePosition(*saved, true);
    } else {
        play();
    }
}

void QvMovieViewController::forwardDidTouch() { setMoviePosition(_moviePosition.load() + kTransportStep); }

void QvMovieViewController::rewindDidTouch() { setMoviePosition(_moviePosition.load() - kTransportStep); }

void QvMovieViewController::progressDidChange() {
    if (!_decoder || !_progressSlider) return;
    const float duration = _decoder->duration();
    if (duration == FLT_MAX) {
        consoleLog("bugcheck");  // the slider is connected only for a known duration
        return;
    }
    setMoviePosition(_progressSlider->value() * duration);
}

}  // namespace qvplayer

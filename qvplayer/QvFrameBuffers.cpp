#include "qvplayer/QvFrameBuffers.h"

#include <algorithm>
#include <cstring>

namespace qvplayer {

namespace {

template <typename Frame>
std::shared_ptr<Frame> frameAs(const QvMovieFrameRef& frame, QvFrameKind kind) {
    return frame && frame->type() == kind ? std::static_pointer_cast<Frame>(frame) : nullptr;
}

void silence(float* out, uint32_t numFrames, uint32_t numChannels) {
    std::fill_n(out, size_t(numFrames) * numChannels, 0.0f);
}

}  // namespace

uint64_t QvFrameBuffers::clear() {
    std::lock_guard<std::mutex> filing(_filingLock);
    {
        std::lock_guard<std::mutex> lock(_videoLock);
        _videoFrames.clear();
    }
    {
        std::lock_guard<std::mutex> lock(_audioLock);
        _audioFrames.clear();  // the frame under the cursor goes at the next fill, seeing the new generation
        _artwork.reset();
    }
    {
        std::lock_guard<std::mutex> lock(_subtitlesLock);
        if (_subtitles) _subtitles->clear();
    }
    // Takers subtract only what they took under a queue's lock, and every queue is empty now.
    _bufferedDuration = 0;
    return ++_generation;
}

void QvFrameBuffers::enableSubtitles() {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    if (!_subtitles) _subtitles.emplace();
}

void QvFrameBuffers::clearSubtitles() {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    if (_subtitles) _subtitles->clear();
}

bool QvFrameBuffers::add(const std::vector<QvMovieFrameRef>& frames, uint64_t generation, QvOpenStreams streams) {
    std::lock_guard<std::mutex> filing(_filingLock);
    if (generation != _generation.load()) return false;
    if (streams.video) {
        std::lock_guard<std::mutex> lock(_videoLock);
        for (const auto& frame : frames) {
            if (auto video = frameAs<QvVideoFrame>(frame, QvFrameKindVideo)) {
                _videoFrames.push_back(video);
                _bufferedDuration.fetch_add(video->duration());
            }
        }
    }
    if (streams.audio) {
        std::lock_guard<std::mutex> lock(_audioLock);
        for (const auto& frame : frames) {
            if (auto audio = frameAs<QvAudioFrame>(frame, QvFrameKindAudio)) {
                _audioFrames.push_back(audio);
                if (!streams.video) _bufferedDuration.fetch_add(audio->duration());
            } else if (auto artwork = frameAs<QvArtworkFrame>(frame, QvFrameKindArtwork); artwork && !streams.video) {
                _artwork = artwork;
            }
        }
    }
    if (streams.subtitles) {
        std::lock_guard<std::mutex> lock(_subtitlesLock);
        if (_subtitles) {
            for (const auto& frame : frames) {
                if (auto subtitle = frameAs<QvSubtitleFrame>(frame, QvFrameKindSubtitle)) _subtitles->push_back(subtitle);
            }
        }
    }
    return true;
}

size_t QvFrameBuffers::videoFrames() const {
    std::lock_guard<std::mutex> lock(_videoLock);
    return _videoFrames.size();
}

size_t QvFrameBuffers::audioFrames() const {
    std::lock_guard<std::mutex> lock(_audioLock);
    return _audioFrames.size();
}

size_t QvFrameBuffers::subtitles() const {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    return _subtitles ? _subtitles->size() : 0;
}

std::shared_ptr<QvVideoFrame> QvFrameBuffers::takeVideoFrame() {
    std::lock_guard<std::mutex> lock(_videoLock);
    if (_videoFrames.empty()) return nullptr;
    auto frame = std::move(_videoFrames.front());
    _videoFrames.pop_front();
    _bufferedDuration.fetch_sub(frame->duration());
    return frame;
}

std::shared_ptr<QvArtworkFrame> QvFrameBuffers::takeArtwork() {
    std::lock_guard<std::mutex> lock(_audioLock);
    return std::move(_artwork);
}

std::shared_ptr<QvArtworkFrame> QvFrameBuffers::artwork() const {
    std::lock_guard<std::mutex> lock(_audioLock);
    return _artwork;
}

void QvFrameBuffers::fillAudio(float* out, uint32_t numFrames, uint32_t numChannels, bool withVideo,
                               std::atomic<float>& position, float tolerance) {
    // The cursor is the filling thread's alone; a clear since its frame was taken ends it.
    if (_cursorGeneration != _generation.load()) {
        _currentAudioFrame.reset();
        _currentAudioFramePos = 0;
    }
    while (numFrames > 0) {
        if (!_currentAudioFrame) {
            // Only taking a frame holds the lock: the copying below must not keep the decoding
            // queue or the main thread waiting on the render thread.
            std::lock_guard<std::mutex> lock(_audioLock);
            while (!_audioFrames.empty()) {
                std::shared_ptr<QvAudioFrame> frame = _audioFrames.front();
                if (withVideo) {
                    const float delta = position.load() - frame->position();
                    if (delta < -tolerance) {
                        // Sound far ahead of the picture: silence until the picture catches up.
                        silence(out, numFrames, numChannels);
                        return;
                    }
                    const size_t queued = _audioFrames.size();
                    _audioFrames.pop_front();
                    if (delta > tolerance && queued > 1) continue;  // far behind: drop it
                } else {
                    _audioFrames.pop_front();
                    position = frame->position();
                    _bufferedDuration.fetch_sub(frame->duration());
                }
                // A clear empties the queue before its generation begins, so this frame is of
                // the generation current now.
                _cursorGeneration = _generation.load();
                _currentAudioFrame = frame->samples();
                _currentAudioFramePos = 0;
                break;
            }
        }
        if (!_currentAudioFrame) {
            silence(out, numFrames, numChannels);
            return;
        }

        const size_t frameSize = size_t(numChannels) * sizeof(float);
        const size_t length = _currentAudioFrame->length();
        const size_t bytesLeft = length - std::min<size_t>(_currentAudioFramePos, length);
        const size_t bytesToCopy = std::min(bytesLeft, size_t(numFrames) * frameSize);
        std::memcpy(out, _currentAudioFrame->bytes() + _currentAudioFramePos, bytesToCopy);
        const size_t framesCopied = bytesToCopy / frameSize;
        out += framesCopied * numChannels;
        numFrames -= static_cast<uint32_t>(framesCopied);

        if (bytesToCopy < bytesLeft) {
            _currentAudioFramePos += static_cast<uint32_t>(bytesToCopy);
        } else {
            _currentAudioFrame.reset();
            _currentAudioFramePos = 0;
        }
    }
}

bool QvFrameBuffers::subtitlesForPosition(float position, std::vector<std::shared_ptr<QvSubtitleFrame>>* actual,
                                          std::vector<std::shared_ptr<QvSubtitleFrame>>* outdated) const {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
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

void QvFrameBuffers::removeSubtitles(const std::vector<std::shared_ptr<QvSubtitleFrame>>& gone) {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    if (!_subtitles) return;
    for (const auto& subtitle : gone) {
        const auto found = std::find(_subtitles->begin(), _subtitles->end(), subtitle);
        if (found != _subtitles->end()) _subtitles->erase(found);
    }
}

}  // namespace qvplayer

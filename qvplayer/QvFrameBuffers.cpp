/*
 * Queues decoded video, audio, artwork and subtitle frames, and fills sound requests so that the
 * sound can follow the picture. add files a batch under the generation clear last returned, so
 * frames decoded before a clear are refused. Each queue is locked on its own, while _filingLock
 * keeps add and clear from interleaving. fillAudio keeps a cursor into one audio frame: given a
 * picture position, it lets followPicture insert silence or skip sound, then copies samples,
 * calling takeAudioFrame whenever the cursor runs out.
 */
#include "qvplayer/QvFrameBuffers.h"

#include <algorithm>
#include <cmath>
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

// Holds _filingLock from the first queue to the generation step, so add cannot put old frames into
// a queue already emptied. The next add must pass the generation returned here.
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

// Until this has run, add drops subtitle frames. A second call keeps those already queued.
void QvFrameBuffers::enableSubtitles() {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    if (!_subtitles) _subtitles.emplace();
}

void QvFrameBuffers::clearSubtitles() {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    if (_subtitles) _subtitles->clear();
}

// A stale generation files nothing and returns false. True only means the batch was current:
// frames of streams that are not open are skipped silently.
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
                // With video open only video durations count, or the same stretch of time would be
                // added twice.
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
    // Subtracted under the lock, so that clear cannot zero the total in between: a 0.04 s frame
    // subtracted after that would leave -0.04.
    _bufferedDuration.fetch_sub(frame->duration());
    return frame;
}

std::shared_ptr<QvArtworkFrame> QvFrameBuffers::takeArtwork() {
    std::lock_guard<std::mutex> lock(_audioLock);
    // Moving out leaves _artwork null, so a second take gives nothing until add files another.
    return std::move(_artwork);
}

std::shared_ptr<QvArtworkFrame> QvFrameBuffers::artwork() const {
    std::lock_guard<std::mutex> lock(_audioLock);
    return _artwork;
}

// Puts the cursor on the next queued frame. Without video the sound leads: the frame's position
// becomes the playback position and its duration leaves the total. With video, position is only
// read: at 10.0 with a tolerance of 0.1, a frame at 10.2 stays queued, one at 9.8 is dropped if
// another follows it, and one at 9.95 is taken.
bool QvFrameBuffers::takeAudioFrame(bool withVideo, std::atomic<double>& position, float tolerance) {
    // Only taking a frame holds the lock: the copying must not keep the decoding queue or the
    // main thread waiting on the render thread.
    std::lock_guard<std::mutex> lock(_audioLock);
    while (!_audioFrames.empty()) {
        std::shared_ptr<QvAudioFrame> frame = _audioFrames.front();
        if (withVideo) {
            const double delta = position.load() - frame->position();
            if (delta < -tolerance) return false;  // far ahead of the picture: silence until it catches up
            const size_t queued = _audioFrames.size();
            _audioFrames.pop_front();
            if (delta > tolerance && queued > 1) continue;  // far behind: drop it
        } else {
            _audioFrames.pop_front();
            position = frame->position();
            _bufferedDuration.fetch_sub(frame->duration());
        }
        // A clear empties the queue before its generation begins, so this frame is of the
        // generation current now.
        _cursorGeneration = _generation.load();
        _currentAudioFrame = frame->samples();
        _currentAudioFrameStart = frame->position();
        _currentAudioFramePos = 0;
        return true;
    }
    return false;
}

// Finds the time of the next sample to play, from the byte cursor or else from the front of the
// queue. In stereo, a cursor of 4096 bytes is 512 sample frames, about 0.0107 s at 48000 Hz.
bool QvFrameBuffers::soundPosition(double samplingRate, uint32_t numChannels, double& at) {
    if (_currentAudioFrame) {
        const size_t frameSize = size_t(numChannels) * sizeof(float);
        at = _currentAudioFrameStart + static_cast<double>(_currentAudioFramePos / frameSize) / samplingRate;
        return true;
    }
    std::lock_guard<std::mutex> lock(_audioLock);
    if (_audioFrames.empty()) return false;
    at = _audioFrames.front()->position();
    return true;
}

// Discards sound until the cursor stands at target. With target 10.0 and a frame starting at 9.98,
// 960 sample frames must go at 48000 Hz: a frame holding 1024 has its cursor moved by 960, one
// holding 512 is discarded whole and the next is measured afresh.
void QvFrameBuffers::skipSoundTo(double target, double samplingRate, uint32_t numChannels,
                                 std::atomic<double>& position, float tolerance) {
    const size_t frameSize = size_t(numChannels) * sizeof(float);
    for (;;) {
        if (!_currentAudioFrame && !takeAudioFrame(true, position, tolerance)) return;
        const size_t length = _currentAudioFrame->length();
        const size_t framesLeft = (length - std::min<size_t>(_currentAudioFramePos, length)) / frameSize;
        const long framesToTarget = std::lround((target - _currentAudioFrameStart) * samplingRate -
                                                static_cast<double>(_currentAudioFramePos / frameSize));
        if (framesToTarget <= 0) return;  // the frame starts at or past the target: a gap in the sound
        if (static_cast<size_t>(framesToTarget) < framesLeft) {
            _currentAudioFramePos += static_cast<uint32_t>(static_cast<size_t>(framesToTarget) * frameSize);
            return;
        }
        _currentAudioFrame.reset();
        _currentAudioFramePos = 0;
    }
}

// Returns how many sample frames of silence it wrote at the start of out; the caller fills the
// rest. Late sound is skipped instead, and the result is 0.
uint32_t QvFrameBuffers::followPicture(float* out, uint32_t numFrames, uint32_t numChannels,
                                       std::atomic<double>& position, float tolerance, double cuePosition,
                                       double samplingRate) {
    double at = 0;
    if (!soundPosition(samplingRate, numChannels, at)) return 0;
    const double early = at - cuePosition;  // above 0: the sound is ahead of the picture
    if (std::fabs(early) > kSyncWindow) {
        _syncSamples = 0;
        _syncCatchingUp = false;
        return 0;
    }
    double correction = 0;
    if (std::fabs(early) >= kSyncJump || _syncCatchingUp || _soundResumes) {
        // A wait longer than one request goes on to its end, however short the rest; sound
        // that starts after silence starts on time, which costs nothing to hear.
        if (std::fabs(early) * samplingRate >= 1) correction = early;
    } else {
        // Smaller errors are averaged: the first measurement seeds the mean and later ones move it
        // by kSyncSmoothing of the difference. Correction waits for kSyncSamples measurements and
        // a mean beyond kSyncTolerance.
        _syncError = _syncSamples == 0 ? early : _syncError + (early - _syncError) * kSyncSmoothing;
        if (++_syncSamples >= kSyncSamples && std::fabs(_syncError) > kSyncTolerance) correction = _syncError;
    }
    _syncCatchingUp = false;
    if (correction == 0) return 0;
    _syncError = 0;
    _syncSamples = 0;
    if (correction < 0) {
        skipSoundTo(at - correction, samplingRate, numChannels, position, tolerance);
        return 0;
    }
    // Ahead: the rest waits for the next request, which measures again.
    const long wanted = std::lround(correction * samplingRate);
    // A correction of 0.05 s at 48000 Hz wants 2400 sample frames; a request for 512 is silenced
    // whole and sets _syncCatchingUp, so the next one corrects the remainder without averaging.
    const uint32_t waitFrames = static_cast<uint32_t>(std::min<long>(wanted, numFrames));
    _syncCatchingUp = wanted > static_cast<long>(numFrames);
    silence(out, waitFrames, numChannels);
    return waitFrames;
}

// Writes exactly numFrames sample frames, sound or silence. The cursor and sync fields have no
// lock, so only one thread may fill at a time.
void QvFrameBuffers::fillAudio(float* out, uint32_t numFrames, uint32_t numChannels, bool withVideo,
                               std::atomic<double>& position, float tolerance, QvSoundCue cue, double samplingRate) {
    // The cursor is the filling thread's alone; a clear since its frame was taken ends it.
    if (_cursorGeneration != _generation.load()) {
        _currentAudioFrame.reset();
        _currentAudioFramePos = 0;
        _syncSamples = 0;
        _syncCatchingUp = false;
        _soundResumes = true;
    }
    if (withVideo && cue.kind == QvSoundCue::Hold) {
        // Returns before any frame is taken, so the sound later goes on from the same sample
        // unless a clear intervenes.
        silence(out, numFrames, numChannels);
        return;
    }
    if (withVideo && cue.kind == QvSoundCue::Position && samplingRate > 0) {
        const uint32_t waited =
            followPicture(out, numFrames, numChannels, position, tolerance, cue.position, samplingRate);
        out += size_t(waited) * numChannels;
        numFrames -= waited;
    } else {
        // Measurements from before a stretch without cues must not mix with those made after it.
        _syncSamples = 0;
        _syncCatchingUp = false;
    }
    while (numFrames > 0) {
        if (!_currentAudioFrame && !takeAudioFrame(withVideo, position, tolerance)) {
            silence(out, numFrames, numChannels);
            _soundResumes = true;
            return;
        }
        _soundResumes = false;

        const size_t frameSize = size_t(numChannels) * sizeof(float);
        const size_t length = _currentAudioFrame->length();
        // The minimum keeps a cursor past the end from wrapping the unsigned subtraction.
        const size_t bytesLeft = length - std::min<size_t>(_currentAudioFramePos, length);
        const size_t bytesToCopy = std::min(bytesLeft, size_t(numFrames) * frameSize);
        std::memcpy(out, _currentAudioFrame->bytes() + _currentAudioFramePos, bytesToCopy);
        // A trailing piece smaller than one sample frame is not counted, so whatever is written
        // next overwrites it.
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

// Stops at the first subtitle yet to start, which relies on add receiving them by rising position.
// One at 5.0 lasting 2.0 is on screen from 5.0 and outdated from exactly 7.0. A list without
// matches is left as it was, and a null one does not count towards the result.
bool QvFrameBuffers::subtitlesForPosition(double position, std::vector<std::shared_ptr<QvSubtitleFrame>>* actual,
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

// Matches by pointer, not content; subtitles that a clear has already removed are passed over.
void QvFrameBuffers::removeSubtitles(const std::vector<std::shared_ptr<QvSubtitleFrame>>& gone) {
    std::lock_guard<std::mutex> lock(_subtitlesLock);
    if (!_subtitles) return;
    for (const auto& subtitle : gone) {
        const auto found = std::find(_subtitles->begin(), _subtitles->end(), subtitle);
        if (found != _subtitles->end()) _subtitles->erase(found);
    }
}

}  // namespace qvplayer

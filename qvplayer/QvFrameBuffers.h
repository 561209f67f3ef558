#pragma once
// QvFrameBuffers: the player's decoded frames waiting to be presented. Three queues, oldest
// first (pictures, sound, subtitles), the artwork waiting to be shown, the buffered duration,
// the sound fill cursor and the generation.
//
// A generation is the span between two clears. Every clear (a seek, a memory warning, a new
// stream) starts a new one; a decoding task takes the generation current when it was asked
// for, and a batch it files from an older generation is dropped whole, so that frames decoded
// before a seek can never follow it onto the screen.
//
// Threads:
// - Batches are filed by decoding tasks on the player's serial queue "QvMovie"; clears come
//   from the main thread (and from a stream switch on "QvMovie"). Filing and clearing hold
//   `_filingLock` throughout, so a batch is either wholly before a clear or checked against
//   the generation the clear started.
// - Pictures, subtitles and artwork are taken on the main thread, sound on the audio render
//   thread, which alone owns the fill cursor (the frame being played out); a clear reaches the
//   cursor through the generation, at the next fill.
// - Each queue has its own plain lock (`_videoLock`, `_audioLock` also guarding the artwork,
//   `_subtitlesLock`); none is held while taking another, except that `_filingLock` is taken
//   first around them. The generation and the buffered duration are atomics, changed only
//   under those locks.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Data.h"
#include "qvplayer/QvMovieFrame.h"
#include "qvplayer/QvPictureClock.h"

namespace qvplayer {

// Which streams the decoder has open: frames of a kind whose stream is closed are not filed.
struct QvOpenStreams {
    bool video = false;
    bool audio = false;
    bool subtitles = false;
};

class QvFrameBuffers {
public:
    QvFrameBuffers() = default;
    QvFrameBuffers(const QvFrameBuffers&) = delete;
    QvFrameBuffers& operator=(const QvFrameBuffers&) = delete;

    // The generation batches are filed against now.
    uint64_t generation() const { return _generation.load(); }
    // Empties the queues and the artwork (the cursor at the next fill), sets the buffered
    // duration to 0 and starts a new generation, which it returns.
    uint64_t clear();
    // The subtitle queue exists only for streams that have subtitles; without it subtitle
    // frames are not kept.
    void enableSubtitles();
    // Drops the waiting subtitles (a new subtitle stream was chosen).
    void clearSubtitles();

    // Files a batch decoded in `generation`: pictures when video is open; sound when audio is
    // open; artwork (the last of the batch wins) when audio is open without video; subtitles
    // when a subtitle stream is open and the queue exists. The buffered duration counts the
    // pictures, or the sound when there is no video. False, and nothing filed, when the
    // generation is over.
    bool add(const std::vector<QvMovieFrameRef>& frames, uint64_t generation, QvOpenStreams streams);

    float bufferedDuration() const { return _bufferedDuration.load(); }
    size_t videoFrames() const;
    size_t audioFrames() const;
    size_t subtitles() const;

    // The oldest picture, out of the queue and the buffered duration; null when none.
    std::shared_ptr<QvVideoFrame> takeVideoFrame();
    // The waiting artwork, taken out; null when none.
    std::shared_ptr<QvArtworkFrame> takeArtwork();
    std::shared_ptr<QvArtworkFrame> artwork() const;

    // Writes numFrames interleaved frames of numChannels float samples, continuing the frame
    // under the cursor and splitting frames across calls; silence where nothing is queued.
    // With video, sound more than `tolerance` seconds ahead of `position` waits (silence) and
    // sound as far behind is dropped unless it is the last queued frame. Without video, each
    // frame started moves `position` to it and leaves the buffered duration.
    //
    // `cue` says where the picture will be when the first frame written is heard: sound that
    // has fallen behind it (a gap in the sound, a late start, the device's latency) is skipped
    // and sound ahead of it waits in silence, so the two meet again; small differences are
    // averaged over a few requests first, so that the jitter of the requests moves nothing.
    // Hold writes silence and keeps the sound; Free plays it as it comes. `samplingRate` is
    // the rate of the queued samples.
    void fillAudio(float* out, uint32_t numFrames, uint32_t numChannels, bool withVideo,
                   std::atomic<double>& position, float tolerance, QvSoundCue cue = {}, double samplingRate = 0);

    // Sound closer to the picture than this is left alone once averaged, seconds.
    static constexpr double kSyncTolerance = 0.005;
    // Sound this far from the picture is moved at once, seconds.
    static constexpr double kSyncJump = 0.08;
    // Sound farther than this from the picture is not moved: its time stamps or the picture's
    // jumped (a discontinuity of a live stream), and the two meet again when the picture gets
    // there; until then the tolerance holds as before. Seconds.
    static constexpr double kSyncWindow = 5.0;
    // The average: how many requests it takes before it may move the sound, and the weight of
    // each new measurement.
    static constexpr int kSyncSamples = 5;
    static constexpr double kSyncSmoothing = 0.25;

    // Subtitles that have begun by `position`: those still on screen go to `actual`, those
    // over to `outdated` (each only when asked for and not empty). Whether any was found.
    bool subtitlesForPosition(double position, std::vector<std::shared_ptr<QvSubtitleFrame>>* actual,
                              std::vector<std::shared_ptr<QvSubtitleFrame>>* outdated) const;
    void removeSubtitles(const std::vector<std::shared_ptr<QvSubtitleFrame>>& gone);

private:
    std::mutex _filingLock;
    std::atomic<uint64_t> _generation{0};
    std::atomic<float> _bufferedDuration{0};

    mutable std::mutex _videoLock;
    std::deque<std::shared_ptr<QvVideoFrame>> _videoFrames;

    mutable std::mutex _audioLock;
    std::deque<std::shared_ptr<QvAudioFrame>> _audioFrames;
    std::shared_ptr<QvArtworkFrame> _artwork;

    // Takes the next frame to play out under the cursor, minding `tolerance` (see fillAudio);
    // false when none was taken (nothing queued, or the sound waits for the picture).
    bool takeAudioFrame(bool withVideo, std::atomic<double>& position, float tolerance);
    // Where the next sample to play stands on the stream's timeline; false when nothing is queued.
    bool soundPosition(double samplingRate, uint32_t numChannels, double& at);
    // With video: drops the sound before `target` on the stream's timeline, from the cursor on.
    void skipSoundTo(double target, double samplingRate, uint32_t numChannels, std::atomic<double>& position,
                     float tolerance);
    // With video: moves the sound toward the picture at `cuePosition`, skipping what is late or
    // writing the silence that sound ahead waits for; returns the frames of silence written.
    uint32_t followPicture(float* out, uint32_t numFrames, uint32_t numChannels, std::atomic<double>& position,
                           float tolerance, double cuePosition, double samplingRate);

    // The filling thread's: the frame being played out, where it starts, how far (bytes), and
    // its generation; the averaged distance of the sound from the picture.
    platform::DataRef _currentAudioFrame;
    double _currentAudioFrameStart = 0;
    uint32_t _currentAudioFramePos = 0;
    uint64_t _cursorGeneration = 0;
    double _syncError = 0;
    int _syncSamples = 0;
    bool _syncCatchingUp = false;  // the last request waited less than the sound had to
    bool _soundResumes = true;     // nothing was playing: the next sound starts on its time

    mutable std::mutex _subtitlesLock;
    std::optional<std::deque<std::shared_ptr<QvSubtitleFrame>>> _subtitles;
};

}  // namespace qvplayer

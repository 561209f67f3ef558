// The player's frame buffers on their own: filing by kind, the buffered duration, artwork,
// generations, the sound fill and its split frames, and the subtitle queue.

#include "qvplayer/QvFrameBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "tests/FrameTestSupport.h"

using namespace qvplayer;
using namespace doriva::test;

namespace {

constexpr QvOpenStreams kVideoAndAudio{true, true, false};
constexpr QvOpenStreams kAudioOnly{false, true, false};
constexpr float kTolerance = 2.0f;

std::vector<float> fill(QvFrameBuffers& buffers, uint32_t frames, bool withVideo, std::atomic<double>& position) {
    std::vector<float> out(size_t(frames) * 2, -1.0f);
    buffers.fillAudio(out.data(), frames, 2, withVideo, position, kTolerance);
    return out;
}

TEST(QvFrameBuffers, FilesEachKindByItsOpenStreamAndCountsTheBufferedDuration) {
    QvFrameBuffers buffers;
    const auto artwork = std::make_shared<QvArtworkFrame>();
    const std::vector<QvMovieFrameRef> batch{videoFrame(0, 0.04f), audioFrame(0, 441, 0.1f), artwork,
                                             subtitleFrame(0, 1, "x")};
    ASSERT_TRUE(buffers.add(batch, buffers.generation(), kVideoAndAudio));
    EXPECT_EQ(buffers.videoFrames(), 1u);
    EXPECT_EQ(buffers.audioFrames(), 1u);
    EXPECT_EQ(buffers.subtitles(), 0u);                 // no subtitle stream open
    EXPECT_FLOAT_EQ(buffers.bufferedDuration(), 0.04f);  // with video, only video counts
    EXPECT_FALSE(buffers.artwork());                     // artwork is for streams without video

    // A subtitle stream open but no queue made for it: nothing kept; with the queue, kept.
    ASSERT_TRUE(buffers.add(batch, buffers.generation(), {true, true, true}));
    EXPECT_EQ(buffers.subtitles(), 0u);
    buffers.enableSubtitles();
    ASSERT_TRUE(buffers.add(batch, buffers.generation(), {true, true, true}));
    EXPECT_EQ(buffers.subtitles(), 1u);

    // Taking a picture takes its duration.
    ASSERT_TRUE(buffers.takeVideoFrame());
    EXPECT_NEAR(buffers.bufferedDuration(), 0.08f, 1e-6f);

    // Without video, sound counts and the last artwork of the batch wins.
    QvFrameBuffers audioOnly;
    const auto first = std::make_shared<QvArtworkFrame>();
    const auto last = std::make_shared<QvArtworkFrame>();
    ASSERT_TRUE(audioOnly.add({audioFrame(0, 4410, 0.1f), first, videoFrame(0), audioFrame(0.1f, 4410, 0.1f), last},
                              audioOnly.generation(), kAudioOnly));
    EXPECT_NEAR(audioOnly.bufferedDuration(), 0.2f, 1e-6f);
    EXPECT_EQ(audioOnly.videoFrames(), 0u);
    EXPECT_EQ(audioOnly.artwork(), last);
    EXPECT_EQ(audioOnly.takeArtwork(), last);
    EXPECT_FALSE(audioOnly.artwork());
}

TEST(QvFrameBuffers, AClearStartsAGenerationAndBatchesOfOlderOnesAreDroppedWhole) {
    QvFrameBuffers buffers;
    buffers.enableSubtitles();
    const uint64_t before = buffers.generation();
    ASSERT_TRUE(buffers.add({videoFrame(1), audioFrame(1, 441, 0.5f), subtitleFrame(1, 1, "a")}, before,
                            {true, true, true}));
    std::atomic<double> position{1.0f};
    fill(buffers, 100, true, position);  // a frame under the cursor

    const uint64_t after = buffers.clear();
    EXPECT_NE(after, before);
    EXPECT_EQ(buffers.generation(), after);
    EXPECT_EQ(buffers.videoFrames() + buffers.audioFrames() + buffers.subtitles(), 0u);
    EXPECT_EQ(buffers.bufferedDuration(), 0.0f);
    // The rest of the frame under the cursor went with the clear.
    const auto out = fill(buffers, 64, true, position);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));

    // A task that began before the clear brings its batch back: none of it is kept.
    EXPECT_FALSE(buffers.add({videoFrame(1.04f), audioFrame(1.01f, 441, 0.5f), subtitleFrame(1.5f, 1, "b")}, before,
                             {true, true, true}));
    EXPECT_EQ(buffers.videoFrames() + buffers.audioFrames() + buffers.subtitles(), 0u);
    EXPECT_EQ(buffers.bufferedDuration(), 0.0f);
    EXPECT_TRUE(buffers.add({videoFrame(20)}, after, kVideoAndAudio));
    EXPECT_EQ(buffers.videoFrames(), 1u);
}

// Filing and clearing from two threads at once: after the last clear, only batches of its
// generation are ever found.
TEST(QvFrameBuffers, BatchesRacingAClearNeverOutliveIt) {
    QvFrameBuffers buffers;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> started{buffers.generation()};
    std::thread decoder([&] {
        while (!stop) {
            const uint64_t generation = started.load();
            buffers.add({videoFrame(static_cast<float>(generation))}, generation, kVideoAndAudio);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        started = buffers.clear();
        while (auto frame = buffers.takeVideoFrame()) {
            ASSERT_EQ(frame->position(), static_cast<float>(buffers.generation())) << "round " << i;
        }
    }
    stop = true;
    decoder.join();
}

TEST(QvFrameBuffers, SoundStaysWithinTheToleranceOfThePicture) {
    struct Case {
        const char* what;
        std::vector<std::pair<float, float>> frames;  // position, sample value; 441 frames each
        float first;                                  // first sample written
        size_t queuedAfter;
    };
    const Case cases[] = {
        {"2.5 s ahead: silence, and the frame waits", {{12.5f, 0.5f}}, 0.0f, 1},
        {"3 s late with another queued: dropped, the next plays", {{7.0f, 0.25f}, {7.01f, 0.5f}}, 0.5f, 0},
        {"3 s late and alone: played all the same", {{7.0f, 0.25f}}, 0.25f, 0},
        {"within 2 s: played", {{8.5f, 0.75f}}, 0.75f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvFrameBuffers buffers;
        std::vector<QvMovieFrameRef> batch;
        for (const auto& [at, value] : c.frames) batch.push_back(audioFrame(at, 441, value));
        ASSERT_TRUE(buffers.add(batch, buffers.generation(), kVideoAndAudio));
        std::atomic<double> position{10.0f};
        const auto out = fill(buffers, 100, true, position);
        EXPECT_EQ(out.front(), c.first);
        EXPECT_EQ(buffers.audioFrames(), c.queuedAfter);
        if (c.first == 0.0f) EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
        EXPECT_EQ(position.load(), 10.0f);  // with video, the picture keeps the clock
    }
}

TEST(QvFrameBuffers, FramesSplitAcrossFillsAndSoundAloneKeepsTheClock) {
    // 512 frames asked for with 300 left in the current frame: 300 from it, 212 from the next,
    // then the rest of the next frame on the following call, then silence.
    QvFrameBuffers buffers;
    ASSERT_TRUE(buffers.add({audioFrame(1.0f, 400, 0.25f), audioFrame(1.01f, 300, 0.5f)}, buffers.generation(),
                            kVideoAndAudio));
    std::atomic<double> position{1.0f};
    fill(buffers, 100, true, position);  // 300 of 400 left
    const auto split = fill(buffers, 512, true, position);
    EXPECT_EQ(split[0], 0.25f);
    EXPECT_EQ(split[299 * 2 + 1], 0.25f);
    EXPECT_EQ(split[300 * 2], 0.5f);
    EXPECT_EQ(split[511 * 2 + 1], 0.5f);
    const auto rest = fill(buffers, 200, true, position);
    EXPECT_EQ(rest[87 * 2], 0.5f);  // 300 - 212 = 88 frames were left
    EXPECT_EQ(rest[88 * 2], 0.0f);  // then nothing is queued
    EXPECT_EQ(rest.back(), 0.0f);

    // Without video each frame started moves the clock and leaves the buffered duration.
    QvFrameBuffers sound;
    ASSERT_TRUE(sound.add({audioFrame(3.0f, 441, 0.25f), audioFrame(3.01f, 441, 0.5f)}, sound.generation(), kAudioOnly));
    std::atomic<double> clock{0.0f};
    fill(sound, 441 + 10, false, clock);
    EXPECT_FLOAT_EQ(clock.load(), 3.01f);
    EXPECT_NEAR(sound.bufferedDuration(), 0.0f, 1e-6f);
}

// Twenty 10 ms frames from 10.00 s on, each sample of frame k worth (k + 1) / 100.
void fillWithTenMillisecondFrames(QvFrameBuffers& buffers) {
    std::vector<QvMovieFrameRef> batch;
    for (int k = 0; k < 20; ++k) batch.push_back(audioFrame(10.0f + 0.01f * k, 441, (k + 1) / 100.0f));
    EXPECT_TRUE(buffers.add(batch, buffers.generation(), kVideoAndAudio));
}

// The frame whose sample this is (-1: silence).
int frameOf(float sample) { return static_cast<int>(std::lround(sample * 100)) - 1; }

TEST(QvFrameBuffers, SoundFollowsThePictureItIsCued) {
    struct Case {
        const char* what;
        QvSoundCue cue;
        uint32_t frames;  // asked for
        int firstFrame;   // whose sample comes first (-1: silence)
        uint32_t silent;  // frames of silence before it
    };
    const Case cases[] = {
        {"in step", {QvSoundCue::Position, 10.0}, 441, 0, 0},
        {"100 ms late: skipped up to the picture", {QvSoundCue::Position, 10.1}, 441, 10, 0},
        {"100 ms ahead: silence for 100 ms, then the sound", {QvSoundCue::Position, 9.9}, 441 * 11, 0, 4410},
        {"held for the first picture: silence, nothing taken", {QvSoundCue::Hold, 0}, 441, -1, 441},
        {"free: as it comes", {}, 441, 0, 0},
        {"beyond the queue: all skipped, silence", {QvSoundCue::Position, 10.5}, 441, -1, 441},
        {"far from the picture (time stamps jumped): left to the tolerance", {QvSoundCue::Position, 30.0}, 441, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvFrameBuffers buffers;
        fillWithTenMillisecondFrames(buffers);
        std::atomic<double> picture{10.0};
        std::vector<float> out(size_t(c.frames) * 2, -1.0f);
        buffers.fillAudio(out.data(), c.frames, 2, true, picture, kTolerance, c.cue, 44100);
        uint32_t silent = 0;
        while (silent < c.frames && out[2 * silent] == 0.0f) ++silent;
        EXPECT_EQ(silent, c.silent);
        if (c.firstFrame >= 0) {
            ASSERT_LT(silent, c.frames);
            EXPECT_EQ(frameOf(out[2 * silent]), c.firstFrame);
        }
        if (c.cue.kind == QvSoundCue::Hold) EXPECT_EQ(buffers.audioFrames(), 20u);
    }
}

TEST(QvFrameBuffers, SmallDifferencesAreAveragedBeforeTheSoundMoves) {
    // A device asking for 10 ms at a time while the picture moves 10 ms a request; the sound
    // starts on time, then its distance from the picture is seen through each request's jitter.
    struct Case {
        const char* what;
        double jitter[2];  // added to the cue on even and odd requests
        int movedAt;       // the request that first skips (-1: none)
        int skipped;       // frames skipped then
    };
    const Case cases[] = {
        {"jitter of 8 ms either way: nothing moves", {0.008, -0.008}, -1, 0},
        {"30 ms late from then on: skipped after five requests", {0.03, 0.03}, 5, 3},
        {"4 ms late from then on: within tolerance", {0.004, 0.004}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvFrameBuffers buffers;
        fillWithTenMillisecondFrames(buffers);
        std::atomic<double> picture{10.0};
        int expected = 0;
        for (int request = 0; request < 12; ++request) {
            if (request == c.movedAt) expected += c.skipped;
            std::vector<float> out(441 * 2, -1.0f);
            const double jitter = request == 0 ? 0 : c.jitter[request % 2];
            const QvSoundCue cue{QvSoundCue::Position, 10.0 + 0.01 * request + jitter};
            buffers.fillAudio(out.data(), 441, 2, true, picture, kTolerance, cue, 44100);
            EXPECT_EQ(frameOf(out[0]), expected) << "request " << request;
            ++expected;
        }
    }
}

TEST(QvFrameBuffers, SubtitlesForAPositionAndRemovalOfOutdatedOnes) {
    QvFrameBuffers buffers;
    buffers.enableSubtitles();
    ASSERT_TRUE(buffers.add({subtitleFrame(0.0f, 0.5f, "gone"), subtitleFrame(1.0f, 2.0f, "A"),
                             subtitleFrame(1.5f, 1.0f, "B"), subtitleFrame(5.0f, 1.0f, "later")},
                            buffers.generation(), {false, true, true}));
    std::vector<std::shared_ptr<QvSubtitleFrame>> actual, outdated;
    EXPECT_TRUE(buffers.subtitlesForPosition(1.6f, &actual, &outdated));
    ASSERT_EQ(actual.size(), 2u);
    EXPECT_EQ(actual[0]->text(), "A");
    EXPECT_EQ(actual[1]->text(), "B");
    ASSERT_EQ(outdated.size(), 1u);
    EXPECT_EQ(outdated[0]->text(), "gone");
    // Only outdated ones found, and not asked for: nothing to report.
    std::vector<std::shared_ptr<QvSubtitleFrame>> onlyActual;
    EXPECT_FALSE(buffers.subtitlesForPosition(0.7f, &onlyActual, nullptr));
    EXPECT_TRUE(onlyActual.empty());

    buffers.removeSubtitles(outdated);
    EXPECT_EQ(buffers.subtitles(), 3u);
    buffers.clearSubtitles();
    EXPECT_EQ(buffers.subtitles(), 0u);
    EXPECT_FALSE(buffers.subtitlesForPosition(1.6f, &actual, &outdated));
}

}  // namespace

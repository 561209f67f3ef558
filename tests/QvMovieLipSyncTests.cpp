// Sound against picture as a viewer meets them. The fixtures carry a white picture and a beep
// at the same instants; played in virtual time through the fake audio device, the instant each
// beep is heard (the request that carries it, plus the device's latency) is set against the
// instant its picture went up. Both are found in the file first, by decoding it straight, so
// the test holds whatever the muxer did to the time stamps.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvMovieDecoder.h"
#include "tests/PlayerTestSupport.h"

using namespace qvplayer;
using doriva::test::decodeToEnd;
using doriva::test::fakeAudioBackend;
using doriva::test::fixturePath;
using doriva::test::framesOf;
using doriva::test::PlayerTest;

namespace {

constexpr double kRate = 44100;         // the fake device's rate
constexpr float kLoud = 0.1f;           // a beep's sample (the beeps are at 0.5)
constexpr double kQuietBefore = 0.2;    // seconds of quiet before a beep counts as a new one
constexpr double kAllowed = 0.02;       // seconds between a beep and its picture, either way

// Finds where beeps start in a run of stereo samples, one sample frame at a time.
class BeepFinder {
public:
    // `start`: the time of the first frame given; returns the onsets found.
    std::vector<double> feed(const float* samples, size_t frames, double start) {
        std::vector<double> onsets;
        for (size_t i = 0; i < frames; ++i) {
            const double at = start + static_cast<double>(i) / kRate;
            if (std::fabs(samples[2 * i]) > kLoud) {
                if (!_lastLoud || at - *_lastLoud > kQuietBefore) onsets.push_back(at);
                _lastLoud = at;
            }
        }
        return onsets;
    }

private:
    std::optional<double> _lastLoud;
};

struct Marks {
    std::vector<double> flashes;  // stream positions of the white pictures
    std::vector<double> beeps;    // stream positions of the beeps' first samples
};

Marks marksInFile(const std::string& path) {
    Marks marks;
    QvMovieDecoder decoder;
    EXPECT_TRUE(decoder.openFile(path, nullptr)) << path;
    decoder.setupVideoFrameFormat(QvVideoFormatYUV);
    const auto frames = decodeToEnd(decoder);
    for (const auto& video : framesOf<QvVideoFrameYUV>(frames, QvFrameKindVideo)) {
        const auto& luma = video->luma();
        EXPECT_GT(luma->length(), 0u);
        if (luma->length() > 0 && luma->bytes()[luma->length() / 2] > 128) marks.flashes.push_back(video->position());
    }
    BeepFinder finder;
    for (const auto& audio : framesOf<QvAudioFrame>(frames, QvFrameKindAudio)) {
        const auto& samples = audio->samples();
        const auto found = finder.feed(reinterpret_cast<const float*>(samples->bytes()),
                                       samples->length() / (2 * sizeof(float)), audio->position());
        marks.beeps.insert(marks.beeps.end(), found.begin(), found.end());
    }
    return marks;
}

struct LipSyncCase {
    const char* fixture;
    float latency;  // the device's, seconds
    const char* what;
};

class LipSyncTest : public PlayerTest, public ::testing::WithParamInterface<LipSyncCase> {
protected:
    void TearDown() override {
        setLatency(0);
        PlayerTest::TearDown();
    }
    // The manager reads the latency when the route changes, as it would for a new device.
    static void setLatency(float seconds) {
        fakeAudioBackend()->setOutputLatency(seconds);
        fakeAudioBackend()->changeRoute("Speaker");
        ASSERT_NEAR(QvAudioManager::audioManager()->outputLatency(), seconds, 1e-6);
    }
};

TEST_P(LipSyncTest, EachBeepIsHeardWithItsPicture) {
    const LipSyncCase& c = GetParam();
    const std::string path = fixturePath(c.fixture);
    const Marks file = marksInFile(path);
    // The pairs in the file: a picture and a beep at the same instant.
    std::vector<std::pair<double, double>> pairs;
    for (const double flash : file.flashes) {
        for (const double beep : file.beeps) {
            if (std::fabs(beep - flash) < 0.05) pairs.emplace_back(flash, beep);
        }
    }
    ASSERT_GE(pairs.size(), 3u) << "the fixture has flashes at " << file.flashes.size() << " and beeps at "
                                << file.beeps.size() << " instants";

    setLatency(c.latency);
    auto player = show(path);
    ASSERT_TRUE(player && player->decoder() && player->playing());

    // Played in virtual time, 10 ms at a time: when each picture first went up, when each
    // beep is heard.
    std::vector<std::optional<double>> shown(pairs.size());
    std::vector<double> heard;
    BeepFinder finder;
    const auto clock = platform::Clock::shared();
    for (int step = 0; step < 800 && player->playing(); ++step) {
        waitUntil([&] { return !player->decoding(); });
        const double now = clock->now();
        const auto samples = pullAudio(441);
        const auto found = finder.feed(samples.data(), 441, now + c.latency);
        heard.insert(heard.end(), found.begin(), found.end());
        _driver->advance(0.01);
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (!shown[i] && player->moviePosition() >= pairs[i].first - 1e-3) shown[i] = clock->now();
        }
    }

    EXPECT_EQ(heard.size(), pairs.size()) << c.what << ": only the beeps that have a picture are heard";
    for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_TRUE(shown[i]) << c.what << ": picture " << i << " never went up";
        // The beep heard nearest to the picture, against where the file has it.
        const double inFile = pairs[i].second - pairs[i].first;
        std::optional<double> offset;
        for (const double at : heard) {
            const double candidate = at - *shown[i] - inFile;
            if (!offset || std::fabs(candidate) < std::fabs(*offset)) offset = candidate;
        }
        ASSERT_TRUE(offset) << c.what;
        EXPECT_NEAR(*offset, 0.0, kAllowed) << c.what << ": beep " << i << " is heard " << *offset * 1000
                                            << " ms after its picture (positive: late)";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LipSyncTest,
    ::testing::Values(LipSyncCase{"sync.ts", 0.0f, "MPEG-TS, sound in packets of several frames"},
                      LipSyncCase{"sync.ts", 0.045f, "MPEG-TS through a device 45 ms deep"},
                      LipSyncCase{"sync.mp4", 0.0f, "MP4"},
                      LipSyncCase{"sync-audio-first.ts", 0.0f, "sound starting 2 s before the picture"},
                      LipSyncCase{"sync-video-first.ts", 0.0f, "sound starting 2 s after the picture"}));

}  // namespace

// The manager on the SDL backend: what a block writes reaches the device in the device's
// format (SDL's disk driver writes it to a file), and the application's notifications and the
// output level reach the manager on the main thread.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/audio/SdlAudioBackend.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/audio/OutputLevel.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "tests/support/TestSupport.h"

using namespace qvplayer;
using platform::SdlAudioBackend;

namespace {

constexpr int kRate = 44100;            // Hz
constexpr double kTone = 440;           // Hz
constexpr float kAmplitude = 0.5f;      // of the block's samples
constexpr float kLevel = 0.5f;          // the output level applied by the backend
constexpr uint32_t kFramesWanted = kRate * 3 / 10;  // 0.3 s

// The block's sample of frame k (a cosine, so the first frame is not zero).
float tone(uint32_t k) {
    return kAmplitude * static_cast<float>(std::cos(2 * std::numbers::pi * kTone * k / kRate));
}

class AudioSdlBackendDiskTest : public testing::TestWithParam<SdlAudioBackend::SampleFormat> {};

TEST_P(AudioSdlBackendDiskTest, ASineFromTheBlockReachesTheDeviceInItsFormat) {
    const bool int16 = GetParam() == SdlAudioBackend::SampleFormat::Int16;
    const std::string path = testing::TempDir() + (int16 ? "doriva-audio-s16.raw" : "doriva-audio-f32.raw");
    std::remove(path.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    platform::OutputLevel::shared().set(kLevel);
    doriva::test::ConsoleCapture console;

    {
        const auto backend = std::make_shared<SdlAudioBackend>(SdlAudioBackend::Options{kRate, 2, GetParam()});
        QvAudioManagerImpl manager(backend);
        ASSERT_TRUE(manager.activateAudioSession());
        EXPECT_EQ(manager.samplingRate(), kRate);
        EXPECT_EQ(manager.numOutputChannels(), 2u);
        EXPECT_EQ(manager.numBytesPerSample(), int16 ? 2u : 4u);
        EXPECT_FALSE(manager.audioRoute().empty());
        EXPECT_EQ(backend->deviceBufferFrames(), 1024u);  // 0.0232 s at 44.1 kHz

        std::mutex mutex;
        std::condition_variable enough;
        uint32_t rendered = 0;  // --- protected by mutex
        manager.setOutputBlock([&](float* data, uint32_t frames, uint32_t channels) {
            std::lock_guard<std::mutex> lock(mutex);
            for (uint32_t k = 0; k < frames; ++k) {
                for (uint32_t j = 0; j < channels; ++j) data[k * channels + j] = tone(rendered + k);
            }
            rendered += frames;
            if (rendered >= kFramesWanted) enough.notify_one();
        });
        ASSERT_TRUE(manager.play());
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(enough.wait_for(lock, std::chrono::seconds(10), [&] { return rendered >= kFramesWanted; }))
                << "the device rendered " << rendered << " frames";
        }
        manager.pause();
        manager.deactivateAudioSession();  // closes the device and its file
    }

    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t sampleSize = int16 ? 2 : 4;
    std::vector<float> samples;  // in full scale
    for (size_t at = 0; at + sampleSize <= bytes.size(); at += sampleSize) {
        if (int16) {
            int16_t s;
            std::memcpy(&s, bytes.data() + at, 2);
            samples.push_back(static_cast<float>(s));
        } else {
            float s;
            std::memcpy(&s, bytes.data() + at, 4);
            samples.push_back(s);
        }
    }
    // The device played silence until the block's first frame.
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0) ++first;
    ASSERT_GE(samples.size() - first, size_t{2} * kFramesWanted) << "file of " << bytes.size() << " bytes";
    for (uint32_t k = 0; k < kFramesWanted; ++k) {
        // 16-bit: the manager's truncated scaling, then the level's.
        const float expected = int16 ? std::trunc(std::trunc(tone(k) * 32767.0f) * kLevel) : tone(k) * kLevel;
        const float tolerance = int16 ? 1.0f : 1e-6f;
        ASSERT_NEAR(samples[first + 2 * k], expected, tolerance) << "frame " << k;
        ASSERT_NEAR(samples[first + 2 * k + 1], expected, tolerance) << "frame " << k;
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioSdlBackendDiskTest,
                         testing::Values(SdlAudioBackend::SampleFormat::Int16, SdlAudioBackend::SampleFormat::Float32),
                         [](const auto& info) {
                             return info.param == SdlAudioBackend::SampleFormat::Int16 ? "Int16" : "Float32";
                         });

TEST(AudioSdlBackend, LevelAndApplicationNotificationsReachTheManagerOnTheMainQueue) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    doriva::test::ConsoleCapture console;
    platform::RunLoop::main().runPending();
    platform::OutputLevel::shared().set(0.5f);
    const auto backend = std::make_shared<SdlAudioBackend>();
    QvAudioManagerImpl manager(backend);
    ASSERT_TRUE(manager.play());
    EXPECT_FLOAT_EQ(manager.outputVolume(), 0.5f);

    platform::OutputLevel::shared().set(0.25f);
    EXPECT_FLOAT_EQ(manager.outputVolume(), 0.5f);  // not before the main queue runs
    platform::RunLoop::main().runPending();
    EXPECT_FLOAT_EQ(manager.outputVolume(), 0.25f);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::ApplicationDidEnterBackgroundNotification);
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(manager.playing());
    center.post(platform::ApplicationWillEnterForegroundNotification);
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(manager.playing());
    EXPECT_TRUE(console.contains("Begin interuption"));
    EXPECT_TRUE(console.contains("End interuption"));

    manager.deactivateAudioSession();
    platform::OutputLevel::shared().set(0.5f);
    platform::RunLoop::main().runPending();
}

TEST(AudioSdlBackend, ALostDeviceIsReopenedInItsStateAndReportedAsARouteChange) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    doriva::test::ConsoleCapture console;
    platform::RunLoop::main().runPending();
    const auto backend = std::make_shared<SdlAudioBackend>(
        SdlAudioBackend::Options{48000, 1, SdlAudioBackend::SampleFormat::Int16});
    QvAudioManagerImpl manager(backend);
    ASSERT_TRUE(manager.activateAudioSession());
    EXPECT_EQ(backend->deviceBufferFrames(), 1024u);  // 0.0232 s at 48 kHz, to a power of two

    // What SDL queues when an open device goes away.
    const auto loseDevice = [&] {
        SDL_Event event{};
        event.adevice.type = SDL_AUDIODEVICEREMOVED;
        event.adevice.which = backend->deviceId();
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        platform::RunLoop::main().runPending();
        ASSERT_NE(backend->deviceId(), 0u);
    };
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        if (playing) {
            ASSERT_TRUE(manager.play());
        }
        const size_t routeLines = console.startingWith("AudioRoute: ").size();
        loseDevice();
        EXPECT_EQ(SDL_GetAudioDeviceStatus(backend->deviceId()), playing ? SDL_AUDIO_PLAYING : SDL_AUDIO_PAUSED);
        EXPECT_EQ(manager.playing(), playing);
        EXPECT_GT(console.startingWith("AudioRoute: ").size(), routeLines);  // the listener re-read the route
        EXPECT_EQ(manager.samplingRate(), 48000);
    }
    manager.deactivateAudioSession();
}

}  // namespace

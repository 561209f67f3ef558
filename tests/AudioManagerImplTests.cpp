// QvAudioManagerImpl over the fake backend: activation and its failures, play and pause,
// the session listeners, the render path's conversions and the block's hand-over.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/FakeAudioBackend.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "tests/support/TestSupport.h"

using namespace qvplayer;
using platform::FakeAudioBackend;
using platform::fourCharCode;
using platform::OSStatus;
using Op = FakeAudioBackend::Operation;

namespace {

// Drives QvAudioManagerImpl against a scripted audio backend and compares what the manager
// reports, renders and prints with fixed values. A test sets hardware formats or failing statuses
// on the backend, calls the manager, then plays the system's part by rendering or sending
// notifications. It judges the result from the manager's getters, the backend's call counts, the
// rendered samples and the captured error text. The format must be set before the first
// activation, because the manager reads it then; tests that loop over formats or faults therefore
// replace backend and manager together.
constexpr OSStatus kFmt = static_cast<OSStatus>(fourCharCode("fmt?"));

// Redirects stderr while `fn` runs and returns what was written. GoogleTest allows one stderr
// capture at a time, so `fn` must not call stderrOf itself. Results other than the text leave
// through variables that the lambda captures by reference.
template <typename Fn>
std::string stderrOf(Fn&& fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// The backend is declared before the manager because the manager's initializer uses it, and
// members are initialized in declaration order. The console capture comes first, so it already
// stands when the manager is built and still stands when the manager is destroyed.
class AudioManagerImplTest : public testing::Test {
protected:
    // A block that writes `values` over and over, interleaved, and counts its calls.
    void installBlock(std::vector<float> values) {
        // The values are copied into the block, so the caller's vector may go away. The pattern
        // restarts at index 0 on each call, and `values` must not be empty, since its size is the
        // divisor.
        manager->setOutputBlock([this, values](float* data, uint32_t frames, uint32_t channels) {
            ++blockCalls;
            for (size_t i = 0; i < size_t{frames} * channels; ++i) data[i] = values[i % values.size()];
        });
    }
    // The format goes to the backend before play(), whose first call activates the session and
    // takes the format over. On a manager that is already active the new format would not reach
    // the unit. A failed ASSERT here leaves only this helper, not the calling test.
    void activateAndPlay(uint32_t bytesPerSample, uint32_t channels = 2) {
        backend->setHardwareFormat(44100, channels, bytesPerSample);
        ASSERT_TRUE(manager->play());
    }

    doriva::test::ConsoleCapture console;
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::unique_ptr<QvAudioManagerImpl> manager = std::make_unique<QvAudioManagerImpl>(backend);
    int blockCalls = 0;
};

// --- render path

TEST_F(AudioManagerImplTest, ConvertsTheBlockToTheUnitFormat) {
    struct Row {
        const char* name;
        uint32_t bytesPerSample;
        std::vector<float> block;
        std::vector<double> expected;
    };
    // Each row is 4 frames of 2 channels, so 8 samples. For 16 bits, 0.5 * 32767 = 16383.5 becomes
    // 16383 and -0.5 becomes -16383, which tells truncation from rounding down. 0.99999 gives
    // 32766.67 and so 32766. The values 1.5 and -2.0 are clamped to 32767 and -32767, so -32768 is
    // not reached. The float row keeps 1.5: nothing is clamped there.
    const std::vector<Row> rows = {
        {"16-bit: scaled by 32767, truncated toward zero, clamped beyond full scale", 2,
         {1.0f, -1.0f, 0.5f, -0.5f, 0.99999f, 0.0f, 1.5f, -2.0f},
         {32767, -32767, 16383, -16383, 32766, 0, 32767, -32767}},
        {"float: unchanged, each channel in its slot", 4,
         {0.25f, -0.75f, 1.5f, -1e-7f, 0.0f, 1.0f, -1.0f, 0.125f},
         {0.25, -0.75, 1.5, -1e-7, 0.0, 1.0, -1.0, 0.125}},
        {"24-bit: the block runs, the unit gets zeros", 3,
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {0, 0, 0, 0, 0, 0, 0, 0}},  // the first 8 of the buffer's 24 bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The inner assignment runs first, so the new manager and the test's later calls share the
        // same new backend. A new pair per row is needed because an activated manager keeps the
        // unit format it was set up with.
        manager = std::make_unique<QvAudioManagerImpl>(backend = std::make_shared<FakeAudioBackend>());
        activateAndPlay(row.bytesPerSample);
        EXPECT_EQ(manager->numBytesPerSample(), row.bytesPerSample);
        installBlock(row.block);
        blockCalls = 0;
        const auto rendered = backend->render(4, {2}, row.bytesPerSample);
        EXPECT_EQ(rendered.status, platform::kAudioStatusNoError);
        EXPECT_EQ(blockCalls, 1);
        std::vector<double> got;
        if (row.bytesPerSample == 2) {
            for (int16_t s : rendered.samples<int16_t>(0)) got.push_back(s);
        } else if (row.bytesPerSample == 4) {
            for (float s : rendered.samples<float>(0)) got.push_back(s);
        } else {
            for (uint8_t b : rendered.buffers[0]) got.push_back(b);
            got.resize(8);  // any non-zero byte shows
        }
        for (size_t i = 0; i < row.expected.size(); ++i) {
            // The float tolerance of four units in the last place hides no error in the 16-bit
            // row: near 32767 it is under 0.01, while a sample wrong by one differs by 1.
            EXPECT_FLOAT_EQ(static_cast<float>(got[i]), static_cast<float>(row.expected[i])) << "sample " << i;
        }
    }
}

TEST_F(AudioManagerImplTest, FloatCopyTurnsNegativeZeroIntoZero) {
    activateAndPlay(4, 1);
    installBlock({-0.0f});
    const auto samples = backend->render(3, {1}, 4).samples<float>(0);
    // The sign bit has to be asked for, because -0.0f == 0.0f holds and an equality check would
    // pass for either zero.
    for (float s : samples) EXPECT_FALSE(std::signbit(s));
}

// The block still writes interleaved pairs, 0.5 for channel zero and -0.25 for channel one, while
// the request has three buffers of one channel. Each must hold 0.5 throughout (16383 in 16 bits);
// a channel-one sample would show as -0.25 or -8191. The third buffer has no channel of its own in
// the block and gets channel zero as well.
TEST_F(AudioManagerImplTest, EveryBufferOfSeveralTakesChannelZeroOfTheBlock) {
    for (const uint32_t width : {2u, 4u}) {
        SCOPED_TRACE(width);
        manager = std::make_unique<QvAudioManagerImpl>(backend = std::make_shared<FakeAudioBackend>());
        activateAndPlay(width, 2);
        installBlock({0.5f, -0.25f});
        const auto rendered = backend->render(5, {1, 1, 1}, width);
        for (size_t buffer = 0; buffer < 3; ++buffer) {
            if (width == 2) {
                EXPECT_EQ(rendered.samples<int16_t>(buffer), std::vector<int16_t>(5, 16383));
            } else {
                EXPECT_EQ(rendered.samples<float>(buffer), std::vector<float>(5, 0.5f));
            }
        }
    }
}

TEST_F(AudioManagerImplTest, SilentWithoutBlockOrWhilePaused) {
    activateAndPlay(2);
    // No block: zeros over the whole buffer, whatever was there.
    EXPECT_EQ(backend->render(64, {2}, 2).samples<int16_t>(0), std::vector<int16_t>(128, 0));

    installBlock({0.5f});
    manager->pause();
    EXPECT_EQ(backend->render(64, {2}, 2).samples<int16_t>(0), std::vector<int16_t>(128, 0));
    // While paused the block is not even called, so a source that hands out its samples once loses
    // none of them during a pause.
    EXPECT_EQ(blockCalls, 0);

    ASSERT_TRUE(manager->play());
    EXPECT_EQ(backend->render(64, {2}, 2).samples<int16_t>(0), std::vector<int16_t>(128, 16383));
    // A null block uninstalls the current one. Playing goes on, but the next render gives zeros,
    // and the count below stays at the single call made while a block was installed.
    manager->setOutputBlock(nullptr);
    EXPECT_FALSE(manager->outputBlock());
    EXPECT_EQ(backend->render(64, {2}, 2).samples<int16_t>(0), std::vector<int16_t>(128, 0));
    EXPECT_EQ(blockCalls, 1);
}

// With two channels a part holds at most 4096 frames, so 10000 frames arrive as 4096 + 4096 +
// 1808. Since the block numbers frames across its calls, a part copied to the wrong place,
// repeated or skipped would break the match between a frame's index and its value.
TEST_F(AudioManagerImplTest, LargeRequestsAreServedInPartsWithinTheScratchBuffer) {
    activateAndPlay(4, 2);
    // Frame k carries k in both channels, counted across the parts.
    uint32_t nextFrame = 0;
    std::vector<uint32_t> parts;
    manager->setOutputBlock([&](float* data, uint32_t frames, uint32_t channels) {
        parts.push_back(frames);
        ASSERT_LE(size_t{frames} * channels, QvAudioManagerImpl::kScratchSamples);
        for (uint32_t k = 0; k < frames; ++k, ++nextFrame) {
            for (uint32_t j = 0; j < channels; ++j) data[k * channels + j] = static_cast<float>(nextFrame);
        }
    });
    const auto samples = backend->render(10000, {2}, 4).samples<float>(0);
    EXPECT_EQ(parts, (std::vector<uint32_t>{4096, 4096, 1808}));
    ASSERT_EQ(samples.size(), 20000u);
    // A stride of 997 frames lands on both sides of each part boundary: 3988 and 4985 around 4096,
    // 7976 and 8973 around 8192.
    for (uint32_t k = 0; k < 10000; k += 997) {
        EXPECT_EQ(samples[2 * k], static_cast<float>(k));
        EXPECT_EQ(samples[2 * k + 1], static_cast<float>(k));
    }

    // A buffer smaller than the request is filled to its end and no further (ASan watches).
    std::vector<float> small(2 * 100, 7.0f);
    // The buffer takes 100 frames (200 floats, 800 bytes) while 300 are requested below, so its
    // byte size has to limit the copy, not the frame count.
    platform::AudioBuffer buffer{2, static_cast<uint32_t>(small.size() * sizeof(float)), small.data()};
    platform::AudioBufferList list{1, &buffer};
    nextFrame = 0;
    EXPECT_EQ(backend->render(300, &list), platform::kAudioStatusNoError);
    // Index 199 is the second channel of frame 99 (2 * 99 + 1), the last frame that fits. It
    // carries 99 because the frame counter was set back to 0 before this request.
    EXPECT_EQ(small[199], 99.0f);
}

// --- activation, play and pause

TEST_F(AudioManagerImplTest, ActivationSetsUpSessionAndUnitOnce) {
    backend->setHardwareFormat(48000, 2, 2);
    backend->setOutputVolume(0.75f);
    EXPECT_EQ(manager->samplingRate(), 0);
    // Before activation the manager answers with its own initial values: 0.5 here, although the
    // backend's volume is already 0.75, and a sampling rate of 0. Only activation reads the
    // backend's values.
    EXPECT_FLOAT_EQ(manager->outputVolume(), 0.5f);

    ASSERT_TRUE(manager->activateAudioSession());
    EXPECT_EQ(manager->samplingRate(), 48000);
    EXPECT_EQ(manager->numOutputChannels(), 2u);
    EXPECT_EQ(manager->numBytesPerSample(), 2u);
    EXPECT_FLOAT_EQ(manager->outputVolume(), 0.75f);
    EXPECT_EQ(manager->audioRoute(), "Speaker");
    EXPECT_EQ(backend->category(), platform::kAudioSessionCategory_MediaPlayback);
    EXPECT_FLOAT_EQ(backend->preferredBufferDuration().value_or(0), 0.0232f);
    EXPECT_TRUE(backend->sessionActive());
    EXPECT_EQ(backend->listenerCount(platform::kAudioSessionProperty_AudioRouteChange), 1);
    EXPECT_EQ(backend->listenerCount(platform::kAudioSessionProperty_CurrentHardwareOutputVolume), 1);
    EXPECT_EQ(backend->unitStreamFormat()->mSampleRate, 48000);
    for (const char* line : {"AudioRoute: Speaker", "We've got 2 output channels", "Current sampling rate: 48000.000000",
                             "Current output volume: 0.750000", "Current output bytes per sample: 2",
                             "Current output num channels: 2"}) {
        EXPECT_TRUE(console.contains(line)) << line;
    }

    // After success nothing is touched again.
    const int calls = backend->totalCalls();
    EXPECT_TRUE(manager->activateAudioSession());
    EXPECT_EQ(backend->totalCalls(), calls);
}

TEST_F(AudioManagerImplTest, PlayAndPauseAreIdempotent) {
    EXPECT_TRUE(manager->play());  // activates first
    EXPECT_TRUE(manager->play());
    EXPECT_EQ(backend->calls(Op::OutputUnitStart), 1);
    EXPECT_TRUE(backend->unitRunning());
    manager->pause();
    manager->pause();
    EXPECT_EQ(backend->calls(Op::OutputUnitStop), 1);
    EXPECT_FALSE(manager->playing());
    EXPECT_FALSE(backend->unitRunning());
}

// Deactivation must stop playing, release the unit, end the session and remove both listeners; a
// listener left behind would be doubled by the next activation. The format is changed in between,
// so the second activation passes only if it reads the hardware anew (32000 Hz, one channel) and
// does not reuse what it had.
TEST_F(AudioManagerImplTest, DeactivationUndoesTheSetupAndTheNextActivationRedoesIt) {
    ASSERT_TRUE(manager->play());
    manager->deactivateAudioSession();
    EXPECT_FALSE(manager->playing());
    EXPECT_EQ(backend->liveUnits(), 0);
    EXPECT_FALSE(backend->sessionActive());
    EXPECT_EQ(backend->listenerCount(platform::kAudioSessionProperty_AudioRouteChange), 0);
    EXPECT_EQ(backend->listenerCount(platform::kAudioSessionProperty_CurrentHardwareOutputVolume), 0);

    backend->setHardwareFormat(32000, 1, 2);
    ASSERT_TRUE(manager->activateAudioSession());
    EXPECT_EQ(backend->calls(Op::SessionInitialize), 1);  // the session stays initialised
    EXPECT_EQ(backend->calls(Op::ComponentInstanceNew), 2);
    EXPECT_EQ(manager->samplingRate(), 32000);
    EXPECT_EQ(manager->numOutputChannels(), 1u);
}

TEST_F(AudioManagerImplTest, ActivationFailuresStopOrGoOnAndAreReported) {
    // One fault per row: the operation that fails, the property it fails for (0 where the
    // operation has none), the status, the exact error text, and whether activation still
    // succeeds. The `false` rows are the steps it cannot do without, such as the route, the
    // category, the session and the unit; after the others it goes on.
    struct Row {
        Op operation;
        uint32_t property;
        OSStatus status;
        const char* line;
        bool activated;
    };
    using namespace platform;
    const Row rows[] = {
        {Op::SessionInitialize, 0, kFmt, "Error: Couldn't initialize audio session ('fmt?')\n", false},
        {Op::SessionGetProperty, kAudioSessionProperty_AudioRoute, -50, "Error: Couldn't check the audio route (-50)\n", false},
        {Op::SessionSetProperty, kAudioSessionProperty_AudioCategory, kFmt, "Error: Couldn't set audio category ('fmt?')\n", false},
        {Op::SessionAddPropertyListener, kAudioSessionProperty_CurrentHardwareOutputVolume, kFmt,
         "Error: Couldn't add audio session property listener ('fmt?')\n", true},
        {Op::SessionSetProperty, kAudioSessionProperty_PreferredHardwareIOBufferDuration, -50,
         "Error: Couldn't set the preferred buffer duration (-50)\n", true},
        {Op::SessionSetActive, 0, kFmt, "Error: Couldn't activate the audio session ('fmt?')\n", false},
        {Op::SessionGetProperty, kAudioSessionProperty_CurrentHardwareOutputNumberChannels, -50,
         "Error: Checking number of output channels (-50)\n", true},
        {Op::SessionGetProperty, kAudioSessionProperty_CurrentHardwareSampleRate, -50,
         "Error: Checking hardware sampling rate (-50)\n", true},
        {Op::SessionGetProperty, kAudioSessionProperty_CurrentHardwareOutputVolume, -50,
         "Error: Checking current hardware output volume (-50)\n", true},
        {Op::ComponentInstanceNew, 0, -50, "Error: Couldn't create the output audio unit (-50)\n", false},
        {Op::UnitGetProperty, kAudioUnitProperty_StreamFormat, kFmt,
         "Error: Couldn't get the hardware output stream format ('fmt?')\n", false},
        {Op::UnitSetProperty, kAudioUnitProperty_StreamFormat, kFmt,
         "Error: Couldn't set the hardware output stream format ('fmt?')\n", true},
        {Op::UnitSetProperty, kAudioUnitProperty_SetRenderCallback, -50,
         "Error: Couldn't set the render callback on the audio unit (-50)\n", false},
        {Op::UnitInitialize, 0, -50, "Error: Couldn't initialize the audio unit (-50)\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        backend = std::make_shared<FakeAudioBackend>();
        manager = std::make_unique<QvAudioManagerImpl>(backend);
        backend->setStatus(row.operation, row.status, row.property);
        bool activated = false;
        const std::string errors = stderrOf([&] { activated = manager->activateAudioSession(); });
        EXPECT_EQ(activated, row.activated);
        // The whole text is compared, so a row also fails when activation goes on after a fatal
        // step and reports further errors.
        EXPECT_EQ(errors, row.line);
        if (row.property == kAudioSessionProperty_AudioRoute) {
            EXPECT_EQ(backend->calls(Op::SessionSetProperty), 0);  // no setup without a route
        }
        if (row.property == kAudioSessionProperty_CurrentHardwareSampleRate) {
            EXPECT_EQ(manager->samplingRate(), 0);
        }
        // Once the fault is gone, the next activation runs the whole setup again.
        backend->setStatus(row.operation, 0, row.property);
        const int categoriesSet = backend->calls(Op::SessionSetProperty);
        EXPECT_TRUE(manager->activateAudioSession());
        // A failed activation must set the session's properties again, which raises the count. One
        // that succeeded despite its fault is complete, so the second call returns true and sets
        // nothing.
        EXPECT_EQ(backend->calls(Op::SessionSetProperty) > categoriesSet, !row.activated);
        // Initializing the session is repeated only when that step itself failed. After any other
        // fault the session stays initialized and the count stays at 1.
        EXPECT_EQ(backend->calls(Op::SessionInitialize), row.operation == Op::SessionInitialize ? 2 : 1);
    }
}

// The playing state follows what the unit really did: a failed start leaves it false, and a failed
// stop leaves it true, so that a later pause can try again.
TEST_F(AudioManagerImplTest, PlayPauseAndDeactivationFailures) {
    ASSERT_TRUE(manager->activateAudioSession());
    backend->setStatus(Op::OutputUnitStart, -50);
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(manager->play()); }), "Error: Couldn't start the output unit (-50)\n");
    EXPECT_FALSE(manager->playing());

    backend->setStatus(Op::OutputUnitStart, 0);
    ASSERT_TRUE(manager->play());
    backend->setStatus(Op::OutputUnitStop, kFmt);
    EXPECT_EQ(stderrOf([&] { manager->pause(); }), "Error: Couldn't stop the output unit ('fmt?')\n");
    EXPECT_TRUE(manager->playing());
    // Cleared before the deactivation, whose expected text has no line about stopping the unit.
    backend->setStatus(Op::OutputUnitStop, 0);

    // Deactivation reports and goes on.
    backend->setStatus(Op::UnitUninitialize, -50);
    backend->setStatus(Op::ComponentInstanceDispose, -50);
    backend->setStatus(Op::SessionSetActive, -50);
    backend->setStatus(Op::SessionRemovePropertyListener, -50);
    // The order of the lines is the order of the teardown: unit uninitialized, unit disposed,
    // session deactivated, then one line for each of the two listeners. All five steps run
    // although each one fails.
    EXPECT_EQ(stderrOf([&] { manager->deactivateAudioSession(); }),
              "Error: Couldn't uninitialize the audio unit (-50)\n"
              "Error: Couldn't dispose the output audio unit (-50)\n"
              "Error: Couldn't deactivate the audio session (-50)\n"
              "Error: Couldn't remove audio session property listener (-50)\n"
              "Error: Couldn't remove audio session property listener (-50)\n");
    EXPECT_FALSE(manager->playing());
    // Only this fault has to go, since activation fails when the session cannot be made active.
    // The faults on the teardown steps stay set, and a second unit is created even though
    // disposing of the first one reported an error.
    backend->setStatus(Op::SessionSetActive, 0);
    EXPECT_TRUE(manager->activateAudioSession());
    EXPECT_EQ(backend->calls(Op::ComponentInstanceNew), 2);
}

// --- listeners

TEST_F(AudioManagerImplTest, InterruptionsResumeOnlyWhatWasPlaying) {
    ASSERT_TRUE(manager->play());
    backend->interrupt(platform::kAudioSessionBeginInterruption);
    EXPECT_FALSE(manager->playing());
    EXPECT_TRUE(manager->playAfterSessionEndInterruption());
    backend->interrupt(platform::kAudioSessionEndInterruption);
    EXPECT_TRUE(manager->playing());
    EXPECT_FALSE(manager->playAfterSessionEndInterruption());
    EXPECT_EQ(backend->calls(Op::OutputUnitStart), 2);
    EXPECT_EQ(console.startingWith("Begin interuption").size(), 1u);
    EXPECT_EQ(console.startingWith("End interuption").size(), 1u);

    manager->pause();
    backend->interrupt(platform::kAudioSessionBeginInterruption);
    backend->interrupt(platform::kAudioSessionEndInterruption);
    EXPECT_FALSE(manager->playing());
    EXPECT_EQ(backend->calls(Op::OutputUnitStart), 2);
    backend->interrupt(7);  // unknown states change nothing
    EXPECT_FALSE(manager->playing());
}

TEST_F(AudioManagerImplTest, VolumeNotificationsNeedFourBytes) {
    ASSERT_TRUE(manager->activateAudioSession());
    const float volume = 0.8f;
    const double wide = 0.1;
    const uint16_t narrow = 1;
    // Three payloads that must be ignored: the right size without data, eight bytes and two bytes.
    // The volume stays at 0.5 until a four-byte float arrives.
    backend->changeProperty(platform::kAudioSessionProperty_CurrentHardwareOutputVolume, 4, nullptr);
    backend->changeProperty(platform::kAudioSessionProperty_CurrentHardwareOutputVolume, 8, &wide);
    backend->changeProperty(platform::kAudioSessionProperty_CurrentHardwareOutputVolume, 2, &narrow);
    EXPECT_FLOAT_EQ(manager->outputVolume(), 0.5f);
    backend->changeProperty(platform::kAudioSessionProperty_CurrentHardwareOutputVolume, 4, &volume);
    EXPECT_FLOAT_EQ(manager->outputVolume(), 0.8f);
}

// After a route change the manager reports the new hardware rate, 48000, while the unit goes on
// with the 44100 it was set up with. The route is read first: when that fails, the old route name
// stays and the new rate of 96000 is not picked up.
TEST_F(AudioManagerImplTest, RouteChangeRereadsTheRateButKeepsTheUnitFormat) {
    ASSERT_TRUE(manager->activateAudioSession());
    backend->setHardwareFormat(48000, 2, 4);
    backend->changeRoute("Headphones");
    EXPECT_EQ(manager->audioRoute(), "Headphones");
    EXPECT_EQ(manager->samplingRate(), 48000);
    EXPECT_EQ(backend->unitStreamFormat()->mSampleRate, 44100);

    // Without a readable route nothing else is read.
    backend->setStatus(Op::SessionGetProperty, -50, platform::kAudioSessionProperty_AudioRoute);
    backend->setHardwareFormat(96000, 2, 4);
    stderrOf([&] { backend->changeRoute("Line out"); });
    EXPECT_EQ(manager->samplingRate(), 48000);
    EXPECT_EQ(manager->audioRoute(), "Headphones");
}

// --- the block's hand-over

TEST_F(AudioManagerImplTest, ReplacedBlocksDieOnTheMainThreadAfterTheRenderThreadIsDone) {
    activateAndPlay(4, 2);
    // Each block holds a tracker; a tracker dying on the render thread, or while a render call
    // still uses its block, is the fault (the latter ASan reports as a use after free).
    struct Tracker {
        Tracker(std::thread::id thread, std::atomic<int>* died) : renderThread(thread), diedOnRenderThread(died) {}
        std::thread::id renderThread;
        std::atomic<int>* diedOnRenderThread;
        std::vector<float> payload = std::vector<float>(16, 0.25f);
        ~Tracker() {
            if (std::this_thread::get_id() == renderThread) ++*diedOnRenderThread;
        }
    };
    std::atomic<int> diedOnRenderThread{0};
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread::id renderThreadId;
    std::atomic<bool> started{false};
    std::thread render([&] {
        // Written before `started` is set and read by the main thread only after it has seen
        // `started`, so the plain variable needs no lock.
        renderThreadId = std::this_thread::get_id();
        started = true;
        std::vector<float> out(2 * 256);
        platform::AudioBuffer buffer{2, static_cast<uint32_t>(out.size() * sizeof(float)), out.data()};
        platform::AudioBufferList list{1, &buffer};
        while (!stop) {
            backend->render(256, &list);
            ++renders;
        }
    });
    while (!started) std::this_thread::yield();

    std::weak_ptr<Tracker> last;
    for (int i = 0; i < 2000; ++i) {
        auto tracker = std::make_shared<Tracker>(renderThreadId, &diedOnRenderThread);
        last = tracker;
        // The lambda holds the tracker by value. The loop's own pointer ends with each iteration,
        // so from then on only the manager's copies keep the tracker alive, while `last` watches
        // without owning.
        manager->setOutputBlock([tracker](float* data, uint32_t frames, uint32_t channels) {
            for (size_t k = 0; k < size_t{frames} * channels; ++k) data[k] = tracker->payload[k % 16];
        });
    }
    stop = true;
    render.join();
    EXPECT_GT(renders.load(), 0);
    EXPECT_EQ(diedOnRenderThread.load(), 0);

    // Once the render thread is done, every retired block goes at the next opportunity; the
    // installed one stays.
    manager->pause();
    // The last block is still installed, and pausing must not drop it. Uninstalling it below must
    // release it at once, since no render call can be using it any more.
    EXPECT_FALSE(last.expired());
    manager->setOutputBlock(nullptr);
    EXPECT_TRUE(last.expired());
}

// --- error reporting

TEST(AudioCheckError, FormatsCodesAsTextOrDecimal) {
    // A status prints as quoted text when all four of its bytes, highest first, are printable;
    // otherwise it prints as a signed decimal. A single unprintable byte is enough for the decimal
    // form.
    const struct {
        OSStatus status;
        const char* line;
    } rows[] = {
        {kFmt, "Error: op ('fmt?')\n"},
        {-50, "Error: op (-50)\n"},
        {static_cast<OSStatus>(0x61620A63), "Error: op (1633815139)\n"},  // 'ab\nc': not all printable
        {static_cast<OSStatus>(0x21696E69), "Error: op ('!ini')\n"},
    };
    for (const auto& row : rows) {
        bool failed = false;
        EXPECT_EQ(stderrOf([&] { failed = checkError(row.status, "op"); }), row.line);
        EXPECT_TRUE(failed);
    }
    // Starts as true, the opposite of the expected result, so the check fails if checkError's
    // answer is not what sets it. Status 0 must also print nothing.
    bool failed = true;
    EXPECT_EQ(stderrOf([&] { failed = checkError(0, "op"); }), "");
    EXPECT_FALSE(failed);
}

}  // namespace

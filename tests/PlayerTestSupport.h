#pragma once
// Shared set-up of the player suites: a headless window in virtual time, the fake audio
// output, the player images, and waits for the player's background queues.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieViewController.h"
#include "tests/DecoderTestSupport.h"

namespace qvplayer {

// The suites' way into the player's clock and buffers, which are not its public face.
class QvMovieViewControllerProbe {
public:
    static void setMovieDecoder(QvMovieViewController& player, std::shared_ptr<QvMovieDecoder> decoder) {
        player.setMovieDecoder(std::move(decoder), std::nullopt);
    }
    static const QvFrameBuffers& buffers(const QvMovieViewController& player) { return player._buffers; }
    // Files a batch as a decoding task asked for now would.
    static bool addFrames(QvMovieViewController& player, const std::vector<QvMovieFrameRef>& frames) {
        return player.addFrames(frames, player._buffers.generation(), QvMovieViewController::openStreams(*player._decoder));
    }
    static float presentVideoFrame(QvMovieViewController& player, const std::shared_ptr<QvVideoFrame>& frame) {
        return player.presentVideoFrame(frame);
    }
    static float tickCorrection(QvMovieViewController& player) { return player.tickCorrection(); }
    static void presentSubtitles(QvMovieViewController& player) { player.presentSubtitles(); }
    static void freeBufferedFrames(QvMovieViewController& player) { player.freeBufferedFrames(); }
};

}  // namespace qvplayer

namespace doriva::test {

// What a player told, in the order it came, by name (the failure's message kept too). The
// fixture's show() hands these to the player it makes.
inline constexpr const char* kDidOpen = "open";
inline constexpr const char* kDidPresentFirstPicture = "first picture";
inline constexpr const char* kDidStartBuffering = "start buffering";
inline constexpr const char* kDidEndBuffering = "end buffering";
inline constexpr const char* kDidReachEnd = "reach end";
inline constexpr const char* kDidFail = "fail";

class Announcements {
public:
    qvplayer::QvMoviePlayerEvents events() {
        const auto note = [this](const char* name) {
            return [this, name] { record(name, nullptr); };
        };
        qvplayer::QvMoviePlayerEvents events;
        events.on_open = note(kDidOpen);
        events.on_firstPicture = note(kDidPresentFirstPicture);
        events.on_startBuffering = note(kDidStartBuffering);
        events.on_endBuffering = note(kDidEndBuffering);
        events.on_reachEnd = note(kDidReachEnd);
        events.on_fail = [this](const std::string& message) { record(kDidFail, &message); };
        return events;
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _names;
    }
    size_t count(const char* name) const {
        const auto all = names();
        return static_cast<size_t>(std::count(all.begin(), all.end(), name));
    }
    std::string message() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _message;
    }

private:
    void record(const char* name, const std::string* message) {
        std::lock_guard<std::mutex> lock(_mutex);
        _names.push_back(name);
        if (message) _message = *message;
    }

    mutable std::mutex _mutex;
    std::vector<std::string> _names;
    std::string _message;
};

using Probe = qvplayer::QvMovieViewControllerProbe;

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        activateAudioOutput(44100, 2);
        platform::RunLoop::main().resetForTesting();
        platform::Image::setResourceRoots({DORIVA_SOURCE_DIR "/resources", DORIVA_SOURCE_DIR "/qvplayer"});
        platform::ui::TestDriverOptions options;
        options.windowSize = platform::ui::Size{1024, 768};
        _driver = std::make_unique<platform::ui::TestDriver>(options);
        ASSERT_TRUE(_driver->window().isValid());
    }

    void TearDown() override {
        if (_player) {
            _player->pause();
            // Let queued tasks that still hold the player finish before it goes.
            waitUntil([&] { return !_player->decoding(); });
        }
        platform::ui::setRootViewController(_driver->window(), nullptr);
        _player.reset();
        for (auto& alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
        _driver->step();
        _driver.reset();
        platform::RunLoop::main().resetForTesting();
    }

    // Steps the main loop (virtual time stands still) until `condition` holds or `seconds` of
    // real time have gone by: background queues run in real time.
    bool waitUntil(const std::function<bool()>& condition, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            _driver->step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        _driver->step();
        return true;
    }

    // A player for a fixture, on screen, once its stream has opened (or failed to).
    std::shared_ptr<qvplayer::QvMovieViewController> show(const std::string& path,
                                                          const qvplayer::QvMovieParameters& parameters = {}) {
        _console.reset();  // one capture at a time
        _console = std::make_unique<ConsoleCapture>();
        _player = qvplayer::QvMovieViewController::movieViewControllerWithContentPath(path, parameters);
        EXPECT_TRUE(_player);
        if (!_player) return nullptr;
        _player->events() = _announced.events();
        platform::ui::setRootViewController(_driver->window(), _player);
        _driver->step();
        EXPECT_TRUE(waitUntil([&] { return _console->contains("setMovieDecoder"); })) << path;
        return _player;
    }

    // Plays on in virtual time, 10 ms at a time, pulling sound as the device would and
    // letting the decoding task keep up before time moves on.
    void playFor(double seconds) {
        const int steps = static_cast<int>(seconds / 0.01 + 0.5);
        for (int i = 0; i < steps; ++i) {
            waitUntil([&] { return !_player->decoding(); });
            pullAudio(441);
            _driver->advance(0.01);
        }
        waitUntil([&] { return !_player->decoding(); });
    }

    // What the audio device would ask for: `frames` stereo frames from the output block.
    std::vector<float> pullAudio(uint32_t frames) {
        std::vector<float> samples(size_t(frames) * 2, -1.0f);
        if (auto block = qvplayer::QvAudioManager::audioManager()->outputBlock()) block(samples.data(), frames, 2);
        return samples;
    }

    std::unique_ptr<platform::ui::TestDriver> _driver;
    std::shared_ptr<qvplayer::QvMovieViewController> _player;
    std::unique_ptr<ConsoleCapture> _console;
    // What the players made by show() told.
    doriva::test::Announcements _announced;
};

}  // namespace doriva::test

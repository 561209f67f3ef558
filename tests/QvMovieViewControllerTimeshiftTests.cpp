// Live television kept on disk in the player: pausing live and resuming from the paused
// picture, the delay in the bar, steps within the ring and the jump back to live, the ring's
// folder going with the stream, and streams with a duration left as they were. A live stream
// is a TS clip sent over loopback HTTP at a few times its pace, with no length.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvTimeshiftRing.h"
#include "tests/PlayerTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace qvplayer;
using doriva::test::fixturePath;
using doriva::test::LoopbackServer;
using doriva::test::PlayerTest;

namespace {

// The clip as a live channel: no length, sent `speed` times faster than it plays, then the
// connection closes (the channel ends).
class PacedLiveStream {
public:
    PacedLiveStream(const std::string& fixture, double playSeconds, double speed) {
        std::ifstream in(fixturePath(fixture), std::ios::binary);
        _body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const double bytesPerTick = static_cast<double>(_body.size()) / (playSeconds / speed) * 0.02;
        _server.emplace([this, bytesPerTick](int client) {
            doriva::test::readRequest(client);
            doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n");
            const size_t chunk = std::max<size_t>(188, static_cast<size_t>(bytesPerTick / 188) * 188);
            for (size_t sent = 0; sent < _body.size() && !_stop; sent += chunk) {
                doriva::test::sendAll(client, _body.substr(sent, chunk));
                pollfd idle{client, 0, 0};
                poll(&idle, 1, 20);
            }
        });
    }
    ~PacedLiveStream() {
        _stop = true;
        _server.reset();
    }
    std::string url() const { return _server->url("/live.ts"); }

private:
    std::string _body;
    std::atomic<bool> _stop{false};
    std::optional<LoopbackServer> _server;
};

class TimeshiftPlayerTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        _root = std::filesystem::temp_directory_path() /
                ("doriva-timeshift-player-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(_root);
    }
    void TearDown() override {
        PlayerTest::TearDown();
        std::filesystem::remove_all(_root);
    }
    QvMovieParameters parameters() const {
        return {{QvMovieParameterTimeshiftFolder, _root.string()}};
    }
    size_t ringFolders() const {
        if (!std::filesystem::exists(_root)) return 0;
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(_root)) ++count;
        return count;
    }
    // The ring, once the player reads it.
    std::shared_ptr<QvTimeshiftRing> ring() const {
        return _player->decoder() ? _player->decoder()->timeshiftRing() : nullptr;
    }
    // Waits for a seek asked of the ring to land (the player plays on when asked to).
    bool landed() {
        _driver->advance(0.15);  // past the seek's short delay
        return waitUntil([&] { return !_player->seeking(); });
    }

    std::filesystem::path _root;
};

TEST_F(TimeshiftPlayerTest, PausedLiveTelevisionResumesFromThePausedPictureAndJumpsBackToLive) {
    PacedLiveStream live("h264-aac-30s.ts", 30, 4);
    show(live.url(), parameters());
    ASSERT_TRUE(_player->decoder());
    ASSERT_TRUE(_player->timeshiftAvailable());
    EXPECT_FALSE(_player->screen().liveBadge->isHidden());
    EXPECT_EQ(ringFolders(), 1u);
    playFor(1.0);
    ASSERT_TRUE(_player->playing());
    EXPECT_FALSE(_player->behindLive());

    // Space: live television pauses; the network goes on into the ring.
    ASSERT_TRUE(_player->keyPressed(platform::ui::KeyPress{"Space"}));
    EXPECT_FALSE(_player->playing());
    EXPECT_TRUE(_player->behindLive());
    ASSERT_TRUE(waitUntil([&] { return ring() != nullptr; }));
    const double paused = _player->moviePosition();
    const auto stillWindow = ring()->window();
    ASSERT_TRUE(stillWindow);
    EXPECT_GE(paused, stillWindow->start);
    ASSERT_TRUE(waitUntil([&] { return ring()->window() && ring()->window()->end > paused + 6; }, 20));
    // The bar shows the delay, grey, and it grows while paused.
    _driver->advance(1.1);
    _driver->step();
    EXPECT_GT(_player->liveDelay(), 3.0);
    EXPECT_EQ(_player->screen().leftLabel->text().rfind("-0:", 0), 0u) << _player->screen().leftLabel->text();

    // Playing again: from the paused picture, not from live.
    ASSERT_TRUE(_player->keyPressed(platform::ui::KeyPress{"Space"}));
    playFor(0.12);
    EXPECT_GE(_player->moviePosition(), paused - 0.001);
    EXPECT_LE(_player->moviePosition(), paused + 0.2);
    EXPECT_TRUE(_player->behindLive());

    // Paused behind live, Left goes ten seconds back within what the ring keeps, and shows
    // the picture there.
    ASSERT_TRUE(_player->keyPressed(platform::ui::KeyPress{"Space"}));
    EXPECT_FALSE(_player->playing());
    const double before = _player->moviePosition();
    ASSERT_TRUE(_player->keyPressed(platform::ui::KeyPress{"Left"}));
    ASSERT_TRUE(landed());
    const auto window = ring()->window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(_player->playing());
    EXPECT_NEAR(_player->moviePosition(), std::max(window->start, before - 10), 0.05);

    // End: back to live (the ring's newest picture less the buffering margin), badge lit.
    ASSERT_TRUE(_player->keyPressed(platform::ui::KeyPress{"End"}));
    ASSERT_TRUE(landed());
    EXPECT_FALSE(_player->behindLive());
    EXPECT_EQ(_player->liveDelay(), 0);
    const auto now = ring()->window();
    EXPECT_GT(_player->moviePosition(), now->end - 2 * _player->minBufferedDuration() - 0.5);
    EXPECT_EQ(_player->screen().leftLabel->text(), "\u221E");

    // Another stream: the ring and its folder go.
    _player->openContentPath(fixturePath("h264-aac-6s.mp4"), parameters());
    EXPECT_TRUE(waitUntil([&] { return ringFolders() == 0; }));
}

TEST_F(TimeshiftPlayerTest, AStreamWithADurationHasNoRing) {
    show(fixturePath("h264-aac-6s.ts"), parameters());
    ASSERT_TRUE(_player->decoder());
    EXPECT_FALSE(_player->timeshiftAvailable());
    EXPECT_TRUE(_player->screen().liveBadge->isHidden());
    EXPECT_EQ(ringFolders(), 0u);
    // Pausing and stepping behave as they always did.
    playFor(0.5);
    _player->playDidTouch();
    EXPECT_FALSE(_player->playing());
    EXPECT_FALSE(_player->behindLive());
}

}  // namespace

namespace {

// What a recording gets from the player's reader.
class CountingSink : public QvPacketSink {
public:
    void packetRead(const QvStreamLayoutRef&, const AVPacket&) override { ++packets; }
    void sourceEnded(int, bool detached) override {
        ended = true;
        wasDetached = detached;
    }
    std::atomic<int> packets{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> wasDetached{false};
};

TEST_F(TimeshiftPlayerTest, RecordingAsksTheOwnerSharesTheReaderAndShowsTheRunningTime) {
    PacedLiveStream live("h264-aac-30s.ts", 30, 2);
    auto sink = std::make_shared<CountingSink>();
    show(live.url(), parameters());
    ASSERT_TRUE(_player->decoder());
    // R and the bar's button ask the owner, who records; without an owner R is not taken.
    EXPECT_FALSE(_player->keyPressed(platform::ui::KeyPress{"R"}));
    int asked = 0;
    _player->events().on_recordRequested = [&] { ++asked; };
    EXPECT_TRUE(_player->keyPressed(platform::ui::KeyPress{"R"}));
    _player->screen().recordButton->sendActions(platform::ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(asked, 2);

    ASSERT_TRUE(_player->attachPacketSink(sink));
    _player->setRecordingIndicator(platform::Clock::shared()->now());
    playFor(1.0);
    EXPECT_TRUE(waitUntil([&] { return sink->packets > 10; }));
    _driver->advance(4.5);  // the label turns once a second
    _driver->step();
    EXPECT_FALSE(_player->screen().recordingLabel->isHidden());
    EXPECT_EQ(_player->screen().recordingLabel->text(), "\u25CF 0:05");

    // Behind live the network stream's reader goes on feeding it.
    ASSERT_TRUE(_player->keyPressed(platform::ui::KeyPress{"Space"}));
    ASSERT_TRUE(waitUntil([&] { return ring() != nullptr; }));
    const int before = sink->packets;
    EXPECT_TRUE(waitUntil([&] { return sink->packets > before + 10; }));
    EXPECT_FALSE(sink->ended);

    // Leaving the stream detaches it (a recording then reads on by itself).
    _player->openContentPath(fixturePath("h264-aac-6s.mp4"), parameters());
    EXPECT_TRUE(waitUntil([&] { return sink->ended.load(); }));
    EXPECT_TRUE(sink->wasDetached);
    _player->setRecordingIndicator(std::nullopt);
    EXPECT_TRUE(_player->screen().recordingLabel->isHidden());
}

}  // namespace

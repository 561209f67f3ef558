// The player's pipeline and presentation clock: buffer limits, filing batches, the tick and its
// correction, buffering, end of stream, the audio fill routine, subtitles, seeking, saved
// positions, memory warnings and failures. Headless window in virtual time, fake audio device.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "qvplayer/QvInputGuard.h"
#include "qvplayer/QvMovieGLView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "tests/PacketPathTestSupport.h"
#include "tests/FrameTestSupport.h"
#include "tests/PlayerTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace qvplayer;
using namespace platform::ui;
using doriva::test::Announcements;
using doriva::test::ConsoleCapture;
using doriva::test::fixturePath;
using doriva::test::LoopbackServer;
using doriva::test::PlayerTest;
using doriva::test::Probe;
using doriva::test::audioFrame;
using doriva::test::subtitleFrame;
using doriva::test::videoFrame;

namespace {

// The six-second TS clip over HTTP in two parts: the first half at once, the rest once released
// (or after 10 s), so that a decoding task runs dry and waits for the network.
class TwoPartStream {
public:
    TwoPartStream() {
        std::ifstream in(fixturePath("h264-aac-6s.ts"), std::ios::binary);
        _body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        _server.emplace([this](int client) {
            doriva::test::readRequest(client);
            doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                                              std::to_string(_body.size()) + "\r\n\r\n");
            const size_t half = (_body.size() / 2 / 188) * 188;
            doriva::test::sendAll(client, _body.substr(0, half));
            for (int i = 0; i < 200 && !_released; ++i) {
                pollfd idle{client, 0, 0};
                poll(&idle, 1, 50);
            }
            doriva::test::sendAll(client, _body.substr(half));
        });
    }
    ~TwoPartStream() {
        release();
        _server.reset();  // its thread stops before the body goes
    }
    std::string url() const { return _server->url("/live.ts"); }
    void release() { _released = true; }

private:
    std::string _body;
    std::atomic<bool> _released{false};
    std::optional<LoopbackServer> _server;
};

// Serves one file over HTTP with byte ranges, each connection on its own thread (a seek opens a
// new connection while the old one is still open). A connection that starts before `gate` sends
// up to it and then holds until released, so a decoding task can be kept waiting mid-stream.
class GatedFileServer {
public:
    GatedFileServer(std::string body, size_t gate)
        : _body(std::move(body)), _gate(gate) {
        _server.emplace([this](int client) { accept(client); });
    }
    ~GatedFileServer() {
        release();
        _server.reset();
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& thread : _threads) thread.join();
    }
    std::string url(const std::string& path) const { return _server->url(path); }
    void release() { _released = true; }
    bool holding() const { return _holding.load(); }

private:
    void accept(int client) {
        const int own = dup(client);
        std::lock_guard<std::mutex> lock(_mutex);
        _threads.emplace_back([this, own] {
            serve(own);
            close(own);
        });
    }
    void serve(int client) {
        const std::string request = doriva::test::readRequest(client);
        size_t from = 0;
        if (const auto range = request.find("Range: bytes="); range != std::string::npos) {
            from = std::stoul(request.substr(range + 13));
        }
        if (from >= _body.size()) {
            doriva::test::sendAll(client, "HTTP/1.1 416 X\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const size_t size = _body.size();
        doriva::test::sendAll(client, "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp2t\r\nAccept-Ranges: bytes\r\n"
                                      "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                      std::to_string(size) + "\r\nContent-Length: " + std::to_string(size - from) + "\r\n\r\n");
        if (from < _gate) {
            doriva::test::sendAll(client, _body.substr(from, _gate - from));
            from = _gate;
            _holding = true;
            for (int i = 0; i < 400 && !_released; ++i) {
                pollfd peer{client, POLLIN, 0};
                char byte;
                if (poll(&peer, 1, 25) > 0 && recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;  // hung up
            }
        }
        doriva::test::sendAll(client, _body.substr(from));
    }

    const std::string _body;
    const size_t _gate;
    std::atomic<bool> _released{false};
    std::atomic<bool> _holding{false};
    std::mutex _mutex;
    std::vector<std::thread> _threads;
    std::optional<LoopbackServer> _server;  // last: stops taking connections before the threads are joined
};

TEST(QvMovieBufferLimits, DefaultsParametersAndCorrection) {
    const QvMovieParameters none;
    const QvMovieParameters channelList{{QvMovieParameterMinBufferedDuration, 5.0},
                                        {QvMovieParameterDisableDeinterlacing, true}};
    const QvMovieParameters deinterlaceOnly{{QvMovieParameterDisableDeinterlacing, true}};
    const QvMovieParameters asStrings{{QvMovieParameterMinBufferedDuration, std::string("5.0")},
                                      {QvMovieParameterMaxBufferedDuration, std::string("9.0")}};
    const QvMovieParameters both{{QvMovieParameterMinBufferedDuration, 1.0}, {QvMovieParameterMaxBufferedDuration, 3.0}};
    struct Case {
        bool network, video;
        const QvMovieParameters& parameters;
        float min, max;
        const char* what;
    };
    const Case cases[] = {
        {true, true, none, 2.0f, 4.0f, "network video"},
        {false, true, none, 0.2f, 0.4f, "local video"},
        {true, false, none, 20.0f, 4.0f, "network audio: no correction without parameters"},
        {false, false, none, 2.0f, 0.4f, "local audio: no correction without parameters"},
        {true, true, deinterlaceOnly, 2.0f, 4.0f, "any parameter turns the correction on"},
        {true, false, deinterlaceOnly, 20.0f, 40.0f, "network audio corrected"},
        {true, true, channelList, 5.0f, 10.0f, "channel list, network"},
        {false, true, channelList, 5.0f, 10.0f, "channel list, local file"},
        {true, true, asStrings, 2.0f, 4.0f, "strings are ignored"},
        {false, true, both, 1.0f, 3.0f, "both given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto limits = bufferLimits(c.network, c.video, c.parameters);
        EXPECT_FLOAT_EQ(limits.min, c.min);
        EXPECT_FLOAT_EQ(limits.max, c.max);
    }
}

// A player with an open decoder and no view, for driving its parts directly.
class DetachedPlayerTest : public PlayerTest {
protected:
    std::shared_ptr<QvMovieViewController> detached(const std::string& fixture, int32_t subtitleStream = -1) {
        platform::Error error;
        auto decoder = QvMovieDecoder::movieDecoderWithContentPath(fixturePath(fixture), &error);
        EXPECT_TRUE(decoder->validVideo() || decoder->validAudio()) << error.localizedDescription;
        if (subtitleStream >= 0) decoder->setSelectedSubtitleStream(subtitleStream);
        auto player = std::make_shared<QvMovieViewController>(fixturePath(fixture), QvMovieParameters{});
        Probe::setMovieDecoder(*player, decoder);
        return player;
    }
};

TEST_F(DetachedPlayerTest, EmptyPathIsRefusedWithoutEndingTheApplication) {
    ConsoleCapture console;
    EXPECT_FALSE(QvMovieViewController::movieViewControllerWithContentPath("", {}));
    EXPECT_TRUE(console.contains("empty path"));
}

TEST_F(DetachedPlayerTest, TickCorrectionFollowsTheWallClockAndResetsBeyondOneSecond) {
    auto player = detached("h264-aac.mp4");
    auto* clock = _driver->clock();
    ASSERT_TRUE(clock);
    ConsoleCapture console;
    Probe::presentVideoFrame(*player, videoFrame(10.0f));
    EXPECT_EQ(Probe::tickCorrection(*player), 0.0f);  // anchors
    // One second later the picture is 35 ms behind: the next tick comes 35 ms sooner (a 40 ms
    // frame then waits 5 ms, which the tick raises to its 10 ms minimum).
    clock->advance(1.0);
    Probe::presentVideoFrame(*player, videoFrame(10.965f));
    EXPECT_NEAR(Probe::tickCorrection(*player), -0.035f, 1e-4f);
    // A picture 1.5 s ahead is not raced to: the clock lets go and anchors afresh.
    Probe::presentVideoFrame(*player, videoFrame(12.5f));
    EXPECT_EQ(Probe::tickCorrection(*player), 0.0f);
    EXPECT_TRUE(console.contains("tick correction reset 1.50"));
    clock->advance(0.5);
    EXPECT_EQ(Probe::tickCorrection(*player), 0.0f);  // re-anchored here, at 12.5
    clock->advance(0.5);
    Probe::presentVideoFrame(*player, videoFrame(13.0f));
    EXPECT_NEAR(Probe::tickCorrection(*player), 0.0f, 1e-4f);
}

TEST_F(DetachedPlayerTest, SubtitlesShowNewestFirstAndOutdatedOnesAreDropped) {
    auto player = detached("tracks.mkv", 0);
    ASSERT_TRUE(player->decoder()->validSubtitles());
    setRootViewController(_driver->window(), player);  // builds the screen with its subtitle label
    _driver->step();
    player->pause();
    waitUntil([&] { return !player->decoding(); });
    Probe::freeBufferedFrames(*player);
    auto label = player->screen().subtitlesLabel;
    ASSERT_TRUE(label);

    // Filed; paused, so no further batch is wanted.
    EXPECT_FALSE(Probe::addFrames(*player, {subtitleFrame(0.0f, 0.5f, "gone"), subtitleFrame(1.0f, 2.0f, "A"),
                                            subtitleFrame(1.5f, 1.0f, "B"), subtitleFrame(5.0f, 1.0f, "later")}));
    EXPECT_EQ(Probe::buffers(*player).subtitles(), 4u);

    Probe::presentVideoFrame(*player, videoFrame(1.6f));
    Probe::presentSubtitles(*player);
    EXPECT_EQ(label->text(), "B\nA");
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(Probe::buffers(*player).subtitles(), 3u);  // "gone" removed
    const Rect root = player->view()->bounds();
    EXPECT_DOUBLE_EQ(label->frame().width(), root.width());
    EXPECT_DOUBLE_EQ(label->frame().maxY(), root.height() - 10);
    EXPECT_GT(label->frame().height(), 30);  // two lines

    Probe::presentVideoFrame(*player, videoFrame(3.2f));
    Probe::presentSubtitles(*player);
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(label->text(), "");
    EXPECT_EQ(Probe::buffers(*player).subtitles(), 1u);  // only "later" waits
    setRootViewController(_driver->window(), nullptr);
}

TEST_F(PlayerTest, LocalFilePlaysToItsEndAndPauses) {
    const Announcements& announced = _announced;
    auto player = show(fixturePath("h264-aac.mp4"));
    ASSERT_TRUE(player && player->decoder());
    EXPECT_TRUE(_console->contains("buffered limit: 0.2 - 0.4"));
    EXPECT_TRUE(player->screen().glView);
    EXPECT_TRUE(player->playing());
    EXPECT_TRUE(_console->contains("play movie"));
    EXPECT_TRUE(_console->contains("audio device smr: 44100 fmt: 4 chn: 2"));

    playFor(0.5);
    EXPECT_TRUE(player->playing());
    EXPECT_NEAR(player->moviePosition(), 0.4f, 0.1f);
    EXPECT_LE(player->bufferedDuration(), 0.4f + 0.15f);  // decoding stops near the maximum
    EXPECT_GT(player->screen().glView->drawable().presentCount(), 5u);

    playFor(1.0);
    EXPECT_FALSE(player->playing());
    EXPECT_TRUE(_console->contains("pause movie"));
    EXPECT_NEAR(player->moviePosition(), 0.96f, 0.001f);
    EXPECT_EQ(player->screen().progressLabel->text(), "0:00:00");
    EXPECT_EQ(player->screen().leftLabel->text(), "-0:00:00");
    EXPECT_NEAR(player->screen().progressSlider->value(), 0.96f, 0.01f);
    const std::vector<std::string> upToTheEnd = announced.names();
    ASSERT_GE(upToTheEnd.size(), 3u);
    EXPECT_EQ(upToTheEnd.front(), doriva::test::kDidOpen);
    EXPECT_EQ(upToTheEnd[1], doriva::test::kDidPresentFirstPicture);
    EXPECT_EQ(upToTheEnd.back(), doriva::test::kDidReachEnd);
    EXPECT_EQ(announced.count(doriva::test::kDidReachEnd), 1u);
    // Playing again at the end finds nothing and pauses again.
    player->play();
    playFor(0.3);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(announced.count(doriva::test::kDidPresentFirstPicture), 1u);
}

TEST_F(PlayerTest, PausingAndPlayingAgainRestartsTheHUDCounter) {
    auto player = show(fixturePath("h264-aac-6s.mp4"));
    ASSERT_TRUE(player && player->decoder());
    playFor(1.2);
    player->pause();
    const std::string shown = player->screen().progressLabel->text();
    EXPECT_EQ(shown, "0:00:01");
    playFor(0.5);
    EXPECT_NEAR(player->moviePosition(), 1.2f, 0.1f);  // paused: the picture stays
    player->play();
    playFor(0.11);  // the first tick after play refreshes the HUD
    EXPECT_EQ(player->screen().progressLabel->text(), "0:00:01");
    EXPECT_TRUE(player->playing());
}

TEST_F(PlayerTest, SeeksClampToTheStreamAndAPausedSeekShowsOneFrame) {
    auto player = show(fixturePath("h264-aac-6s.mp4"));
    ASSERT_TRUE(player && player->decoder());
    playFor(0.2);
    player->pause();
    waitUntil([&] { return !player->decoding(); });

    // Paused: one batch is decoded and its first picture shown; the player stays paused.
    player->setMoviePosition(100);  // beyond the end: duration - 1
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return player->screen().progressLabel->text() == "0:00:05"; }));
    EXPECT_FALSE(player->playing());
    EXPECT_NEAR(player->moviePosition(), 5.0f, 0.21f);  // the nearest keyframe, 0.2 s apart
    const double still = player->moviePosition();
    playFor(0.5);
    EXPECT_EQ(player->moviePosition(), still);
    EXPECT_FALSE(player->decoding());

    player->setMoviePosition(-5);  // before the start: 0
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return player->screen().progressLabel->text() == "0:00:00"; }));
    EXPECT_NEAR(player->moviePosition(), 0.0f, 0.05f);
    EXPECT_FALSE(player->playing());

    // Playing: the 10-second step back from 3 s and forward from there resume playing.
    player->play();
    player->setMoviePosition(3.0f);
    EXPECT_FALSE(player->playing());  // until the seek lands
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    playFor(0.2);
    EXPECT_NEAR(player->moviePosition(), 3.1f, 0.25f);
    player->rewindDidTouch();  // 3.1 - 10 → 0
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    playFor(0.1);
    EXPECT_LT(player->moviePosition(), 0.2f);
}

// A stream whose clock starts at 5000 s, as an archive's programme does: the slider and the
// clamps count from its start, not from zero.
TEST_F(PlayerTest, TheSliderAndTheClampsOfAStreamThatDoesNotStartAtZeroCountFromItsStart) {
    const auto& clips = doriva::test::packetClips();
    ASSERT_TRUE(clips.made) << "the ffmpeg tool is needed";
    const std::string clip = clips.path("late-20s.ts");
    ASSERT_TRUE(doriva::test::runFfmpeg("-f lavfi -i testsrc2=size=160x90:rate=25 -t 20 -c:v mpeg2video -g 25 "
                                        "-output_ts_offset 5000 " + clip));
    auto player = show(clip);
    ASSERT_TRUE(player && player->decoder());
    const float start = player->decoder()->startTime();
    const float duration = player->decoder()->duration();
    ASSERT_GT(start, 4999.0f);
    playFor(0.2);
    player->pause();
    waitUntil([&] { return !player->decoding(); });

    player->screen().progressSlider->setValue(0.5f);
    player->progressDidChange();
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return !player->seeking() && !player->decoding(); }));
    // MPEG-TS lands on a keyframe, 1 s apart.
    EXPECT_NEAR(player->moviePosition(), start + duration / 2, 1.1f);
    EXPECT_NEAR(player->screen().progressSlider->value(), 0.5f, 0.06f);

    player->setMoviePosition(start + 100);  // beyond the end: its last second
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return !player->seeking() && !player->decoding(); }));
    EXPECT_NEAR(player->moviePosition(), start + duration - 1, 1.1f);
    player->setMoviePosition(0);  // before the start: the start
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return !player->seeking() && !player->decoding(); }));
    EXPECT_NEAR(player->moviePosition(), start, 1.1f);
}

// A decoding task held up by the network while the user seeks: whatever it brings back belongs
// to the old position and must never reach the screen.
TEST_F(PlayerTest, APausedSeekNeverShowsFramesDecodedBeforeIt) {
    std::ifstream in(fixturePath("h264-aac-30s.ts"), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GatedFileServer server(body, (body.size() / 4 / 188) * 188);  // about 7.5 s in
    // A deep buffer, so that decoding runs on until the server holds it.
    auto player = show(server.url("/vod.ts"), {{QvMovieParameterMinBufferedDuration, 0.5},
                                               {QvMovieParameterMaxBufferedDuration, 30.0}});
    ASSERT_TRUE(player && player->decoder());
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    ASSERT_TRUE(waitUntil([&] { return server.holding(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the task drains what came and waits
    _driver->step();
    ASSERT_TRUE(player->decoding());

    const std::string before = player->screen().progressLabel->text();
    player->pause();
    player->setMoviePosition(20.0f);
    _driver->advance(0.1);  // the seek's buffer clear, with the decoding task still out
    server.release();
    ASSERT_TRUE(waitUntil([&] { return player->screen().progressLabel->text() != before && !player->decoding(); }));
    _driver->step();
    // A keyframe at or just after 20 s; the stream's clock starts at 1.4 s. The picture held up
    // by the server would be near 8 s.
    EXPECT_GE(player->moviePosition(), 19.5f);
    EXPECT_LE(player->moviePosition(), 21.0f);
    EXPECT_EQ(player->screen().progressLabel->text(),
              formatTimeInterval(player->moviePosition() - player->decoder()->startTime(), false));
    EXPECT_FALSE(player->playing());
}

TEST_F(PlayerTest, ALocalFileResumesWhereItWasLeftUnlessItEnded) {
    const std::string path = fixturePath("h264-aac-6s.mp4");
    auto player = show(path);
    ASSERT_TRUE(player && player->decoder());
    player->setMoviePosition(4.0f);
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    EXPECT_NEAR(player->moviePosition(), 4.0f, 0.21f);  // a keyframe every 0.2 s
    playFor(0.5);
    const float left = player->moviePosition();
    EXPECT_NEAR(left, 4.5f, 0.25f);
    setRootViewController(_driver->window(), nullptr);
    EXPECT_EQ(_console->startingWith("viewWillDisappear <QvMovieViewController: 0x").size(), 1u);
    ASSERT_TRUE(QvMovieViewController::savedPosition(path));
    EXPECT_EQ(*QvMovieViewController::savedPosition(path), left);
    // Once gone, the player cannot be started again.
    player->play();
    EXPECT_FALSE(player->playing());
    _player.reset();
    player.reset();

    // The next player for the same file starts there, plays to the end, and forgets it.
    player = show(path);
    ASSERT_TRUE(player && player->decoder());
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    playFor(0.1);
    EXPECT_NEAR(player->moviePosition(), left, 0.25f);
    playFor(2.0);
    EXPECT_FALSE(player->playing());
    setRootViewController(_driver->window(), nullptr);
    EXPECT_FALSE(QvMovieViewController::savedPosition(path));
}

TEST_F(PlayerTest, MemoryWarningsDropBufferingThenGiveUp) {
    auto player = show(fixturePath("h264-aac-6s.mp4"));
    ASSERT_TRUE(player && player->decoder());
    playFor(0.3);
    // Playing with buffering: keeps playing, one batch at a time.
    platform::NotificationCenter::defaultCenter().post(platform::ApplicationDidReceiveMemoryWarningNotification);
    EXPECT_TRUE(_console->contains("didReceiveMemoryWarning, disable buffering and continue playing"));
    EXPECT_EQ(player->minBufferedDuration(), 0.0f);
    EXPECT_EQ(player->maxBufferedDuration(), 0.0f);
    EXPECT_TRUE(player->playing());
    const float before = player->moviePosition();
    playFor(0.5);
    EXPECT_TRUE(player->playing());
    EXPECT_GT(player->moviePosition(), before + 0.3f);
    EXPECT_FALSE(player->buffered());

    // Again, with nothing left to give up: the input closes and the user is told.
    platform::NotificationCenter::defaultCenter().post(platform::ApplicationDidReceiveMemoryWarningNotification);
    EXPECT_FALSE(player->playing());
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(AlertView::visibleAlerts()[0]->title(), "Failure");
    EXPECT_EQ(AlertView::visibleAlerts()[0]->message(), "Out of memory");
    EXPECT_EQ(AlertView::visibleAlerts()[0]->buttonTitleAtIndex(0), "Close");
    EXPECT_TRUE(waitUntil([&] { return !player->decoder()->validVideo(); }));
}

TEST_F(PlayerTest, MemoryWarningWhilePausedEmptiesTheBuffersAndClosesTheInput) {
    auto player = show(fixturePath("h264-aac-6s.mp4"));
    ASSERT_TRUE(player && player->decoder());
    playFor(0.3);
    player->pause();
    waitUntil([&] { return !player->decoding(); });
    ASSERT_GT(Probe::buffers(*player).videoFrames(), 0u);
    platform::NotificationCenter::defaultCenter().post(platform::ApplicationDidReceiveMemoryWarningNotification);
    EXPECT_EQ(Probe::buffers(*player).videoFrames() + Probe::buffers(*player).audioFrames(), 0u);
    EXPECT_EQ(player->bufferedDuration(), 0.0f);
    EXPECT_TRUE(waitUntil([&] { return !player->decoder()->validVideo() && !player->decoder()->validAudio(); }));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(PlayerTest, AFailedOpenShowsTheDecodersMessageAndDoneStillLeaves) {
    auto root = std::make_shared<ViewController>();
    setRootViewController(_driver->window(), root);
    _driver->step();
    _console.reset();
    _console = std::make_unique<ConsoleCapture>();
    _player = QvMovieViewController::movieViewControllerWithContentPath(fixturePath("random.bin"), {});
    root->presentViewController(_player, false);
    ASSERT_TRUE(waitUntil([&] { return !AlertView::visibleAlerts().empty(); }));
    auto alert = AlertView::visibleAlerts()[0];
    EXPECT_EQ(alert->title(), "Failure");
    EXPECT_EQ(alert->message(), "Unable to open file");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Close");
    EXPECT_FALSE(_player->decoder());
    EXPECT_TRUE(_player->screen().topHUD->subviews()[0]->isHidden() == false);  // Done is there
    EXPECT_TRUE(_player->screen().bottomHUD->isHidden());
    alert->dismissWithClickedButtonIndex(0, false);
    _player->doneDidTouch();
    _driver->advance(0.5);
    EXPECT_FALSE(_player->presentingViewController());
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
}

TEST_F(PlayerTest, LeavingWhileAStalledOpenIsUnderWayAbortsItQuietly) {
    std::atomic<bool> release{false};
    LoopbackServer server([&](int client) {
        doriva::test::readRequest(client);
        for (int i = 0; i < 200 && !release; ++i) {
            pollfd idle{client, 0, 0};
            poll(&idle, 1, 50);
        }
    });
    auto root = std::make_shared<ViewController>();
    setRootViewController(_driver->window(), root);
    _driver->step();
    _console.reset();
    _console = std::make_unique<ConsoleCapture>();
    _player = QvMovieViewController::movieViewControllerWithContentPath(server.url("/live.ts"), {});
    root->presentViewController(_player, false);
    ASSERT_TRUE(waitUntil([&] { return server.accepted(); }));
    EXPECT_TRUE(_player->screen().activityIndicatorView->isAnimating());
    root->dismissViewController(false);
    // Given up through the interrupt callback long before the server would let go.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return _console->contains("setMovieDecoder"); }, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    release = true;
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_FALSE(_player->decoder());
    EXPECT_FALSE(_player->screen().activityIndicatorView->isAnimating());
}

// Another stream replaces one whose decoding task is still waiting for the network: the old
// task, woken by its interruption, files nothing and reads nothing of the new stream; the new
// stream decodes and shows its picture in the same player; one decoder is left.
TEST_F(PlayerTest, AnotherStreamReplacesOneStillDecodingInPlace) {
    TwoPartStream server;
    auto player = show(server.url());
    ASSERT_TRUE(player && player->decoder());
    for (int i = 0; i < 600 && !player->buffered(); ++i) {
        pullAudio(441);
        _driver->advance(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(player->buffered());
    ASSERT_TRUE(player->decoding()) << "the task waits for the rest of the stream";

    const std::string file = fixturePath("h264-aac.mp4");
    ASSERT_TRUE(player->openContentPath(file, {}));
    server.release();
    EXPECT_FALSE(player->decoder()) << "the old stream is dropped at once";
    EXPECT_FALSE(player->screen().glView) << "its picture view too";
    ASSERT_TRUE(waitUntil([&] { return player->decoder() != nullptr; }));
    // Within a real deadline: a new stream that never decodes must fail here, not hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 300 && _announced.count(doriva::test::kDidPresentFirstPicture) < 2 &&
                    std::chrono::steady_clock::now() < deadline;
         ++i) {
        waitUntil([&] { return !player->decoding(); }, 0.2);
        pullAudio(441);
        _driver->advance(0.01);
    }
    EXPECT_EQ(_announced.count(doriva::test::kDidPresentFirstPicture), 2u) << "the new stream shows its picture";
    EXPECT_EQ(player->contentPath(), file);
    EXPECT_TRUE(player->playing());
    EXPECT_TRUE(player->screen().glView);
    EXPECT_EQ(platform::ui::rootViewController(_driver->window()), player) << "the same screen";
    EXPECT_TRUE(waitUntil([] { return qvplayer::QvMovieDecoder::liveCount() == 1; }))
        << qvplayer::QvMovieDecoder::liveCount() << " decoders alive";
    EXPECT_TRUE(player->openContentPath("", {}) == false) << "an empty path is refused";
    EXPECT_TRUE(_console->contains("empty path"));
}

// A network stream that arrives in two parts: the player waits in the buffering state for the
// second, then plays it out and never stores a position for the URL.
TEST_F(PlayerTest, NetworkStreamBuffersWhenItRunsDryAndLeavesAtTheEnd) {
    TwoPartStream server;
    const std::string url = server.url();
    const Announcements& announced = _announced;
    auto player = show(url);
    ASSERT_TRUE(player && player->decoder());
    EXPECT_TRUE(player->decoder()->isNetwork());
    EXPECT_TRUE(_console->contains("buffered limit: 2.0 - 4.0"));

    // Play out the first half in virtual time; decoding then waits for the server.
    for (int i = 0; i < 600 && !player->buffered(); ++i) {
        pullAudio(441);
        _driver->advance(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(player->buffered());
    EXPECT_TRUE(player->screen().activityIndicatorView->isAnimating());
    EXPECT_TRUE(player->playing());
    // Silence while buffering.
    const auto silence = pullAudio(64);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float s) { return s == 0.0f; }));

    server.release();
    for (int i = 0; i < 500 && player->buffered(); ++i) {
        _driver->advance(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(player->buffered());
    EXPECT_FALSE(player->screen().activityIndicatorView->isAnimating());
    for (int i = 0; i < 600 && player->playing(); ++i) {
        pullAudio(441);
        _driver->advance(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(player->playing());
    EXPECT_GT(player->moviePosition(), 5.9f);
    const std::vector<std::string> expected{doriva::test::kDidStartBuffering,
                                            doriva::test::kDidEndBuffering,
                                            doriva::test::kDidReachEnd};
    std::vector<std::string> seen;
    for (const auto& name : announced.names()) {
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) seen.push_back(name);
    }
    EXPECT_EQ(seen, expected);
    setRootViewController(_driver->window(), nullptr);
    EXPECT_FALSE(QvMovieViewController::savedPosition(url));
}

TEST_F(PlayerTest, ALiveStreamThatStaysUnreachableEndsWithTheFailureAlert) {
    // One endless-style body (no length), then a server that hangs up at once on every retry.
    std::ifstream in(fixturePath("h264-aac-6s.ts"), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::atomic<int> connections{0};
    LoopbackServer server([&](int client) {
        doriva::test::readRequest(client);
        if (connections++ > 0) return;
        doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
        doriva::test::sendAll(client, body.substr(0, (body.size() / 4 / 188) * 188));
    });
    QvInputGuard::setReconnectDelayMax(1);
    const Announcements& announced = _announced;
    auto player = show(server.url("/relay"));
    ASSERT_TRUE(player && player->decoder());
    for (int i = 0; i < 1500 && AlertView::visibleAlerts().empty(); ++i) {
        pullAudio(441);
        _driver->advance(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QvInputGuard::setReconnectDelayMax(15);
    EXPECT_GT(connections.load(), 1) << "the dropped connection was not taken up again";
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(AlertView::visibleAlerts()[0]->title(), "Failure");
    EXPECT_EQ(AlertView::visibleAlerts()[0]->message(), "Unable to open file");
    EXPECT_FALSE(player->playing());
    // A failure, not an end.
    EXPECT_EQ(announced.count(doriva::test::kDidFail), 1u);
    EXPECT_EQ(announced.message(), "Unable to open file");
    EXPECT_EQ(announced.count(doriva::test::kDidReachEnd), 0u);
    AlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex(0, false);
}

}  // namespace

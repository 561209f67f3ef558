// Recordings: packets of a shared reader, then of a connection of the recording's own, remuxed
// into a file that plays from end to end; the ends (stopped, the stream's end or failure, a
// full disk) and the container's fallback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "qvplayer/QvInputGuard.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvRecording.h"
#include "tests/DecoderTestSupport.h"
#include "tests/PacketPathTestSupport.h"
#include "tests/support/HttpTestServer.h"

namespace {

namespace fs = std::filesystem;
using doriva::test::ConsoleCapture;
using doriva::test::LiveChannel;
using doriva::test::packetClips;
using doriva::test::readBack;
using doriva::test::ReadBack;
using platform::RunLoop;
using qvplayer::QvMovieDecoder;
using qvplayer::QvRecording;
using qvplayer::QvRecordingEnd;
using qvplayer::QvRecordingRequest;

// Limit for each pumpUntil() call rather than for a whole test, so a recording that never ends
// fails an assertion instead of hanging the run.
constexpr auto kDeadline = std::chrono::seconds(30);

// A sink beside the recording on the shared reader: how far the stream it was fed went.
class Watcher : public qvplayer::QvPacketSink {
public:
    // Only video packets with a time stamp count. The stamp becomes seconds through the stream's
    // own time base: 180000 at 1/90000 is 2.0. `last` is the stamp of the latest packet to arrive,
    // not the greatest one seen.
    void packetRead(const qvplayer::QvStreamLayoutRef& layout, const AVPacket& packet) override {
        const auto& stream = layout->streams[static_cast<size_t>(packet.stream_index)];
        if (stream.parameters->codec_type != AVMEDIA_TYPE_VIDEO || packet.pts == AV_NOPTS_VALUE) return;
        const double time = static_cast<double>(packet.pts) * av_q2d(stream.timeBase);
        if (first < 0) first = time;
        last = time;
    }
    void sourceEnded(int, bool) override {}
    // Negative means no picture yet, so a reader must check for that before it subtracts the two.
    std::atomic<double> first{-1};
    std::atomic<double> last{-1};
};

// Each test makes a recording with record(), feeds it from a player's reader or calls connect(),
// then pumps the main loop until on_ended has filled _endings, _end and _message. The file is
// checked only after that, at the path the recording itself reports.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        doriva::test::activateAudioOutput();
        RunLoop::main().resetForTesting();
        // The test thread stands in for the main thread: it is the one that pumps the loop while a
        // test waits for an end.
        RunLoop::main().bindToCurrentThread();
        ASSERT_TRUE(packetClips().made) << "ffmpeg could not make the media";
        // The process id and the test's name keep runs side by side out of each other's files; the
        // removal below clears what a run with the same name left.
        _folder = fs::temp_directory_path() /
                  ("doriva-recording-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_folder);
    }
    void TearDown() override {
        RunLoop::main().resetForTesting();
        fs::remove_all(_folder);
    }

    // A recording into the test's folder (made by the recording), its end caught.
    std::shared_ptr<QvRecording> record(std::string url, const std::string& name = "Channel 2024-05-01 20-00.ts") {
        QvRecordingRequest request;
        request.url = std::move(url);
        request.file = _folder / "Videos" / name;
        // Copied here, so a test that wants another answer must replace _freeSpace before it calls
        // record().
        request.freeSpace = _freeSpace;
        auto recording = QvRecording::make(std::move(request));
        // Holds a bare `this` and writes plain members, so it must run on the test's thread and
        // not after the fixture is gone.
        recording->on_ended = [this](QvRecordingEnd end, const std::string& message) {
            // Counted rather than flagged: one test checks that a second end never comes, another
            // waits for the ends of two recordings.
            ++_endings;
            _end = end;
            _message = message;
        };
        return recording;
    }

    // Pumps the main loop until done() holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& done) {
        // The condition is tested before the time, so one that already holds returns true at once,
        // without running any loop work.
        const auto giveUp = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            // A short wait, because conditions such as recordedSeconds() are polled and need not
            // come with work for the main loop.
            RunLoop::main().waitForWork(0.05);
            RunLoop::main().runPending();
        }
        return true;
    }
    // Pumps for the whole time whatever happens, which gives an unwanted second callback the
    // chance to show itself.
    void pumpFor(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            RunLoop::main().waitForWork(0.05);
            RunLoop::main().runPending();
        }
    }
    // Returns at once when an end was already counted, so a test that makes several recordings in
    // turn must zero _endings before each.
    bool pumpUntilEnded() {
        return pumpUntil([this] { return _endings > 0; });
    }

    fs::path _folder;
    // A fixed 100 GiB, so the real disk of the machine does not decide how a recording ends.
    std::function<std::optional<uint64_t>(const fs::path&)> _freeSpace = [](const fs::path&) {
        return std::optional<uint64_t>(100ull << 30);
    };
    int _endings = 0;
    // Stopped is also a real result, so this means something only once _endings is above zero.
    QvRecordingEnd _end = QvRecordingEnd::Stopped;
    // Differs from the empty message that a plain stop delivers, so a callback that never ran
    // cannot pass for one.
    std::string _message = "(none)";
};

TEST_F(RecordingTest, GoesOnOnItsOwnConnectionWhenThePlayerLeavesTheStream) {
    ConsoleCapture log;
    LiveChannel channel(packetClips().path("channel.ts"));
    auto recording = record(channel.url());
    auto watcher = std::make_shared<Watcher>();

    // The player's reader feeds it two seconds, then zaps away.
    QvMovieDecoder player;
    platform::Error error;
    ASSERT_TRUE(player.openFile(packetClips().path("channel.ts"), &error)) << error.localizedDescription;
    player.packetTap().attach(recording);
    player.packetTap().attach(watcher);
    while (watcher->last < 0 || watcher->last - watcher->first < 2.0) ASSERT_EQ(player.readPacket(), 0);
    // Measured from the first picture's stamp to the last one's, on the same packets the recording
    // was given; the expected lengths below build on it.
    const double shared = watcher->last - watcher->first;
    // Closing detaches the sinks. The test never calls connect(): losing the shared reader is what
    // sends the recording to its own connection.
    player.closeFile();
    EXPECT_FALSE(player.packetTap().has(recording));

    // Its own connection brings the whole channel (4 s) after that, then the stream stalls.
    ASSERT_TRUE(pumpUntil([&] { return recording->recordedSeconds() >= shared + 3.8; }))
        << "recorded " << recording->recordedSeconds() << " s";
    // A stalled stream is not an end: the recording is still open until stop() is called.
    EXPECT_EQ(_endings, 0) << _message;
    recording->stop();
    recording->stop();  // a second stop changes nothing
    // Waits for the recording itself to finish; the callback is waited for separately, by pumping
    // the loop.
    EXPECT_TRUE(recording->waitFinished(10));
    ASSERT_TRUE(pumpUntilEnded());
    // Released only after the end was told, so the stop had to work while the channel was still
    // stalled.
    channel.release();
    EXPECT_EQ(_end, QvRecordingEnd::Stopped);
    EXPECT_EQ(_message, "");
    EXPECT_EQ(recording->end(), QvRecordingEnd::Stopped);

    const fs::path file = recording->path();
    EXPECT_EQ(file, _folder / "Videos" / "Channel 2024-05-01 20-00.ts");
    EXPECT_EQ(recording->bytesWritten(), fs::file_size(file));
    const ReadBack playback = readBack(file);
    ASSERT_TRUE(playback.opened);
    EXPECT_TRUE(playback.reachedEnd);
    EXPECT_TRUE(playback.growing);
    // Covers the seam too, where the shared packets stop and those of the new connection begin.
    EXPECT_LE(playback.largestGap, 1.0);
    // With 2.0 s shared, the file should span about 6.0 s: those two and the channel's four.
    EXPECT_NEAR(playback.span(), shared + 4.0, 0.5);
    EXPECT_NEAR(recording->recordedSeconds(), shared + 4.0, 0.5);
    // One start and one finish: changing connections goes on in the same file.
    EXPECT_EQ(log.startingWith("recording: started " + file.string()).size(), 1u);
    EXPECT_EQ(log.startingWith("recording: finished " + file.string()).size(), 1u);

    // Only one end is told.
    pumpFor(0.2);
    EXPECT_EQ(_endings, 1);
}

TEST_F(RecordingTest, WritesMatroskaWhenMpegTsCannotCarryThePictures) {
    ConsoleCapture log;
    auto recording = record(packetClips().path("lossless-mp2.mkv"));
    recording->connect();
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(_end, QvRecordingEnd::StreamEnded);
    EXPECT_EQ(_message, "The stream ended");
    EXPECT_TRUE(recording->finished());

    const fs::path file = recording->path();
    // The request asked for a .ts name. The fallback replaces the extension, so the file must be
    // looked up through path().
    EXPECT_EQ(file, _folder / "Videos" / "Channel 2024-05-01 20-00.mkv");
    EXPECT_TRUE(log.contains("recording: ffv1 cannot go in MPEG-TS; writing Matroska"));
    const ReadBack playback = readBack(file);
    ASSERT_TRUE(playback.opened);
    EXPECT_TRUE(playback.reachedEnd);
    EXPECT_TRUE(playback.growing);
    EXPECT_NEAR(playback.span(), 2.0, 0.3);
}

TEST_F(RecordingTest, StopsAtTheFreeSpaceFloorWithAPlayableFile) {
    // Plenty at the start and after the first second written, then below the floor.
    auto asked = std::make_shared<std::atomic<int>>(0);
    // Set before record(), which copies it. The counter is shared, so the copy and the test see
    // the same number.
    _freeSpace = [asked](const fs::path&) {
        // Calls one and two answer 2 GiB, the third 100 MiB.
        return std::optional<uint64_t>(++*asked <= 2 ? 2ull << 30 : 100ull << 20);
    };
    auto recording = record(packetClips().path("channel.ts"));
    recording->connect();
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(_end, QvRecordingEnd::DiskFull);
    EXPECT_EQ(_message, "The disk is full");
    // The third answer ends the recording, and the space is not asked for again.
    EXPECT_EQ(asked->load(), 3);

    const ReadBack playback = readBack(recording->path());
    ASSERT_TRUE(playback.opened);
    EXPECT_TRUE(playback.reachedEnd);
    // About two of the channel's four seconds: asked at the start, after one second and after two,
    // where the answer falls below the floor.
    EXPECT_NEAR(playback.span(), 2.0, 0.3);
}

TEST_F(RecordingTest, EndsAsTheStreamDoes) {
    // A relay that sends the channel once, then hangs up on every reconnection.
    std::string channelBytes;
    {
        std::ifstream input(packetClips().path("channel.ts"), std::ios::binary);
        channelBytes.assign(std::istreambuf_iterator<char>(input), {});
    }
    std::atomic<int> connections{0};
    doriva::test::LoopbackServer relay([&](int client) {
        doriva::test::readRequest(client);
        // Leaves without a response, so only the first connection ever gets the channel's bytes.
        if (connections++ > 0) return;
        doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
        doriva::test::sendAll(client, channelBytes);
    });
    // Keeps the waits between retries short, so that the lost stream is given up well within
    // kDeadline.
    qvplayer::QvInputGuard::setReconnectDelayMax(1);
    struct ReconnectRules {
        // The setting is static and outlives the test; a destructor puts it back even when an
        // ASSERT returns early.
        ~ReconnectRules() { qvplayer::QvInputGuard::setReconnectDelayMax(15); }
    } restored;

    const struct {
        const char* name;
        std::string url;
        bool sharedFirst;  // the player's reader feeds it first, then leaves
        QvRecordingEnd end;
        const char* message;
        bool writesFile;
        const char* file = "Channel 2024-05-01 20-00.ts";
    } table[] = {
        {"the stream's end", packetClips().path("channel.ts"), false, QvRecordingEnd::StreamEnded, "The stream ended", true},
        {"the stream lost past its retries", relay.url("/relay"), false, QvRecordingEnd::StreamFailed,
         "The stream was lost", true},
        {"no such stream", packetClips().path("missing.ts"), false, QvRecordingEnd::StreamFailed,
         "The stream could not be opened", false},
        {"other tracks on the new connection", packetClips().path("lossless-mp2.mkv"), true, QvRecordingEnd::StreamFailed,
         "The stream changed", true},
        {"a codec no container takes", packetClips().path("adpcm.wav"), false, QvRecordingEnd::CannotRecord,
         "This channel cannot be recorded: the container cannot carry adpcm_ms", false},
        // "blocked" is a file where the folder should be.
        {"a folder that cannot be made", packetClips().path("channel.ts"), false, QvRecordingEnd::WriteFailed,
         "The recording could not be written: Not a directory", false, "blocked/News.ts"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // An emptied folder for each row, so a file from the row before neither takes the name nor
        // passes for this row's output.
        fs::remove_all(_folder);
        _endings = 0;
        fs::create_directories(_folder / "Videos");
        // A regular file at this place makes "blocked/News.ts" impossible to create, which gives
        // the last row its "Not a directory".
        std::ofstream(_folder / "Videos" / "blocked") << "a file";
        auto recording = record(row.url, row.file);
        if (row.sharedFirst) {
            QvMovieDecoder player;
            platform::Error error;
            ASSERT_TRUE(player.openFile(packetClips().path("channel.ts"), &error));
            player.packetTap().attach(recording);
            // Enough packets for the file to begin with the channel's tracks. Closing then sends
            // the recording to row.url, whose tracks differ.
            for (int packet = 0; packet < 100; ++packet) ASSERT_EQ(player.readPacket(), 0);
            player.closeFile();
        } else {
            recording->connect();
        }
        ASSERT_TRUE(pumpUntilEnded());
        EXPECT_EQ(_end, row.end);
        EXPECT_EQ(_message, row.message);
        EXPECT_EQ(fs::exists(recording->path()), row.writesFile);
        if (row.writesFile) {
            const ReadBack playback = readBack(recording->path());
            EXPECT_TRUE(playback.reachedEnd);
            // A low bar, under a second at 25 pictures a second, because the rows leave files of
            // different lengths.
            EXPECT_GT(playback.pictures.size(), 20u);
        }
    }
}

TEST_F(RecordingTest, NeverOverwritesAFile) {
    fs::create_directories(_folder / "Videos");
    std::ofstream(_folder / "Videos" / "News.ts") << "kept";
    auto first = record(packetClips().path("channel.ts"), "News.ts");
    // Both ask for the same name, which is already taken, and both are made before either
    // connects.
    auto second = record(packetClips().path("channel.ts"), "News.ts");
    first->connect();
    second->connect();
    ASSERT_TRUE(pumpUntil([this] { return _endings == 2; }));
    std::vector<fs::path> paths{first->path(), second->path()};
    // Which recording gets (2) and which (3) depends on timing, so the paths are compared in
    // sorted order.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<fs::path>{_folder / "Videos" / "News (2).ts", _folder / "Videos" / "News (3).ts"}));
    // The content is read back as well, since a file opened for writing and emptied would still
    // exist.
    std::ifstream kept(_folder / "Videos" / "News.ts");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    for (const auto& path : paths) EXPECT_TRUE(readBack(path).reachedEnd) << path;
}

}  // namespace

// Inputs that try to make the decoder open what it should not: remote playlists naming local
// files, playlists that name themselves, local playlists reaching outside their folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/Clock.h"
#include "qvplayer/QvInputGuard.h"
#include "tests/DecoderTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::fixturePath;
using doriva::test::LoopbackServer;
using doriva::test::readRequest;
using doriva::test::requestPath;
using doriva::test::sendAll;
namespace fs = std::filesystem;

namespace {

// These tests try the input rules at two levels: QvInputGuard is asked directly through refusal()
// and openingOverMemoryBudget(), then QvMovieDecoder opens playlists from a loopback server or a
// scratch folder. The server handlers pick a reply by request path while the test thread waits in
// openFile, so the counters they share with the test are atomic. Refusals are judged by the
// captured console text as well as the return value, so a ConsoleCapture has to exist before the
// open it watches. The shared clock and the reconnect delay are static settings, which the tests
// that change them set again afterwards.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a captured line holds `part`; all lines for the failure message.
bool logged(const ConsoleCapture& log, const std::string& part) {
    for (const auto& line : log.lines()) {
        // A substring match, so the expected reason may have a URL or other text around it in the
        // line.
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string joined(const ConsoleCapture& log) {
    std::string all;
    for (const auto& line : log.lines()) all += line + "\n";
    return all;
}

// Binary mode keeps each "\n" as one byte. The stream is a temporary that closes at the end of the
// statement, so the whole text is on disk before a decoder opens the file.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The segment goes in verbatim, so a caller can pass a relative name, a path with ".." or a full
// URL. The end tag marks the list as complete, so a player has no reason to load it again for
// further segments.
std::string mediaPlaylist(const std::string& segment) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:1.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

// A folder of its own for each test, removed afterwards.
struct ScratchFolder {
    fs::path path;
    // The folder name is the same in every run: "self-playlist" gives doriva-self-playlist in the
    // temporary directory. Whatever a run left behind when it never reached the destructor is
    // therefore cleared first.
    explicit ScratchFolder(const std::string& name) : path(fs::temp_directory_path() / ("doriva-" + name)) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Locals are destroyed in reverse order, so a folder declared ahead of its decoders is deleted
    // only after they are gone.
    ~ScratchFolder() { fs::remove_all(path); }
};

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override { doriva::test::activateAudioOutput(44100, 2); }

    // Opens with a 20 second limit, so an input that never settles fails its test instead of
    // hanging it. The start time is captured when the lambda is made, so the limit counts from
    // this call and not from the first time the callback is asked. The error is dropped because
    // the callers look at the log for the reason.
    bool open(QvMovieDecoder& decoder, const std::string& url) {
        decoder.setInterruptCallback([began = std::chrono::steady_clock::now()] {
            return std::chrono::steady_clock::now() - began > std::chrono::seconds(20);
        });
        platform::Error error;
        return decoder.openFile(url, &error);
    }
};

TEST(InputGuard, DecidesWhatEachLevelMayOpen) {
    // Each row asks whether an input opened as `top` may go on to open `url`. A network input may
    // reach other hosts but no local path, while a local one may reach the network and its own
    // folder. A "crypto+" prefix is judged by what follows it: https passes, file does not.
    // "/media/tv/../secret/a.ts" starts with the right folder as text but means
    // /media/secret/a.ts, so comparing prefixes alone would let it through.
    const struct {
        const char* top;
        const char* url;
        bool allowed;
    } table[] = {
        {"http://tv.example/list.m3u8", "http://tv.example/a.ts", true},
        {"http://tv.example/list.m3u8", "https://cdn.example/a.ts", true},
        {"http://tv.example/list.m3u8", "crypto+https://cdn.example/a.ts", true},
        {"http://tv.example/list.m3u8", "file:///srv/video.ts", false},
        {"http://tv.example/list.m3u8", "/srv/video.ts", false},
        {"http://tv.example/list.m3u8", "crypto+file:///srv/key.bin", false},
        {"http://tv.example/list.m3u8", "pipe:0", false},
        {"https://tv.example/list.m3u8", "concat:/a.ts|/b.ts", false},
        {"/media/tv/list.m3u8", "/media/tv/a.ts", true},
        {"/media/tv/list.m3u8", "file:/media/tv/sub/a.ts", true},
        {"/media/tv/list.m3u8", "/media/tv/../secret/a.ts", false},
        {"/media/tv/list.m3u8", "/etc/a.ts", false},
        {"/media/tv/list.m3u8", "http://tv.example/a.ts", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.top) + " -> " + row.url);
        // A guard counts what it is asked, so each row gets a new one.
        QvInputGuard guard(row.top);
        // refusal() returns the reason, or nullopt when the URL may be opened; hence the negation
        // on the next line. The input itself has to pass under its own rules.
        EXPECT_EQ(guard.refusal(row.top), std::nullopt);
        EXPECT_EQ(!guard.refusal(row.url), row.allowed);
    }
    // For a network input the protocol list has to leave out "file" too, so local files are barred
    // there as well as by refusal().
    EXPECT_EQ(std::string(QvInputGuard("https://x/y").protocolWhitelist()).find("file"), std::string::npos);
}

TEST(InputGuard, BoundsTheRequestsOfOneOpening) {
    QvInputGuard guard("http://tv.example/list.m3u8");
    for (int i = 0; i < QvInputGuard::kMostOpensOfOneUrlWhileOpening; ++i) {
        EXPECT_FALSE(guard.refusal("http://tv.example/list.m3u8")) << i;
    }
    // The loop used up exactly the permitted number of opens of this URL, so this is the first one
    // beyond it.
    EXPECT_EQ(guard.refusal("http://tv.example/list.m3u8"), "it names itself");
    // Each URL differs, so the limit on a single URL cannot be what stops them. The results are
    // ignored because only the used-up total matters for the next check.
    for (int i = 0; i < QvInputGuard::kMostRequestsWhileOpening; ++i) {
        guard.refusal("http://tv.example/" + std::to_string(i) + ".ts");
    }
    EXPECT_EQ(guard.refusal("http://tv.example/next.ts"), "too many requests while opening");

    // Playing a live playlist reads it again every few seconds, for hours.
    QvInputGuard playing("http://tv.example/live.m3u8");
    playing.refusal("http://tv.example/live.m3u8");
    // Lifts the limits on opening: the same URL, refused above after a fixed number of opens, now
    // passes 1000 more times.
    playing.openingFinished();
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(playing.refusal("http://tv.example/live.m3u8"));
}

TEST(InputGuard, GivesUpAnOpeningThatKeepsGrowingMemory) {
    auto clock = std::make_shared<platform::VirtualClock>(10.0);
    // The guard spaces its measurements by the shared clock, so the test moves time by hand
    // instead of sleeping.
    platform::Clock::setShared(clock);
    size_t resident = 100u << 20;
    // The memory reading is passed in as a function that captures `resident` by reference, so each
    // change below is what the next measurement sees.
    QvInputGuard guard("http://tv.example/list.m3u8", [&] { return resident; });
    resident += QvInputGuard::kOpeningMemoryBudget / 2;
    EXPECT_FALSE(guard.openingOverMemoryBudget());
    // Memory now stands one and a half budgets above its starting value. The clock has not moved
    // since the last measurement, so the guard still gives its earlier answer until 0.15 s have
    // passed.
    resident += QvInputGuard::kOpeningMemoryBudget;
    EXPECT_FALSE(guard.openingOverMemoryBudget()) << "measured at most every 0.1 s";
    clock->advance(0.15);
    EXPECT_TRUE(guard.openingOverMemoryBudget());

    // Once open, playing may hold what it needs.
    QvInputGuard playing("http://tv.example/live.m3u8", [&] { return resident; });
    playing.openingFinished();
    resident += 2 * QvInputGuard::kOpeningMemoryBudget;
    EXPECT_FALSE(playing.openingOverMemoryBudget());
    // Later tests in this process must not run on the virtual clock. The checks above are EXPECT,
    // which do not return, so this line is reached even when one of them fails.
    platform::Clock::setShared(nullptr);
}

TEST_F(HostileInputTest, ARemotePlaylistCannotMakeTheDecoderReadALocalFile) {
    const std::string local = fixturePath("h264.ts");
    const std::string segment = fileBytes(local);
    std::atomic<int> segmentRequests{0};
    LoopbackServer server([&](int client) {
        const std::string path = requestPath(readRequest(client));
        std::string body;
        // The refused playlist names the very file whose bytes the server hands out as segment.ts,
        // so the two openings differ in where the segment comes from and not in its content.
        if (path == "/remote.m3u8") body = mediaPlaylist("file://" + local);
        if (path == "/served.m3u8") body = mediaPlaylist("segment.ts");
        if (path == "/segment.ts") {
            ++segmentRequests;
            body = segment;
        }
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    });

    ConsoleCapture log;
    QvMovieDecoder refused;
    EXPECT_FALSE(open(refused, server.url("/remote.m3u8")));
    // A failed open alone could have other causes; the logged reason shows that the guard stopped
    // it.
    EXPECT_TRUE(logged(log, "a network source may not open local files")) << joined(log);

    // The same playlist with its segment served alongside plays.
    QvMovieDecoder served;
    ASSERT_TRUE(open(served, server.url("/served.m3u8")));
    EXPECT_TRUE(served.validVideo());
    // Shows that the video came through the server. The demuxer may ask for a segment more than
    // once, so only a lower bound is checked.
    EXPECT_GE(segmentRequests.load(), 1);
}

TEST_F(HostileInputTest, PlaylistsThatNameThemselvesFailQuickly) {
    std::atomic<int> requests{0};
    LoopbackServer server([&](int client) {
        const std::string path = requestPath(readRequest(client));
        ++requests;
        std::string body;
        if (path == "/variant-loop.m3u8") {
            body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nvariant-loop.m3u8\n";
        } else if (path == "/audio-loop.m3u8") {
            // This playlist names itself twice, as an audio rendition and as a variant, so each
            // reading can lead to two more and the requests could multiply instead of merely
            // repeating.
            body = "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"audio-loop.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1000,AUDIO=\"a\"\naudio-loop.m3u8\n";
        }
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    });
    for (const char* path : {"/variant-loop.m3u8", "/audio-loop.m3u8"}) {
        SCOPED_TRACE(path);
        requests = 0;
        const auto began = std::chrono::steady_clock::now();
        QvMovieDecoder decoder;
        EXPECT_FALSE(open(decoder, server.url(path)));
        // One request of slack above the guard's limit for a single URL.
        EXPECT_LE(requests.load(), QvInputGuard::kMostOpensOfOneUrlWhileOpening + 1);
        // Ten seconds is well below the 20 second limit in open(), so an opening that ended only
        // through that timeout would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    }

    // The same loop in a local file.
    ScratchFolder folder("self-playlist");
    const fs::path playlist = folder.path / "self.m3u8";
    // The file lies in its own folder, which the folder rule permits, so only the limit on
    // repeated opens can end this loop.
    writeFile(playlist, "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"self.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=1000,AUDIO=\"a\"\nself.m3u8\n");
    ConsoleCapture log;
    QvMovieDecoder decoder;
    EXPECT_FALSE(open(decoder, playlist.string()));
    EXPECT_TRUE(logged(log, "it names itself")) << joined(log);
}

TEST_F(HostileInputTest, ALocalPlaylistReadsFilesNextToItOnly) {
    ScratchFolder folder("local-playlist");
    fs::create_directories(folder.path / "channel");
    fs::copy_file(fixturePath("h264.ts"), folder.path / "channel" / "segment.ts");
    // A playable copy exists outside the channel folder, so far.m3u8 cannot fail merely because
    // its segment is missing.
    fs::copy_file(fixturePath("h264.ts"), folder.path / "elsewhere.ts");
    writeFile(folder.path / "channel" / "near.m3u8", mediaPlaylist("segment.ts"));
    writeFile(folder.path / "channel" / "far.m3u8", mediaPlaylist("../elsewhere.ts"));

    QvMovieDecoder near;
    EXPECT_TRUE(open(near, (folder.path / "channel" / "near.m3u8").string()));
    // Capturing starts after the permitted opening, so the log holds only what the refused one
    // wrote.
    ConsoleCapture log;
    QvMovieDecoder far;
    EXPECT_FALSE(open(far, (folder.path / "channel" / "far.m3u8").string()));
    EXPECT_TRUE(logged(log, "outside the folder of the input")) << joined(log);
}

TEST_F(HostileInputTest, ALiveBodyWithoutLengthIsTakenUpAgainWhenItsConnectionDrops) {
    // The relay sends the first half, hangs up, sends the rest on the next connection, then
    // hangs up on every further one.
    const std::string body = fileBytes(fixturePath("h264-aac-6s.ts"));
    // A transport stream consists of 188-byte packets, so the cut is rounded down to a whole one:
    // 1000 bytes would give 500 / 188 = 2 packets, or 376 bytes. Each connection then starts on a
    // packet boundary.
    const size_t half = (body.size() / 2 / 188) * 188;
    std::atomic<int> connections{0};
    LoopbackServer server([&](int client) {
        readRequest(client);
        // The old value is taken, so the first connection is 0 and gets the first half, and the
        // second is 1 and gets the rest.
        const int number = connections++;
        if (number > 1) return;
        // Without a Content-Length the client cannot tell a dropped connection from the end of the
        // stream, which is the case under test.
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
        sendAll(client, number == 0 ? body.substr(0, half) : body.substr(half));
    });
    // Keeps the waits between connection attempts short. The setting is static, so it is set to 15
    // after the loop.
    QvInputGuard::setReconnectDelayMax(1);
    QvMovieDecoder decoder;
    ASSERT_TRUE(open(decoder, server.url("/relay")));
    double last = 0;
    // At most 200 rounds of half a second each, far more than the clip needs, so a decoder that
    // never reports its end cannot hang the test.
    for (int i = 0; i < 200 && !decoder.isEOF(); ++i) {
        const auto frames = decoder.decodeFrames(0.5f);
        ASSERT_TRUE(frames);
        for (const auto& frame : *frames) {
            if (frame->type() == QvFrameKindVideo) last = std::max(last, frame->position());
        }
    }
    QvInputGuard::setReconnectDelayMax(15);
    EXPECT_GT(last, 5.5f) << "decoding stopped where the first connection dropped";
    // Two connections carry the halves; at least one more has to find nothing before the decoder
    // gives up.
    EXPECT_GE(connections.load(), 3);
    EXPECT_NE(decoder.readError(), 0) << "a lost stream is not a clean end";

    // A file of known length ends cleanly and is not asked for again.
    connections = 0;
    LoopbackServer file([&](int client) {
        readRequest(client);
        ++connections;
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    });
    QvMovieDecoder whole;
    ASSERT_TRUE(open(whole, file.url("/film.ts")));
    for (int i = 0; i < 200 && !whole.isEOF(); ++i) ASSERT_TRUE(whole.decodeFrames(0.5f));
    EXPECT_EQ(whole.readError(), 0);
    // The Content-Length tells the client that it has everything, so a second connection would
    // mean a finished file was taken for a dropped one.
    EXPECT_EQ(connections.load(), 1);
}

}  // namespace

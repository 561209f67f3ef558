// Opening over the network: a loopback HTTP server that serves a stream, and one that
// accepts and then says nothing.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include "qvplayer/QvHttpHeaders.h"
#include "tests/DecoderTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::LoopbackServer;
using doriva::test::readRequest;
using doriva::test::sendAll;
using doriva::test::fixturePath;

namespace {

// The tests run a real HTTP exchange against a server inside the test process: the handler reads
// the request, then answers in full or stays silent, while the test thread waits in openFile. What
// both sides touch is guarded, the recorded requests by a mutex and the release flag by being
// atomic. Callback and headers are set before openFile, since the first request already depends on
// them.
class DecoderNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { doriva::test::activateAudioOutput(44100, 2); }
};

TEST_F(DecoderNetworkTest, OpensAndDecodesAStreamServedOverHttp) {
    std::ifstream in(fixturePath("h264.ts"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoopbackServer server([&](int client) {
        readRequest(client);
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    });

    QvMovieDecoder decoder;
    decoder.setInterruptCallback([] { return false; });
    platform::Error error;
    ASSERT_TRUE(decoder.openFile(server.url("/live/channel.ts"), &error)) << error.localizedDescription;
    EXPECT_TRUE(decoder.isNetwork());
    EXPECT_TRUE(decoder.validVideo());
    // Even when asked for a duration of zero, the decoder has to deliver at least one frame.
    auto frames = decoder.decodeFrames(0);
    ASSERT_TRUE(frames);
    EXPECT_FALSE(frames->empty());
}

// A channel's user agent and referrer reach every request of an HLS input, the segment's
// included; a value that would add header lines of its own is dropped.
TEST_F(DecoderNetworkTest, AChannelsHttpHeadersReachEveryRequest) {
    std::ifstream in(fixturePath("h264.ts"), std::ios::binary);
    const std::string segment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The server's handler appends to the list while the test clears and reads it, so each access
    // takes this lock.
    std::mutex mutex;
    std::vector<std::string> requests;
    LoopbackServer server([&](int client) {
        const std::string request = readRequest(client);
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        // A path ending in .m3u8 gets the playlist and everything else the video. The playlist's
        // relative "seg.ts" resolves against /live/index.m3u8, so the second request is for
        // /live/seg.ts.
        const bool playlist = doriva::test::requestPath(request).ends_with(".m3u8");
        const std::string body =
            playlist ? "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg.ts\n#EXT-X-ENDLIST\n" : segment;
        sendAll(client, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                            (playlist ? "application/vnd.apple.mpegurl" : "video/mp2t") +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    });

    struct Case {
        const char* name;
        std::map<std::string, std::variant<double, bool, std::string>> parameters;
        const char* userAgent;  // expected line, nullptr: not FFmpeg's own agent replaced
        const char* referrer;
    };
    // The expected strings end in "\r\n", so the value has to run to the end of its header line;
    // extra text after it would fail the match. In the second case the line break inside the value
    // would end the User-Agent line and turn "X-Injected: 1" into a header of its own. Its
    // referrer is a number instead of a string, and no Referer line may come of it.
    const std::vector<Case> cases = {
        {"both", {{QvMovieParameterHttpUserAgent, std::string("Agent/1.0 (X11)")},
                  {QvMovieParameterHttpReferrer, std::string("http://r.example/page")}},
         "User-Agent: Agent/1.0 (X11)\r\n", "Referer: http://r.example/page\r\n"},
        {"line breaks dropped", {{QvMovieParameterHttpUserAgent, std::string("A\r\nX-Injected: 1")},
                                 {QvMovieParameterHttpReferrer, 1.0}},
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            // Requests of the previous case carry other headers and would fail this one's checks.
            requests.clear();
        }
        QvMovieDecoder decoder;
        decoder.setInterruptCallback([] { return false; });
        decoder.setHttpHeaders(QvHttpHeaders::fromParameters(c.parameters));
        platform::Error error;
        ASSERT_TRUE(decoder.openFile(server.url("/live/index.m3u8"), &error)) << error.localizedDescription;
        // Closed before the list is read, and before the lock is taken that the handler needs to
        // record a request.
        decoder.closeFile();
        std::lock_guard lock(mutex);
        // One request for the playlist and one for the segment. With fewer, the loop below could
        // pass without having seen the segment's headers.
        ASSERT_GE(requests.size(), 2u);
        for (const auto& request : requests) {
            SCOPED_TRACE(request);
            EXPECT_EQ(request.find("X-Injected"), std::string::npos);
            if (c.userAgent) {
                EXPECT_NE(request.find(c.userAgent), std::string::npos);
            } else {
                // "Lavf" begins the agent that FFmpeg's libavformat sends by default, so finding
                // it shows that the bad value was dropped whole and not cut at the line break.
                EXPECT_NE(request.find("User-Agent: Lavf"), std::string::npos);
            }
            // Compares two truths, so it fails both when an expected Referer is absent and when an
            // unwanted one is sent.
            EXPECT_EQ(request.find("Referer:") != std::string::npos, c.referrer != nullptr);
            if (c.referrer) {
                EXPECT_NE(request.find(c.referrer), std::string::npos);
            }
        }
    }
}

TEST_F(DecoderNetworkTest, AStalledServerIsAbandonedWhenTheCallbackSaysSo) {
    std::atomic<bool> release{false};
    LoopbackServer server([&](int client) {
        readRequest(client);
        // Say nothing until the test is over.
        for (int i = 0; i < 200 && !release; ++i) {
            // No events are asked for, so the poll serves as a pause of up to 50 ms. With 200
            // rounds the handler stays silent for 10 seconds at most, and leaves sooner once
            // `release` is set.
            pollfd idle{client, 0, 0};
            poll(&idle, 1, 50);
        }
    });

    ConsoleCapture log;
    QvMovieDecoder decoder;
    // Gives up once the server has taken the connection, i.e. while FFmpeg waits for an answer.
    decoder.setInterruptCallback([&] { return server.accepted(); });
    platform::Error error;
    EXPECT_FALSE(decoder.openFile(server.url("/stalled.ts"), &error));
    // Lets the handler leave its loop now instead of waiting out the 10 seconds.
    release = true;
    EXPECT_EQ(error.code, QvDecoderErrorOpenInput);
    EXPECT_EQ(error.localizedDescription, "Unable to open file");
    // Shows that the callback ended the wait, and not a network error or a timeout of another
    // kind.
    EXPECT_TRUE(log.contains("DEBUG: INTERRUPT_CALLBACK!"));
    // The message names only the last part of the URL, without host and port.
    EXPECT_TRUE(log.contains("Unable to open file, stalled.ts"));
}

}  // namespace

// Opening over the network: a loopback HTTP server that serves a stream, and one that
// accepts and then says nothing.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "tests/DecoderTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::LoopbackServer;
using doriva::test::readRequest;
using doriva::test::sendAll;
using doriva::test::fixturePath;

namespace {

class DecoderNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { doriva::test::activateAudioOutput(44100, 2); }
};

TEST_F(DecoderNetworkTest, OpensAndDecodesAStreamServedOverHttp) {
    std::ifstream in(fixturePath("h264.ts"), std::ios::binary);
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
    auto frames = decoder.decodeFrames(0);
    ASSERT_TRUE(frames);
    EXPECT_FALSE(frames->empty());
}

TEST_F(DecoderNetworkTest, AStalledServerIsAbandonedWhenTheCallbackSaysSo) {
    std::atomic<bool> release{false};
    LoopbackServer server([&](int client) {
        readRequest(client);
        // Say nothing until the test is over.
        for (int i = 0; i < 200 && !release; ++i) {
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
    release = true;
    EXPECT_EQ(error.code, QvDecoderErrorOpenInput);
    EXPECT_EQ(error.localizedDescription, "Unable to open file");
    EXPECT_TRUE(log.contains("DEBUG: INTERRUPT_CALLBACK!"));
    EXPECT_TRUE(log.contains("Unable to open file, stalled.ts"));
}

}  // namespace

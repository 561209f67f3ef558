// Opening over the network: a loopback HTTP server that serves a stream, and one that
// accepts and then says nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/DecoderTestSupport.h"

using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::fixturePath;

namespace {

// A one-connection-at-a-time loopback server. `respond` runs on the server thread for each
// accepted connection. Every wait is bounded so a broken test cannot hang the suite.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int client)> respond) : _respond(std::move(respond)) {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(_listener, 4);
        socklen_t length = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        _stop = true;
        _thread.join();
        close(_listener);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    bool accepted() const { return _accepted.load(); }

private:
    void serve() {
        while (!_stop) {
            pollfd waiting{_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            const int client = accept(_listener, nullptr, nullptr);
            if (client < 0) continue;
            _accepted = true;
            _respond(client);
            close(client);
        }
    }

    std::function<void(int)> _respond;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _accepted{false};
    std::thread _thread;
};

void sendAll(int client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void readRequest(int client) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{client, POLLIN, 0};
        if (poll(&waiting, 1, 2000) <= 0) return;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
}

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

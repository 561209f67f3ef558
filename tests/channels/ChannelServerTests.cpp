// The service's answers, in process, over small hand-made media folders and a virtual clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/ChannelServer.h"

using namespace channels;
using doriva::test::ScratchFolder;

namespace {

// Bytes that tell their own offset apart: a wrong range shows as wrong bytes.
std::string pattern(size_t size, char salt) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(salt)) % 251);
    return bytes;
}

std::string vodPlaylist(size_t count) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (size_t i = 0; i < count; ++i) text += "#EXTINF:2.000000,\nseg00" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Sends `request` as written and returns the whole answer (the connection is closed by us).
std::string rawRequest(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 5000) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

class ChannelServerTest : public ::testing::Test {
protected:
    static constexpr size_t kFilmSize = 10000;
    static constexpr size_t kNewsSize = 5000;

    void SetUp() override {
        for (size_t i = 0; i < 8; ++i) {
            _media.write("testcard/seg00" + std::to_string(i) + ".ts", pattern(188, static_cast<char>(i)));
        }
        _media.write("testcard/index.m3u8", vodPlaylist(8));
        for (size_t i = 0; i < 3; ++i) _media.write("radio/seg00" + std::to_string(i) + ".ts", "radio");
        _media.write("radio/index.m3u8", vodPlaylist(3));
        _film = pattern(kFilmSize, 'f');
        _media.write("film/film-club.mkv", _film);
        _news = pattern(kNewsSize, 'n');
        _media.write("news/night-news.ts", _news);
        _media.write("images/house-ad.png", "png");
        _media.write("images/logo-radio.png", "logo");
        _media.write("outside.ts", "not served");
        std::filesystem::create_symlink(_media / "outside.ts", _media / "testcard/seg009.ts");

        // The news file lasts 0.1 s of the pacing clock: the whole burst comes at once.
        _clock = std::make_shared<platform::VirtualClock>(1000.0);
        _server = std::make_unique<ChannelServer>(_clock, RequestLog::None);
        ASSERT_FALSE(_server->bind("127.0.0.1", 0));
        ASSERT_FALSE(_server->load({_media / "testcard", _media / "radio", _media / "film", _media / "news",
                                    _media / "images", 0.1}));
        _running = std::async(std::launch::async, [this] { return _server->run(); });
    }

    void TearDown() override {
        if (!_server) return;
        _server->stop();
        ASSERT_EQ(_running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the server did not stop";
        EXPECT_TRUE(_running.get());
    }

    httplib::Client client() const {
        httplib::Client client("127.0.0.1", _server->port());
        client.set_read_timeout(5, 0);
        return client;
    }

    ScratchFolder _media;
    std::string _film;
    std::string _news;
    std::shared_ptr<platform::VirtualClock> _clock;
    std::unique_ptr<ChannelServer> _server;
    std::future<bool> _running;
};

TEST_F(ChannelServerTest, TheChannelListHasTheFiveChannelsInOrderWithUrlsForTheRequestedHost) {
    auto cli = client();
    const auto answer = cli.Get("/dorivatv", {{"Host", "tv.example:8080"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    const auto list = nlohmann::json::parse(answer->body);
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> names;
    for (const auto& channel : list) {
        ASSERT_TRUE(channel.is_object());
        ASSERT_EQ(channel.size(), 5u) << channel.dump();
        for (const char* member : {"id", "channelName", "channelHomepage", "channelLogo", "channelUrl"}) {
            ASSERT_TRUE(channel.contains(member) && channel[member].is_string()) << member << " in " << channel.dump();
        }
        names.push_back(channel["channelName"]);
        EXPECT_TRUE(channel["channelUrl"].get<std::string>().starts_with("http://tv.example:8080/"));
        EXPECT_TRUE(channel["channelLogo"].get<std::string>().starts_with("http://tv.example:8080/"));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Doriva Test Card", "Film Club", "Doriva Radio", "Night News", "Off Air"}));

    // Each channel answers as its purpose says: live playlists, a film with ranges, an endless
    // body without length, a dead end.
    const std::string base = "http://tv.example:8080";
    const auto path = [&](size_t i) { return list[i]["channelUrl"].get<std::string>().substr(base.size()); };
    EXPECT_EQ(cli.Get(path(0))->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(cli.Get(path(1))->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(cli.Get(path(2))->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(cli.Get(path(4))->status, 404);
    EXPECT_EQ(cli.Get(list[2]["channelLogo"].get<std::string>().substr(base.size()))->body, "logo");

    // A Host that is not a plain host name is not copied into the answer.
    const auto odd = cli.Get("/dorivatv", {{"Host", "evil\"><script>"}});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->body.find("evil"), std::string::npos);
    EXPECT_NE(odd->body.find("http://127.0.0.1:" + std::to_string(_server->port()) + "/"), std::string::npos);
}

TEST_F(ChannelServerTest, LivePlaylistsAdvanceWithTheClockAndAreNotCached) {
    auto cli = client();
    const auto first = cli.Get("/live/test-card/index.m3u8");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache, no-store");
    EXPECT_NE(first->body.find("#EXT-X-MEDIA-SEQUENCE:495\n"), std::string::npos) << first->body;  // 1000 s / 2
    EXPECT_EQ(first->body.find("#EXT-X-ENDLIST"), std::string::npos);

    _clock->advance(2.0);
    const auto later = cli.Get("/live/test-card/index.m3u8");
    EXPECT_NE(later->body.find("#EXT-X-MEDIA-SEQUENCE:496\n"), std::string::npos) << later->body;

    // The segments it names are there, as transport stream.
    const auto segment = cli.Get("/live/test-card/seg003.ts");
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->status, 200);
    EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
    EXPECT_EQ(segment->body, pattern(188, 3));
    EXPECT_EQ(cli.Get("/live/radio/seg002.ts")->body, "radio");
}

TEST_F(ChannelServerTest, ByteRangesOfTheFilm) {
    auto cli = client();
    const struct {
        const char* range;
        int status;
        size_t first;
        size_t length;
        const char* contentRange;
    } cases[] = {
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/10000"},
        {"bytes=9990-", 206, 9990, 10, "bytes 9990-9999/10000"},
        {"bytes=-16", 206, 9984, 16, "bytes 9984-9999/10000"},
        {"bytes=5000-999999", 206, 5000, 5000, "bytes 5000-9999/10000"},
        {"bytes=10000-", 416, 0, 0, "bytes */10000"},
        {"bytes=20-10", 416, 0, 0, ""},  // the library refuses this one before we see it
        {"bytes=abc", 416, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const auto answer = cli.Get("/film/film-club.mkv", {{"Range", c.range}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, _film.substr(c.first, c.length));
        if (c.contentRange[0] != '\0') {
            EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
        }
    }
    const auto whole = cli.Get("/film/film-club.mkv");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, _film);
    EXPECT_EQ(whole->get_header_value("Content-Length"), "10000");
    // A range on an answer that is not a file is ignored rather than cut past its end.
    const auto list = cli.Get("/dorivatv", {{"Range", "bytes=100000-"}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_FALSE(list->body.empty());
}

TEST_F(ChannelServerTest, PathsOutsideWhatIsServedAreNotFound) {
    auto cli = client();
    for (const char* path : {"/off-air/index.m3u8", "/nothing", "/live/test-card/index2.m3u8",
                             "/live/test-card/seg009.ts",  // a link out of the folder
                             "/live/test-card/seg099.ts", "/logos/logo-missing.png"}) {
        SCOPED_TRACE(path);
        const auto answer = cli.Get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
    }
    // Sent as written, without a client tidying the path first.
    for (const char* target : {"/live/test-card/../../outside.ts", "/live/test-card/%2e%2e/%2e%2e/outside.ts",
                               "/live/test-card/..%2f..%2foutside.ts", "/logos/../film/film-club.mkv",
                               "//etc/passwd", "/film/../outside.ts"}) {
        SCOPED_TRACE(target);
        const std::string answer =
            rawRequest(_server->port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer.substr(0, 40);
        EXPECT_EQ(answer.find("not served"), std::string::npos);
    }
}

TEST_F(ChannelServerTest, TheHomePageAndTheHouseAd) {
    auto cli = client();
    const auto home = cli.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_TRUE(home->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_NE(home->body.find("Doriva TV"), std::string::npos);

    const auto ad = cli.Get("/ads?unit=banner-1", {{"Host", "127.0.0.1:1234"}});
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->status, 200);
    const auto json = nlohmann::json::parse(ad->body);
    EXPECT_EQ(json["image"], "http://127.0.0.1:1234/ads/house-ad.png");
    EXPECT_EQ(json["link"], "http://127.0.0.1:1234/");
    const auto image = cli.Get("/ads/house-ad.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(image->body, "png");
    EXPECT_EQ(cli.Get("/ads")->status, 400);
}

TEST_F(ChannelServerTest, TheNewsIsOneEndlessBodyThatLoops) {
    auto cli = client();
    std::string received;
    const size_t wanted = kNewsSize * 2 + 123;
    httplib::Headers headers;
    const auto answer = cli.Get(
        "/news/night-news.ts",
        [&](const httplib::Response& response) {
            headers = response.headers;
            return true;
        },
        [&](const char* data, size_t length) {
            received.append(data, length);
            return received.size() < wanted;  // then hang up mid-body
        });
    EXPECT_FALSE(answer);  // we cancelled it
    ASSERT_GE(received.size(), wanted);
    EXPECT_EQ(headers.count("Content-Length"), 0u);
    EXPECT_EQ(received.substr(0, kNewsSize), _news);
    EXPECT_EQ(received.substr(kNewsSize, kNewsSize), _news);
    EXPECT_EQ(received.substr(2 * kNewsSize, 123), _news.substr(0, 123));
    // The service carries on.
    EXPECT_EQ(cli.Get("/dorivatv")->status, 200);
}

// Clients that connect and never read, or read an endless body and stall, hold nobody up:
// 50 parallel clients are answered meanwhile, and stopping does not wait on the stalled ones
// longer than the write time-out.
TEST_F(ChannelServerTest, ManyParallelClientsAreServedWhileOthersStall) {
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(_server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Half ask for the endless body and never read it, half say nothing at all.
        if (i % 2 == 0) {
            const std::string request = "GET /news/night-news.ts HTTP/1.1\r\nHost: x\r\n\r\n";
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        }
        stalled.push_back(fd);
    }
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&, i] {
            auto cli = client();
            const auto answer = i % 2 ? cli.Get("/dorivatv") : cli.Get("/film/film-club.mkv", {{"Range", "bytes=0-999"}});
            if (answer && (answer->status == 200 || answer->status == 206)) ++served;
        });
    }
    for (auto& thread : clients) thread.join();
    EXPECT_EQ(served.load(), 50);
    for (const int fd : stalled) close(fd);
}

TEST(ChannelServerBindTest, ABusyPortIsToldClearly) {
    ChannelServer first(std::make_shared<platform::VirtualClock>(), RequestLog::None);
    ASSERT_FALSE(first.bind("127.0.0.1", 0));
    ChannelServer second(std::make_shared<platform::VirtualClock>(), RequestLog::None);
    const auto error = second.bind("127.0.0.1", first.port());
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("in use"), std::string::npos) << *error;

    ChannelServer third(std::make_shared<platform::VirtualClock>(), RequestLog::None);
    EXPECT_TRUE(third.bind("no-such-host.invalid", 0));
}

TEST(ChannelServerBindTest, MediaWithoutLiveSegmentsAreRefused) {
    ScratchFolder empty;
    ChannelServer server(std::make_shared<platform::VirtualClock>(), RequestLog::None);
    const auto error = server.load({empty / "testcard", empty / "radio", empty / "film", empty / "news",
                                    empty / "images", 1.0});
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("testcard/index.m3u8"), std::string::npos) << *error;
}

}  // namespace

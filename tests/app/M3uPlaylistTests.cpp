// M3U playlists as channel lists: the reader on a table of playlists, the provider telling M3U
// from JSON over loopback HTTP and from files, and the URL resolution underneath.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ChannelListProvider.h"
#include "app/M3uPlaylist.h"
#include "platform/net/HttpGet.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using doriva::test::HttpTestServer;
using doriva::test::httpAnswer;

namespace {

// id, name, logo, URL, user agent, referrer of each channel.
using Row = std::vector<std::optional<std::string>>;

std::vector<Row> describe(const ChannelList& channels) {
    std::vector<Row> rows;
    for (const auto& c : channels) {
        rows.push_back({c->channelId(), c->channelName(), c->channelLogo(), c->channelUrl(), c->channelUserAgent(),
                        c->channelReferrer()});
    }
    return rows;
}

const std::nullopt_t none = std::nullopt;

TEST(M3uPlaylistTest, PlaylistsBecomeChannels) {
    struct Case {
        const char* name;
        std::string playlist;
        std::string location;
        std::vector<Row> channels;
    };
    const std::string web = "http://tv.example/lists/all.m3u";
    const std::vector<Case> cases = {
        {"attributes, the display name, position ids",
         "#EXTM3U x-tvg-url=\"http://e/g.xml\"\n"
         "#EXTINF:-1 tvg-id=\"one.uk\" tvg-name=\"One HD\" tvg-logo=\"http://l/1.png\" group-title=\"News\",One\n"
         "http://h/1.m3u8\n"
         "#EXTINF:0 tvg-logo=\"http://l/2.png\",Two\n"
         "udp://239.0.0.1:1234\n",
         web,
         {{"one.uk", "One", "http://l/1.png", "http://h/1.m3u8", none, none},
          {"1", "Two", "http://l/2.png", "udp://239.0.0.1:1234", none, none}}},
        {"commas and spaces inside quotes, unquoted values",
         "#EXTM3U\n#EXTINF:-1 tvg-name=\"News, Weather\" group-title=\"A, B\" tvg-id=abc,News, Weather & Sport\nhttp://h/n\n",
         web, {{"abc", "News, Weather & Sport", none, "http://h/n", none, none}}},
        {"missing names: tvg-name, then the URL line",
         "#EXTM3U\n#EXTINF:-1 tvg-name=\"Named\",\nhttp://h/a\n#EXTINF:-1,\nhttp://h/b\n#EXTINF:-1\nhttp://h/c\n", web,
         {{"0", "Named", none, "http://h/a", none, none},
          {"1", "http://h/b", none, "http://h/b", none, none},
          {"2", "http://h/c", none, "http://h/c", none, none}}},
        {"CRLF, BOM, blanks, comments and URL lines without #EXTINF",
         "\xEF\xBB\xBF#EXTM3U\r\n\r\n# a comment\r\n#EXTINF:-1,First\r\n  http://h/1  \r\nhttp://h/2\r\n#EXTGRP:x\r\n", web,
         {{"0", "First", none, "http://h/1", none, none}, {"1", "http://h/2", none, "http://h/2", none, none}}},
        {"relative URLs against the playlist's URL",
         "#EXTM3U\n#EXTINF:-1,A\nsub/a.m3u8\n#EXTINF:-1,B\n/root/b.ts\n#EXTINF:-1,C\n../c.ts?x=1\n#EXTINF:-1,D\n//cdn.example/d\n",
         web,
         {{"0", "A", none, "http://tv.example/lists/sub/a.m3u8", none, none},
          {"1", "B", none, "http://tv.example/root/b.ts", none, none},
          {"2", "C", none, "http://tv.example/c.ts?x=1", none, none},
          {"3", "D", none, "http://cdn.example/d", none, none}}},
        {"relative paths against the playlist's folder",
         "#EXTM3U\n#EXTINF:-1,A\nclips/a.mp4\n#EXTINF:-1,B\n/abs/b.mp4\n#EXTINF:-1,C\n../c.mkv\n", "/home/u/tv/list.m3u",
         {{"0", "A", none, "/home/u/tv/clips/a.mp4", none, none},
          {"1", "B", none, "/abs/b.mp4", none, none},
          {"2", "C", none, "/home/u/c.mkv", none, none}}},
        {"#EXTVLCOPT headers, before or after #EXTINF, for their entry only",
         "#EXTM3U\n#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=Agent/1.0 (X11)\n#EXTVLCOPT:http-referrer=http://r.example/\n"
         "http://h/a\n#EXTVLCOPT:http-referrer=http://r2/\n#EXTINF:-1,B\nhttp://h/b\n#EXTINF:-1,C\nhttp://h/c\n",
         web,
         {{"0", "A", none, "http://h/a", "Agent/1.0 (X11)", "http://r.example/"},
          {"1", "B", none, "http://h/b", none, "http://r2/"},
          {"2", "C", none, "http://h/c", none, none}}},
        {"lines that cannot be URLs are skipped with their entry",
         "#EXTM3U\n#EXTINF:-1,Bad\nnot a url\n#EXTINF:-1,Spaced\nhttp://h/a b\n#EXTINF:-1,Ctl\nhttp://h/\x01x\n#EXTINF:-1,Bytes\nhttp://h/\xff\n"
         "#EXTINF:-1,Good\nhttp://h/g\n",
         web, {{"0", "Good", none, "http://h/g", none, none}}},
        {"a name that is not UTF-8 falls back", "#EXTM3U\n#EXTINF:-1 tvg-name=\"T\",\xC3\x28\nhttp://h/t\n", web,
         {{"0", "T", none, "http://h/t", none, none}}},
        {"an unclosed quote ends the line without a name", "#EXTM3U\n#EXTINF:-1 tvg-logo=\"http://l/x.png,Name\nhttp://h/x\n",
         web, {{"0", "http://h/x", "http://l/x.png,Name", "http://h/x", none, none}}},
        {"an HLS media playlist is one channel that plays it",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\nseg0.ts\n#EXTINF:6.0,\nseg1.ts\n",
         "http://h/live/index.m3u8?token=1", {{"0", "index.m3u8", none, "http://h/live/index.m3u8?token=1", none, none}}},
        {"an HLS master playlist too", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", "/srv/master.m3u8",
         {{"0", "master.m3u8", none, "/srv/master.m3u8", none, none}}},
        {"only the header", "#EXTM3U", web, {}},
        {"an #EXTINF with no URL after it", "#EXTM3U\n#EXTINF:-1,Lost\n", web, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(isM3uPlaylist(c.playlist));
        EXPECT_EQ(describe(channelsFromM3u(c.playlist, c.location)), c.channels);
    }
}

TEST(M3uPlaylistTest, OnlyTheHeaderMakesAPlaylist) {
    for (const std::string& text : {std::string("#EXTM3U"), std::string("\xEF\xBB\xBF#EXTM3U\n")}) {
        EXPECT_TRUE(isM3uPlaylist(text));
    }
    for (const std::string& text : {std::string(), std::string(" #EXTM3U"), std::string("#EXTINF:-1,A\nhttp://h/a"),
                                   std::string("[{\"channelName\": \"#EXTM3U\"}]"), std::string("\0#EXTM3U", 8)}) {
        EXPECT_FALSE(isM3uPlaylist(text));
        EXPECT_TRUE(channelsFromM3u(text, "http://h/").empty());
    }
    EXPECT_TRUE(isHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:4\n"));
    EXPECT_FALSE(isHlsPlaylist("#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n"));
}

// The provider decides by content, over HTTP and from files; the JSON path is unchanged.
TEST(M3uPlaylistTest, TheProviderReadsPlaylistsFromTheEndpointAndFromFiles) {
    HttpTestServer server;
    server.answer("/lists/tv.m3u", httpAnswer(200, "#EXTM3U\n#EXTINF:-1,A\na.m3u8\n", "audio/x-mpegurl"));
    server.answer("/dorivatv", httpAnswer(200, R"([{"channelName": "J", "channelUrl": "http://h/j"}])"));
    EXPECT_EQ(describe(ChannelListProvider(server.url("/lists/tv.m3u")).getChannels()),
              (std::vector<Row>{{"0", "A", none, server.url("/lists/a.m3u8"), none, none}}));
    EXPECT_EQ(describe(ChannelListProvider(server.url("/dorivatv")).getChannels()),
              (std::vector<Row>{{none, "J", none, "http://h/j", none, none}}));

    const auto folder = std::filesystem::temp_directory_path() / ("doriva-m3u-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "my list.m3u";
    std::ofstream(path) << "#EXTM3U\n#EXTINF:-1,Clip\nclip.mp4\n";
    const std::vector<Row> expected = {{"0", "Clip", none, (folder / "clip.mp4").string(), none, none}};
    EXPECT_EQ(describe(ChannelListProvider(path.string()).getChannels()), expected);
    std::string fileUrl = "file://" + path.string();
    fileUrl.replace(fileUrl.find(' '), 1, "%20");
    EXPECT_EQ(describe(ChannelListProvider(fileUrl).getChannels()),
              (std::vector<Row>{{"0", "Clip", none, "file://" + (folder / "clip.mp4").string(), none, none}}));
    // A folder, a missing file: nothing, no throw.
    EXPECT_TRUE(ChannelListProvider(folder.string()).getChannels().empty());
    EXPECT_TRUE(ChannelListProvider((folder / "missing.m3u").string()).getChannels().empty());
    // A look at the first bytes only, of a file or of a body that does not end.
    EXPECT_EQ(ChannelListProvider::fetch(path.string(), 7, true), "#EXTM3U");
    EXPECT_EQ(ChannelListProvider::fetch(path.string(), 7, false), std::nullopt);
    server.route("/endless", [](int client, const std::string&) {
        doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const std::string chunk(16 * 1024, 'x');
        while (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {}
    });
    EXPECT_EQ(ChannelListProvider::fetch(server.url("/endless"), 1000, true), std::string(1000, 'x'));
    std::filesystem::remove_all(folder);
}

TEST(M3uPlaylistTest, ALargePlaylistLoadsWhole) {
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 100000; ++i) {
        playlist += "#EXTINF:-1 tvg-id=\"c" + std::to_string(i) + "\" tvg-logo=\"http://l/" + std::to_string(i) +
                    ".png\" group-title=\"G\",Channel " + std::to_string(i) + "\nhttp://h/" + std::to_string(i) + ".m3u8\n";
    }
    const auto channels = channelsFromM3u(playlist, "http://h/list.m3u");
    ASSERT_EQ(channels.size(), 100000u);
    EXPECT_EQ(*channels.back()->channelName(), "Channel 99999");
    EXPECT_EQ(*channels.back()->channelId(), "c99999");
}

}  // namespace

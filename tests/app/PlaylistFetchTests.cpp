// A playlist address as the Playlists screen fetches it: what it finds, or why it failed in
// words, for the answers real addresses give (error pages, redirect loops, oversized or binary
// answers, missing files), and the build's endpoint keeping its own rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/library/PlaylistFetch.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using doriva::test::HttpTestServer;
using doriva::test::httpAnswer;
using doriva::test::sendAll;

namespace {

TEST(PlaylistFetchTest, AnAddressGivesItsChannelsOrSaysWhyNot) {
    HttpTestServer server;
    // The url-tvg address in the header is not a channel; it comes back in guideAddresses, checked
    // at the end of this test.
    server.answer("/list.m3u", httpAnswer(200, "#EXTM3U url-tvg=\"http://g/epg.xml\"\n#EXTINF:-1,One\nhttp://h/1\n",
                                          "audio/x-mpegurl"));
    server.answer("/list.json", httpAnswer(200, R"([{"channelName": "Two", "channelUrl": "http://h/2"}])"));
    server.answer("/empty.json", httpAnswer(200, "[]"));
    // The body alone would be a valid empty list, so this passes only if the status decides before
    // the body is read.
    server.answer("/gone", httpAnswer(404, "[]"));
    server.answer("/page", httpAnswer(200, "<html><body>Hello</body></html>", "text/html"));
    server.answer("/object", httpAnswer(200, R"({"channels": []})"));
    server.answer("/portal", httpAnswer(200, "<html><script>var hosts = [1, 2];</script></html>", "text/html"));
    // The explicit length keeps the zero bytes, which would otherwise end the string: eight
    // leading bytes, the three written zeros and the literal's own terminator make 12.
    server.answer("/binary", httpAnswer(200, std::string("\x89PNG\r\n\x1a\n\0\0\0", 12), "image/png"));
    // Every answer points back at the same address, so the fetch ends only because the client
    // gives up.
    server.route("/loop", [&](int client, const std::string&) {
        sendAll(client, "HTTP/1.1 302 Found\r\nLocation: " + server.url("/loop") + "\r\nContent-Length: 0\r\n\r\n");
    });
    // Announces 209715200 bytes, which is 200 × 1024 × 1024, but sends only the eight of the first
    // line. The announced length is therefore what trips the 64 MB limit.
    server.route("/huge", [&](int client, const std::string&) {
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\nConnection: close\r\n\r\n#EXTM3U\n");
    });
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("doriva-fetch-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // table reads it.
    std::ofstream(folder / "local.m3u") << "#EXTM3U\n#EXTINF:-1,Three\nthree.ts\n";

    const struct {
        std::string address;
        long channels;  // -1: an error
        std::string words;  // the first channel's name, or the start of the error
    } table[] = {
        {server.url("/list.m3u"), 1, "One"},
        {server.url("/list.json"), 1, "Two"},
        {server.url("/empty.json"), 0, ""},
        {"file://" + (folder / "local.m3u").string(), 1, "Three"},
        {(folder / "local.m3u").string(), 1, "Three"},
        {server.url("/gone"), -1, "The server answered with error 404."},
        {server.url("/page"), -1, "The answer is not a playlist"},
        {server.url("/object"), -1, "The answer is not a playlist (JSON of another shape)."},
        {server.url("/portal"), -1, "The answer is not a playlist"},  // a "[" is no JSON list
        {server.url("/binary"), -1, "The answer is not a playlist (binary data)."},
        {server.url("/loop"), -1, "The server redirects in a loop."},
        {server.url("/huge"), -1, "The answer is larger than 64 MB."},
        {"http://127.0.0.1:1/list.m3u", -1, "The server cannot be reached"},
        {(folder / "missing.m3u").string(), -1, "The file cannot be read"},
        {"ftp://example.org/list.m3u", -1, "The address is not an http or https URL or a file."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.address);
        const auto result = fetchPlaylist(PlaylistRequest{row.address, std::string(), nullptr});
        if (row.channels < 0) {
            // No list at all marks a failure; an empty list is a success, as /empty.json shows
            // with 0 channels and no error.
            EXPECT_FALSE(result.channels);
            // rfind with position 0 matches only at the very start, so `words` may be just the
            // beginning of a longer message.
            EXPECT_EQ(result.error.rfind(row.words, 0), 0u) << result.error;
            continue;
        }
        ASSERT_TRUE(result.channels) << result.error;
        EXPECT_TRUE(result.error.empty());
        ASSERT_EQ(result.channels->size(), static_cast<size_t>(row.channels));
        // The row with no channels has no first element to look at.
        if (row.channels > 0) {
            EXPECT_EQ((*result.channels)[0]->channelName(), row.words);
        }
    }
    const auto guides = fetchPlaylist(PlaylistRequest{server.url("/list.m3u"), std::string(), nullptr}).guideAddresses;
    EXPECT_EQ(guides, std::vector<std::string>{"http://g/epg.xml"});
    std::filesystem::remove_all(folder);
}

// fetchEndpoint differs from fetchPlaylist in how it fails: the caller gets a list in all three
// cases here, even where fetchPlaylist would return only an error.
TEST(PlaylistFetchTest, TheEndpointKeepsItsRules) {
    HttpTestServer server;
    server.answer("/shape", httpAnswer(200, R"({"a": 1})"));
    // The body is a proper list under status 500, so finding its channel proves that the status
    // did not stop the reading.
    server.answer("/error", httpAnswer(500, R"([{"channelName": "Listed anyway"}])"));
    // An unreachable endpoint lists nothing, and says why; a wrong shape gives the built-in list
    // (none here: no resources); an error status is read like any answer.
    auto down = fetchEndpoint(PlaylistRequest{"http://127.0.0.1:1/dorivatv", std::string(), nullptr});
    // An empty list and an error together: the caller can show the list as it is and still say
    // what went wrong.
    ASSERT_TRUE(down.channels);
    EXPECT_TRUE(down.channels->empty());
    EXPECT_FALSE(down.error.empty());
    auto shape = fetchEndpoint(PlaylistRequest{server.url("/shape"), std::string(), nullptr});
    ASSERT_TRUE(shape.channels);
    EXPECT_TRUE(shape.error.empty());
    auto error = fetchEndpoint(PlaylistRequest{server.url("/error"), std::string(), nullptr});
    ASSERT_TRUE(error.channels);
    ASSERT_EQ(error.channels->size(), 1u);
    EXPECT_EQ((*error.channels)[0]->channelName(), "Listed anyway");
}

// Covers each change of form: words for zero, the singular for one, no separator up to 999, one
// comma from the thousands and a second from the millions.
TEST(PlaylistFetchTest, CountsAreWrittenOutInWords) {
    EXPECT_EQ(channelCountText(0), "No channels");
    EXPECT_EQ(channelCountText(1), "1 channel");
    EXPECT_EQ(channelCountText(999), "999 channels");
    EXPECT_EQ(channelCountText(1234), "1,234 channels");
    EXPECT_EQ(channelCountText(1234567), "1,234,567 channels");
}

}  // namespace

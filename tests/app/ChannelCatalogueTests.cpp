// The channel catalogue: the endpoint's answers through a loopback HTTP server, the HTTP GET's
// limits (time-out, size, redirects), the JSON reader, and the built-in lists read from
// property lists in XML and binary form.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ChannelListController.h"
#include "app/ChannelListProvider.h"
#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"
#include "platform/net/PropertyList.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Image.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using doriva::test::HttpTestServer;
using doriva::test::httpAnswer;
using doriva::test::sendAll;

namespace {

using Texts = std::vector<std::optional<std::string>>;

// The five texts of each channel, in the order id, name, home page, logo, URL.
std::vector<Texts> describe(const ChannelList& channels) {
    std::vector<Texts> rows;
    for (const auto& channel : channels) {
        // A text the channel lacks stays nullopt here, so a missing member and an empty string
        // compare as different. The order of the five is relied on by tests that index into a row.
        rows.push_back({channel->channelId(), channel->channelName(), channel->channelHomepage(), channel->channelLogo(),
                        channel->channelUrl()});
    }
    return rows;
}

// List includes the empty list, which is also what a failed request or unreadable text gives.
// Throws is kept for JSON that can be read but has the wrong shape.
enum class Outcome { List, Throws };

// The line between the outcomes runs through the JSON itself: text that does not parse, or has a
// scalar on top, gives an empty list, while a well-formed container with the wrong contents throws
// ChannelListFormatError. An empty object still counts as an empty list; one with a member does
// not.
TEST(ChannelListProviderTest, EndpointAnswersGiveAListNothingOrAThrow) {
    const std::nullopt_t none = std::nullopt;
    struct Case {
        const char* name;
        // The raw answer with its status line and headers, so that an empty string can stand for a
        // connection closed without a word.
        std::string answer;
        Outcome outcome;
        // Looked at only for Outcome::List; the throwing cases leave it empty.
        std::vector<Texts> channels;
    };
    // The status code decides nothing in these cases: the 500 gives no channels because its body
    // is HTML, and the 404 with a list is read. Where a good channel comes before a bad element
    // the whole answer throws, so a caller does not receive half a list.
    const std::vector<Case> cases = {
        {"empty array", httpAnswer(200, "[]"), Outcome::List, {}},
        {"empty object", httpAnswer(200, "{}"), Outcome::List, {}},
        {"name and URL only",
         httpAnswer(200, R"([{"channelName": "One", "channelUrl": "http://h/1.m3u8"}])"), Outcome::List,
         {{none, "One", none, none, "http://h/1.m3u8"}}},
        {"all five, other members ignored, order kept",
         httpAnswer(200, R"([{"id": "b", "channelName": "Bee", "channelHomepage": "http://h/", "channelLogo": "l.png",
                             "channelUrl": "u2", "extra": [1, 2]}, {"channelName": "Ant", "note": "x"}])"),
         Outcome::List,
         {{"b", "Bee", "http://h/", "l.png", "u2"}, {none, "Ant", none, none, none}}},
        {"numbers and booleans as their JSON text, null and containers as missing",
         httpAnswer(200, R"([{"id": 7, "channelName": true, "channelHomepage": {"a": 1}, "channelLogo": 1.5,
                             "channelUrl": null}, {"channelName": ["x"], "channelUrl": -2}])"),
         Outcome::List,
         {{"7", "true", none, "1.5", none}, {none, none, none, none, "-2"}}},
        {"UTF-8 names", httpAnswer(200, "[{\"channelName\": \"\xd0\x9f\xd0\xb5\xd1\x80\xd0\xb2\xd1\x8b\xd0\xb9 \xe2\x9c\x93\"}]"),
         Outcome::List, {{none, "\xd0\x9f\xd0\xb5\xd1\x80\xd0\xb2\xd1\x8b\xd0\xb9 \xe2\x9c\x93", none, none, none}}},
        {"an HTML error page", httpAnswer(500, "<html><body>Internal error</body></html>", "text/html"), Outcome::List, {}},
        {"a 404 whose body is a list is read all the same", httpAnswer(404, R"([{"channelName": "Still"}])"),
         Outcome::List, {{none, "Still", none, none, none}}},
        {"invalid UTF-8", httpAnswer(200, "[{\"channelName\": \"\xff\xfe\"}]"), Outcome::List, {}},
        {"a scalar number", httpAnswer(200, "42"), Outcome::List, {}},
        {"a scalar string", httpAnswer(200, "\"[]\""), Outcome::List, {}},
        {"truncated JSON", httpAnswer(200, R"([{"channelName": "One")"), Outcome::List, {}},
        {"an empty body", httpAnswer(200, ""), Outcome::List, {}},
        {"a closed connection", std::string(), Outcome::List, {}},
        {"an object with a member", httpAnswer(200, R"({"channels": []})"), Outcome::Throws, {}},
        {"an object, then a number", httpAnswer(200, R"([{"channelName": "One"}, 5])"), Outcome::Throws, {}},
        {"a string element", httpAnswer(200, R"(["One"])"), Outcome::Throws, {}},
        {"a null element", httpAnswer(200, R"([null])"), Outcome::Throws, {}},
        {"an array element", httpAnswer(200, R"([{"channelName": "One"}, []])"), Outcome::Throws, {}},
    };
    HttpTestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all the cases. Setting the answer again replaces the one before it for
        // that path, and a new provider is made each time.
        server.answer("/dorivatv", c.answer);
        ChannelListProvider provider(server.url("/dorivatv"));
        if (c.outcome == Outcome::Throws) {
            EXPECT_THROW(provider.getChannels(), ChannelListFormatError);
        } else {
            EXPECT_EQ(describe(provider.getChannels()), c.channels);
        }
    }
}

TEST(ChannelListProviderTest, AnUnreachableEndpointGivesAnEmptyList) {
    std::string url;
    {
        HttpTestServer closed;  // a port that nothing listens on once the server has gone
        url = closed.url("/dorivatv");
    }
    EXPECT_TRUE(ChannelListProvider(url).getChannels().empty());
    // Port 0 cannot be listened on, so this address fails even if another process has meanwhile
    // taken the port freed above.
    EXPECT_TRUE(ChannelListProvider("http://127.0.0.1:0/dorivatv").getChannels().empty());
    // A file is read, but one that is neither JSON nor a playlist gives nothing.
    EXPECT_TRUE(ChannelListProvider("file:///etc/hostname").getChannels().empty());
}

TEST(HttpGetTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
    HttpTestServer server;
    HttpTestServer other;  // would see a request if the refused redirect were followed
    server.answer("/list", httpAnswer(200, R"([{"channelName": "Moved"}])"));
    // The target is on the same server and answers with a one-channel list, so the name "Moved"
    // can only appear if the redirect was followed.
    server.answer("/dorivatv", httpAnswer(302, "", "text/plain", "Location: " + server.url("/list") + "\r\n"));
    EXPECT_EQ(describe(ChannelListProvider(server.url("/dorivatv")).getChannels()),
              (std::vector<Texts>{{std::nullopt, "Moved", std::nullopt, std::nullopt, std::nullopt}}));

    for (const std::string target : {"ftp://127.0.0.1:" + other.url("/").substr(17), std::string("file:///etc/hostname"),
                                     "gopher://" + other.url("/x").substr(7)}) {
        SCOPED_TRACE(target);
        // The redirect has a body of its own, "[]". A client that stopped at the 302 and handed
        // that body back would return a value, so nullopt shows that the request failed as a
        // whole.
        server.answer("/dorivatv", httpAnswer(302, "[]", "text/plain", "Location: " + target + "\r\n"));
        EXPECT_EQ(platform::httpGet(server.url("/dorivatv")), std::nullopt);
    }
    EXPECT_TRUE(other.requests().empty());
}

TEST(HttpGetTest, ABodyPastTheLimitIsRefusedWhileItArrives) {
    HttpTestServer server;
    constexpr size_t kChunk = 64 * 1024;
    constexpr size_t kTotal = 40 * 1024 * 1024;  // more than the socket buffers hold
    // The handler adds to this while the test reads it, and may still be inside send() when
    // httpGet has already returned, hence atomic.
    std::atomic<size_t> sent{0};
    // No length announced: the client only finds out by reading.
    server.route("/huge", [&](int client, const std::string&) {
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
        const std::string chunk(kChunk, ' ');
        while (sent < kTotal) {
            // The client is expected to hang up in the middle. MSG_NOSIGNAL turns that into an
            // error return; without it SIGPIPE would end the whole test process. A send may also
            // take only part of the chunk, so the count goes up by n and not by the chunk's size.
            const ssize_t n = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    });
    // 999999999 bytes are announced and two are sent. The short body must not come back as if it
    // were a complete "[]".
    server.answer("/announced", "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\nConnection: close\r\n\r\n[]");

    // (The channel list itself may be larger: ChannelListProvider::kMaxListSize.)
    EXPECT_EQ(platform::httpGet(server.url("/huge")), std::nullopt);
    // The client hung up long before the whole body: it never held it.
    EXPECT_LT(sent.load(), kTotal);
    EXPECT_EQ(platform::httpGet(server.url("/announced")), std::nullopt);

    server.answer("/small", httpAnswer(200, std::string(2000, 'x')));
    // The limit is inclusive: 2000 bytes are refused at 1999 and accepted at 2000. A refusal gives
    // nothing at all, not the first 1999 bytes.
    EXPECT_EQ(platform::httpGet(server.url("/small"), {.maxBodySize = 1999}), std::nullopt);
    EXPECT_EQ(platform::httpGet(server.url("/small"), {.maxBodySize = 2000})->size(), 2000u);
}

TEST(HttpGetTest, ASilentServerTimesOut) {
    HttpTestServer server;
    std::atomic<bool> release{false};
    server.route("/slow", [&](int, const std::string&) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The handler sends nothing. Its own end after five seconds keeps it from running for ever
        // should the test not get as far as setting release.
        while (!release && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::httpGet(server.url("/slow"), {.timeout = 0.3}), std::nullopt);
    // Four seconds leave a slow machine ample room over the 0.3 asked for, yet stay below the five
    // after which the handler gives up. Passing therefore means that the client's time-out ended
    // the request, not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
    // Lets the handler leave at its next 10 ms check, so the test need not sit out the rest of the
    // five seconds when the server goes away.
    release = true;
}

TEST(JsonReaderTest, OnlyValidUTF8WithAnArrayOrObjectOnTop) {
    struct Case {
        const char* name;
        // readJSON takes an optional text, so the result of httpGet can be passed on without a
        // check: no text gives no value.
        std::optional<std::string> text;
        bool value;
    };
    // The refused byte sequences follow the rules of UTF-8. C0 AF spells the slash, 2F, in two
    // bytes where one is enough; ED A0 80 would be U+D800, half of a surrogate pair; F4 90 80 80
    // would be U+110000, one past the last code point; and E2 82 lacks its third byte. All of them
    // sit inside JSON that is otherwise well formed, so the encoding alone is the reason for
    // refusal.
    const std::vector<Case> cases = {
        {"no text", std::nullopt, false},
        {"empty", "", false},
        {"array", "[1, \"\xc3\xa9\"]", true},
        {"object", "{\"a\": null}", true},
        {"four-byte character", "[\"\xf0\x9f\x93\xba\"]", true},
        {"scalar", "true", false},
        {"overlong slash", "[\"\xc0\xaf\"]", false},
        {"surrogate", "[\"\xed\xa0\x80\"]", false},
        {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false},
        {"truncated sequence", "[\"\xe2\x82\"]", false},
        {"stray continuation", "[\"\x80\"]", false},
        {"malformed", "[1,]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::readJSON(c.text).has_value(), c.value);
    }
}

// Built-in lists in a resource folder of the test's own.
class OfflineListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The resource roots are static and shared by the whole process. They are saved before
        // being changed and put back in TearDown, or later tests would look for their images in a
        // folder that has been deleted.
        _previousRoots = platform::Image::resourceRoots();
        _folder = std::filesystem::temp_directory_path() /
                  ("doriva-offline-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(_folder);
        // With this folder as the only root, a list the test did not write is really missing and
        // cannot be found among the shipped resources.
        platform::Image::setResourceRoots({_folder.string()});
    }
    void TearDown() override {
        platform::Image::setResourceRoots(_previousRoots);
        std::filesystem::remove_all(_folder);
    }

    enum class Form { Xml, Binary };
    void writeList(const std::string& name, const std::vector<std::string>& strings, Form form) {
        plist_t array = plist_new_array();
        // The array takes over each string node, so the one plist_free at the end releases them
        // all.
        for (const auto& s : strings) plist_array_append_item(array, plist_new_string(s.c_str()));
        char* bytes = nullptr;
        uint32_t length = 0;
        if (form == Form::Xml) {
            plist_to_xml(array, &bytes, &length);
        } else {
            plist_to_bin(array, &bytes, &length);
        }
        // The length has to be given: the binary form contains zero bytes, and a conversion from a
        // bare pointer would stop at the first. The buffer was allocated by libplist and is copied
        // here, so it can be freed right after.
        writeBytes(name, std::string(bytes, length));
        free(bytes);
        plist_free(array);
    }
    void writeBytes(const std::string& name, const std::string& bytes) {
        // Writing the same name again replaces the file, which lets one test go through several
        // contents. Binary mode keeps the bytes exactly as given.
        std::ofstream(_folder / (name + ".plist"), std::ios::binary) << bytes;
    }
    std::vector<Texts> offlineList() {
        // A new controller for every call, so nothing read for an earlier list carries over. It is
        // kept in _screen because the tests go on to ask it for its name and URL lists.
        _screen = std::make_shared<ChannelListController>();
        return describe(_screen->initializeOfflineChannelList());
    }

    std::vector<std::string> _previousRoots;
    std::filesystem::path _folder;
    std::shared_ptr<ChannelListController> _screen;
};

TEST_F(OfflineListTest, ThreeNamesAndURLsInXmlOrBinary) {
    const std::nullopt_t none = std::nullopt;
    // The id is the position in the list written as text. Home page and logo have no source in the
    // two files and stay missing.
    const std::vector<Texts> expected = {{"0", "Alpha", none, none, "http://h/a"},
                                         {"1", "Beta", none, none, "http://h/b"},
                                         {"2", "Gamma", none, none, "http://h/c"}};
    for (const Form form : {Form::Xml, Form::Binary}) {
        SCOPED_TRACE(form == Form::Xml ? "XML" : "binary");
        writeList("ChannelList", {"Alpha", "Beta", "Gamma"}, form);
        // The URLs get the opposite form to the names, so each round reads one XML and one binary
        // file, and after two rounds both files have been read in both forms.
        writeList("ChannelUrl", {"http://h/a", "http://h/b", "http://h/c"}, form == Form::Xml ? Form::Binary : Form::Xml);
        EXPECT_EQ(offlineList(), expected);
        EXPECT_EQ(_screen->channelNameList(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_EQ(_screen->channelUrls()->size(), 3u);
    }
}

TEST_F(OfflineListTest, MissingOrBrokenResources) {
    const std::nullopt_t none = std::nullopt;
    // No name list: no channels, whatever the URLs.
    writeList("ChannelUrl", {"http://h/a"}, Form::Xml);
    EXPECT_TRUE(offlineList().empty());
    // A name list that could not be read is nullopt, which keeps it apart from one that was read
    // and is empty.
    EXPECT_FALSE(_screen->channelNameList().has_value());

    // No URL list: channels without URLs.
    std::filesystem::remove(_folder / "ChannelUrl.plist");
    writeList("ChannelList", {"Alpha", "Beta"}, Form::Binary);
    EXPECT_EQ(offlineList(), (std::vector<Texts>{{"0", "Alpha", none, none, none}, {"1", "Beta", none, none, none}}));
    EXPECT_FALSE(_screen->channelUrls().has_value());

    // A shorter URL list leaves the rest without URLs.
    writeList("ChannelUrl", {"http://h/a"}, Form::Xml);
    // Names and URLs are paired by position and the names set the count: with two names and one
    // URL, row 1 is still a channel but has no URL.
    EXPECT_EQ(offlineList(), (std::vector<Texts>{{"0", "Alpha", none, none, "http://h/a"}, {"1", "Beta", none, none, none}}));

    // Corrupt, not an array, or an entry that is not a string: unreadable, as if missing.
    for (const std::string bytes : {std::string("bplist00\x01\x02garbage", 17), std::string("<plist><arr"),
                                    std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"),
                                    std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>A</string>"
                                                "<integer>3</integer></array></plist>"),
                                    std::string()}) {
        SCOPED_TRACE(bytes);
        // ChannelUrl.plist still holds a good list from above, so the empty result is due to the
        // names alone. In the sample with "A" and the integer 3, the one wrong entry costs the
        // whole list; "A" is not kept.
        writeBytes("ChannelList", bytes);
        EXPECT_TRUE(offlineList().empty());
    }
}

TEST_F(OfflineListTest, TheShippedListsHaveFiveChannelsOfEqualLength) {
    // Takes the place of the folder set in SetUp. DORIVA_SOURCE_DIR has to be a string literal,
    // since it is joined to "/resources" at compile time. TearDown restores the saved roots here
    // as well.
    platform::Image::setResourceRoots({DORIVA_SOURCE_DIR "/resources"});
    const auto channels = offlineList();
    ASSERT_EQ(channels.size(), 5u);
    EXPECT_EQ(_screen->channelNameList()->size(), _screen->channelUrls()->size());
    // The indexes follow describe(): 1 is the name and 4 the URL.
    EXPECT_EQ(channels[0][1], "Doriva Test Card");
    for (const auto& channel : channels) EXPECT_TRUE(channel[4]->starts_with("http://127.0.0.1:8730/"));
}

}  // namespace

namespace {

// The sample service on this machine needs no route to the internet; anything else does.
TEST(ReachabilityTest, AServiceOnThisMachineIsReachableWithoutARoute) {
    const std::pair<const char*, bool> table[] = {
        {"http://127.0.0.1:8730/dorivatv", true},
        {"http://localhost/dorivatv", true},
        {"https://LOCALHOST:8443/x", true},
        {"http://[::1]:8730/dorivatv", true},
        {"http://127.9.8.7/", true},
        {"http://user@127.0.0.1/", true},
        {"http://127.0.0.1.example.com/dorivatv", false},
        {"http://127.0.0.256/", false},
        {"http://10.0.0.1/dorivatv", false},
        {"https://tv.example/dorivatv?next=http://127.0.0.1/", false},
        {"127.0.0.1", false},
    };
    for (const auto& [url, loopback] : table) {
        SCOPED_TRACE(url);
        EXPECT_EQ(platform::isLoopbackURL(url), loopback);
    }
    EXPECT_TRUE(platform::NetworkMonitorReachability(true).isInternetReachable());
}

}  // namespace

namespace {

// A damaged binary list whose second string holds a NUL: libplist aborts when asked to copy such
// a string, so the reader must not ask. (Found by the property-list fuzz target.)
TEST(PropertyListTest, AStringHoldingANulIsAnUnreadableListNotACrash) {
    const unsigned char damaged[] = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xa2, 0x01, 0x02, 0x5f, 0x10, 0x01, 0x00, 0x00, 0x01, 0x69,
        0x76, 0x61, 0x20, 0x54, 0x65, 0x73, 0x74, 0x20, 0x43, 0x03, 0x00, 0x64, 0x59, 0x46, 0x69, 0x6c, 0x6d, 0x20,
        0x43, 0x6c, 0x75, 0x62, 0x08, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x28};
    // The length comes from sizeof because the data contains zero bytes. One unreadable string
    // makes the whole list nullopt; the other entry is not returned by itself.
    EXPECT_EQ(platform::stringArrayFromPropertyList(std::string(reinterpret_cast<const char*>(damaged), sizeof damaged)),
              std::nullopt);
}


// Answers sent with Content-Encoding: gzip come back decoded, and the size limit counts the
// decoded bytes: a small answer that expands past it (a "gzip bomb") is refused, or cut to its
// first bytes with keepPrefix.
TEST(HttpGetTest, CompressedAnswersComeBackDecodedWithinTheLimit) {
    const auto gzipped = [](const std::string& text) {
        // zlib reads the allocator fields in deflateInit2. Zeroed, they are Z_NULL, which selects
        // its default allocator; left unset they would be called as stray pointers.
        z_stream stream{};
        // 15 + 16: a gzip wrapper around the deflate stream.
        EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound gives the most that this input can take once compressed, so a single
        // deflate call with Z_FINISH reaches Z_STREAM_END. The string is then cut to total_out,
        // without which the unused zeros would follow the gzip data.
        std::string out(deflateBound(&stream, text.size()), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    };
    const std::string encoded = "Content-Encoding: gzip\r\n";
    HttpTestServer server;
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 2000; ++i) {
        playlist += "#EXTINF:-1,Channel " + std::to_string(i) + "\nhttp://tv.example/" + std::to_string(i) + ".m3u8\n";
    }
    const std::string packed = gzipped(playlist);
    // Checks the test's own premise: only if the packed size is far below the plain one can a
    // limit on compressed bytes be told from a limit on decoded bytes.
    ASSERT_LT(packed.size(), playlist.size() / 4);
    server.answer("/list", httpAnswer(200, packed, "audio/x-mpegurl", encoded));
    EXPECT_EQ(platform::httpGet(server.url("/list")), playlist);
    EXPECT_EQ(platform::httpGet(server.url("/list"), {.maxBodySize = playlist.size()}), playlist);
    // The packed answer is less than a quarter of this limit and would pass if compressed bytes
    // were counted. One decoded byte too many is enough for the refusal, while the exact size
    // passes above.
    EXPECT_EQ(platform::httpGet(server.url("/list"), {.maxBodySize = playlist.size() - 1}), std::nullopt);

    constexpr size_t kLimit = 1024 * 1024;
    // 32 MiB of zeros, asserted below to pack into less than 128 KiB. The transfer itself thus
    // stays far under the 1 MiB limit, which is crossed only while decoding.
    const std::string bomb = gzipped(std::string(32 * kLimit, '\0'));
    ASSERT_LT(bomb.size(), kLimit / 8);
    server.answer("/bomb", httpAnswer(200, bomb, "application/json", encoded));
    EXPECT_EQ(platform::httpGet(server.url("/bomb"), {.maxBodySize = kLimit}), std::nullopt);
    // With keepPrefix the same answer is cut instead of refused: exactly 1048576 decoded bytes
    // come back.
    const auto prefix = platform::httpGet(server.url("/bomb"), {.maxBodySize = kLimit, .keepPrefix = true});
    ASSERT_TRUE(prefix);
    EXPECT_EQ(*prefix, std::string(kLimit, '\0'));

    // A body that does not decode is no body.
    server.answer("/broken", httpAnswer(200, packed.substr(0, 10) + "not gzip at all", "audio/x-mpegurl", encoded));
    // The ten bytes kept from the packed list are its gzip header, so decoding starts well and
    // fails in the data behind it. The failure gives nullopt and neither an empty text nor the raw
    // bytes.
    EXPECT_EQ(platform::httpGet(server.url("/broken")), std::nullopt);
}

}  // namespace

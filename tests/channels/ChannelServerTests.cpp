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
    // The factor 7 and the prime modulus 251 share no divisor, so the values repeat after 251
    // bytes and no sooner: a slice shifted by 1 to 250 bytes differs from the right one at each
    // position. With salt 'f' (102) the bytes run 102, 109, 116 and so on.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(salt)) % 251);
    return bytes;
}

// A transport stream of one PID: every tenth packet starts a PES packet with a PTS and carries
// a PCR; continuity counters count up; timestamps rise 3000 ticks per unit.
constexpr size_t kNewsPackets = 30;
// Must stay equal to the distance between unit starts in tsStream(), ten packets. Each segment cut
// from the stream then opens with a packet that carries a PCR and a PTS, which the segment tests
// read at fixed offsets of the first packet.
constexpr size_t kPacketsPerSegment = 10;
// Has to agree with what tsStream() writes, because the server moves timestamps on by this length
// per pass: the first PTS of the file is 1000, so the second pass must start at 1000 + 9000 =
// 10000, one unit after the last one at 7000.
constexpr double kNewsDuration = 0.1;  // seconds: 9000 ticks, three units of 3000
// The packets themselves span far less, 8 units of 3000 ticks. The shift per pass comes from this
// figure and not from the stream: 16 * 90000 = 1440000 ticks.
constexpr double kLiveDuration = 16.0;  // seconds: eight segments of two
constexpr double kSyncTestDuration = 8.0;  // seconds: four segments of two

// Packs a 33-bit PTS into the five bytes of a PES header: 3, 15 and 15 bits, each group closed by
// a marker bit of 1, which is why bytes 0, 2 and 4 are or-ed with 1. The 0x20 in the first byte
// marks a PTS without a DTS. The value 1000 becomes 21 00 01 07 d1.
void writeTimestamp(uint8_t* field, uint64_t value) {
    field[0] = static_cast<uint8_t>(0x21 | ((value >> 29) & 0x0e));
    field[1] = static_cast<uint8_t>(value >> 22);
    field[2] = static_cast<uint8_t>(0x01 | ((value >> 14) & 0xfe));
    field[3] = static_cast<uint8_t>(value >> 7);
    field[4] = static_cast<uint8_t>(0x01 | ((value << 1) & 0xfe));
}

// Inverse of writeTimestamp(): the masks and the last shift drop the prefix and marker bits. For
// 21 00 01 07 d1 that leaves (7 << 7) + 104 = 1000.
uint64_t readTimestamp(const uint8_t* field) {
    return (static_cast<uint64_t>(field[0] & 0x0e) << 29) | (static_cast<uint64_t>(field[1]) << 22) |
           (static_cast<uint64_t>(field[2] & 0xfe) << 14) | (static_cast<uint64_t>(field[3]) << 7) | (field[4] >> 1);
}

// Unlike a PTS, the 33-bit PCR base has no marker bits inside: 32 bits fill four bytes and the
// lowest one is the top bit of the fifth. The rest of the fifth byte is reserved bits and the
// start of the extension, so it is shifted out.
uint64_t readPcrBase(const uint8_t* field) {
    return (static_cast<uint64_t>(field[0]) << 25) | (static_cast<uint64_t>(field[1]) << 17) |
           (static_cast<uint64_t>(field[2]) << 9) | (static_cast<uint64_t>(field[3]) << 1) | (field[4] >> 7);
}

// Builds the stream that the segments, the radio and the news are cut from. Packet i depends on i
// alone, so a shorter stream is a prefix of a longer one, and consecutive cuts continue each
// other's counters and timestamps.
std::string tsStream(size_t packets) {
    std::string stream;
    for (size_t i = 0; i < packets; ++i) {
        uint8_t packet[188];
        // The filler differs from packet to packet, so a packet served out of place within a short
        // stream shows in a comparison. The header fields below overwrite the first bytes.
        for (size_t b = 0; b < sizeof packet; ++b) packet[b] = static_cast<uint8_t>(i + b);
        packet[0] = 0x47;
        const bool unitStart = i % 10 == 0;
        // 0x40 is the payload unit start flag, which the news test looks for to find the packets
        // with timestamps; the low bits hold the upper part of the PID.
        packet[1] = unitStart ? 0x41 : 0x01;  // PID 0x100
        packet[2] = 0x00;
        // 0x30 announces an adaptation field before the payload, 0x10 a payload alone. The low
        // four bits count modulo 16, so the 30 news packets end at 13 and a seamless second pass
        // has to begin at 14, where the file itself has 0.
        packet[3] = static_cast<uint8_t>((unitStart ? 0x30 : 0x10) | (i & 0x0f));
        if (unitStart) {
            // Packets 0, 10 and 20 get 1000, 4000 and 7000.
            const uint64_t pts = 1000 + 3000 * (i / 10);
            // The length counts what follows it: one byte of flags and six of PCR, bytes 5 to 11.
            // The PES header therefore starts at byte 12.
            packet[4] = 7;     // adaptation field: flags + PCR
            packet[5] = 0x10;  // PCR present
            // The clock reference runs 500 ticks behind the PTS. The news test checks that this
            // distance survives the rewriting, which it does only when both are moved by the same
            // amount. The first PTS of 1000 keeps the result above zero.
            const uint64_t pcr = pts - 500;
            packet[6] = static_cast<uint8_t>(pcr >> 25);
            packet[7] = static_cast<uint8_t>(pcr >> 17);
            packet[8] = static_cast<uint8_t>(pcr >> 9);
            packet[9] = static_cast<uint8_t>(pcr >> 1);
            // The top bit is the lowest bit of the base, the next six are reserved and set to
            // ones, and the last one begins the extension, which is zero here.
            packet[10] = static_cast<uint8_t>(((pcr << 7) & 0x80) | 0x7e);
            packet[11] = 0;
            // Start code, a video stream id, a length of 0 (allowed for video, meaning
            // unspecified), then flags that announce a PTS alone and a header length of 5 for it.
            // These nine bytes put the PTS at 12 + 9 = 21, the offset the tests read.
            const uint8_t pes[] = {0, 0, 1, 0xe0, 0, 0, 0x80, 0x80, 5};
            std::copy(std::begin(pes), std::end(pes), packet + 12);
            writeTimestamp(packet + 21, pts);
        }
        stream.append(reinterpret_cast<const char*>(packet), sizeof packet);
    }
    return stream;
}

// The names must match the files that the tests write with the same "seg00" + i. They keep three
// digits for up to ten segments, seg000.ts to seg009.ts.
std::string vodPlaylist(size_t count) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (size_t i = 0; i < count; ++i) text += "#EXTINF:2.000000,\nseg00" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Sends `request` as written and returns the whole answer (the connection is closed by us).
std::string rawRequest(int port, const std::string& request) {
    // A plain socket is used because the target has to reach the server byte for byte. If the
    // connection fails the answer stays empty, so a caller that expects a status line fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Without MSG_NOSIGNAL a server that has already closed the connection would end the whole
        // test process with SIGPIPE.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            // Five seconds without data end the reading, so a connection left open cannot hang the
            // test. Requests should ask for "Connection: close": the server's closing then ends
            // the loop at once through recv() returning 0.
            if (poll(&readable, 1, 5000) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// Runs a real server on a loopback port over media in a scratch folder. Time on the virtual clock
// stands at 1000 s until a test advances it, so playlists can be compared with exact numbers,
// while requests go through real sockets.
class ChannelServerTest : public ::testing::Test {
protected:
    // The range test spells this size out in its expected Content-Range values, so change both
    // together.
    static constexpr size_t kFilmSize = 10000;
    static constexpr size_t kNewsSize = kNewsPackets * 188;

    void SetUp() override {
        // Eight 2-second segments of ten packets: a 16-second loop.
        const std::string testCard = tsStream(8 * kPacketsPerSegment);
        // Segments are consecutive cuts of one stream rather than streams of their own: segment 1
        // starts with packet 10, counter 10 and PTS 4000. Copies are kept in _segments for
        // comparison with what is served.
        for (size_t i = 0; i < 8; ++i) {
            _segments.push_back(testCard.substr(i * kPacketsPerSegment * 188, kPacketsPerSegment * 188));
            _media.write("testcard/seg00" + std::to_string(i) + ".ts", _segments.back());
        }
        _media.write("testcard/index.m3u8", vodPlaylist(8));
        // The sync test: the first four of the same packets, an 8-second loop.
        _syncSegments.assign(_segments.begin(), _segments.begin() + 4);
        for (size_t i = 0; i < 4; ++i) _media.write("synctest/seg00" + std::to_string(i) + ".ts", _syncSegments[i]);
        _media.write("synctest/index.m3u8", vodPlaylist(4));
        // Three segments make a loop of another length than the test card's eight and the sync
        // test's four.
        const std::string radio = tsStream(3 * kPacketsPerSegment);
        for (size_t i = 0; i < 3; ++i) {
            _media.write("radio/seg00" + std::to_string(i) + ".ts", radio.substr(i * kPacketsPerSegment * 188, kPacketsPerSegment * 188));
        }
        _media.write("radio/index.m3u8", vodPlaylist(3));
        _film = pattern(kFilmSize, 'f');
        _media.write("film/film-club.mkv", _film);
        _news = tsStream(kNewsPackets);
        _media.write("news/night-news.ts", _news);
        // The images are short texts: the tests compare the bytes served and never decode them.
        _media.write("images/house-ad.png", "png");
        _media.write("images/logo-radio.png", "logo");
        // Lies beside the served folders, one level up from each. The path tests need it to exist,
        // since a 404 for a file that is not there would prove nothing about leaving a folder.
        _media.write("outside.ts", "not served");

        // The news file lasts 0.1 s of the pacing clock: the whole burst comes at once.
        _clock = std::make_shared<platform::VirtualClock>(1000.0);
        _server = std::make_unique<ChannelServer>(_clock, RequestLog::None);
        // Port 0 lets the system pick a free one, which port() then tells, so parallel test runs
        // do not collide. bind() and load() return an error text or nothing, hence the
        // ASSERT_FALSE for success.
        ASSERT_FALSE(_server->bind("127.0.0.1", 0));
        ASSERT_FALSE(_server->load({_media / "testcard", _media / "radio", _media / "synctest", _media / "film",
                                    _media / "news", _media / "images", kNewsDuration, kLiveDuration,
                                    kSyncTestDuration}));
        // The explicit launch::async matters: a deferred task would never start by itself, and the
        // timed wait in TearDown() would not find it ready.
        _running = std::async(std::launch::async, [this] { return _server->run(); });
    }

    void TearDown() override {
        if (!_server) return;
        // stop() has to come before the wait, as run() occupies its thread until then. The limit
        // of ten seconds turns a server that does not stop into a reported failure, and the result
        // of run() is read only once it is ready.
        _server->stop();
        ASSERT_EQ(_running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the server did not stop";
        EXPECT_TRUE(_running.get());
    }

    // Hands out a new client per call, so threads need not share one. The read time-out turns a
    // missing answer into an empty result instead of a test that hangs.
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", _server->port());
        client.set_read_timeout(5, 0);
        return client;
    }

    // The order of the members counts, as they are destroyed from the last to the first: the
    // future goes before the server that its task uses, and the scratch folder goes last.
    ScratchFolder _media;
    std::string _film;
    std::string _news;
    std::vector<std::string> _segments;
    std::vector<std::string> _syncSegments;
    std::shared_ptr<platform::VirtualClock> _clock;
    std::unique_ptr<ChannelServer> _server;
    std::future<bool> _running;
};

TEST_F(ChannelServerTest, TheChannelListHasTheSixChannelsInOrderWithUrlsForTheRequestedHost) {
    auto cli = client();
    // The name need not resolve: the client connects to the loopback address, and the header alone
    // decides which host the URLs carry.
    const auto answer = cli.Get("/dorivatv", {{"Host", "tv.example:8080"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    const auto list = nlohmann::json::parse(answer->body);
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> names;
    for (const auto& channel : list) {
        ASSERT_TRUE(channel.is_object());
        // The exact count makes an additional member fail too, not just a missing one.
        ASSERT_EQ(channel.size(), 6u) << channel.dump();
        for (const char* member : {"id", "channelId", "channelName", "channelHomepage", "channelLogo", "channelUrl"}) {
            ASSERT_TRUE(channel.contains(member) && channel[member].is_string()) << member << " in " << channel.dump();
        }
        EXPECT_EQ(channel["channelId"], channel["id"]);  // the guide's id for the channel
        names.push_back(channel["channelName"]);
        EXPECT_TRUE(channel["channelUrl"].get<std::string>().starts_with("http://tv.example:8080/"));
        EXPECT_TRUE(channel["channelLogo"].get<std::string>().starts_with("http://tv.example:8080/"));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Doriva Test Card", "Film Club", "Doriva Radio", "Night News",
                                        "Doriva Sync Test", "Off Air"}));

    // Each channel answers as its purpose says: live playlists, a film with ranges, an endless
    // body without length, a dead end.
    const std::string base = "http://tv.example:8080";
    // Cuts off the announced host, so that the request goes to the server under test instead of to
    // tv.example. Index 3, the news, is left out below because its endless body would keep a plain
    // Get from finishing.
    const auto path = [&](size_t i) { return list[i]["channelUrl"].get<std::string>().substr(base.size()); };
    EXPECT_EQ(cli.Get(path(0))->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(cli.Get(path(1))->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(cli.Get(path(2))->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(cli.Get(path(4))->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(cli.Get(path(5))->status, 404);
    EXPECT_EQ(cli.Get(list[2]["channelLogo"].get<std::string>().substr(base.size()))->body, "logo");

    // A Host that is not a plain host name is not copied into the answer.
    const auto odd = cli.Get("/dorivatv", {{"Host", "evil\"><script>"}});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->body.find("evil"), std::string::npos);
    // The fallback is the address and port the server really listens on.
    EXPECT_NE(odd->body.find("http://127.0.0.1:" + std::to_string(_server->port()) + "/"), std::string::npos);
}

TEST_F(ChannelServerTest, LivePlaylistsAdvanceWithTheClockAndAreNotCached) {
    auto cli = client();
    // Segments of 2 s: the sequence follows the clock whatever the loop's length.
    const char* playlists[] = {"/live/test-card/index.m3u8", "/live/sync-test/index.m3u8"};
    for (const char* playlist : playlists) {
        SCOPED_TRACE(playlist);
        const auto first = cli.Get(playlist);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200);
        EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache, no-store");
        // At 1000 s the clock is at segment 500, and the playlist starts five before it.
        EXPECT_NE(first->body.find("#EXT-X-MEDIA-SEQUENCE:495\n"), std::string::npos) << first->body;  // 1000 s / 2
        EXPECT_EQ(first->body.find("#EXT-X-ENDLIST"), std::string::npos);
    }

    // The clock moves by nothing else, so this is exactly one segment: at 1002 s the sequence is
    // 501 - 5 = 496.
    _clock->advance(2.0);
    for (const char* playlist : playlists) {
        SCOPED_TRACE(playlist);
        const auto later = cli.Get(playlist);
        ASSERT_TRUE(later);
        EXPECT_NE(later->body.find("#EXT-X-MEDIA-SEQUENCE:496\n"), std::string::npos) << later->body;
        // The line breaks around the name make it a whole line, so 1498.ts or a longer path would
        // not pass.
        EXPECT_NE(later->body.find("\n498.ts\n"), std::string::npos) << later->body;
    }
}

// A segment is named by its sequence number: the file sequence % count of the channel's loop,
// its timestamps moved on by the loop's length per pass and its continuity counters carried on
// from the pass before.
TEST_F(ChannelServerTest, LiveSegmentsContinueTheTimelineOfThePassBefore) {
    auto cli = client();
    const struct {
        const char* prefix;
        const std::vector<std::string>& segments;
        uint64_t passTicks;
    } channels[] = {
        {"/live/test-card/", _segments, static_cast<uint64_t>(kLiveDuration) * 90000},
        {"/live/sync-test/", _syncSegments, static_cast<uint64_t>(kSyncTestDuration) * 90000},
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(c.prefix);
        const std::string prefix = c.prefix;
        const size_t count = c.segments.size();
        // Sequence 3 belongs to the first pass, so the bytes must equal the file's. It is also far
        // behind segment 500, where the clock stands: requests are not limited to what the
        // playlist lists.
        const auto first = cli.Get(prefix + "3.ts");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200);
        EXPECT_EQ(first->get_header_value("Content-Type"), "video/mp2t");
        EXPECT_EQ(first->body, c.segments[3]);

        // For the test card these are segments 7, 8 and 8000, for the sync test 3, 4 and 4000. The
        // second is the first file again, one pass later.
        const auto last = cli.Get(prefix + std::to_string(count - 1) + ".ts");
        const auto wrapped = cli.Get(prefix + std::to_string(count) + ".ts");
        const auto later = cli.Get(prefix + std::to_string(count * 1000) + ".ts");
        ASSERT_TRUE(last && wrapped && later);
        ASSERT_EQ(wrapped->body.size(), c.segments[0].size());
        const auto* lastPacket = reinterpret_cast<const uint8_t*>(last->body.data() + last->body.size() - 188);
        const auto* wrappedPacket = reinterpret_cast<const uint8_t*>(wrapped->body.data());
        const auto* original = reinterpret_cast<const uint8_t*>(c.segments[0].data());
        // The sync test is the stricter case. Its 40 packets end at counter 7, so the next pass
        // must open with 8 where the file has 0. The test card's 80 packets are a multiple of 16,
        // so there the file's own 0 already fits.
        EXPECT_EQ(wrappedPacket[3] & 0x0f, ((lastPacket[3] & 0x0f) + 1) & 0x0f);
        // For the test card 1000 becomes 1441000, for the sync test 721000.
        EXPECT_EQ(readTimestamp(wrappedPacket + 21), readTimestamp(original + 21) + c.passTicks);
        EXPECT_EQ(readPcrBase(wrappedPacket + 6), readPcrBase(original + 6) + c.passTicks);
        // Far passes wrap at 33 bits, as broadcast clocks do.
        const auto* farPacket = reinterpret_cast<const uint8_t*>(later->body.data());
        EXPECT_EQ(readTimestamp(farPacket + 21), (readTimestamp(original + 21) + 1000ull * c.passTicks) % (1ull << 33));
    }

    for (const char* path : {"/live/test-card/seg003.ts", "/live/test-card/x.ts", "/live/radio/index.ts",
                             "/live/sync-test/seg000.ts"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cli.Get(path)->status, 404);
    }
    // Past the three files of the radio: 4 % 3 picks the second file, in the second pass.
    EXPECT_EQ(cli.Get("/live/radio/4.ts")->status, 200);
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
    // A suffix range counts from the end, so -16 starts at 10000 - 16 = 9984, and an end beyond
    // the file is capped at 9999. A first byte of 10000 is already one past the last. Rows with
    // status 416 have length 0, which makes the comparison demand an empty body; an empty
    // contentRange skips the header check.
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
    // The file seg000.ts does exist in the test card's folder, but live segments answer to
    // sequence numbers, not to file names.
    for (const char* path : {"/off-air/index.m3u8", "/nothing", "/live/test-card/index2.m3u8",
"/live/test-card/seg000.ts", "/logos/logo-missing.png"}) {
        SCOPED_TRACE(path);
        const auto answer = cli.Get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
    }
    // Sent as written, without a client tidying the path first.
    for (const char* target : {"/live/test-card/../../outside.ts", "/live/test-card/%2e%2e/%2e%2e/outside.ts",
                               "/live/test-card/..%2f..%2foutside.ts", "/logos/../film/film-club.mkv",
                               "//etc/passwd", "/film/../outside.ts"}) {
        // The encoded targets turn into dots and slashes when decoded, so they test the path after
        // decoding as well. The one that ends at the film names a file that is served under its
        // own path, and even that detour must give 404.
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
    // Like the channel list, the ad builds its URLs from the Host header, here with a port that is
    // not the server's own.
    EXPECT_EQ(json["image"], "http://127.0.0.1:1234/ads/house-ad.png");
    EXPECT_EQ(json["link"], "http://127.0.0.1:1234/");
    const auto image = cli.Get("/ads/house-ad.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(image->body, "png");
    // Without a unit the request is incomplete, which is a 400 and not an empty ad.
    EXPECT_EQ(cli.Get("/ads")->status, 400);
}

// Each pass over the file goes on where the last ended: continuity counters and timestamps
// carry on instead of jumping back.
TEST_F(ChannelServerTest, TheNewsIsOneEndlessBodyThatLoopsSeamlessly) {
    auto cli = client();
    std::string received;
    // Three passes of 5640 bytes and 123 more, 17043 in all, so the hang-up falls within a fourth
    // pass and inside a packet.
    const size_t wanted = kNewsSize * 3 + 123;
    httplib::Headers headers;
    const auto answer = cli.Get(
        "/news/night-news.ts",
        [&](const httplib::Response& response) {
            // Copied here because the cancelled request leaves no response to read them from
            // afterwards.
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
    EXPECT_EQ(received.substr(0, kNewsSize), _news);  // the first pass as it is

    int counter = -1;
    uint64_t lastPts = 0;
    uint64_t lastPcr = 0;
    std::vector<uint64_t> ptsSeen;
    // Looks at the 90 packets of the three whole passes; what arrived beyond them is not compared.
    for (size_t at = 0; at + 188 <= 3 * kNewsSize; at += 188) {
        SCOPED_TRACE(at / 188);
        const auto* packet = reinterpret_cast<const uint8_t*>(received.data() + at);
        // The modulo finds the same packet in the file for each pass: packet 30 of the stream is
        // compared with packet 0.
        const auto* original = reinterpret_cast<const uint8_t*>(_news.data() + at % kNewsSize);
        ASSERT_EQ(packet[0], 0x47);
        if (counter >= 0) {
            // Holds across the joins too: packet 29 has counter 13, and packet 30 must have 14.
            EXPECT_EQ(packet[3] & 0x0f, (counter + 1) & 0x0f);
        }
        counter = packet[3] & 0x0f;
        if (packet[1] & 0x40) {
            const uint64_t pcr = readPcrBase(packet + 6);
            const uint64_t pts = readTimestamp(packet + 21);
            EXPECT_EQ(pts - pcr, 500u);
            if (!ptsSeen.empty()) {
                EXPECT_EQ(pts - lastPts, 3000u);
                EXPECT_EQ(pcr - lastPcr, 3000u);
            }
            ptsSeen.push_back(pts);
            lastPts = pts;
            lastPcr = pcr;
            // The mask leaves out the top bit, which belongs to the PCR base and may change with
            // the shift.
            EXPECT_EQ(packet[10] & 0x7f, original[10] & 0x7f);  // PCR extension kept
            EXPECT_EQ(std::string(packet + 12, packet + 21), std::string(original + 12, original + 21));
        } else {
            // In packets without timestamps the counter in byte 3 is the one thing that may
            // differ, so the comparison starts after the four header bytes.
            EXPECT_EQ(std::string(packet + 4, packet + 188), std::string(original + 4, original + 188));
        }
    }
    // Ninety packets hold nine units. The values 10000 and 19000 open the second and third pass.
    EXPECT_EQ(ptsSeen, (std::vector<uint64_t>{1000, 4000, 7000, 10000, 13000, 16000, 19000, 22000, 25000}));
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
        // Kept open until the clients below have finished, so that the stalled connections exist
        // during the whole measurement.
        stalled.push_back(fd);
    }
    // Counted by 50 threads at once, hence atomic; the expectation is checked on the main thread
    // after the joins. A thread whose request fails adds nothing, so the total falls short.
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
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
    // The first server only has to be bound, not running, to hold the port.
    const auto error = second.bind("127.0.0.1", first.port());
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("in use"), std::string::npos) << *error;

    ChannelServer third(std::make_shared<platform::VirtualClock>(), RequestLog::None);
    // The .invalid domain is reserved and does not resolve, so this covers the failure of the name
    // lookup rather than of the port.
    EXPECT_TRUE(third.bind("no-such-host.invalid", 0));
}

TEST(ChannelServerBindTest, MediaWithoutLiveSegmentsAreRefused) {
    ScratchFolder empty;
    ChannelServer server(std::make_shared<platform::VirtualClock>(), RequestLog::None);
    const auto error = server.load({empty / "testcard", empty / "radio", empty / "synctest", empty / "film",
                                    empty / "news", empty / "images", 1.0, 16.0, 16.0});
    ASSERT_TRUE(error);
    // Nothing has been written yet, and the message must name the playlist that is missing. A
    // refused load() leaves the server usable for the next attempts below.
    EXPECT_NE(error->find("testcard/index.m3u8"), std::string::npos) << *error;

    // A segment list that leads out of its folder.
    empty.write("outside.ts", tsStream(1));
    // The file it points to was just written, so the refusal has to come from the path and not
    // from a missing segment.
    empty.write("testcard/index.m3u8", "#EXTM3U\n#EXTINF:2,\n../outside.ts\n");
    const auto out = server.load({empty / "testcard", empty / "radio", empty / "synctest", empty / "film",
                                  empty / "news", empty / "images", 1.0, 16.0, 16.0});
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("segment ../outside.ts"), std::string::npos) << *out;

    // Media must be whole transport-stream packets to be looped.
    empty.write("testcard/index.m3u8", vodPlaylist(1));
    empty.write("testcard/seg000.ts", tsStream(1));
    empty.write("radio/index.m3u8", vodPlaylist(1));
    empty.write("radio/seg000.ts", tsStream(1));
    empty.write("synctest/index.m3u8", vodPlaylist(1));
    empty.write("synctest/seg000.ts", tsStream(1));
    // The three live folders are now complete, which leaves the news as the obstacle. 'G' is 0x47,
    // the sync byte, so the content starts like a packet and the length, one byte short of 188, is
    // what is wrong.
    empty.write("news/night-news.ts", std::string(187, 'G'));
    const auto torn = server.load({empty / "testcard", empty / "radio", empty / "synctest", empty / "film",
                                   empty / "news", empty / "images", 1.0, 16.0, 16.0});
    ASSERT_TRUE(torn);
    EXPECT_NE(torn->find("not whole transport-stream packets"), std::string::npos) << *torn;
}

}  // namespace

// Catch-up of the test card and the radio, in process on a virtual clock: the playlists of each
// form a client may ask in (the shift and catchup-source forms the M3U announces, the Xtream
// timeshift), and which segments are in the archive. Making segments needs the ffmpeg tool:
// ArchiveSegmentTests.cpp.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/foundation/ConsoleLog.h"
#include "tests/channels/ServedChannels.h"
#include "tools/channels/CatchupArchive.h"
#include "tools/channels/GuideSchedule.h"

using namespace channels;
using doriva::test::ServedChannels;

namespace {

// What a player reads from a catch-up playlist.
struct ReadCatchup {
    std::vector<std::string> uris;
    std::vector<size_t> discontinuities;  // indexes of the segments that follow one
    std::vector<std::string> dates;       // EXT-X-PROGRAM-DATE-TIME values, in order
    bool vod = false;
    bool ended = false;
    bool twoSeconds = true;  // every EXTINF says 2 s
};

ReadCatchup readCatchup(const std::string& text) {
    ReadCatchup playlist;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "#EXT-X-PLAYLIST-TYPE:VOD") playlist.vod = true;
        if (line == "#EXT-X-ENDLIST") playlist.ended = true;
        if (line == "#EXT-X-DISCONTINUITY") playlist.discontinuities.push_back(playlist.uris.size());
        if (line.starts_with("#EXT-X-PROGRAM-DATE-TIME:")) playlist.dates.push_back(line.substr(25));
        if (line.starts_with("#EXTINF:") && line != "#EXTINF:2.000000,") playlist.twoSeconds = false;
        if (!line.empty() && line[0] != '#') playlist.uris.push_back(line);
    }
    return playlist;
}

// The URLs of `count` segments of `channel` from the one that airs at `first`.
std::vector<std::string> segmentUrls(const std::string& channel, int64_t first, size_t count) {
    std::vector<std::string> urls;
    for (size_t i = 0; i < count; ++i) {
        urls.push_back(std::string(ServedChannels::kBase) + "/archive/" + channel + "/" +
                       std::to_string(first + 2 * static_cast<int64_t>(i)) + ".ts");
    }
    return urls;
}

std::string at(int64_t seconds) {
    return std::to_string(seconds);
}

TEST(ArchiveTimesTest, TheArchiveHoldsTheWholeSegmentsOfTheLast24Hours) {
    const double now = 1780315200.5;  // half a second into an even second
    const int64_t noon = 1780315200;
    const struct {
        int64_t second;
        bool held;
    } cases[] = {
        {noon - 2, true},              // the newest, aired whole
        {noon, false},                 // on the air
        {noon + 2, false},             // to come
        {noon - 3, false},             // off the grid
        {noon - 86400, true},          // the oldest: it ends within the 24 hours
        {noon - 86402, false},         // ended 24 h and half a second ago
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second - noon);
        EXPECT_EQ(inArchive(c.second, now), c.held);
    }
    // A start on the grid's odd second plays from the segment it falls in.
    EXPECT_EQ(archiveSegments(noon - 5, noon - 1, now), (std::vector<int64_t>{noon - 6, noon - 4, noon - 2}));
    EXPECT_EQ(archiveSegments(noon - 86399, noon - 86398, now), std::vector<int64_t>{noon - 86400});
    EXPECT_FALSE(archiveSegments(noon - 86400, noon, now));  // 24 h and half a second ago
    EXPECT_FALSE(archiveSegments(noon, noon + 10, now));     // nothing aired whole yet
}

class CatchupServerTest : public ServedChannels {
protected:
    static constexpr const char* kXtream = "/timeshift/viewer/pa55/";

    void configure(ChannelServer& server) override {
        // Every segment asked for is in the archive when it reaches the maker, which fails.
        server.setArchive(std::make_shared<ArchiveMaker>(_media / "archive", MediaSize::Small, "/nonexistent/ffmpeg"));
        server.setXtream({"viewer", "pa55"});
    }

    // The catch-up attributes and URL of a channel in /channels.m3u.
    struct M3uEntry {
        std::string attributes;
        std::string url;
    };
    M3uEntry m3uEntry(const std::string& id) const {
        const auto playlist = get("/channels.m3u");
        std::smatch found;
        const std::regex entry("#EXTINF:-1 tvg-id=\"" + id + "\"[^\\n]*group-title=\"[^\"]*\"([^,\\n]*),[^\\n]*\\n([^\\n]*)");
        if (!playlist || !std::regex_search(playlist->body, found, entry)) return {};
        return {found[1], found[2]};
    }
};

// The radio announces a template of its own; an Xtream client builds the timeshift URL. Each
// answers the whole segments from the start's to the end, capped at now.
TEST_F(CatchupServerTest, SourceAndXtreamFormsListTheSegmentsOfTheirSpan) {
    const int64_t now = kWall;  // 12:00:00
    const M3uEntry radio = m3uEntry(kRadioId);
    EXPECT_EQ(radio.attributes, std::string(" catchup=\"default\" catchup-source=\"") + kBase +
                                    "/live/radio/archive.m3u8?start={utc}&end={utcend}\" catchup-days=\"1\"");
    const auto source = [&](int64_t start, int64_t end) {
        std::string url = std::string(kBase) + "/live/radio/archive.m3u8?start={utc}&end={utcend}";
        url.replace(url.find("{utc}"), 5, at(start));
        url.replace(url.find("{utcend}"), 8, at(end));
        return url;
    };
    const std::string xtream = kXtream;
    const struct {
        const char* name;
        std::string url;
        int status;
        const char* channel;
        int64_t first;
        size_t count;
    } cases[] = {
        {"source: an odd start", source(now - 3601, now - 3590), 200, kRadioId, now - 3602, 6},
        {"source: capped at now", source(now - 10, now + 100), 200, kRadioId, now - 10, 5},
        {"source: the oldest start", source(now - 86400, now - 86396), 200, kRadioId, now - 86400, 2},
        {"source: older than the archive", source(now - 86401, now), 404},
        {"source: in the future", source(now + 2, now + 10), 404},
        {"source: an end at the start", source(now - 100, now - 100), 404},
        {"source: an end before the start", source(now - 100, now - 200), 404},
        {"source: from now, nothing aired whole yet", source(now, now + 10), 404},
        {"source: no end", "/live/radio/archive.m3u8?start=" + at(now - 100), 400},
        {"the test card's own", "/live/test-card/archive.m3u8?start=" + at(now - 4) + "&end=" + at(now), 200,
         kTestCardId, now - 4, 2},
        {"xc: a minute from 11:00", xtream + "1/2026-06-01:11-00/1.m3u8", 200, kTestCardId, now - 3600, 30},
        {"xc: two hours capped at now", xtream + "120/2026-06-01:11-00/2.m3u8", 200, kRadioId, now - 3600, 1800},
        {"xc: the oldest minute", xtream + "1/2026-05-31:12-00/2.m3u8", 200, kRadioId, now - 86400, 30},
        {"xc: older than the archive", xtream + "1/2026-05-31:11-59/2.m3u8", 404},
        {"xc: a stream without archive", xtream + "60/2026-06-01:11-00/3.m3u8", 404},
        {"xc: an unknown stream", xtream + "60/2026-06-01:11-00/9.m3u8", 404},
        {"xc: as a transport stream", xtream + "60/2026-06-01:11-00/1.ts", 404},
        {"xc: no minutes", xtream + "0/2026-06-01:11-00/1.m3u8", 404},
        {"xc: a day that is not", xtream + "60/2026-06-31:11-00/1.m3u8", 404},
        {"xc: a time of another form", xtream + "60/2026-06-01:11:00/1.m3u8", 404},
        {"xc: a wrong password", "/timeshift/viewer/guess/60/2026-06-01:11-00/1.m3u8", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = get(c.url);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, c.status) << answer->body;
        if (c.status != 200) continue;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
        const ReadCatchup playlist = readCatchup(answer->body);
        EXPECT_TRUE(playlist.vod && playlist.ended) << answer->body;
        EXPECT_TRUE(playlist.twoSeconds);
        EXPECT_EQ(playlist.uris, segmentUrls(c.channel, c.first, c.count));
        EXPECT_TRUE(playlist.discontinuities.empty());
    }

    // Across midnight the timestamps start again (they count the seconds of the day): the
    // playlist says so, and where the new day starts.
    const int64_t midnight = kWall - 12 * 3600;
    const auto across = get(source(midnight - 4, midnight + 4));
    ASSERT_TRUE(across && across->status == 200);
    const ReadCatchup playlist = readCatchup(across->body);
    EXPECT_EQ(playlist.uris, segmentUrls(kRadioId, midnight - 4, 4));
    EXPECT_EQ(playlist.discontinuities, std::vector<size_t>{2});
    EXPECT_EQ(playlist.dates, (std::vector<std::string>{"2026-05-31T23:59:56.000Z", "2026-06-01T00:00:00.000Z"}));
}

// The test card announces catchup="shift": its live URL with ?utc= plays the programme of the
// guide that airs at that time, from then to its end or to now.
TEST_F(CatchupServerTest, TheShiftFormPlaysTheProgrammeAiringAtUtc) {
    const M3uEntry testCard = m3uEntry(kTestCardId);
    EXPECT_EQ(testCard.attributes, " catchup=\"shift\" catchup-days=\"1\"");
    ASSERT_EQ(testCard.url, std::string(kBase) + "/live/test-card/index.m3u8");

    const SampleChannel& channel = *findChannel(kTestCardId);
    const ScheduledProgramme onAir = channelSchedule(channel, kWall, kWall + 1).front();
    const ScheduledProgramme before = channelSchedule(channel, onAir.start - 1, onAir.start).front();
    ASSERT_EQ(before.stop, onAir.start);
    const int64_t now = onAir.start + 61;  // a programme lasts 15 minutes at least
    _clock->setWall(static_cast<double>(now));
    const auto shift = [&](int64_t utc) { return testCard.url + "?utc=" + at(utc) + "&lutc=" + at(now); };
    const struct {
        const char* name;
        std::string url;
        int status;
        int64_t first;
        size_t count;
    } cases[] = {
        {"the programme before, whole", shift(before.start + 1), 200, before.start,
         static_cast<size_t>(before.stop - before.start) / 2},
        {"from its last seconds", shift(before.stop - 3), 200, before.stop - 4, 2},
        {"the programme on the air, up to now", shift(onAir.start + 30), 200, onAir.start + 30, 15},
        {"older than the archive", shift(now - 86401), 404},
        {"in the future", shift(now + 60), 404},
        {"not a time", testCard.url + "?utc=soon", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = get(c.url);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, c.status) << answer->body;
        if (c.status != 200) continue;
        const ReadCatchup playlist = readCatchup(answer->body);
        EXPECT_TRUE(playlist.vod && playlist.ended);
        EXPECT_EQ(playlist.uris, segmentUrls(kTestCardId, c.first, c.count));
    }
    // Without utc it is the live playlist still.
    const auto live = get(testCard.url);
    ASSERT_TRUE(live && live->status == 200);
    EXPECT_EQ(live->body.find("#EXT-X-ENDLIST"), std::string::npos);
    EXPECT_NE(live->body.find("#EXT-X-MEDIA-SEQUENCE:"), std::string::npos);
}

// A segment outside the archive is not found without the maker being asked; one inside is
// made, and when the ffmpeg tool is missing that is a 500 and a line in the log.
TEST_F(CatchupServerTest, SegmentsOutsideTheArchiveAreNotFoundAndAFailedMakingIsAnError) {
    std::vector<std::string> logged;
    std::mutex logMutex;
    platform::setConsoleLogSink([&](const std::string& line) {
        std::lock_guard lock(logMutex);
        logged.push_back(line);
    });
    const int64_t now = kWall;
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"/archive/test-card/" + at(now - 100) + ".ts", 500},
        {"/archive/radio/" + at(now - 2) + ".ts", 500},       // the newest
        {"/archive/radio/" + at(now - 86400) + ".ts", 500},   // the oldest
        {"/archive/test-card/" + at(now) + ".ts", 404},       // on the air
        {"/archive/test-card/" + at(now + 100) + ".ts", 404},
        {"/archive/test-card/" + at(now - 86402) + ".ts", 404},
        {"/archive/test-card/" + at(now - 101) + ".ts", 404},  // off the grid
        {"/archive/sync-test/" + at(now - 100) + ".ts", 404},  // no archive
        {"/archive/radio/x.ts", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(status(c.path), c.status);
    }
    platform::setConsoleLogSink(nullptr);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_TRUE(logged[0].starts_with("doriva-channels: cannot make the catch-up segment /archive/test-card/" +
                                      at(now - 100) + ".ts: the ffmpeg tool (/nonexistent/ffmpeg) was not found"))
        << logged[0];
}

}  // namespace

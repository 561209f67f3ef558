// Catch-up URLs: every mode and placeholder family for one programme, the templates and URLs
// that give nothing, hostile templates, and the archive's edges.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/catchup/CatchupUrl.h"

using namespace app;
using namespace app::catchup;

namespace {

// Checks how a channel's catch-up attributes and a programme's times become an archive URL,
// without a window or a server. The tables build a channel with channelWith and a request with
// programme(), then call catchupUrl and isCatchupPlayable, which have to agree: playable where a
// URL comes out, not playable where there is none. Template expansion and the number of archive
// days are also tested directly. Times are seconds since 1970 in UTC, and the present is a field
// of the request, so no result depends on the machine's clock.
constexpr int64_t kStart = 1797577200;       // 2026-12-18 07:00:00 UTC, a Friday
// 1797577200 + 1800 = 1797579000, the end time that the expected URLs contain.
constexpr int64_t kStop = kStart + 30 * 60;  // 07:30
// 7800 seconds after the start, 1797585000. The programme ended 100 minutes earlier, so it lies
// wholly in the past.
constexpr int64_t kNow = kStart + 130 * 60;  // 09:10
constexpr int64_t kDay = 86400;              // seconds

// The server of the xc rows runs at UTC+2; templates must not see it.
CatchupRequest programme() {
    CatchupRequest request;
    request.start = kStart;
    request.stop = kStop;
    request.now = kNow;
    // Mixes characters that a URL must escape with the four marks ~ _ . - that stay as they are.
    // The last letter is two UTF-8 bytes, each escaped by itself, giving %C3%A9.
    request.catchupId = "a b/c?d#e&f=g~h_i.j-k+\xC3\xA9";
    // Moves only the xc rows, where the 07:00 UTC start is written as 09-00.
    request.serverUtcOffset = 2 * 3600;
    return request;
}

// A null mode leaves the channel with no catch-up attributes, and `source` and `days` are then
// dropped. An empty mode is different: the attributes are set and the source is used as in the
// default mode. Three days by default is ample for a programme that began 130 minutes ago.
Channel channelWith(const char* mode, std::string source, std::string url, std::string days = "3") {
    Channel channel;
    channel.setChannelUrl(std::move(url));
    if (mode) channel.setChannelCatchup(ChannelCatchup{mode, std::move(source), std::move(days)});
    return channel;
}

TEST(CatchupUrlTest, EveryModeAndPlaceholderForOneProgramme) {
    struct Case {
        const char* mode;
        std::string source;
        std::string url;
        std::string expected;
    };
    const std::string live = "http://live.example/ch/1.m3u8";
    // An argument in digits divides: {duration:60} is 1800 / 60 = 30 and {offset:60} is 7800 / 60
    // = 130. An argument in letters formats the time in UTC, and other characters are copied, so
    // {utcend:H%M} gives 07%30. In the row with b_a_j_e_z, j is the day of the year: 18 December
    // 2026 is day 352. Mode names match in upper or lower case.
    const std::vector<Case> cases = {
        // default: the source replaces the URL.
        {"default", "http://arc.example/{utc}/{utcend}/{lutc}/{duration}.m3u8", live,
         "http://arc.example/1797577200/1797579000/1797585000/1800.m3u8"},
        {"Default", "http://arc.example/${start}-${end}-${timestamp}?s={start}&e={end}&n={now}&t={timestamp}", live,
         "http://arc.example/1797577200-1797579000-1797585000?s=1797577200&e=1797579000&n=1797585000&t=1797585000"},
        {"default", "http://arc.example/{Y}/{m}/{d}/{H}-{M}-{S}.ts?d={duration:60}&o={offset:60}&s={offset}", live,
         "http://arc.example/2026/12/18/07-00-00.ts?d=30&o=130&s=7800"},
        {"default",
         "http://arc.example/{utc:Y-m-d:H-M-S}/{utcend:H%M}/{lutc:s}/{start:b_a_j_e_z}/{end:y}/{now:HM}/"
         "{timestamp:Ymd}/${start:Ymd}",
         live, "http://arc.example/2026-12-18:07-00-00/07%30/1797585000/Dec_Fri_352_18_+0000/26/0910/20261218/20261218"},
        {"default", "http://arc.example/{catchup-id}.ts", live,
         "http://arc.example/a%20b%2Fc%3Fd%23e%26f%3Dg~h_i.j-k%2B%C3%A9.ts"},
        // A source without a mode: the default mode.
        {"", "http://arc.example/{utc}", live, "http://arc.example/1797577200"},
        {"default", "", "http://live.example/ch/1.m3u8?utc={utc}&len={duration}",
         "http://live.example/ch/1.m3u8?utc=1797577200&len=1800"},
        // append and shift: onto the channel's URL.
        {"append", "?utc={utc}&lutc={lutc}", live, live + "?utc=1797577200&lutc=1797585000"},
        {"APPEND", "&from={utc:YmdHMS}", live + "?token=t", live + "?token=t&from=20261218070000"},
        {"shift", "ignored", live, live + "?utc=1797577200&lutc=1797585000"},
        {"shift", "", live + "?token=t", live + "?token=t&utc=1797577200&lutc=1797585000"},
        // Flussonic forms, the query kept.
        {"flussonic", "", "http://fs.example:8080/ch1/index.m3u8?token=t",
         "http://fs.example:8080/ch1/index-1797577200-1800.m3u8?token=t"},
        {"flussonic-hls", "", "http://fs.example/ch1/video.m3u8", "http://fs.example/ch1/video-1797577200-1800.m3u8"},
        {"fs", "", "http://fs.example/ch1/mpegts", "http://fs.example/ch1/timeshift_abs-1797577200.ts"},
        {"flussonic-ts", "", "http://fs.example/ch1/mpegts?token=t",
         "http://fs.example/ch1/timeshift_abs-1797577200.ts?token=t"},
        // Xtream Codes: minutes, the start in the server's time, the extension, the mask kept.
        {"xc", "", "http://xc.example:8080/live/user/pass/42.ts",
         "http://xc.example:8080/timeshift/user/pass/30/2026-12-18:09-00/42.ts"},
        {"xc", "", "https://xc.example/base/user/***/42.m3u8",
         "https://xc.example/base/timeshift/user/***/30/2026-12-18:09-00/42.m3u8"},
        {"XC", "", "http://xc.example/live/user/pass/42", "http://xc.example/timeshift/user/pass/30/2026-12-18:09-00/42.ts"},
    };
    for (const auto& c : cases) {
        // Building a string from `c.mode` needs a non-null pointer, which each row of this table
        // has; the next test has a null row and checks for it.
        SCOPED_TRACE(std::string(c.mode) + " " + c.source + " " + c.url);
        const Channel channel = channelWith(c.mode, c.source, c.url);
        EXPECT_EQ(catchupUrl(channel, programme()), c.expected);
        EXPECT_TRUE(isCatchupPlayable(channel, programme()));
    }
}

TEST(CatchupUrlTest, MalformedOrUnsupportedGiveNothing) {
    struct Case {
        const char* mode;  // nullptr: no catch-up attributes at all
        std::string source;
        std::string url;
    };
    const std::string live = "http://live.example/ch/1.m3u8";
    // Many rows are a small step from a valid one. ${start} expands but ${utc} does not, and a
    // divisor of 0 is refused instead of dividing by it. In {utc:YnH} one unknown letter between
    // two good ones rejects the whole template, so a half-expanded URL never comes out. The
    // default mode with neither a source nor placeholders gives nothing, as the result would just
    // be the live URL.
    const std::vector<Case> cases = {
        {nullptr, "", live},
        {"vod", "http://arc.example/{utc}", live},
        // Templates: unknown placeholders, braces, arguments.
        {"default", "http://arc.example/{foo}", live},
        {"default", "http://arc.example/${utc}", live},
        {"default", "http://arc.example/{utc", live},
        {"default", "http://arc.example/utc}", live},
        {"default", "http://arc.example/{utc:{Y}}", live},
        {"default", "http://arc.example/{}", live},
        {"default", "http://arc.example/{duration:0}", live},
        {"default", "http://arc.example/{offset:0}", live},
        {"default", "http://arc.example/{duration:x}", live},
        {"default", "http://arc.example/{duration:-60}", live},
        {"default", "http://arc.example/{duration:}", live},
        {"default", "http://arc.example/{Y:4}", live},
        {"default", "http://arc.example/{catchup-id:x}", live},
        {"default", "http://arc.example/{utc:Q}", live},
        {"default", "http://arc.example/{utc:YnH}", live},
        // URLs: no placeholders to expand, no source to append, the wrong shape.
        {"default", "", live},
        {"default", "", "http://live.example/{bad}"},
        {"append", "", live},
        {"append", "{nope}", live},
        {"shift", "", ""},
        {"flussonic", "", "http://fs.example/ch1/stream.ts"},
        {"flussonic", "", "http://fs.example/ch1/.m3u8"},
        {"flussonic", "", "fs.example/ch1/index.m3u8"},
        {"flussonic-ts", "", "http://fs.example/"},
        {"xc", "", "http://xc.example/42.ts"},
        {"xc", "", "http://xc.example/live/user/pass/abc.ts"},
        {"xc", "", "http://xc.example/live/user//42.ts"},
        {"xc", "", "xc.example/live/user/pass/42.ts"},
    };
    for (const auto& c : cases) {
        // The null mode of the first row is replaced before a std::string is made from it, which
        // would be undefined behaviour.
        SCOPED_TRACE(std::string(c.mode ? c.mode : "(none)") + " " + c.source + " " + c.url);
        const Channel channel = channelWith(c.mode, c.source, c.url);
        EXPECT_EQ(catchupUrl(channel, programme()), std::nullopt);
        EXPECT_FALSE(isCatchupPlayable(channel, programme()));
    }
}

TEST(CatchupUrlTest, XtreamMinutesRoundUpAndTheDateIsTheServers) {
    const Channel channel = channelWith("xc", "", "http://xc.example/live/u/p/7.ts");
    CatchupRequest request = programme();
    request.start = kStart + 16 * 3600 + 30 * 60;  // 23:30 UTC: 01:30 the next day at the server
    // 1801 seconds, one more than half an hour, so the length has to come out as 31 minutes;
    // rounding down would lose the end of the programme.
    request.stop = request.start + 30 * 60 + 1;
    request.now = request.stop + 60;
    EXPECT_EQ(catchupUrl(channel, request), "http://xc.example/timeshift/u/p/31/2026-12-19:01-30/7.ts");
    // Five hours behind UTC the same start is 18:30 and the date stays the 18th, so the day
    // changes only when the offset carries it over midnight.
    request.serverUtcOffset = -5 * 3600;
    EXPECT_EQ(catchupUrl(channel, request), "http://xc.example/timeshift/u/p/31/2026-12-18:18-30/7.ts");
}

TEST(CatchupUrlTest, HostileTemplatesEndQuickly) {
    // Large enough to expose rescanning: work that grew with the square of the length would take
    // about 4 x 10^10 steps, while a single pass is over at once.
    const size_t n = 200000;
    EXPECT_EQ(expandTemplate(std::string(n, '{'), programme()), std::nullopt);
    EXPECT_EQ(expandTemplate("{utc:" + std::string(n, ':'), programme()), std::nullopt);
    // Only the last dollar sign belongs to the placeholder, as ${start}; the n - 1 before it are
    // ordinary text and stay.
    EXPECT_EQ(expandTemplate(std::string(n, '$') + "{start}", programme()), std::string(n - 1, '$') + "1797577200");
    const auto years = expandTemplate("{utc:" + std::string(n, 'Y') + "}", programme());
    ASSERT_TRUE(years.has_value());
    // Each Y becomes the four digits 2026, so 200000 letters give 800000 characters.
    EXPECT_EQ(years->size(), 4 * n);
    std::string many;
    for (size_t i = 0; i < n / 8; ++i) many += "{utc}/";
    const auto expanded = expandTemplate(many, programme());
    ASSERT_TRUE(expanded.has_value());
    // Each piece turns into ten digits and a slash, 11 characters, and there are 200000 / 8 =
    // 25000 pieces.
    EXPECT_EQ(expanded->size(), (n / 8) * 11);
    // Times no programme has: nothing, and no overflow on the way.
    CatchupRequest extreme = programme();
    // With these two ends of the range, now minus start does not fit into 64 bits, and signed
    // overflow is undefined behaviour in C++. The expansion and the playability check must both
    // turn such a request down.
    extreme.start = std::numeric_limits<int64_t>::min();
    extreme.now = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(expandTemplate("{offset}{utc:Y}", extreme), std::nullopt);
    EXPECT_FALSE(isCatchupPlayable(channelWith("shift", "", "http://live.example/1"), extreme));
}

TEST(CatchupUrlTest, DaysAndTheArchivesEdges) {
    struct Days {
        const char* mode;
        std::string days;
        int expected;
    };
    // Spaces around the number are ignored, text that is not a whole number falls back to the
    // default, and a negative number counts as 0. An unsupported or absent mode has no archive,
    // whatever its days say.
    const std::vector<Days> days = {
        {"default", "7", 7}, {"shift", " 3 ", 3},  {"xc", "", kDefaultCatchupDays},
        {"append", "x", kDefaultCatchupDays},      {"append", "2.5", kDefaultCatchupDays},
        {"default", "0", 0}, {"default", "-3", 0}, {"vod", "7", 0},
        {nullptr, "", 0},
    };
    for (const auto& d : days) {
        SCOPED_TRACE(std::string(d.mode ? d.mode : "(none)") + " days '" + d.days + "'");
        EXPECT_EQ(catchupDays(channelWith(d.mode, "", "http://live.example/1", d.days)), d.expected);
    }

    struct Edge {
        std::string days;
        int64_t start;
        int64_t stop;
        bool playable;
    };
    // The start decides, and the limit itself is still inside: with 2 days, a start exactly 172800
    // seconds ago is playable and one second earlier is not, although the stop is the same. The
    // rows without a number of days put the default limit at one day. At the other end the start
    // must lie before now, so a programme still running qualifies.
    const std::vector<Edge> edges = {
        {"2", kNow - 2 * kDay, kNow - 2 * kDay + 1800, true},
        {"2", kNow - 2 * kDay - 1, kNow - 2 * kDay + 1800, false},
        {"", kNow - kDay, kNow - kDay + 1800, true},
        {"", kNow - kDay - 1, kNow - kDay + 1800, false},
        {"2", kNow - 1, kNow + 1800, true},  // started, still on
        {"2", kNow, kNow + 1800, false},     // not started
        {"2", kStart, kStart, false},        // no length
        {"0", kStart, kStop, false},
    };
    for (const auto& e : edges) {
        // Times are printed relative to kNow, so a failing row reads as start -172800 instead of a
        // ten-digit number.
        SCOPED_TRACE("days '" + e.days + "' start " + std::to_string(e.start - kNow) + " stop " +
                     std::to_string(e.stop - kNow));
        CatchupRequest request = programme();
        request.start = e.start;
        request.stop = e.stop;
        // The shift mode can build a URL from this address for ordinary times, so the outcome
        // depends on the days and the times alone.
        EXPECT_EQ(isCatchupPlayable(channelWith("shift", "", "http://live.example/1", e.days), request), e.playable);
    }
}

}  // namespace

// The live playlist over a looped set of segments, in virtual time.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "tools/channels/LivePlaylist.h"

using namespace channels;

namespace {

// What a player reads from one live playlist.
struct ReadPlaylist {
    uint64_t mediaSequence = 0;
    uint64_t discontinuitySequence = 0;
    std::vector<std::string> uris;
    // Runs parallel to uris: element i tells whether a discontinuity tag stood between URI i - 1
    // and URI i.
    std::vector<bool> discontinuityBefore;
    bool endList = false;
    int targetDuration = 0;
    std::vector<double> durations;
};

// Goes line by line and ignores tags it doesn't know. A tag that is absent leaves its field at the
// default, so a 0 or false here can also mean the tag wasn't there.
ReadPlaylist read(const std::string& text) {
    ReadPlaylist playlist;
    std::istringstream in(text);
    bool discontinuity = false;
    for (std::string line; std::getline(in, line);) {
        // The offsets passed to substr are the lengths of the tags with their colon, 22 here; they
        // must change along with the tag text.
        if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) playlist.mediaSequence = std::stoull(line.substr(22));
        if (line.starts_with("#EXT-X-DISCONTINUITY-SEQUENCE:")) {
            playlist.discontinuitySequence = std::stoull(line.substr(30));
        }
        if (line.starts_with("#EXT-X-TARGETDURATION:")) playlist.targetDuration = std::stoi(line.substr(22));
        // stod stops at the comma that ends the number, so "2.000," reads as 2.0.
        if (line.starts_with("#EXTINF:")) playlist.durations.push_back(std::stod(line.substr(8)));
        // Compared as a whole line, since a prefix test would also match the discontinuity
        // sequence tag and mark the first URI.
        if (line == "#EXT-X-DISCONTINUITY") discontinuity = true;
        if (line == "#EXT-X-ENDLIST") playlist.endList = true;
        // Any line that is neither empty nor a tag is a URI. It takes the pending discontinuity
        // and clears it, so one tag marks one segment only.
        if (!line.empty() && line[0] != '#') {
            playlist.uris.push_back(line);
            playlist.discontinuityBefore.push_back(discontinuity);
            discontinuity = false;
        }
    }
    return playlist;
}

// The single digit after "seg00" keeps names three digits wide for up to ten segments. Eight
// segments at the default duration make a 16 s loop.
std::vector<HlsSegment> segments(size_t count, double duration = 2.0) {
    std::vector<HlsSegment> list;
    for (size_t i = 0; i < count; ++i) list.push_back({"seg00" + std::to_string(i) + ".ts", duration});
    return list;
}

TEST(LivePlaylistTest, ReadsTheSegmentsOfAFinishedPlaylist) {
    // The first entry ends its lines with CRLF and the second with LF alone; the URI checked below
    // must come out without the carriage return.
    const auto parsed = parseMediaPlaylist(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXTINF:2.005333,\r\nseg000.ts\r\n#EXTINF:1.984000,\nseg001.ts\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].uri, "seg000.ts");
    EXPECT_DOUBLE_EQ((*parsed)[0].duration, 2.005333);
    EXPECT_EQ((*parsed)[1].uri, "seg001.ts");
    EXPECT_DOUBLE_EQ((*parsed)[1].duration, 1.984);

    // In order: empty text, no segments, a URI with no duration before it, a duration that isn't a
    // number, and a duration of zero.
    for (const char* bad : {"", "#EXTM3U\n#EXT-X-ENDLIST\n", "#EXTM3U\nseg000.ts\n", "#EXTM3U\n#EXTINF:x,\nseg0.ts\n",
                            "#EXTM3U\n#EXTINF:0,\nseg0.ts\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseMediaPlaylist(bad));
    }
}

TEST(LivePlaylistTest, TheWindowSlidesOneSegmentPerSegmentDuration) {
    auto clock = std::make_shared<platform::VirtualClock>(0.0);
    const LivePlaylist playlist(segments(8), clock);

    // Just after the origin only what has been on the air is listed.
    ReadPlaylist now = read(playlist.text());
    EXPECT_EQ(now.mediaSequence, 0u);
    EXPECT_EQ(now.uris, std::vector<std::string>{"0.ts"});

    clock->set(10.0);  // segment 5 on the air: a full window 0..5
    now = read(playlist.text());
    EXPECT_EQ(now.mediaSequence, 0u);
    EXPECT_EQ(now.uris.size(), LivePlaylist::kWindowSegments);
    EXPECT_EQ(now.uris.back(), "5.ts");
    EXPECT_FALSE(now.endList);
    EXPECT_EQ(now.targetDuration, 2);

    clock->advance(1.9);  // still segment 5
    EXPECT_EQ(read(playlist.text()).mediaSequence, 0u);
    // The clock goes from 11.9 s to 12.1 s, past the boundary at 6 * 2 s, so the six entries
    // become 1..6.
    clock->advance(0.2);  // segment 6
    now = read(playlist.text());
    EXPECT_EQ(now.mediaSequence, 1u);
    EXPECT_EQ(now.uris.front(), "1.ts");
    EXPECT_EQ(now.uris.back(), "6.ts");
}

TEST(LivePlaylistTest, TheLoopWrapsWithADiscontinuityThatIsCountedOnceItLeaves) {
    auto clock = std::make_shared<platform::VirtualClock>(0.0);
    const LivePlaylist playlist(segments(8), clock);

    // One pass lasts 16 s, so 16.5 s is 0.5 s into the second. Sequence numbers run on through the
    // wrap: the window ends at 8 and starts at 8 - 5 = 3.
    clock->set(16.5);  // second pass, segment 0 (absolute 8) on the air
    ReadPlaylist now = read(playlist.text());
    EXPECT_EQ(now.mediaSequence, 3u);
    EXPECT_EQ(now.uris, (std::vector<std::string>{"3.ts", "4.ts", "5.ts", "6.ts", "7.ts", "8.ts"}));
    const auto entries = playlist.window();
    EXPECT_EQ(entries.back().sequence, 8u);
    EXPECT_EQ(entries.back().segment, 0u);  // the first file again
    EXPECT_EQ(now.discontinuityBefore, (std::vector<bool>{false, false, false, false, false, true}));
    EXPECT_EQ(now.discontinuitySequence, 0u);

    // 26.5 s is inside absolute segment 13, which makes the window 8..13.
    clock->set(16.5 + 5 * 2.0);  // the wrap is the first segment of the window: not yet counted
    now = read(playlist.text());
    EXPECT_EQ(now.mediaSequence, 8u);
    EXPECT_TRUE(now.discontinuityBefore.front());
    EXPECT_EQ(now.discontinuitySequence, 0u);

    clock->advance(2.0);  // it has left the window
    now = read(playlist.text());
    EXPECT_EQ(now.mediaSequence, 9u);
    EXPECT_EQ(now.discontinuityBefore, std::vector<bool>(6, false));
    EXPECT_EQ(now.discontinuitySequence, 1u);
}

// Over many passes and uneven segment lengths, what a player reads stays consistent: each
// sequence number always names the same segment and the same discontinuity number, the
// window is contiguous and never goes back.
TEST(LivePlaylistTest, SuccessivePlaylistsAgreeAcrossManyWraps) {
    // At the later start the sequence numbers are already in the hundreds of millions, so this
    // pass also exercises the arithmetic on large times.
    for (const double start : {0.0, 1.7e9}) {  // from the origin, and at today's wall-clock time
        SCOPED_TRACE(start);
        auto clock = std::make_shared<platform::VirtualClock>(start);
        std::vector<HlsSegment> uneven = {{"a.ts", 2.005333}, {"b.ts", 2.005333}, {"c.ts", 1.984},
                                          {"d.ts", 2.005333}, {"e.ts", 2.005333}, {"f.ts", 1.984},
                                          {"g.ts", 2.0}};
        const LivePlaylist playlist(uneven, clock);
        // Rebuilt for each start but kept across the steps, so every later playlist is held
        // against what earlier ones said.
        std::map<uint64_t, std::pair<std::string, uint64_t>> seen;  // sequence -> uri, discontinuity number
        uint64_t lastFirst = 0;
        bool first = true;
        // A step of 0.7 s is shorter than any segment, so successive windows overlap and no
        // sequence number is skipped.
        for (int step = 0; step < 200; ++step, clock->advance(0.7)) {
            const ReadPlaylist now = read(playlist.text());
            for (const LiveEntry& entry : playlist.window()) {
                EXPECT_EQ(entry.segment, entry.sequence % uneven.size());
                EXPECT_EQ(LivePlaylist::sequenceOf(LivePlaylist::segmentName(entry.sequence)), entry.sequence);
            }
            ASSERT_FALSE(now.uris.empty());
            ASSERT_LE(now.uris.size(), LivePlaylist::kWindowSegments);
            ASSERT_FALSE(now.endList);
            // HLS requires each segment duration, rounded to the nearest integer, not to exceed
            // the target duration.
            for (const double duration : now.durations) EXPECT_LE(std::lround(duration), now.targetDuration);
            if (!first) {
                ASSERT_GE(now.mediaSequence, lastFirst);
            }
            first = false;
            lastFirst = now.mediaSequence;
            // Counts as a player does: start from the header's number and add one at each tag.
            // When a wrap leaves the window the header must rise by one, or the segments still
            // listed would change their number.
            uint64_t discontinuity = now.discontinuitySequence;
            for (size_t i = 0; i < now.uris.size(); ++i) {
                if (now.discontinuityBefore[i]) ++discontinuity;
                const uint64_t sequence = now.mediaSequence + i;
                EXPECT_EQ(now.uris[i], LivePlaylist::segmentName(sequence));
                if (now.discontinuityBefore[i]) {
                    EXPECT_EQ(sequence % uneven.size(), 0u);
                }
                // try_emplace leaves an existing entry alone, so the first reading of a sequence
                // number stays the reference for later ones.
                const auto [known, added] = seen.try_emplace(sequence, now.uris[i], discontinuity);
                if (!added) {
                    ASSERT_EQ(known->second, std::make_pair(now.uris[i], discontinuity)) << "sequence " << sequence;
                }
            }
        }
        // 140 s of airing over a 14 s loop: the window has moved through several passes.
        EXPECT_GT(seen.size(), 60u);
    }
}

TEST(LivePlaylistTest, SegmentNamesAreSequenceNumbers) {
    const struct {
        const char* name;
        std::optional<uint64_t> sequence;
    } cases[] = {
        {"0.ts", 0},
        {"898682740.ts", 898682740},
        {"1234567890123456789.ts", 1234567890123456789u},
        {"12345678901234567890.ts", std::nullopt},  // more digits than are read
        {".ts", std::nullopt},
        {"x.ts", std::nullopt},
        {"-1.ts", std::nullopt},
        {"12.m3u8", std::nullopt},
        {"12.ts.bak", std::nullopt},
        {"seg003.ts", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole name must be digits followed by ".ts". Nineteen digits are read and twenty
        // refused, even where the value would fit in 64 bits, and a source file name such as
        // seg003.ts is no sequence name.
        EXPECT_EQ(LivePlaylist::sequenceOf(c.name), c.sequence);
    }
}

}  // namespace

// M3U playlists as channel lists: the reader on a table of playlists and of the forms found in
// the wild, the guides its headers name, hostile lines, the provider telling M3U from JSON over
// loopback HTTP and from files, and the URL schemes and resolution underneath.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ChannelListProvider.h"
#include "app/M3uPlaylist.h"
#include "app/Settings.h"
#include "platform/net/HttpGet.h"
#include "platform/net/UriScheme.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using doriva::test::HttpTestServer;
using doriva::test::httpAnswer;

namespace {

// id, name, logo, URL, user agent, referrer of each channel.
using Row = std::vector<std::optional<std::string>>;

// Flattens the channels into plain rows, so that one comparison covers their number, their order
// and each value. The order of the fields here must match the order in the expected rows.
std::vector<Row> describe(const ChannelList& channels) {
    std::vector<Row> rows;
    for (const auto& c : channels) {
        rows.push_back({c->channelId(), c->channelName(), c->channelLogo(), c->channelUrl(), c->channelUserAgent(),
                        c->channelReferrer()});
    }
    return rows;
}

// Stands for a value that is absent, which differs from an empty string.
const std::nullopt_t none = std::nullopt;

// Each case reads a whole playlist and compares all of its channels, so an extra channel fails
// just as a missing one does.
TEST(M3uPlaylistTest, PlaylistsBecomeChannels) {
    struct Case {
        const char* name;
        std::string playlist;
        // Where the playlist is said to come from, a URL or a file path. Relative entries are
        // resolved against it, and an HLS playlist becomes one channel that points to it.
        std::string location;
        std::vector<Row> channels;
    };
    // The folder in this address matters: "sub/a.m3u8" lands under /lists/, while "../c.ts" climbs
    // to the root.
    const std::string web = "http://tv.example/lists/all.m3u";
    // A channel without a tvg-id gets its position as id, counted over the channels kept: "Good"
    // is the fifth entry of its playlist but has id "0", as the four before it were skipped. A
    // name is looked for after the comma, then in tvg-name, then in the URL line. An unclosed
    // quote takes the rest of the line into its value, comma included, so that entry is left with
    // its URL as name.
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
        // The later tests rely on the same check, so each playlist must first be recognised by its
        // header, even one that holds no channel.
        ASSERT_TRUE(isM3uPlaylist(c.playlist));
        EXPECT_EQ(describe(channelsFromM3u(c.playlist, c.location)), c.channels);
    }
}

// Every field a channel has, by name, for those it has: a field set where none was expected
// shows up as well as one missing.
using Fields = std::map<std::string, std::string>;

// Gathers what a channel has under readable keys, leaving out what it lacks. Expected maps can
// then list only the fields that matter to their case, and a failure shows the key concerned.
std::vector<Fields> fieldsOf(const ChannelList& channels) {
    std::vector<Fields> all;
    for (const auto& c : channels) {
        Fields fields;
        // Skips only absent values. A value that is present but empty is kept as an empty string,
        // so it would show up in the comparison.
        const auto put = [&](const char* key, const Channel::Text& value) {
            if (value) fields[key] = *value;
        };
        put("id", c->channelId());
        put("name", c->channelName());
        put("logo", c->channelLogo());
        put("url", c->channelUrl());
        put("userAgent", c->channelUserAgent());
        put("referrer", c->channelReferrer());
        put("origin", c->channelOrigin());
        // An empty guide id counts as none, so channels without a tvg-id need no entry for it in
        // the expected maps.
        if (c->channelGuideId() && !c->channelGuideId()->empty()) put("guideId", c->channelGuideId());
        put("shift", c->channelGuideShift());
        put("number", c->channelNumber());
        put("guideName", c->channelGuideName());
        std::string groups;
        // Joined in the order the channel keeps them. A group-title of "News; Sport ;;News"
        // followed by #EXTGRP lines for Local and Sport gives "News|Sport|Local": spaces are
        // trimmed, and blanks and repeats are dropped.
        for (const auto& group : c->channelGroups()) groups += (groups.empty() ? "" : "|") + group;
        if (!groups.empty()) fields["groups"] = groups;
        // Mode, source and days in one string, with nothing between the bars for an empty part. A
        // lone timeshift="3" gives "default//3", catchup="shift" with tvg-rec="5" gives
        // "shift//5", and catchup-days=4 without a mode gives "//4". An empty catchup attribute
        // gives no catch-up at all.
        if (const auto& catchup = c->channelCatchup()) {
            fields["catchup"] = catchup->mode + "/" + catchup->source + "/" + catchup->days;
        }
        all.push_back(std::move(fields));
    }
    return all;
}

TEST(M3uPlaylistTest, FormsFoundInTheWild) {
    // The location comes last and has a default, so only the case about a playlist in a folder has
    // to give one.
    struct Case {
        const char* name;
        std::string entries;  // after the header
        std::vector<Fields> channels;
        std::string location = "http://tv.example/lists/all.m3u";
    };
    // In the first case the agent after the bar is percent-decoded to "Kodi/20 (X11)" and replaces
    // the one from #EXTVLCOPT, while the origin, which the bar does not mention, is kept. The
    // unknown X-Other is ignored, and "Referer" without a value sets nothing. A value that holds a
    // line break, raw or as %0D%0A, is dropped whole and its channel stays.
    const std::vector<Case> cases = {
        {"request headers after a bar on the URL line win over #EXTVLCOPT",
         "#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=Vlc/1\n#EXTVLCOPT:http-origin=http://o.example\n"
         "http://h/a.m3u8|User-Agent=Kodi%2F20%20(X11)&referrer=http%3A%2F%2Fr.example%2F&X-Other=1\n"
         "#EXTINF:-1,B\nrel/b.m3u8 | user-agent=UA&ORIGIN=http://o2&Referer\n",
         {{{"id", "0"}, {"name", "A"}, {"url", "http://h/a.m3u8"}, {"userAgent", "Kodi/20 (X11)"},
           {"referrer", "http://r.example/"}, {"origin", "http://o.example"}},
          {{"id", "1"}, {"name", "B"}, {"url", "http://tv.example/lists/rel/b.m3u8"}, {"userAgent", "UA"},
           {"origin", "http://o2"}}}},
        {"tvg-name is kept for the guide beside the display name",
         "#EXTINF:-1 tvg-id=\"a.uk@HD\" tvg-name=\"A_One\",A One\nhttp://h/a\n",
         {{{"id", "a.uk@HD"}, {"name", "A One"}, {"url", "http://h/a"}, {"guideId", "a.uk@HD"}, {"guideName", "A_One"}}}},
        {"the URL as a name goes without its bar", "http://h/a|User-Agent=X\n",
         {{{"id", "0"}, {"name", "http://h/a"}, {"url", "http://h/a"}, {"userAgent", "X"}}}},
        {"#EXTVLCOPT with one r, an origin, keys in any case",
         "#EXTVLCOPT:http-referer=http://r1/\n#EXTVLCOPT:HTTP-Origin=http://o1\n#EXTINF:-1,A\nhttp://h/a\n",
         {{{"id", "0"}, {"name", "A"}, {"url", "http://h/a"}, {"referrer", "http://r1/"}, {"origin", "http://o1"}}}},
        {"header values with line breaks are dropped",
         "#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=A\rX-Evil: 1\nhttp://h/a|Referer=http://r/%0D%0AX-Evil:%201\n",
         {{{"id", "0"}, {"name", "A"}, {"url", "http://h/a"}}}},
        {"a bar with no URL before it is no channel", "#EXTINF:-1,A\n|User-Agent=X\n#EXTINF:-1,B\nhttp://h/b\n",
         {{{"id", "0"}, {"name", "B"}, {"url", "http://h/b"}}}},
        {"#KODIPROP lines are passed over",
         "#EXTINF:-1,K\n#KODIPROP:inputstream.adaptive.license_type=com.widevine.alpha\n"
         "#KODIPROP:inputstream=inputstream.adaptive\nhttp://h/k.mpd\n",
         {{{"id", "0"}, {"name", "K"}, {"url", "http://h/k.mpd"}}}},
        {"groups: ';' in group-title, then #EXTGRP before or after #EXTINF, no repeats",
         "#EXTINF:-1 group-title=\"News; Sport ;;News\",N\n#EXTGRP:Local\n#EXTGRP: Sport \nhttp://h/n\n"
         "#EXTGRP:Before\n#EXTINF:-1,M\nhttp://h/m\n#EXTINF:-1 Group-Title=Kids,K\nhttp://h/k\n#EXTINF:-1 group-title=\"\",E\nhttp://h/e\n",
         {{{"id", "0"}, {"name", "N"}, {"url", "http://h/n"}, {"groups", "News|Sport|Local"}},
          {{"id", "1"}, {"name", "M"}, {"url", "http://h/m"}, {"groups", "Before"}},
          {{"id", "2"}, {"name", "K"}, {"url", "http://h/k"}, {"groups", "Kids"}},
          {{"id", "3"}, {"name", "E"}, {"url", "http://h/e"}}}},
        {"indented lines; a header in mid-file is not an entry",
         "  #EXTINF:-1 tvg-id=\"a\",A\n\thttp://h/a\n#EXTM3U x-tvg-url=\"http://g/2.xml\"\n#EXTINF:-1,B\n#EXTM3U\n  http://h/b \n",
         {{{"id", "a"}, {"guideId", "a"}, {"name", "A"}, {"url", "http://h/a"}},
          {{"id", "1"}, {"name", "B"}, {"url", "http://h/b"}}}},
        {"guide identity, number and shift; keys in any case, values unquoted",
         "#EXTINF:-1 TVG-ID=\"one.uk\" tvg-ChNo=\"101\" tvg-shift=\"-2\",One\nhttp://h/1\n"
         "#EXTINF:-1 tvg-id=two.uk tvg-chno=7 group-title=News,Two\nhttp://h/2\n",
         {{{"id", "one.uk"}, {"guideId", "one.uk"}, {"name", "One"}, {"url", "http://h/1"}, {"number", "101"},
           {"shift", "-2"}},
          {{"id", "two.uk"}, {"guideId", "two.uk"}, {"name", "Two"}, {"url", "http://h/2"}, {"number", "7"},
           {"groups", "News"}}}},
        {"catch-up attributes, and the legacy ones",
         "#EXTINF:-1 catchup=\"append\" catchup-source=\"?utc={utc}\" catchup-days=\"7\",A\nhttp://h/a\n"
         "#EXTINF:-1 timeshift=\"3\",B\nhttp://h/b\n#EXTINF:-1 tvg-rec=\"2\",C\nhttp://h/c\n"
         "#EXTINF:-1 catchup=\"shift\" tvg-rec=\"5\",D\nhttp://h/d\n#EXTINF:-1 catchup-days=4,E\nhttp://h/e\n"
         "#EXTINF:-1 catchup=\"\",F\nhttp://h/f\n",
         {{{"id", "0"}, {"name", "A"}, {"url", "http://h/a"}, {"catchup", "append/?utc={utc}/7"}},
          {{"id", "1"}, {"name", "B"}, {"url", "http://h/b"}, {"catchup", "default//3"}},
          {{"id", "2"}, {"name", "C"}, {"url", "http://h/c"}, {"catchup", "default//2"}},
          {{"id", "3"}, {"name", "D"}, {"url", "http://h/d"}, {"catchup", "shift//5"}},
          {{"id", "4"}, {"name", "E"}, {"url", "http://h/e"}, {"catchup", "//4"}},
          {{"id", "5"}, {"name", "F"}, {"url", "http://h/f"}}}},
        {"relative logos against the playlist's URL; a path from the root stays",
         "#EXTINF:-1 tvg-logo=\"logos/a.png\",A\nhttp://h/a\n#EXTINF:-1 tvg-logo=\"/logo.png\",B\nhttp://h/b\n"
         "#EXTINF:-1 tvg-logo=\"//cdn.example/c.png\",C\nhttp://h/c\n#EXTINF:-1 tvg-logo=\"https://l/my d.png\",D\nhttp://h/d\n",
         {{{"id", "0"}, {"name", "A"}, {"url", "http://h/a"}, {"logo", "http://tv.example/lists/logos/a.png"}},
          {{"id", "1"}, {"name", "B"}, {"url", "http://h/b"}, {"logo", "/logo.png"}},
          {{"id", "2"}, {"name", "C"}, {"url", "http://h/c"}, {"logo", "http://cdn.example/c.png"}},
          {{"id", "3"}, {"name", "D"}, {"url", "http://h/d"}, {"logo", "https://l/my d.png"}}}},
        {"relative logos against the playlist's folder",
         "#EXTINF:-1 tvg-logo=\"logos/a.png\",A\na.mp4\n#EXTINF:-1 tvg-logo=\"/usr/share/b.png\",B\n/srv/b.mp4\n",
         {{{"id", "0"}, {"name", "A"}, {"url", "/home/u/tv/a.mp4"}, {"logo", "/home/u/tv/logos/a.png"}},
          {{"id", "1"}, {"name", "B"}, {"url", "/srv/b.mp4"}, {"logo", "/usr/share/b.png"}}},
         "/home/u/tv/list.m3u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases leave out the header line, so it is put back here; without it the text would
        // not count as a playlist.
        EXPECT_EQ(fieldsOf(channelsFromM3u("#EXTM3U\n" + c.entries, c.location)), c.channels);
    }
}

// One playlist with three headers, so that it shows what adds up over them, the guide addresses,
// and what each header sets anew, the shift.
TEST(M3uPlaylistTest, HeadersNameTheGuidesAndTheDefaultShift) {
    // The addresses come under both spellings of the attribute, in a list with a blank and a
    // repeat, and unquoted. The second header has no shift, and the third writes its key in
    // capitals.
    const std::string playlist =
        "#EXTM3U x-tvg-url=\"http://g/a.xml, http://g/b.xml.gz,,http://g/a.xml\" url-tvg=http://g/c.xml tvg-shift=1\n"
        "#EXTINF:-1,A\nhttp://h/a\n#EXTINF:-1 tvg-shift=\"0\",Z\nhttp://h/z\n"
        "#EXTM3U url-tvg=\"http://g/b.xml.gz,http://g/d.xml\"\n#EXTINF:-1,B\nhttp://h/b\n"
        "#EXTM3U TVG-SHIFT=-3\n#EXTINF:-1,C\nhttp://h/c\n";
    const auto contents = readM3uPlaylist(playlist, "http://h/list.m3u");
    // Addresses stand in the order first seen and appear once: the repeat of a.xml in the first
    // header and of b.xml.gz in the second add nothing.
    EXPECT_EQ(contents.guideAddresses,
              (std::vector<std::string>{"http://g/a.xml", "http://g/b.xml.gz", "http://g/c.xml", "http://g/d.xml"}));
    // The channels are A, Z, B and C. A takes 1 from the header and Z keeps its own "0". B has
    // none, since the second header names no shift and the first one's has ended. C takes -3.
    std::vector<std::optional<std::string>> shifts;
    for (const auto& channel : contents.channels) shifts.push_back(channel->channelGuideShift());
    // Each header's shift holds for the entries after it, up to the next header.
    EXPECT_EQ(shifts, (std::vector<std::optional<std::string>>{"1", "0", none, "-3"}));
    // The shorter function must give the same channels as the full reader.
    EXPECT_EQ(fieldsOf(channelsFromM3u(playlist, "http://h/list.m3u")), fieldsOf(contents.channels));

    EXPECT_TRUE(readM3uPlaylist("#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n", "http://h/").guideAddresses.empty());
    // An HLS playlist is a stream and not a list of channels, so the guide named in its header is
    // left aside.
    const auto hls = readM3uPlaylist("#EXTM3U x-tvg-url=\"http://g/a.xml\"\n#EXT-X-TARGETDURATION:6\n", "http://h/i.m3u8");
    EXPECT_EQ(hls.channels.size(), 1u);
    EXPECT_TRUE(hls.guideAddresses.empty());
    // Without the header the result is empty; the text is not searched for channels.
    EXPECT_TRUE(readM3uPlaylist("not a playlist", "http://h/").channels.empty());
}

// Lines that a broken or hostile server may send: each is read in one pass, whatever it holds
// (a reader that looked back over the line, or over the groups it kept, would not finish).
TEST(M3uPlaylistTest, HostileLinesAreReadInOnePass) {
    // Large enough for quadratic work to show: 200000 items each compared with all the others
    // would take 40 billion steps.
    constexpr int kMany = 200000;
    std::string bareWords, manyGroups, manyGuides;
    for (int i = 0; i < kMany; ++i) {
        const std::string n = std::to_string(i);
        // Each turn adds a key with an empty value, a value without a key and a bare word, for
        // instance "k0= =v0 w ".
        bareWords += "k" + n + "= =v" + n + " w ";
        manyGroups += "g" + n + ";";
        manyGuides += "http://g/" + n + ",";
    }
    // The groups are written twice, so the second half consists only of repeats that have to be
    // recognised. The last two entries each have a quote that never closes; the logo's is followed
    // by a million commas, any of which might be taken for the start of the name.
    const std::string playlist = "#EXTM3U x-tvg-url=\"" + manyGuides + "\"\n#EXTINF:-1 " + bareWords + ",Bare\nhttp://h/1\n" +
                                 "#EXTINF:-1 group-title=\"" + manyGroups + manyGroups + "\",Groups\nhttp://h/2\n" +
                                 "#EXTINF:-1 tvg-logo=\"" + std::string(1 << 20, ',') + "\nhttp://h/3\n" +
                                 "#EXTINF:-1 tvg-name=\"Unclosed\nhttp://h/" + std::string(1 << 20, 'x') + "|Referer\n";
    const auto contents = readM3uPlaylist(playlist, "http://h/list.m3u");
    // All four entries survive; a malformed attribute does not cost the channel its place.
    ASSERT_EQ(contents.channels.size(), 4u);
    // Each address is different, so none may be lost, and the comma at the end of the list adds no
    // empty one.
    EXPECT_EQ(contents.guideAddresses.size(), static_cast<size_t>(kMany));
    EXPECT_EQ(contents.channels[0]->channelName(), "Bare");
    const auto& groups = contents.channels[1]->channelGroups();
    // Half of the 400000 names written, as the repeats are dropped.
    ASSERT_EQ(groups.size(), static_cast<size_t>(kMany));
    EXPECT_EQ(groups.front(), "g0");
    EXPECT_EQ(groups.back(), "g" + std::to_string(kMany - 1));
    EXPECT_EQ(contents.channels[2]->channelName(), "http://h/3");
    EXPECT_EQ(contents.channels[2]->channelLogo(), "http://h/" + std::string(1 << 20, ','));
    // The unclosed tvg-name ends with its line and still serves as the name.
    EXPECT_EQ(contents.channels[3]->channelName(), "Unclosed");
    EXPECT_EQ(contents.channels[3]->channelUrl()->size(), 9u + (1u << 20));
}

TEST(M3uPlaylistTest, OnlyTheHeaderMakesAPlaylist) {
    // A byte order mark before the header is accepted.
    for (const std::string& text : {std::string("#EXTM3U"), std::string("\xEF\xBB\xBF#EXTM3U\n")}) {
        EXPECT_TRUE(isM3uPlaylist(text));
    }
    // Unlike the byte order mark, a space or a zero byte before the header is refused, and so is
    // the header's text inside JSON. The last string gives its length because it starts with a
    // zero byte, where the plain constructor would stop and make it empty.
    for (const std::string& text : {std::string(), std::string(" #EXTM3U"), std::string("#EXTINF:-1,A\nhttp://h/a"),
                                   std::string("[{\"channelName\": \"#EXTM3U\"}]"), std::string("\0#EXTM3U", 8)}) {
        EXPECT_FALSE(isM3uPlaylist(text));
        EXPECT_TRUE(channelsFromM3u(text, "http://h/").empty());
    }
    // The #EXT-X- tag makes the difference: #EXTINF appears in channel lists and in HLS playlists
    // alike, so it decides nothing.
    EXPECT_TRUE(isHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:4\n"));
    EXPECT_FALSE(isHlsPlaylist("#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n"));
}

// The provider decides by content, over HTTP and from files; the JSON path is unchanged.
TEST(M3uPlaylistTest, TheProviderReadsPlaylistsFromTheEndpointAndFromFiles) {
    HttpTestServer server;
    // The entry is relative, so the expected channel shows that the provider hands the address it
    // fetched on to the reader.
    server.answer("/lists/tv.m3u", httpAnswer(200, "#EXTM3U\n#EXTINF:-1,A\na.m3u8\n", "audio/x-mpegurl"));
    server.answer("/dorivatv", httpAnswer(200, R"([{"channelName": "J", "channelUrl": "http://h/j"}])"));
    EXPECT_EQ(describe(ChannelListProvider(server.url("/lists/tv.m3u")).getChannels()),
              (std::vector<Row>{{"0", "A", none, server.url("/lists/a.m3u8"), none, none}}));
    // A JSON channel without an id stays without one; numbering by position belongs to the M3U
    // reader.
    EXPECT_EQ(describe(ChannelListProvider(server.url("/dorivatv")).getChannels()),
              (std::vector<Row>{{none, "J", none, "http://h/j", none, none}}));

    // The process id in the name keeps test runs that share the temporary folder apart.
    const auto folder = std::filesystem::temp_directory_path() / ("doriva-m3u-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The space in the name is there for the file URL below, where it has to be written as %20 and
    // decoded again.
    const auto path = folder / "my list.m3u";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the provider opens the file.
    std::ofstream(path) << "#EXTM3U\n#EXTINF:-1,Clip\nclip.mp4\n";
    const std::vector<Row> expected = {{"0", "Clip", none, (folder / "clip.mp4").string(), none, none}};
    EXPECT_EQ(describe(ChannelListProvider(path.string()).getChannels()), expected);
    std::string fileUrl = "file://" + path.string();
    fileUrl.replace(fileUrl.find(' '), 1, "%20");
    // Read through a file URL, the playlist has its relative entries resolved to file URLs as
    // well, whereas the plain path above gave plain paths.
    EXPECT_EQ(describe(ChannelListProvider(fileUrl).getChannels()),
              (std::vector<Row>{{"0", "Clip", none, "file://" + (folder / "clip.mp4").string(), none, none}}));
    // The same file through localhost; another machine's file is not opened.
    EXPECT_EQ(ChannelListProvider::fetch("file://localhost" + fileUrl.substr(7), 7, true), "#EXTM3U");
    EXPECT_EQ(ChannelListProvider::fetch("file://elsewhere" + fileUrl.substr(7), 7, true), std::nullopt);
    // A folder, a missing file: nothing, no throw.
    EXPECT_TRUE(ChannelListProvider(folder.string()).getChannels().empty());
    EXPECT_TRUE(ChannelListProvider((folder / "missing.m3u").string()).getChannels().empty());
    // A look at the first bytes only, of a file or of a body that does not end.
    EXPECT_EQ(ChannelListProvider::fetch(path.string(), 7, true), "#EXTM3U");
    // The last argument decides what happens to content longer than the limit: with true the first
    // 7 bytes are returned, with false nothing is.
    EXPECT_EQ(ChannelListProvider::fetch(path.string(), 7, false), std::nullopt);
    // The answer names no length and says the connection will close, so the body could only end
    // with the connection, which this handler keeps feeding.
    server.route("/endless", [](int client, const std::string&) {
        doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const std::string chunk(16 * 1024, 'x');
        // The loop ends when send fails because the reader has closed its side. MSG_NOSIGNAL makes
        // that an error result; otherwise the SIGPIPE would by default end the test process.
        while (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {}
    });
    // Returns with exactly 1000 bytes, although the first chunk alone holds 16384 and the body has
    // no end.
    EXPECT_EQ(ChannelListProvider::fetch(server.url("/endless"), 1000, true), std::string(1000, 'x'));
    std::filesystem::remove_all(folder);
}

// Schemes in any case, web addresses with a host, and file: URLs of this machine only.
TEST(UriSchemeTest, SchemesWebAddressesAndLocalFiles) {
    // The three answers are independent: a text can have a scheme without being a web address, and
    // a file URL can have its scheme without naming a local path.
    struct Case {
        std::string text;
        std::optional<std::string> scheme;
        bool web;
        std::optional<std::string> localPath;
    };
    const std::vector<Case> cases = {
        {"HTTP://Host/x", "http", true, none},
        {"https://user@h:8443/p?q#f", "https", true, none},
        {"http://h/a b", "http", true, none},
        {"http:/x", "http", false, none},
        {"http:///x", "http", false, none},
        {"http://", "http", false, none},
        {" http://h/", none, false, none},
        {"ftp://h/x", "ftp", false, none},
        {"file:///a%20b", "file", false, "/a b"},
        {"file://localhost/x", "file", false, "/x"},
        {"FILE://LOCALHOST/x", "file", false, "/x"},
        {"file://otherhost/x", "file", false, none},
        {"file:///a%2Fb", "file", false, none},
        {"file:relative", "file", false, none},
        {"relative/path.m3u", none, false, none},
        {"/abs/list:2.m3u", none, false, none},
        {"", none, false, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::uriScheme(c.text), c.scheme);
        EXPECT_EQ(platform::isWebUri(c.text), c.web);
        // The application's own function must agree with the platform's in every case.
        EXPECT_EQ(isWebURL(c.text), c.web);
        EXPECT_EQ(platform::localPathFromUri(c.text), c.localPath);
    }
    EXPECT_FALSE(platform::isWebUri(std::string("http://h\0/", 9)));
    // Cut at the zero byte, this would name the file /a, so the whole address is refused.
    EXPECT_EQ(platform::localPathFromUri(std::string("file:///a\0b", 11)), std::nullopt);
}

// Loads a list of a size that large providers could serve, with well-formed entries, and checks
// that none is lost on the way to the end.
TEST(M3uPlaylistTest, ALargePlaylistLoadsWhole) {
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 100000; ++i) {
        playlist += "#EXTINF:-1 tvg-id=\"c" + std::to_string(i) + "\" tvg-logo=\"http://l/" + std::to_string(i) +
                    ".png\" group-title=\"G\",Channel " + std::to_string(i) + "\nhttp://h/" + std::to_string(i) + ".m3u8\n";
    }
    const auto channels = channelsFromM3u(playlist, "http://h/list.m3u");
    ASSERT_EQ(channels.size(), 100000u);
    // The last channel is checked by name and id, so entries that were cut off or paired with the
    // wrong line would show. Its id comes from the tvg-id, "c99999", and not from its position.
    EXPECT_EQ(*channels.back()->channelName(), "Channel 99999");
    EXPECT_EQ(*channels.back()->channelId(), "c99999");
}

}  // namespace

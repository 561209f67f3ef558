// The service's programme guide and M3U playlist: the XMLTV read back with libxml2 as a guide
// reader would, and the answers over HTTP on a virtual wall clock.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/ChannelCatalog.h"
#include "tools/channels/ChannelServer.h"
#include "tools/channels/GuideFeed.h"

using namespace channels;
using doriva::test::ScratchFolder;

namespace {

// Checks the guide at two levels: guideXml, guideVersion and clientHoldsGuide called directly with
// a chosen time, and the same guide fetched from a running ChannelServer whose wall clock the test
// sets. readGuide turns the XML into plain structures and expectUnbrokenSchedules judges them, for
// both levels alike. A guide is tied to its clock hour, which decides its Last-Modified and ETag,
// so several checks sit on either side of an hour boundary. The fixture binds, loads and then runs
// the server on another thread, and stops it after each test.
constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kJuneFirstNoon = 1780315200;  // 2026-06-01 12:00:00 UTC, a Monday
// The server tests send this host in their Host header, so addresses from direct calls and from
// HTTP can be compared with the same base.
constexpr const char* kBase = "http://tv.example:8080";

struct ReadProgramme {
    int64_t start = 0;
    std::optional<int64_t> stop;
    std::string title;  // the English one
    std::string subTitle;
    std::string description;
    std::vector<std::string> categories;
    std::string episode;
};

struct ReadChannel {
    std::vector<std::pair<std::string, std::string>> names;  // {lang, name}
    std::string icon;
};

// Channels and programmes are keyed separately, so a programme for an undeclared channel shows up
// as a difference between the key sets.
struct ReadGuide {
    std::string generator;
    std::map<std::string, ReadChannel> channels;
    std::map<std::string, std::vector<ReadProgramme>> programmes;  // by channel, in document order
};

// xmlGetProp hands back a copy that the caller must free, or null for a missing attribute. Missing
// and empty both come out as an empty string, so a caller that has to tell them apart asks
// xmlHasProp first.
std::string property(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The content comes back with entities already replaced, so an escaped ampersand in the file reads
// as a plain one here.
std::string textOf(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// "YYYYMMDDhhmmss +0000" only: the form the service promises.
std::optional<int64_t> xmltvTime(const std::string& text) {
    static const std::regex form(R"(^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2}) \+0000$)");
    std::smatch parts;
    if (!std::regex_match(text, parts, form)) return std::nullopt;
    // tm counts years from 1900 and months from 0: 20260601120000 gives 126 and 5, and with hour
    // 12 the result is 1780315200. timegm reads the fields as UTC; mktime would shift them by the
    // machine's time zone.
    std::tm fields{};
    fields.tm_year = std::stoi(parts[1]) - 1900;
    fields.tm_mon = std::stoi(parts[2]) - 1;
    fields.tm_mday = std::stoi(parts[3]);
    fields.tm_hour = std::stoi(parts[4]);
    fields.tm_min = std::stoi(parts[5]);
    fields.tm_sec = std::stoi(parts[6]);
    return static_cast<int64_t>(timegm(&fields));
}

// Nothing when the text is not well-formed XML; failures for times in another form.
std::optional<ReadGuide> readGuide(const std::string& xml) {
    // Without a recovery flag libxml2 gives null for malformed text, which is what makes this a
    // test of well-formedness. The flags also keep it off the network and its messages out of the
    // test output.
    xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "guide.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) return std::nullopt;
    ReadGuide guide;
    xmlNode* root = xmlDocGetRootElement(document);
    if (root == nullptr || !named(root, "tv")) {
        xmlFreeDoc(document);
        return std::nullopt;
    }
    guide.generator = property(root, "generator-info-name");
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
        if (named(node, "channel")) {
            ReadChannel& channel = guide.channels[property(node, "id")];
            for (xmlNode* child = node->children; child != nullptr; child = child->next) {
                if (named(child, "display-name")) channel.names.emplace_back(property(child, "lang"), textOf(child));
                if (named(child, "icon")) channel.icon = property(child, "src");
            }
        } else if (named(node, "programme")) {
            ReadProgramme programme;
            const auto start = xmltvTime(property(node, "start"));
            // EXPECT and not ASSERT, since ASSERT needs a function that returns void; a bad time
            // is recorded as a failure and reading goes on with 0.
            EXPECT_TRUE(start) << property(node, "start");
            programme.start = start.value_or(0);
            if (xmlHasProp(node, reinterpret_cast<const xmlChar*>("stop")) != nullptr) {
                programme.stop = xmltvTime(property(node, "stop"));
                EXPECT_TRUE(programme.stop) << property(node, "stop");
            }
            for (xmlNode* child = node->children; child != nullptr; child = child->next) {
                if (named(child, "title") && property(child, "lang") == "en") programme.title = textOf(child);
                if (named(child, "sub-title")) programme.subTitle = textOf(child);
                if (named(child, "desc")) programme.description = textOf(child);
                if (named(child, "category")) programme.categories.push_back(textOf(child));
                if (named(child, "episode-num") && property(child, "system") == "onscreen") programme.episode = textOf(child);
            }
            guide.programmes[property(node, "channel")].push_back(std::move(programme));
        }
    }
    xmlFreeDoc(document);
    return guide;
}

std::string inflated(const std::string& bytes) {
    z_stream stream{};
    // 15 is the largest window, and the added 16 makes zlib expect a gzip header and trailer, so a
    // bare zlib stream is refused.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    int result = Z_OK;
    // Each pass empties one buffer into out. Input cut short makes inflate report Z_BUF_ERROR once
    // it can go no further, so the loop ends for damaged data as well.
    while (result == Z_OK) {
        char buffer[64 * 1024];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    // A fixed text in place of partial output makes the comparison with the XML fail and tell why.
    return result == Z_STREAM_END ? out : "(corrupt gzip)";
}

std::set<std::string> sampleIds() {
    std::set<std::string> ids;
    for (const SampleChannel& channel : sampleChannels()) ids.insert(channel.id);
    return ids;
}

std::set<std::string> keysOf(const auto& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map) keys.insert(key);
    return keys;
}

// Every channel's programmes follow each other without gap or overlap, on 15-minute
// boundaries, 15 minutes to 2 hours long, from at most `from` to past `to`; only the last one
// has no stop, and it starts at or after `to`.
void expectUnbrokenSchedules(const ReadGuide& guide, int64_t from, int64_t to) {
    // Equal key sets mean that no channel lacks programmes and no programme belongs to an unknown
    // channel.
    EXPECT_EQ(keysOf(guide.programmes), sampleIds());
    for (const auto& [id, programmes] : guide.programmes) {
        SCOPED_TRACE(id);
        // front, back and the loop below need entries; two are asked for so that at least one has
        // a stop to check.
        ASSERT_GE(programmes.size(), 2u);
        EXPECT_LE(programmes.front().start, from);
        EXPECT_FALSE(programmes.back().stop);
        EXPECT_GE(programmes.back().start, to);
        // The last programme is left out, having no stop; its start is still tied to the stop
        // before it.
        for (size_t i = 0; i + 1 < programmes.size(); ++i) {
            const ReadProgramme& programme = programmes[i];
            SCOPED_TRACE(programme.start);
            ASSERT_TRUE(programme.stop);
            // The epoch falls on a quarter hour, so a remainder by 900 seconds tests the UTC
            // boundary directly.
            EXPECT_EQ(programme.start % (15 * kMinute), 0);
            EXPECT_GE(*programme.stop - programme.start, 15 * kMinute);
            EXPECT_LE(*programme.stop - programme.start, 120 * kMinute);
            EXPECT_EQ(programmes[i + 1].start, *programme.stop);
        }
    }
}

TEST(GuideFeedTest, EveryChannelHasAVariedUnbrokenScheduleFromSevenDaysBeforeToEightDaysAfter) {
    const auto guide = readGuide(guideXml(kBase, kJuneFirstNoon));
    ASSERT_TRUE(guide) << "not well-formed XML";
    EXPECT_EQ(guide->generator, "doriva-channels");

    EXPECT_EQ(keysOf(guide->channels), sampleIds());
    size_t translated = 0;
    for (const SampleChannel& channel : sampleChannels()) {
        SCOPED_TRACE(channel.id);
        ASSERT_TRUE(guide->channels.contains(channel.id));
        const ReadChannel& read = guide->channels.at(channel.id);
        ASSERT_FALSE(read.names.empty());
        EXPECT_EQ(read.names.front().second, channel.name);
        EXPECT_EQ(read.icon, std::string(kBase) + "/logos/logo-" + channel.id + ".png");
        // With a second name present, each name must say its language. At least one channel must
        // have one, or these checks would never run.
        if (read.names.size() > 1) {
            ++translated;
            for (const auto& [language, name] : read.names) EXPECT_FALSE(language.empty()) << name;
            EXPECT_NE(read.names[0].first, read.names[1].first);
        }
    }
    EXPECT_GE(translated, 1u);

    // The guide for noon is served until 12:59:59, so it has to reach eight days past the end of
    // its hour and not just past noon; hence the added kHour.
    expectUnbrokenSchedules(*guide, kJuneFirstNoon - 7 * kDay, kJuneFirstNoon + kHour + 8 * kDay);

    // Plausible texts: several titles and lengths per channel; over the guide, most programmes
    // with a sub-title and a description, every one with one or two categories, some numbered;
    // markup characters come back as written.
    std::set<std::string> texts;
    size_t count = 0, subTitled = 0, described = 0, numbered = 0;
    for (const auto& [id, programmes] : guide->programmes) {
        SCOPED_TRACE(id);
        std::set<std::string> titles;
        std::set<int64_t> lengths;
        for (const ReadProgramme& programme : programmes) {
            EXPECT_FALSE(programme.title.empty());
            EXPECT_TRUE(programme.categories.size() == 1 || programme.categories.size() == 2) << programme.title;
            if (!programme.episode.empty()) {
                EXPECT_TRUE(std::regex_match(programme.episode, std::regex(R"(S\d+ E\d+)"))) << programme.episode;
                ++numbered;
            }
            titles.insert(programme.title);
            if (programme.stop) lengths.insert(*programme.stop - programme.start);
            ++count;
            subTitled += !programme.subTitle.empty();
            described += !programme.description.empty();
            texts.insert(programme.title);
            texts.insert(programme.subTitle);
            texts.insert(programme.description);
        }
        EXPECT_GE(titles.size(), 4u);
        EXPECT_GE(lengths.size(), 3u);
    }
    EXPECT_GT(subTitled * 2, count);
    EXPECT_GT(described * 2, count);
    EXPECT_GT(numbered * 10, count);
    const auto anyHas = [&](char c) {
        return std::any_of(texts.begin(), texts.end(), [c](const std::string& text) { return text.find(c) != std::string::npos; });
    };
    // Well-formed XML cannot hold a bare ampersand in text, so one found here was escaped in the
    // file and restored by the parser.
    EXPECT_TRUE(anyHas('&'));
    EXPECT_TRUE(anyHas('"'));
    EXPECT_TRUE(anyHas('\''));
}

// Programmes are placed by the channel and the slot, not by when the guide is made: a guide
// of a later hour shows the same programmes where the two overlap.
TEST(GuideFeedTest, GuidesOfDifferentHoursAgreeWhereTheyOverlap) {
    const auto earlier = readGuide(guideXml(kBase, kJuneFirstNoon));
    // 29 hours on is 17:00 the next day, so both the hour of day and the date differ while most of
    // the fifteen days still overlap.
    const auto later = readGuide(guideXml(kBase, kJuneFirstNoon + 29 * kHour));
    ASSERT_TRUE(earlier && later);
    size_t compared = 0;
    for (const auto& [id, programmes] : later->programmes) {
        SCOPED_TRACE(id);
        std::map<int64_t, const ReadProgramme*> byStart;
        for (const ReadProgramme& programme : earlier->programmes.at(id)) byStart[programme.start] = &programme;
        EXPECT_GT(programmes.front().start, earlier->programmes.at(id).front().start);
        for (const ReadProgramme& programme : programmes) {
            const auto same = byStart.find(programme.start);
            // An open end cannot be compared, and at the edges of the two windows a start may have
            // no counterpart. Starts that never matched would be skipped here without a failure,
            // which is why a minimum number of comparisons is demanded at the end.
            if (!programme.stop || same == byStart.end() || !same->second->stop) continue;
            EXPECT_EQ(*same->second->stop, *programme.stop);
            EXPECT_EQ(same->second->title, programme.title);
            EXPECT_EQ(same->second->subTitle, programme.subTitle);
            EXPECT_EQ(same->second->episode, programme.episode);
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000u);
}

TEST(GuideFeedTest, ConditionalRequestsHoldTheGuideOfTheSameHourHostAndEncoding) {
    // 1234.5 seconds is 20 minutes and 34.5 seconds past noon; the version must fall back to the
    // whole hour.
    const GuideVersion version = guideVersion(kJuneFirstNoon + 1234.5, kBase, GuideEncoding::Xml);
    EXPECT_EQ(version.hour, kJuneFirstNoon);
    EXPECT_EQ(version.lastModified, "Mon, 01 Jun 2026 12:00:00 GMT");
    const std::string etag = version.etag;
    ASSERT_TRUE(etag.starts_with("W/\"")) << etag;
    // Dropping the two characters W/ leaves the quoted tag, which weak comparison treats as equal.
    const std::string strong = etag.substr(2);
    const std::string compressed = guideVersion(kJuneFirstNoon, kBase, GuideEncoding::Gzip).etag;
    // One second before noon belongs to the hour of 11:00, while 3599 seconds after it is 12:59:59
    // and still the same guide.
    const std::string lastHour = guideVersion(kJuneFirstNoon - 1, kBase, GuideEncoding::Xml).etag;
    const std::string otherHost = guideVersion(kJuneFirstNoon, "http://127.0.0.1:8730", GuideEncoding::Xml).etag;
    EXPECT_EQ(guideVersion(kJuneFirstNoon + 3599, kBase, GuideEncoding::Xml).etag, etag);
    const std::optional<std::string> none;
    // The two optional fields stand for the request headers, with nothing for one not sent. When a
    // tag list is present it decides alone; a date holds when it is at or after Last-Modified and
    // written as a GMT HTTP date.
    const struct {
        const char* name;
        std::optional<std::string> ifNoneMatch;
        std::optional<std::string> ifModifiedSince;
        bool holds;
    } cases[] = {
        {"no condition", none, none, false},
        {"the tag", etag, none, true},
        {"the tag without W/ (weak comparison)", strong, none, true},
        {"the tag in a list", "\"x\", " + etag + " ,\"y\"", none, true},
        {"any", "*", none, true},
        {"another tag", "\"x\"", none, false},
        {"the gzip file's tag", compressed, none, false},
        {"the last hour's tag", lastHour, none, false},
        {"the tag for another host", otherHost, none, false},
        {"an empty list", "", none, false},
        {"a tag that misses decides over a date that holds", "\"x\"", version.lastModified, false},
        {"the date", none, version.lastModified, true},
        {"a later date", none, "Mon, 01 Jun 2026 12:59:59 GMT", true},
        {"a second earlier", none, "Mon, 01 Jun 2026 11:59:59 GMT", false},
        {"not a date", none, "yesterday", false},
        {"a date with more after it", none, version.lastModified + " x", false},
        {"another time zone", none, "Mon, 01 Jun 2026 12:00:00 CET", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clientHoldsGuide(version, c.ifNoneMatch, c.ifModifiedSince), c.holds);
    }
}

// The service with the least media that it loads (one packet per live channel), on a virtual
// clock whose wall time is not on the hour.
class GuideServerTest : public ::testing::Test {
protected:
    static constexpr double kWall = kJuneFirstNoon + 34 * kMinute + 56;  // 12:34:56

    void SetUp() override {
        std::string packet(188, '\0');
        packet[0] = 0x47;
        // The low five bits of 0x41 and the zero left in packet[2] together make 0x0100; the 0x40
        // bit is the unit start.
        packet[1] = 0x41;  // PID 0x100, unit start
        packet[3] = 0x10;  // payload only
        for (const std::string folder : {"testcard", "radio", "synctest"}) {
            _media.write(folder + "/seg000.ts", packet);
            _media.write(folder + "/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg000.ts\n#EXT-X-ENDLIST\n");
        }
        _media.write("news/night-news.ts", packet);
        _clock = std::make_shared<platform::VirtualClock>(100.0, kWall);
        _server = std::make_unique<ChannelServer>(_clock, RequestLog::None);
        ASSERT_FALSE(_server->bind("127.0.0.1", 0));
        // The film and images folders are named here but never made, and load must still succeed;
        // news needs only its file, with no playlist.
        ASSERT_FALSE(_server->load({_media / "testcard", _media / "radio", _media / "synctest", _media / "film",
                                    _media / "news", _media / "images", 1.0, 2.0, 2.0}));
        // run blocks until stop is called, so it needs a thread of its own; binding and loading
        // come first so that requests find a port and channels.
        _running = std::async(std::launch::async, [this] { return _server->run(); });
    }

    void TearDown() override {
        if (!_server) return;
        _server->stop();
        // The wait has a limit because get would block for as long as the server kept running.
        ASSERT_EQ(_running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the server did not stop";
        EXPECT_TRUE(_running.get());
    }

    httplib::Result get(const std::string& path, httplib::Headers headers = {}) const {
        httplib::Client client("127.0.0.1", _server->port());
        client.set_read_timeout(5, 0);
        headers.emplace("Host", "tv.example:8080");
        return client.Get(path, headers);
    }

    // Members are destroyed in reverse order: the future first, whose destructor waits for the
    // thread, then the server that thread uses, then the clock and the files.
    ScratchFolder _media;
    std::shared_ptr<platform::VirtualClock> _clock;
    std::unique_ptr<ChannelServer> _server;
    std::future<bool> _running;
};

TEST_F(GuideServerTest, TheGuideIsLaidAroundTheServiceWallClockAndTheGzipFileIsTheSame) {
    const auto xml = get("/guide.xml");
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->status, 200);
    EXPECT_EQ(xml->get_header_value("Content-Type"), "application/xml");
    EXPECT_EQ(xml->get_header_value("Last-Modified"), "Mon, 01 Jun 2026 12:00:00 GMT");
    const auto guide = readGuide(xml->body);
    ASSERT_TRUE(guide);
    expectUnbrokenSchedules(*guide, static_cast<int64_t>(kWall) - 7 * kDay, static_cast<int64_t>(kWall) + 8 * kDay);
    EXPECT_EQ(guide->channels.at("film-club").icon, std::string(kBase) + "/logos/logo-film-club.png");

    const auto gz = get("/guide.xml.gz");
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->status, 200);
    EXPECT_EQ(gz->get_header_value("Content-Type"), "application/gzip");
    ASSERT_TRUE(gz->body.starts_with("\x1f\x8b"));
    EXPECT_EQ(inflated(gz->body), xml->body);
    // The two files differ in bytes, so a tag for one must not confirm a cached copy of the other.
    EXPECT_NE(gz->get_header_value("ETag"), xml->get_header_value("ETag"));

    // A day later the window has moved with the clock.
    _clock->advance(kDay);
    const auto next = get("/guide.xml");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->get_header_value("Last-Modified"), "Tue, 02 Jun 2026 12:00:00 GMT");
    const auto moved = readGuide(next->body);
    ASSERT_TRUE(moved);
    expectUnbrokenSchedules(*moved, static_cast<int64_t>(kWall) - 6 * kDay, static_cast<int64_t>(kWall) + 9 * kDay);
    // The old first day must have gone too; a window that only grew would pass the check above.
    EXPECT_GT(moved->programmes.at("radio").front().start, static_cast<int64_t>(kWall) - 7 * kDay);
}

TEST_F(GuideServerTest, TheSameGuideIsNotSentTwiceWithinTheHour) {
    for (const char* path : {"/guide.xml", "/guide.xml.gz"}) {
        SCOPED_TRACE(path);
        // The pass before leaves the clock at 13:00, so each path starts again from 12:34:56.
        _clock->setWall(kWall);
        const auto first = get(path);
        ASSERT_TRUE(first);
        const std::string etag = first->get_header_value("ETag");
        const std::string lastModified = first->get_header_value("Last-Modified");
        ASSERT_FALSE(etag.empty());

        const auto again = get(path, {{"If-None-Match", etag}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304);
        EXPECT_TRUE(again->body.empty());
        EXPECT_EQ(again->get_header_value("ETag"), etag);
        const auto since = get(path, {{"If-Modified-Since", lastModified}});
        ASSERT_TRUE(since);
        EXPECT_EQ(since->status, 304);

        // 12:59:59 still holds; 13:00:00 is a new guide.
        _clock->setWall(kJuneFirstNoon + kHour - 1);
        EXPECT_EQ(get(path, {{"If-None-Match", etag}})->status, 304);
        _clock->setWall(kJuneFirstNoon + kHour);
        // The old tag is sent on purpose: at 13:00 it must no longer match, so the full guide
        // comes with a new tag.
        const auto renewed = get(path, {{"If-None-Match", etag}});
        ASSERT_TRUE(renewed);
        EXPECT_EQ(renewed->status, 200);
        EXPECT_NE(renewed->get_header_value("ETag"), etag);
        EXPECT_FALSE(renewed->body.empty());
    }
}

// The playlist's and the JSON list's ids are the guide's, its guide address leads to the guide,
// and it lists what the JSON list lists.
TEST_F(GuideServerTest, ThePlaylistNamesTheGuideAndEveryChannelByItsGuideId) {
    const auto playlist = get("/channels.m3u");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200);
    EXPECT_EQ(playlist->get_header_value("Content-Type"), "audio/x-mpegurl");
    // The virtual clock stands still between these requests, so they belong to one hour and can be
    // compared.
    const auto xml = get("/guide.xml");
    const auto json = get("/dorivatv");
    ASSERT_TRUE(xml && json);
    const auto guide = readGuide(xml->body);
    ASSERT_TRUE(guide);
    const auto list = nlohmann::json::parse(json->body);

    std::istringstream lines(playlist->body);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::string header = "#EXTM3U x-tvg-url=\"" + std::string(kBase) + "/guide.xml.gz\"";
    EXPECT_EQ(line, header);
    const auto named = get(std::string(kCompressedGuidePath));
    ASSERT_TRUE(named);
    EXPECT_EQ(inflated(named->body), xml->body);

    // The delimiter re is needed because the pattern contains a parenthesis followed by a quote,
    // which would end a plain raw string. The catch-up attributes are optional and not captured,
    // so the name after the comma stays group 6.
    const std::regex entry(
        R"re(#EXTINF:-1 tvg-id="([^"]+)" tvg-chno="([0-9]+)" tvg-name="([^"]+)" tvg-logo="([^"]+)" group-title="([^"]+)"(?: catchup[^,]*)?,(.+))re");
    const std::set<std::string> groups = {"News", "Films", "Radio", "Test", "Entertainment"};
    size_t count = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(line, fields, entry));
        std::string url;
        ASSERT_TRUE(std::getline(lines, url));
        ASSERT_LT(count, list.size());
        const auto& listed = list[count];
        // Raised before the comparison since channel numbers start at 1: the entry at index 0 must
        // carry tvg-chno 1.
        ++count;
        const std::string id = fields[1];
        ASSERT_TRUE(guide->channels.contains(id));
        const ReadChannel& channel = guide->channels.at(id);
        EXPECT_EQ(listed["channelId"], id);
        EXPECT_EQ(fields[2], std::to_string(count));
        EXPECT_EQ(fields[3], channel.names.front().second);
        EXPECT_EQ(fields[6], channel.names.front().second);
        EXPECT_EQ(fields[4], channel.icon);
        EXPECT_TRUE(groups.contains(fields[5])) << fields[5];
        EXPECT_EQ(url, listed["channelUrl"]);
        EXPECT_TRUE(url.starts_with(std::string(kBase) + "/")) << url;
    }
    // The loop checks only the entries it meets, so a playlist that ended early is caught here.
    EXPECT_EQ(count, sampleChannels().size());
}

}  // namespace

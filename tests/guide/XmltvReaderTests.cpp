// XMLTV read as a stream: the texts, languages, times, windows and channels a guide gives, and
// what a hostile, damaged or cut guide leaves: what came before reaches the sink, nothing
// expands, nothing is fetched, nothing is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/guide/XmltvReader.h"
#include "tests/guide/GuideTestStreams.h"

namespace {

using app::guide::GuideChannel;
using app::guide::parseXmltvTime;
using app::guide::Programme;
using app::guide::readXmltv;
using app::guide::XmltvReadOptions;
using app::guide::XmltvReadResult;
using app::guide::XmltvSink;
using doriva::test::guide::gzipped;
using doriva::test::guide::MemoryStream;
using doriva::test::guide::xzed;

// The anchor that the expected times are written against: midday on the day used in most sample
// guides, so 12:30 is kNoon + 1800 and midnight of that day is kNoon - 12 * 3600.
constexpr int64_t kNoon = 1772366400;  // 2026-03-01 12:00:00 UTC

// Keeps copies of what readXmltv hands over, in arrival order, so that a test can look at it after
// the call. Order matters to several tests, so nothing here sorts or merges.
class RecordingSink final : public XmltvSink {
public:
    void channel(const GuideChannel& channel) override { channels.push_back(channel); }
    void programme(Programme&& programme) override {
        programmes.push_back(std::move(programme));
        // The programme is stored before the hook runs, so a hook that cancels the reading still
        // finds that programme counted. The test for an empty function is needed because calling
        // one throws, and read() below leaves the hook unset.
        if (onProgramme) onProgramme();
    }
    std::vector<GuideChannel> channels;
    std::vector<Programme> programmes;
    std::function<void()> onProgramme;
};

struct Reading {
    XmltvReadResult result;
    std::vector<GuideChannel> channels;
    std::vector<Programme> programmes;
    std::string stderrText;  // what libxml2 may have printed
};

// Runs one reading with its own sink and then moves the recorded lists out of it, so the lists are
// complete only once readXmltv has returned. Standard error is captured around that call alone.
// GoogleTest allows one such capture at a time, so a caller must not have its own running.
Reading read(platform::io::ByteStream& stream, const XmltvReadOptions& options = {}) {
    RecordingSink sink;
    testing::internal::CaptureStderr();
    Reading reading{readXmltv(stream, options, sink)};
    reading.stderrText = testing::internal::GetCapturedStderr();
    reading.channels = std::move(sink.channels);
    reading.programmes = std::move(sink.programmes);
    return reading;
}

// Serves the guide at most 7 bytes per read, so tags, attribute values and multi-byte characters
// get split between reads. A test that needs another piece size or a failing stream builds the
// MemoryStream itself and calls the other overload.
Reading read(const std::string& bytes, const XmltvReadOptions& options = {}) {
    MemoryStream stream(bytes, 7);
    return read(stream, options);
}

std::string guide(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n" + body + "</tv>\n";
}

// An empty stop leaves the attribute out altogether, which makes the programme open-ended; an
// empty channel still writes channel="". Values go in unescaped, so a test can place invalid bytes
// in a title, but markup characters must be escaped by the caller. The result is exactly one line,
// which the expected error line numbers count on.
std::string programme(const std::string& channel, const std::string& start, const std::string& stop,
                      const std::string& title) {
    return "<programme start=\"" + start + "\"" + (stop.empty() ? "" : " stop=\"" + stop + "\"") + " channel=\"" +
           channel + "\"><title>" + title + "</title></programme>\n";
}

std::vector<std::string> titles(const std::vector<Programme>& programmes) {
    std::vector<std::string> result;
    for (const Programme& p : programmes) result.push_back(p.title);
    return result;
}

// Covers the plain case, with elements that have no place in the result (url, credits) and
// repeated ones. Display names and categories collect all their entries, while episode and rating
// keep the first.
TEST(XmltvReader, ReadsChannelsAndProgrammesWithTheirTexts) {
    const Reading reading = read(guide(R"(
  <channel id="one.de">
    <display-name lang="de">Eins</display-name>
    <display-name lang="en">  One  </display-name>
    <icon src="http://logos.example/one.png" width="64"/>
    <url>http://one.example</url>
  </channel>
  <programme start="20260301120000 +0000" stop="20260301130000 +0000" channel="one.de" catchup-id="c-77">
    <title lang="de">Tom &amp; Jerry</title>
    <sub-title>Folge &lt;1&gt;</sub-title>
    <desc><![CDATA[Cats <and> mice]]> chase.</desc>
    <credits><actor>Someone</actor></credits>
    <category lang="de">Zeichentrick</category>
    <category lang="de">Kinder</category>
    <episode-num system="xmltv_ns">0.4.</episode-num>
    <episode-num system="onscreen">S01E05</episode-num>
    <icon src="http://images.example/tj.jpg"/>
    <rating system="FSK"><value>6</value><icon src="http://images.example/fsk6.png"/></rating>
    <rating system="other"><value>PG</value></rating>
  </programme>
)"));
    EXPECT_TRUE(reading.result.complete) << reading.result.error;
    EXPECT_EQ(reading.result.error, "");
    EXPECT_EQ(reading.result.channels, 1u);
    EXPECT_EQ(reading.result.programmes, 1u);
    EXPECT_EQ(reading.result.skipped, 0u);
    ASSERT_EQ(reading.channels.size(), 1u);
    // The spaces around "  One  " are trimmed. Both display names are kept in guide order, though
    // their languages differ, unlike a programme's texts, where one language is chosen.
    EXPECT_EQ(reading.channels[0], (GuideChannel{"one.de", {"Eins", "One"}, "http://logos.example/one.png"}));
    ASSERT_EQ(reading.programmes.size(), 1u);
    Programme expected;
    expected.channel = "one.de";
    expected.start = kNoon;
    expected.stop = kNoon + 3600;
    expected.title = "Tom & Jerry";
    expected.subTitle = "Folge <1>";
    // The text is put together from a CDATA section, whose "<and>" is literal text and not a tag,
    // and the ordinary characters that follow it.
    expected.description = "Cats <and> mice chase.";
    expected.categories = {"Zeichentrick", "Kinder"};
    expected.episode = "0.4.";
    // The rating carries an icon of its own further down; it must not replace the programme's.
    expected.icon = "http://images.example/tj.jpg";
    expected.rating = "6";
    expected.catchupId = "c-77";
    EXPECT_EQ(reading.programmes[0], expected);
    EXPECT_EQ(reading.stderrText, "");
}

// One guide is read under several preferences. With no preference, or one that nothing matches,
// the language of the first title decides. Title, description and categories each choose for
// themselves, so a programme can have a German title and an English description.
TEST(XmltvReader, ChoosesTheTextsOfThePreferredLanguage) {
    const std::string bytes = guide(R"(
  <programme start="20260301120000" channel="one">
    <title lang="de-AT">Nachrichten</title>
    <title lang="en">News</title>
    <title>Untagged</title>
    <desc lang="en">Only in English</desc>
    <category lang="de-AT">Nachrichten</category>
    <category lang="EN">News</category>
    <category lang="en">Current affairs</category>
    <category>Misc</category>
    <category lang="de-at">Information</category>
  </programme>
)");
    struct Case {
        const char* language;
        std::string title;
        std::vector<std::string> categories;
    };
    // Matching ignores case and looks at the primary language: "de" takes "de-AT", and
    // "en_GB.UTF-8" takes "en". For categories the whole language group is returned, so "de-AT"
    // and "de-at" both count as German, and the untagged "Misc" belongs to neither group.
    const Case cases[] = {
        {"", "Nachrichten", {"Nachrichten", "Information"}},
        {"de", "Nachrichten", {"Nachrichten", "Information"}},
        {"en", "News", {"News", "Current affairs"}},
        {"en_GB.UTF-8", "News", {"News", "Current affairs"}},
        {"EN-us", "News", {"News", "Current affairs"}},
        {"e", "Nachrichten", {"Nachrichten", "Information"}},  // a prefix is not a language
        {"fr", "Nachrichten", {"Nachrichten", "Information"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        XmltvReadOptions options;
        options.language = c.language;
        const Reading reading = read(bytes, options);
        ASSERT_EQ(reading.programmes.size(), 1u);
        EXPECT_EQ(reading.programmes[0].title, c.title);
        // The description exists in English alone, so each preference, "fr" and "de" included, has
        // to fall back to it instead of leaving it empty.
        EXPECT_EQ(reading.programmes[0].description, "Only in English");
        EXPECT_EQ(reading.programmes[0].categories, c.categories);
    }
}

// A programme without a stop ends where the next one of its channel starts, and other channels in
// between don't matter: a2 starts at 13:30 +0100, which is 12:30 UTC, and ends at 13:00 UTC, where
// a3 starts, though b1 stands between them. If the next one starts earlier, as b2 does after b1,
// the stop stays unset.
TEST(XmltvReader, ReadsTimesAndEndsOpenProgrammesAtTheNext) {
    const Reading reading = read(guide(
        programme("a", "20260301120000 +0000", "20260301123000 +0000", "a1") +
        programme("a", "20260301133000 +0100", "", "a2") +           // 12:30, ends where a3 starts
        programme("b", "20260301150000", "", "b1") +                 // its next starts earlier: no stop
        programme("a", "20260301150000+02:00", "2026030114", "a3") + // 13:00 to 14:00
        programme("b", "20260301140000", "20260301143000", "b2") +
        programme("a", "202603011400", "", "a4") +                   // the last of its channel
        programme("c", "20260301120000 -0130", "", "c1") +           // 13:30, the only one
        programme("a", "tomorrow", "", "bad start") +
        programme("a", "20260301120000", "noon", "bad stop") +
        programme("a", "20260301120000", "20260301120000", "stop at start") +
        programme("a", "20260301120000", "20260301110000", "stop before start") +
        programme("", "20260301120000", "", "no channel") +
        "<programme channel=\"a\"><title>no start</title></programme>\n"));
    EXPECT_TRUE(reading.result.complete) << reading.result.error;
    // The last six entries: an unreadable start, an unreadable stop, a stop equal to the start, a
    // stop before it, an empty channel and a missing start. Each is dropped and counted, and the
    // reading still completes.
    EXPECT_EQ(reading.result.skipped, 6u);
    struct Expected {
        std::string title;
        int64_t start;
        std::optional<int64_t> stop;
    };
    const std::vector<Expected> expected = {
        {"a1", kNoon, kNoon + 1800},        {"a2", kNoon + 1800, kNoon + 3600}, {"a3", kNoon + 3600, kNoon + 7200},
        {"a4", kNoon + 7200, std::nullopt}, {"b1", kNoon + 10800, std::nullopt}, {"b2", kNoon + 7200, kNoon + 9000},
        {"c1", kNoon + 5400, std::nullopt},
    };
    // A copy is sorted because the order between channels is not fixed by this test: an open-ended
    // programme waits for the next of its channel or for the end of the guide. The original order
    // is still needed below for the check on channel a.
    std::vector<Programme> programmes = reading.programmes;
    std::sort(programmes.begin(), programmes.end(),
              [](const Programme& x, const Programme& y) { return x.title < y.title; });
    ASSERT_EQ(programmes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(programmes[i].title, expected[i].title);
        EXPECT_EQ(programmes[i].start, expected[i].start);
        EXPECT_EQ(programmes[i].stop, expected[i].stop);
    }
    // Each channel's programmes reach the sink in the guide's order.
    std::vector<std::string> ofA;
    for (const Programme& p : reading.programmes)
        if (p.channel == "a") ofA.push_back(p.title);
    EXPECT_EQ(ofA, (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

// The window is half open. A programme that stops exactly at its start is out, one that stops a
// second later is in; one that starts exactly at its end is out, one that starts a second earlier
// is in. An open-ended programme that began before the window is kept when it is 23 hours old and
// dropped at 25.
TEST(XmltvReader, KeepsWhatOverlapsTheWindow) {
    // One channel each: the open-ended ones stay open.
    const Reading reading = [] {
        // From 12:00 to 18:00 UTC, so the edge cases below sit at 12:00:00, 12:00:01, 17:59:59 and
        // 18:00:00.
        XmltvReadOptions options;
        options.windowStart = kNoon;
        options.windowEnd = kNoon + 6 * 3600;
        return read(guide(programme("1", "20260301110000", "20260301120000", "ends at the start") +
                          programme("2", "20260301110000", "20260301120001", "runs into the window") +
                          programme("3", "20260301150000", "20260301160000", "inside") +
                          programme("4", "20260301175959", "20260301190000", "starts at the last second") +
                          programme("5", "20260301180000", "20260301190000", "starts at the end") +
                          programme("6", "20260228130000", "", "open, 23 hours before") +
                          programme("7", "20260228110000", "", "open, 25 hours before") +
                          programme("8", "20260301170000", "", "open, inside") +
                          programme("9", "20260301190000", "", "open, after")),
                    options);
    }();
    EXPECT_TRUE(reading.result.complete);
    EXPECT_EQ(titles(reading.programmes), (std::vector<std::string>{"runs into the window", "inside",
                                                                     "starts at the last second",
                                                                     "open, 23 hours before", "open, inside"}));
    EXPECT_EQ(reading.result.programmes, 5u);
    // Programmes outside the window count as skipped, just like unreadable ones: numbers 1, 5, 7
    // and 9.
    EXPECT_EQ(reading.result.skipped, 4u);
}

// The guide names its channels in an awkward order: "listed" before its programme, "late" and
// "unwanted" after theirs, and "unlisted" not at all. The decision has to be made at the first
// mention of an id and then hold for the rest of the reading.
TEST(XmltvReader, AsksOncePerChannelWhetherToKeepIt) {
    std::vector<GuideChannel> asked;
    XmltvReadOptions options;
    // The predicate records what it was shown, so repeated questions would appear as extra
    // entries. It holds a reference to asked, which therefore has to outlive the reading.
    options.keepChannel = [&](const GuideChannel& channel) {
        asked.push_back(channel);
        return channel.id != "unwanted";
    };
    const Reading reading = read(guide(R"(<channel id="listed"><display-name>Listed</display-name></channel>
)" + programme("listed", "20260301120000", "20260301130000", "l1") +
                                       programme("late", "20260301120000", "20260301130000", "late1") +
                                       programme("unlisted", "20260301120000", "20260301130000", "u1") +
                                       programme("unwanted", "20260301120000", "20260301130000", "x1") +
                                       programme("unlisted", "20260301130000", "20260301140000", "u2") +
                                       programme("unwanted", "20260301130000", "20260301140000", "x2") +
                                       R"(<channel id="late"><display-name>Late</display-name></channel>
<channel id="unwanted"><display-name>Unwanted</display-name></channel>
<channel id="listed"><display-name>Listed again</display-name></channel>
)"),
                                 options);
    // Only "listed" is asked about with its name, since its entry came first. The others are first
    // met through a programme, when nothing but the id is known, so they are asked about with no
    // names and not again when their entry turns up.
    EXPECT_EQ(asked, (std::vector<GuideChannel>{
                         {"listed", {"Listed"}, ""}, {"late", {}, ""}, {"unlisted", {}, ""}, {"unwanted", {}, ""}}));
    // The sink hears of kept channels only, each once, with their guide entry.
    EXPECT_EQ(reading.channels, (std::vector<GuideChannel>{{"listed", {"Listed"}, ""}, {"late", {"Late"}, ""}}));
    // "unlisted" has no channel entry, so the sink hears of no such channel, yet its programmes
    // arrive because the predicate accepted its id. The two programmes of "unwanted" make up the
    // skipped count.
    EXPECT_EQ(titles(reading.programmes), (std::vector<std::string>{"l1", "late1", "u1", "u2"}));
    EXPECT_EQ(reading.result.channels, 2u);
    EXPECT_EQ(reading.result.skipped, 2u);
}

// Each guide tries to bring text in through an entity, from inside the document, from a file or
// from the network. The planted files hold a marker word, so any expansion or fetch would show up
// in a title.
TEST(XmltvReader, NeverExpandsOrFetchesEntities) {
    const std::filesystem::path secret = std::filesystem::path(testing::TempDir()) / "doriva-xmltv-secret.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // guide is read.
    std::ofstream(secret) << "SECRET";
    const std::filesystem::path dtd = std::filesystem::path(testing::TempDir()) / "doriva-xmltv.dtd";
    std::ofstream(dtd) << "<!ENTITY fromdtd \"SECRET\">\n<!ATTLIST title lang CDATA \"SECRET\">\n";
    const std::string uri = "file://" + secret.string();
    // Closes a document whose start each case supplies, and refers to the entity x, which each of
    // those cases declares in its own way.
    const std::string tail = "<programme start=\"20260301120000\" channel=\"a\"><title>A &x; B</title></programme></tv>";
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [\n<!ENTITY x \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY x" + std::to_string(i) + " \"";
        // Each level is ten references to the one below: x1 stands for 10 copies of "lol", x2 for
        // 100, and x9 for 1,000,000,000, about 3 GB of text from a document of well under 1 KB.
        for (int j = 0; j < 10; ++j) laughs += i == 1 ? "&x;" : "&x" + std::to_string(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<tv><programme start=\"20260301120000\" channel=\"a\"><title>A &x9; B</title></programme></tv>";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error = "";  // when the guide is refused
    };
    const Case cases[] = {
        {"internal entity", "<!DOCTYPE tv [<!ENTITY x \"SECRET\">]>\n<tv>" + tail},
        {"external entity", "<!DOCTYPE tv [<!ENTITY x SYSTEM \"" + uri + "\">]>\n<tv>" + tail},
        {"external entity on the network", "<!DOCTYPE tv [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]>\n<tv>" + tail},
        {"external parameter entity",
         "<!DOCTYPE tv [<!ENTITY % p SYSTEM \"" + uri + "\"> %p; <!ENTITY x \"y\">]>\n<tv>" + tail},
        {"external DTD", "<!DOCTYPE tv SYSTEM \"file://" + dtd.string() +
                             "\">\n<tv><programme start=\"20260301120000\" channel=\"a\"><title>A &fromdtd; "
                             "B</title></programme></tv>"},
        {"billion laughs", laughs, "the guide has entities that expand too far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading reading = read(c.bytes);
        EXPECT_EQ(reading.stderrText, "");
        // Runs for the refused guide too: whatever reached the sink before the refusal must be
        // just as free of entity text. "A  B" is 4 bytes, so the limit of 10 leaves little room
        // for an expansion.
        for (const Programme& p : reading.programmes) {
            EXPECT_LE(p.title.size(), 10u) << p.title.substr(0, 100);
            EXPECT_EQ(p.title.find("SECRET"), std::string::npos);
            EXPECT_EQ(p.title.find("lol"), std::string::npos);
        }
        // Unexpanded, a reference leaves its neighbours; refused, the guide fails with a reason.
        EXPECT_EQ(reading.result.error, c.error);
        if (c.error.empty()) {
            ASSERT_EQ(reading.programmes.size(), 1u);
            // Two spaces, one from each side of the dropped reference.
            EXPECT_EQ(reading.programmes[0].title, "A  B");
        }
    }
    std::filesystem::remove(secret);
    std::filesystem::remove(dtd);
}

// For each fault the test checks the reason and how much arrived. The thirty programmes have no
// stop, so the last one read is still waiting for its successor when the fault comes, and the
// count of 30 is met only if it is handed over as well.
TEST(XmltvReader, AFaultKeepsWhatWasRead) {
    // Thirty programmes of about 100 bytes, then the fault.
    std::string before;
    std::vector<std::string> allTitles;
    for (int i = 0; i < 30; ++i) {
        allTitles.push_back("p" + std::to_string(i));
        // The time is built as a decimal number, so 100 is one minute: i = 29 gives
        // 20260301002900, which is 00:29. This holds while i stays below 60.
        before += programme("a", std::to_string(20260301000000 + i * 100), "", allTitles.back());
    }
    allTitles.push_back("last");
    const std::string whole = guide(before + programme("a", "20260301120000", "", "last"));
    // Points inside the thirty-first programme, right before its title, so thirty programmes are
    // whole. Adding 4 cuts within the tag, after "<tit"; adding 9 cuts within the text, after
    // "la".
    const size_t cut = whole.find("<title>last");
    std::string damagedGzip = gzipped(whole);
    // A gzip member ends with a 4-byte CRC and a 4-byte length, so this flips a bit in the CRC.
    // The data itself unpacks intact, and the damage shows only at the end, after all 31
    // programmes.
    damagedGzip[damagedGzip.size() - 8] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
        // A syntax error has a range, 22 to 30, because text parsed ahead may be lost. The other
        // faults have one exact count.
        size_t fewest;  // programmes that reach the sink, the first ones of the guide
        size_t most;
        std::optional<size_t> failAt = std::nullopt;
    };
    // A cut or a failing stream loses nothing that came before; a syntax error loses what
    // libxml2 had parsed ahead in its last chunk (half a kilobyte) but not handed out.
    const Case cases[] = {
        {"cut in a programme", whole.substr(0, cut), "the guide ends early", 30, 30},
        {"cut in a tag", whole.substr(0, cut + 4), "the guide ends early", 30, 30},
        {"cut in a text", whole.substr(0, cut + 9), "the guide ends early", 30, 30},
        {"cut before the root closes", whole.substr(0, whole.find("</tv>")), "the guide ends early", 31, 31},
        {"connection dropped", whole, "the connection dropped", 30, 30, cut},
        {"compressed and damaged", damagedGzip, "the compressed guide is damaged", 31, 31},
        {"mismatched tags", guide(before + "<programme></prog>\n" + before), "the guide has an XML error at line 33",
         22, 30},
        {"bytes that are not UTF-8", guide(before + programme("a", "20260301120000", "", "\xff\xfe") + before),
         "the guide has an XML error at line 33", 22, 30},
        {"JSON", "{\"channels\": []}", "the guide is not XML", 0, 0},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "the guide is not XML", 0, 0},
        {"a web page", "<html><body><programme>x</programme></body></html>", "the guide is not XMLTV", 0, 0},
        {"empty", "", "the guide is empty", 0, 0},
        {"prolog only", "<?xml version=\"1.0\"?>\n", "the guide is not XML", 0, 0},
        {"bytes the declared encoding does not allow",
         "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<tv>" +
             programme("a", "20260301120000", "", "\x1b$B\xff\xff") + "</tv>\n",
         "the guide's text cannot be decoded", 0, 0},
        {"a declared encoding it does not know", "<?xml version=\"1.0\" encoding=\"no-such\"?><tv/>",
         "the guide's encoding is not supported", 0, 0},
    };
    for (const Case& c : cases) {
        // Pieces of 7 bytes make libxml2 meet the end of the input only at the end; larger ones
        // hand it the whole guide at once.
        for (size_t piece : {7, 65536}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            // Each case goes through the decompressing stream, packed or not, so the plain ones
            // also check that it passes bytes and read errors on: "the connection dropped" comes
            // from MemoryStream.
            auto stream = platform::io::decompressingStream(std::make_unique<MemoryStream>(c.bytes, piece, c.failAt));
            const Reading reading = read(*stream);
            EXPECT_FALSE(reading.result.complete);
            EXPECT_EQ(reading.result.error, c.error);
            const std::vector<std::string> got = titles(reading.programmes);
            EXPECT_GE(got.size(), c.fewest);
            EXPECT_LE(got.size(), c.most);
            // What arrived must be the first titles of the guide, in order. The size is compared
            // first because std::equal would otherwise read past the end of allTitles. Two cases
            // repeat the thirty programmes after the fault; reading on would give "p0" where
            // "last" belongs and fail here.
            EXPECT_TRUE(got.size() <= allTitles.size() && std::equal(got.begin(), got.end(), allTitles.begin()));
            EXPECT_EQ(reading.stderrText, "");
        }
    }
}

// The cancel flag is set from within the sink, at a known point in the reading. All programmes are
// open-ended and on one channel, so the first is handed over when the second supplies its stop,
// and the second is by then the one waiting.
TEST(XmltvReader, StopsWhenCancelled) {
    std::string body;
    for (int i = 0; i < 50; ++i) body += programme("a", std::to_string(20260301000000 + i * 100), "", "p");
    std::atomic<bool> cancel = false;
    XmltvReadOptions options;
    // The options hold a pointer to the flag, so the flag must live until readXmltv returns.
    options.cancel = &cancel;
    RecordingSink sink;
    sink.onProgramme = [&] { cancel = true; };
    MemoryStream stream(guide(body), 7);
    // Called directly because read() makes its own sink and offers no way to set the hook.
    const XmltvReadResult result = readXmltv(stream, options, sink);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.error, "cancelled");
    // The first reached the sink and cancelled; the one waiting for its stop is flushed.
    EXPECT_EQ(sink.programmes.size(), 2u);
}

TEST(XmltvReader, ReadsGuidesAsTheyArePacked) {
    std::string body = "<channel id=\"a\"><display-name>Caf\xc3\xa9</display-name></channel>\n";
    // One programme a minute, with hours and minutes carried separately so that the digits stay a
    // valid time: i = 125 gives 02:05, and i = 999 gives 16:39. None has a stop, so the last
    // reaches the sink only when the guide ends.
    for (int i = 0; i < 1000; ++i)
        body += programme("a", std::to_string(20260301000000 + i / 60 * 10000 + i % 60 * 100), "",
                          "Programme " + std::to_string(i));
    const std::string plain = guide(body);
    // Here é is the single byte E9, and the title holds FC and DF. The literal is split before the
    // "e" because a hex escape takes in as many hex digits as follow, and would read "\xdfe" as
    // one number.
    std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><channel id=\"a\">"
                         "<display-name>Caf\xe9</display-name></channel>" +
                         programme("a", "20260301120000", "", "Gr\xfc\xdf" "e") + "</tv>";
    std::string utf16 = "\xff\xfe";  // little-endian, with its byte order mark
    // The text is written in ISO-8859-1, whose byte values equal the first 256 Unicode code
    // points, so adding a zero byte to each gives little-endian UTF-16: E9 becomes E9 00.
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<tv><channel id=\"a\">"
                              "<display-name>Caf\xe9</display-name></channel>") +
                      programme("a", "20260301120000", "", "Gr\xfc\xdf" "e") + "</tv>\n")
        utf16 += {c, '\0'};
    struct Case {
        const char* name;
        std::string bytes;
        size_t programmes;
        std::string lastTitle;
    };
    const Case cases[] = {
        {"UTF-16", utf16, 1, "Gr\xc3\xbc\xc3\x9f" "e"},
        {"plain", plain, 1000, "Programme 999"},
        {"gzip", gzipped(plain), 1000, "Programme 999"},
        {"xz", xzed(plain), 1000, "Programme 999"},
        {"ISO-8859-1", latin1, 1, "Gr\xc3\xbc\xc3\x9f" "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing but the bytes tells the stream how the guide is packed. The same call serves
        // plain text, gzip and xz.
        auto stream = platform::io::decompressingStream(std::make_unique<MemoryStream>(c.bytes, 4096));
        const Reading reading = read(*stream);
        EXPECT_TRUE(reading.result.complete) << reading.result.error;
        ASSERT_EQ(reading.channels.size(), 1u);
        // Whatever the guide's encoding, texts come out as UTF-8, so the single byte E9 arrives as
        // C3 A9.
        EXPECT_EQ(reading.channels[0].displayNames, std::vector<std::string>{"Caf\xc3\xa9"});
        ASSERT_EQ(reading.programmes.size(), c.programmes);
        EXPECT_EQ(reading.programmes.back().title, c.lastTitle);
    }
}

// Each field is given more than its limit: 1024 bytes for ids and titles, 8192 for descriptions,
// 256 for episodes, 2048 for icons, and 16 entries for display names and categories. Going over a
// limit shortens the value; the programme is kept and the guide still completes.
TEST(XmltvReader, CutsLongTextsAtCharacterBoundaries) {
    // The single-byte "a" puts the two-byte characters at odd offsets. Without it, 1024 bytes
    // would hold exactly 512 of them and the cut would never split one.
    std::string longTitle = "a";
    for (int i = 0; i < 2000; ++i) longTitle += "\xc3\xa9";  // é: the cut at 1024 bytes falls inside one
    const std::string longId(3000, 'i');
    std::string body = "<channel id=\"" + longId + "\">";
    for (int i = 0; i < 20; ++i) body += "<display-name>Name " + std::to_string(i) + "</display-name>";
    body += "</channel>\n<programme start=\"20260301120000\" channel=\"" + longId + "\"><title>" + longTitle +
            "</title><desc>" + std::string(20000, 'd') + "</desc><episode-num>" + std::string(300, 'e') +
            "</episode-num><icon src=\"http://x/" + std::string(3000, 'p') + "\"/>";
    for (int i = 0; i < 20; ++i) body += "<category>Category " + std::to_string(i) + "</category>";
    body += "</programme>\n";
    const Reading reading = read(guide(body));
    ASSERT_TRUE(reading.result.complete) << reading.result.error;
    ASSERT_EQ(reading.channels.size(), 1u);
    EXPECT_EQ(reading.channels[0].id, longId.substr(0, 1024));
    EXPECT_EQ(reading.channels[0].displayNames.size(), 16u);
    EXPECT_EQ(reading.channels[0].displayNames.back(), "Name 15");
    ASSERT_EQ(reading.programmes.size(), 1u);
    const Programme& p = reading.programmes[0];
    // The id is cut the same way in the channel entry and in the programme, so the two still
    // match.
    EXPECT_EQ(p.channel, longId.substr(0, 1024));
    // One byte of "a" and 511 whole characters make 1023 bytes; the byte at the limit would be
    // half of the next character, so it is left off.
    EXPECT_EQ(p.title, longTitle.substr(0, 1023));
    EXPECT_EQ(p.description, std::string(8192, 'd'));
    EXPECT_EQ(p.episode, std::string(256, 'e'));
    EXPECT_EQ(p.icon.size(), 2048u);
    EXPECT_EQ(p.categories.size(), 16u);
    EXPECT_EQ(p.categories.back(), "Category 15");
}

// A time is a run of digits, complete or cut off after a whole field, then an optional signed
// offset; without one it counts as UTC. The offset is subtracted: 14:00 +0200 is 12:00 UTC, and
// 12:00 -0130 is 13:30 UTC.
TEST(ParseXmltvTime, ReadsTimesAndRefusesTheRest) {
    struct Case {
        const char* text;
        // Optional, since a refusal can't be marked by a number: zero and negative values are
        // valid times here, such as -3600 for 1970-01-01 00:00 +0100.
        std::optional<int64_t> seconds;
    };
    // Missing fields take their lowest value, so "2026" and "202601" both mean 1 January at
    // midnight. Dates follow the Gregorian leap years: 29 February exists in 2000 but not in 2100.
    // Second 60 rolls into the next minute while 61 is refused, and so are an hour of 24, an
    // offset of 24 hours or 60 minutes, an offset without a sign, and zone names such as "UTC" or
    // "Z".
    const Case cases[] = {
        {"20260301120000", kNoon},
        {"20260301120000 +0000", kNoon},
        {"20260301140000 +0200", kNoon},
        {"20260301140000+02:00", kNoon},
        {"20260301103000   -0130", kNoon},
        {"20260301120000 -0130", kNoon + 5400},
        {" 20260301120000 ", kNoon},
        {"202603011200", kNoon},
        {"2026030112", kNoon},
        {"20260301", kNoon - 12 * 3600},
        {"202601", 1767225600},
        {"2026", 1767225600},
        {"19700101000000", 0},
        {"19700101000000 +0100", -3600},
        {"20000229000000", 951782400},
        {"20240229235960", 1709251200},  // a leap second: the next minute
        {"99991231235959", 253402300799},
        {"00010101000000", -62135596800},
        {"", std::nullopt},
        {"202", std::nullopt},
        {"20261", std::nullopt},
        {"202603011200000", std::nullopt},
        {"20261301000000", std::nullopt},
        {"20260001000000", std::nullopt},
        {"20260230000000", std::nullopt},
        {"21000229000000", std::nullopt},
        {"20260301240000", std::nullopt},
        {"20260301126000", std::nullopt},
        {"20260301120061", std::nullopt},
        {"20260301120000 0000", std::nullopt},
        {"20260301120000 +000", std::nullopt},
        {"20260301120000 +00000", std::nullopt},
        {"20260301120000 +2400", std::nullopt},
        {"20260301120000 +0060", std::nullopt},
        {"20260301120000 +01-00", std::nullopt},
        {"20260301120000 UTC", std::nullopt},
        {"20260301120000Z", std::nullopt},
        {"2026-03-01", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseXmltvTime(c.text), c.seconds);
    }
}

}  // namespace

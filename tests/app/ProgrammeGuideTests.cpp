// The application's programme guide over a playlist whose header names its guide, served on
// loopback: what is on now and next with the playlist's shift, a failed fetch that keeps the
// stored guide, a stale guide fetched again with the validators of the last answer once the
// virtual clock has moved twelve hours on; and the command line's times.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/PlayerCommandLine.h"
#include "app/guide/ProgrammeGuide.h"
#include "app/guide/ProgrammeText.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using doriva::test::HttpTestServer;
using doriva::test::httpAnswer;
using doriva::test::sendAll;

namespace {

constexpr int64_t kNoon = 1'780'315'200;  // 2026-06-01 12:00 UTC, the virtual clock's wall time

TEST(ListingTimes, IsoTimesReadAndWrite) {
    struct Case {
        const char* text;
        std::optional<int64_t> seconds;
    };
    // A time without a zone is read as UTC, and a date alone as its midnight, twelve hours before
    // kNoon. Offsets are taken off: 14:30 at +02:30 and 10:00 at -0200 are both 12:00 UTC. Dates
    // the calendar lacks, hour 24 and trailing text are refused rather than adjusted, so February
    // 29 passes for 2024 but not for 2025.
    for (const Case& c : std::initializer_list<Case>{
             {"2026-06-01T12:00:00Z", kNoon},
             {"2026-06-01T12:00Z", kNoon},
             {"2026-06-01 12:00", kNoon},
             {"2026-06-01T14:30:00+02:30", kNoon},
             {"2026-06-01T10:00-0200", kNoon},
             {"2026-06-01", kNoon - 12 * 3600},
             {"2024-02-29T00:00:00Z", 1'709'164'800},
             {"2025-02-29", std::nullopt},
             {"2026-13-01", std::nullopt},
             {"2026-06-01T24:00", std::nullopt},
             {"2026-06-01T12:00:00Zjunk", std::nullopt},
             {"tomorrow", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIsoTime(c.text), c.seconds);
    }
    EXPECT_EQ(isoTimeText(kNoon), "2026-06-01T12:00:00Z");
    EXPECT_EQ(isoTimeText(0), "1970-01-01T00:00:00Z");
    // One second before the epoch belongs to the previous day, so the split into days and seconds
    // must round down and not towards zero.
    EXPECT_EQ(isoTimeText(-1), "1969-12-31T23:59:59Z");

    auto parsed = parsePlayerCommandLine({"--list-channels", "--json", "--guide", "a.xml", "--guide",
                                          "http://g.example/b.xml.gz", "--at", "2026-06-01T12:00:00Z"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    // --guide may be repeated and takes files as well as URLs; the order given is kept.
    EXPECT_EQ(parsed.options->guides, (std::vector<std::string>{"a.xml", "http://g.example/b.xml.gz"}));
    EXPECT_EQ(parsed.options->at, kNoon);
    EXPECT_FALSE(parsePlayerCommandLine({"--at", "2026-06-01"}).options) << "--at goes with --list-channels";
    EXPECT_FALSE(parsePlayerCommandLine({"--list-channels", "--at", "noon"}).options);
    // --guide is refused beside --play, just as --at is refused on its own.
    EXPECT_FALSE(parsePlayerCommandLine({"--play", "x.mp4", "--guide", "a.xml"}).options);
}

// XMLTV time of kNoon plus `minutes`.
std::string at(int minutes) {
    // The first 19 characters run up to the seconds and leave out the Z. Keeping only the digits
    // turns 2026-06-01T11:30:00 into 20260601113000, so at(-30) gives "20260601113000 +0000".
    const std::string iso = isoTimeText(kNoon + minutes * 60);  // 2026-06-01T12:00:00Z
    std::string compact;
    for (char c : iso.substr(0, 19)) {
        if (c >= '0' && c <= '9') compact += c;
    }
    return compact + " +0000";
}

std::string guideXml(const std::string& title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
           "<channel id=\"news.uk\"><display-name>News</display-name></channel>\n"
           "<channel id=\"other.uk\"><display-name>Other</display-name></channel>\n"
           "<programme channel=\"news.uk\" start=\"" + at(-30) + "\" stop=\"" + at(30) + "\"><title>" + title +
           "</title><desc>What happened.</desc><category>News</category></programme>\n"
           "<programme channel=\"news.uk\" start=\"" + at(30) + "\" stop=\"" + at(90) + "\"><title>Weather</title></programme>\n"
           "<programme channel=\"other.uk\" start=\"" + at(-60) + "\" stop=\"" + at(60) + "\"><title>Unlisted</title></programme>\n"
           "<programme channel=\"bare.uk\" start=\"" + at(-60) + "\" stop=\"" + at(60) + "\"><title>Undeclared</title></programme>\n"
           "</tv>\n";
}

// Runs a real catalogue and guide against the loopback server, with the main run loop bound to the
// test's thread and wall time under the test's control. Nothing arrives by itself: a test starts
// or changes something, calls settle() to run the queued work, and only then looks at the result.
class ProgrammeGuideTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main run loop is shared by the whole process, so work left over from another test is
        // dropped before this thread takes it over.
        platform::RunLoop::main().resetForTesting();
        platform::RunLoop::main().bindToCurrentThread();
        // Set before start() makes the catalogue and the guide, so that both live in virtual time
        // from the beginning.
        platform::Clock::setShared(_clock);
        _folder = std::filesystem::temp_directory_path() / ("doriva-guide-service-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left; an old guide store would
        // change how often the guide is fetched.
        std::filesystem::remove_all(_folder);
        std::filesystem::create_directories(_folder);
    }
    void TearDown() override {
        // The guide goes before the catalogue it follows, and both go before the run loop is reset
        // and the virtual clock is taken away.
        _guide.reset();
        _catalogue.reset();
        platform::RunLoop::main().resetForTesting();
        platform::Clock::setShared(nullptr);
        std::filesystem::remove_all(_folder);
    }

    // A playlist of one channel (moved an hour by tvg-shift) whose header names the guide.
    void start() {
        // Item 0 carries the one-hour shift and an id that matches the guide only when case and
        // the @HD suffix are ignored. Item 1 has no shift, and its id appears in the guide only on
        // a programme.
        const auto playlist = _folder / "list.m3u";
        std::ofstream(playlist) << "#EXTM3U x-tvg-url=\"" << _server.url("/guide.xml") << "\"\n"
                                << "#EXTINF:-1 tvg-id=\"NEWS.uk@HD\" tvg-shift=\"+1\",News One\nhttp://h/news\n"
                                << "#EXTINF:-1 tvg-id=\"bare.uk\",Bare\nhttp://h/bare\n";
        _catalogue = std::make_shared<ChannelCatalogue>(
            ChannelCatalogue::Options{.library = library::Library::open(_folder / "library.sqlite3")});
        _catalogue->useTransientPlaylist(playlist.string());
        _guide = std::make_shared<guide::ProgrammeGuide>(guide::ProgrammeGuide::Options{.storeFile = _folder / "guide.sqlite3"});
        // The guide gets its address from the playlist header through the catalogue; no test
        // passes it in after start().
        _guide->follow(_catalogue);
        _catalogue->start(true);
    }

    // Runs the main queue until the catalogue and the guide are idle.
    bool settle(double seconds = 20) {
        // Measured on the steady clock because the virtual one stands still until a test advances
        // it, and would never reach a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The body runs at least once, so work that is queued but not yet begun gets a turn before
        // the idle check can end the loop.
        do {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::RunLoop::main().waitForWork(0.01);
            platform::RunLoop::main().runPending();
        } while (_catalogue->isBusy() || _guide->isBusy());
        // Delivers whatever was queued in the same turn that made both idle.
        platform::RunLoop::main().runPending();
        return true;
    }

    std::string nowTitle() {
        const auto& channel = *_catalogue->itemAt(0)->channel;
        const auto programmes = _guide->nowAndNext(channel, _guide->now());
        return programmes.now ? programmes.now->title : "(none)";
    }

    // Starts at kNoon and moves only through advance(), so the age of a guide is exact and does
    // not depend on how long the test takes.
    std::shared_ptr<platform::VirtualClock> _clock = std::make_shared<platform::VirtualClock>(0, kNoon);
    HttpTestServer _server;
    std::filesystem::path _folder;
    std::shared_ptr<ChannelCatalogue> _catalogue;
    std::shared_ptr<guide::ProgrammeGuide> _guide;
};

TEST_F(ProgrammeGuideTest, NowAndNextAreShiftedAndAFailedFetchKeepsTheStoredGuide) {
    _server.answer("/guide.xml", httpAnswer(200, guideXml("Headlines"), "application/xml", "ETag: \"v1\"\r\n"));
    start();
    ASSERT_TRUE(settle());
    // Two channels, one guide: the file is fetched once, not per channel.
    ASSERT_EQ(_server.requests().size(), 1u);
    const auto& channel = *_catalogue->itemAt(0)->channel;
    EXPECT_EQ(_guide->guideChannelId(channel), "news.uk") << "ids match ignoring case and the feed suffix";
    // The playlist moves the guide an hour on: at noon its 11:30-12:30 programme is not yet on.
    auto programmes = _guide->nowAndNext(channel, kNoon);
    // Shifted by an hour, Headlines runs from 12:30 to 13:30, so at 12:00 nothing is on and it
    // comes next.
    EXPECT_FALSE(programmes.now);
    ASSERT_TRUE(programmes.next);
    EXPECT_EQ(programmes.next->title, "Headlines");
    // The programme returned carries the shifted start, 12:30, and not the 11:30 written in the
    // guide.
    EXPECT_EQ(programmes.next->start, kNoon + 30 * 60);
    // 13:00 lies inside the shifted 12:30 to 13:30.
    programmes = _guide->nowAndNext(channel, kNoon + 3600);
    ASSERT_TRUE(programmes.now);
    EXPECT_EQ(programmes.now->title, "Headlines");
    EXPECT_EQ(programmes.now->description, "What happened.");
    // Only the length is compared, so the check does not depend on which hours the text shows. The
    // dash takes three bytes in UTF-8, which makes 13 in all.
    EXPECT_EQ(guide::timesText(*programmes.now).size(), std::string("12:30\u201313:30").size());
    ASSERT_TRUE(programmes.next);
    EXPECT_EQ(programmes.next->title, "Weather");
    // The window reaches a day to each side, wide enough to show any further programme kept for
    // this channel; only Headlines and Weather are there.
    EXPECT_TRUE(_guide->programmes(channel, kNoon - 86400, kNoon + 86400).size() == 2u)
        << "the unlisted channel's programmes were not kept either";
    // This channel has no shift, so its programme from 11:00 to 13:00 is on at noon.
    const auto bare = _guide->nowAndNext(*_catalogue->itemAt(1)->channel, kNoon);
    ASSERT_TRUE(bare.now) << "a channel the guide never declares is found by its programmes' id";
    EXPECT_EQ(bare.now->title, "Undeclared");

    // A refresh that fails keeps what was stored, and says why.
    _server.answer("/guide.xml", httpAnswer(500, "broken", "text/plain"));
    // An explicit refresh goes to the server at once, although the stored guide is only minutes
    // old at most.
    _guide->refresh();
    ASSERT_TRUE(settle());
    EXPECT_EQ(_server.requests().size(), 2u);
    EXPECT_EQ(_guide->nowAndNext(channel, kNoon + 3600).now->title, "Headlines");
    const auto records = _guide->sourceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].error.find("500"), std::string::npos) << records[0].error;
}

TEST_F(ProgrammeGuideTest, AStaleGuideIsFetchedAgainWithTheValidatorsOfTheLastAnswer) {
    int answered = 0;
    // The answers differ by title and ETag, so what is stored or sent back later shows which of
    // them it came from.
    _server.route("/guide.xml", [&answered](int client, const std::string&) {
        ++answered;
        sendAll(client, httpAnswer(200, guideXml(answered == 1 ? "Headlines" : "Late News"), "application/xml",
                                   "ETag: \"v" + std::to_string(answered) + "\"\r\nLast-Modified: Mon, 01 Jun 2026 11:00:00 GMT\r\n"));
    });
    start();
    ASSERT_TRUE(settle());
    ASSERT_EQ(_server.requests().size(), 1u);

    // Within twelve hours nothing is fetched again, even by a new run.
    _clock->advance(6 * 3600);
    // Destroyed before its successor is made, so the new guide starts from the store file alone,
    // as a new run would.
    _guide.reset();
    _guide = std::make_shared<guide::ProgrammeGuide>(guide::ProgrammeGuide::Options{.storeFile = _folder / "guide.sqlite3"});
    _guide->follow(_catalogue);
    ASSERT_TRUE(settle());
    EXPECT_EQ(_server.requests().size(), 1u);
    EXPECT_EQ(_guide->nowAndNext(*_catalogue->itemAt(0)->channel, kNoon + 3600).now->title, "Headlines")
        << "the stored guide shows without a fetch";

    // Twelve hours after the fetch the timer looks again, with the answer's validators.
    _clock->advance(6 * 3600 + 1);
    // The two advances add up to twelve hours and one second since the fetch, just past the limit.
    // No refresh() is called: running the loop is enough for the guide to notice.
    ASSERT_TRUE(settle());
    ASSERT_EQ(_server.requests().size(), 2u);
    // Index 1 is the second request, the first one that had an earlier answer to refer to. It must
    // quote v1, the tag of that answer.
    const std::string head = _server.requestHeads()[1];
    EXPECT_NE(head.find("If-None-Match: \"v1\""), std::string::npos) << head;
    EXPECT_NE(head.find("If-Modified-Since: Mon, 01 Jun 2026 11:00:00 GMT"), std::string::npos) << head;
}

TEST_F(ProgrammeGuideTest, NotModifiedKeepsTheGuideAndCountsAsFetched) {
    _server.route("/guide.xml", [](int client, const std::string&) {
        sendAll(client, httpAnswer(200, guideXml("Headlines"), "application/xml", "ETag: \"v1\"\r\n"));
    });
    start();
    ASSERT_TRUE(settle());
    // Written out in full because a 304 has no body: there is nothing to parse, and the stored
    // programmes have to serve on.
    _server.answer("/guide.xml", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n");
    _guide->refresh();
    ASSERT_TRUE(settle());
    EXPECT_EQ(_server.requests().size(), 2u);
    EXPECT_EQ(_guide->nowAndNext(*_catalogue->itemAt(0)->channel, kNoon + 3600).now->title, "Headlines");
    const auto records = _guide->sourceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].error.empty()) << records[0].error;
    // The virtual clock does not move in this test, so the recorded time is kNoon to the second.
    EXPECT_EQ(records[0].fetchedAt, kNoon);
}

// Works without a catalogue and hands channel lists straight to setSources(), so it can change
// what is listed between two readings. settle() cannot serve here, as it asks the catalogue
// whether it is busy.
TEST_F(ProgrammeGuideTest, ChannelsListedLaterAreReadFromTheGuideAgainWhole) {
    _server.answer("/guide.xml", httpAnswer(200, guideXml("Headlines"), "application/xml", "ETag: \"v1\"\r\n"));
    const auto channel = [](const char* id, const char* name) {
        auto made = std::make_shared<Channel>();
        made->setChannelGuideId(std::string(id));
        made->setChannelName(std::string(name));
        return made;
    };
    // Makes a new list object on each call, even for the same channels, so the guide has to
    // compare what is in the lists and not their addresses.
    const auto list = [](ChannelList channels) { return std::make_shared<const ChannelList>(std::move(channels)); };
    _guide = std::make_shared<guide::ProgrammeGuide>(guide::ProgrammeGuide::Options{.storeFile = _folder / "guide.sqlite3"});
    const std::vector<std::string> sources{_server.url("/guide.xml")};
    // Until the guide is idle and told, within a real deadline: in virtual time a wait for
    // work may come back at once, so counting turns bounds nothing.
    const auto settleGuide = [this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Goes on while the guide is busy or the last turn still ran something, so results queued
        // just as the guide goes idle are delivered too.
        while ((_guide->isBusy() || platform::RunLoop::main().runPending()) &&
               std::chrono::steady_clock::now() < deadline) {
            platform::RunLoop::main().waitForWork(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        platform::RunLoop::main().runPending();
        // A failed ASSERT leaves only this lambda; the test itself carries on after the call.
        ASSERT_FALSE(_guide->isBusy()) << "the guide did not settle";
    };
    auto news = channel("news.uk", "News");
    _guide->setSources(sources, {list({news})});
    settleGuide();
    ASSERT_EQ(_server.requests().size(), 1u);
    // A newly made channel is enough for the question, since the guide matches by id and not by
    // object. The file does contain other.uk, but its programmes were dropped on reading.
    EXPECT_FALSE(_guide->nowAndNext(*channel("other.uk", "Other"), kNoon).now) << "not listed, not kept";

    // The same channels in a list made again: nothing to read.
    _guide->setSources(sources, {list({news})});
    settleGuide();
    EXPECT_EQ(_server.requests().size(), 1u);

    // A channel listed since: the guide is read again, not asked whether it changed.
    _guide->setSources(sources, {list({news, channel("other.uk", "Other")})});
    settleGuide();
    ASSERT_EQ(_server.requests().size(), 2u);
    // With a validator the server could answer that nothing has changed, and the programmes of
    // other.uk, left out at the first reading, would stay missing. Only a whole answer can supply
    // them.
    EXPECT_EQ(_server.requestHeads()[1].find("If-None-Match"), std::string::npos) << _server.requestHeads()[1];
    const auto other = _guide->nowAndNext(*channel("other.uk", "Other"), kNoon);
    ASSERT_TRUE(other.now);
    // Its programme runs from 11:00 to 13:00 and this channel has no shift, so it is on at noon.
    EXPECT_EQ(other.now->title, "Unlisted");
}

}  // namespace

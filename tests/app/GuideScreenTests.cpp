// The Guide tab on a headless window in virtual time: a playlist of 40 channels and a guide
// of two days read from memory. The grid lays out only the rows and the time on the screen,
// with boxes as wide as their programmes last; keys move it by half an hour, a day or a row;
// a programme on now opens details with "Watch", which plays its channel, and one that is over
// has none.

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/GuideController.h"
#include "app/GuideGridView.h"
#include "app/ProgrammeDetailsController.h"
#include "app/guide/ProgrammeGuide.h"
#include "platform/foundation/Clock.h"
#include "platform/io/ByteStream.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/AppScreenTestSupport.h"

using namespace platform::ui;
using app::ChannelCatalogue;
using app::GuideController;
using app::GuideGridView;
using app::ProgrammeDetailsController;
using app::guide::ProgrammeGuide;
using doriva::test::httpAnswer;

namespace {

constexpr int kChannels = 40;
// Monday 1 June 2026, 20:10 UTC: the grid opens at 20:00.
constexpr int64_t kNow = 1780344600;
constexpr int64_t kOpening = kNow - 600;
// The guide runs from 18:00 on 31 May to 02:10 on 3 June.
constexpr int64_t kGuideStart = kNow - 26 * 3600 - 600;
constexpr int64_t kGuideEnd = kNow + 30 * 3600;
constexpr double kPointsPerSecond = GuideGridView::kHalfHourWidth / 1800.0;

// Channel c's programmes follow each other without gaps and last 30, 60 or 90 minutes in
// turn (shifted by the channel). Each channel's last programme has no stop.
int64_t durationOf(int channel, int index) { return 1800 * (1 + (index + channel) % 3); }

std::string xmltvTime(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
    return text;
}

struct Schedule {
    std::string xmltv;
    std::map<std::pair<int, int64_t>, int64_t> durations;  // (channel, start) -> seconds
    std::map<int, int64_t> lastStarts;                     // channel -> its last programme's start
};

Schedule makeSchedule() {
    Schedule schedule;
    std::string& xml = schedule.xmltv;
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
    for (int c = 0; c < kChannels; ++c) {
        xml += "<channel id=\"c" + std::to_string(c) + "\"><display-name>Channel " + std::to_string(c) +
               "</display-name></channel>\n";
    }
    for (int c = 0; c < kChannels; ++c) {
        int64_t start = kGuideStart;
        for (int k = 0; start < kGuideEnd; ++k) {
            const int64_t duration = durationOf(c, k);
            const bool last = start + duration >= kGuideEnd;
            schedule.durations[{c, start}] = duration;
            if (last) schedule.lastStarts[c] = start;
            xml += "<programme start=\"" + xmltvTime(start) + "\"";
            if (!last) xml += " stop=\"" + xmltvTime(start + duration) + "\"";
            xml += " channel=\"c" + std::to_string(c) + "\"><title>C" + std::to_string(c) + " show " +
                   std::to_string(k) + "</title>";
            if (c == 1) {
                xml += "<sub-title>Late edition</sub-title><desc>The day's news, then the weather for the "
                       "week ahead.</desc><category>News</category><category>Weather</category>"
                       "<episode-num system=\"xmltv_ns\">1.4.0/1</episode-num>";
            }
            xml += "</programme>\n";
            start += duration;
        }
    }
    xml += "</tv>\n";
    return schedule;
}

class GuideScreenTest : public doriva::test::AppScreenTest {
protected:
    void SetUp() override {
        AppScreenTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        _driver->clock()->setWall(static_cast<double>(kNow));

        std::string playlist = "#EXTM3U\n";
        for (int c = 0; c < kChannels; ++c) {
            const std::string number = c == 0 ? " tvg-chno=\"101\"" : "";
            // Channel 1 keeps a day of archive.
            const std::string catchup = c == 1 ? " catchup=\"shift\" catchup-days=\"1\"" : "";
            playlist += "#EXTINF:-1 tvg-id=\"c" + std::to_string(c) + "\"" + number + catchup + ",Channel " + std::to_string(c) +
                        "\nhttp://h/c" + std::to_string(c) + "\n";
        }
        _server.answer("/dorivatv", httpAnswer(200, "[]"));
        _server.answer("/list.m3u", httpAnswer(200, playlist, "audio/x-mpegurl"));
        _catalogue->start(true);
        ASSERT_TRUE(waitForCatalogue());
        app::library::Provider provider;
        provider.name = "List";
        provider.address = _server.url("/list.m3u");
        ASSERT_TRUE(_catalogue->saveProvider(provider));
        ASSERT_TRUE(waitForCatalogue());
        ASSERT_EQ(_catalogue->itemCount(), static_cast<size_t>(kChannels));

        _guide = memoryGuide(_schedule.xmltv);
        _guide->follow(_catalogue);
        const auto first = _catalogue->itemAt(0)->channel;
        ASSERT_TRUE(waitRealTime([&] {
            return !_guide->isBusy() && _guide->guideChannelId(*first) && !_guide->programmes(*first, kNow, kNow + 1).empty();
        }));

        GuideController::setWatchHandler([this](const ChannelCatalogue::Item& item) {
            _watched.push_back(item.channel->channelName().value_or("?"));
        });
        GuideController::setCatchupHandler([this](const ChannelCatalogue::Item& item, const app::guide::Programme& programme) {
            _watched.push_back(item.channel->channelName().value_or("?") + " from " + std::to_string(programme.start));
        });
        _screen = std::make_shared<GuideController>(_guide, _catalogue);
        _navigation = std::make_shared<NavigationController>(_screen);
        setRootViewController(_driver->window(), _navigation);
        _driver->step();
    }

    void TearDown() override {
        GuideController::setWatchHandler(nullptr);
        GuideController::setCatchupHandler(nullptr);
        _navigation.reset();
        _screen.reset();
        AppScreenTest::TearDown();
        _guide.reset();
    }

    GuideGridView& grid() { return *_screen->gridView(); }

    // Every box lies in the rows and the time shown, each shown row has boxes covering the time
    // shown, and each box is as wide as its programme lasts.
    void expectOnlyTheVisibleLaidOut() {
        const auto window = grid().visibleWindow();
        const auto [first, end] = grid().visibleRows();
        ASSERT_LT(first, end);
        std::map<size_t, int64_t> covered;  // row -> seconds of the window its boxes cover
        for (const auto& box : grid().visibleBoxes()) {
            SCOPED_TRACE(box.title);
            EXPECT_GE(box.row, first);
            EXPECT_LT(box.row, end);
            EXPECT_LT(box.start, window.end);
            EXPECT_GT(box.stop, window.start);
            const auto duration = _schedule.durations.find({static_cast<int>(box.row), box.start});
            ASSERT_NE(duration, _schedule.durations.end());
            EXPECT_EQ(box.stop - box.start, duration->second);
            EXPECT_DOUBLE_EQ(box.frame.width(), static_cast<double>(duration->second) * kPointsPerSecond);
            EXPECT_DOUBLE_EQ(box.frame.x(),
                             GuideGridView::kChannelColumnWidth + static_cast<double>(box.start - window.start) * kPointsPerSecond);
            covered[box.row] += std::min(box.stop, window.end) - std::max(box.start, window.start);
        }
        EXPECT_EQ(covered.size(), end - first);
        for (const auto& [row, seconds] : covered) EXPECT_EQ(seconds, window.end - window.start) << "row " << row;
    }

    // Taps the box's part on the screen.
    void tapBox(const app::GuideBox& box) {
        const Rect area(GuideGridView::kChannelColumnWidth, GuideGridView::kHeaderHeight,
                        grid().bounds().width() - GuideGridView::kChannelColumnWidth,
                        grid().bounds().height() - GuideGridView::kHeaderHeight);
        _driver->tap(grid().convertRectToView(box.frame.intersection(area), nullptr).center());
        _driver->advance(1);
    }

    ProgrammeDetailsController* details() {
        return dynamic_cast<ProgrammeDetailsController*>(_navigation->topViewController());
    }

    Schedule _schedule = makeSchedule();
    std::shared_ptr<ProgrammeGuide> _guide;
    std::shared_ptr<GuideController> _screen;
    std::shared_ptr<NavigationController> _navigation;
    std::vector<std::string> _watched;
};

TEST_F(GuideScreenTest, OpensAtNowAndLaysOutOnlyTheVisibleRowsAndTimeWithBoxesAsWideAsTheirProgrammes) {
    EXPECT_EQ(_screen->title(), "Guide");
    EXPECT_TRUE(_screen->tabBarItem().image) << "resources/guide.png";
    const auto window = grid().visibleWindow();
    EXPECT_EQ(window.start, kOpening);
    const double width = grid().bounds().width() - GuideGridView::kChannelColumnWidth;
    EXPECT_NEAR(static_cast<double>(window.end - window.start), width / kPointsPerSecond, 1.0);
    const auto [first, end] = grid().visibleRows();
    EXPECT_EQ(first, 0u);
    EXPECT_GT(end, 5u);
    EXPECT_LT(end, static_cast<size_t>(kChannels)) << "the window is smaller than the list";
    expectOnlyTheVisibleLaidOut();
    EXPECT_EQ(grid().programmeQueries(), end - first) << "only the rows shown were asked for";

    // The programme on now is highlighted, one a row, also when now is where one ends and the
    // next begins; the header and the column say where we are.
    for (const int64_t at : {kNow, kOpening + 1800}) {
        SCOPED_TRACE(at);
        _driver->clock()->setWall(static_cast<double>(at));
        grid().reloadData();
        _driver->step();
        std::map<size_t, std::string> onNow;
        for (const auto& box : grid().visibleBoxes()) {
            if (box.onNow) {
                EXPECT_TRUE(onNow.emplace(box.row, box.title).second) << box.title;
            }
        }
        EXPECT_EQ(onNow.size(), end - first);
        EXPECT_EQ(onNow[1], at == kNow ? "C1 show 25" : "C1 show 26");
    }
    for (const char* text : {"Today", "20:00", "20:30", "101", "Channel 0", "2", "Channel 1"}) {
        EXPECT_TRUE(_driver->showsText(text)) << text;
    }

    // The wheel moves the rows, and the rows shown are asked for; the rows' order stays.
    _driver->scrollWheel(grid().convertPointToView(Point{400, 300}, nullptr), -3);
    EXPECT_EQ(grid().visibleRows().first, 3u);
    expectOnlyTheVisibleLaidOut();
    // Sideways, or with Shift, it moves the time by half an hour a notch.
    const int64_t before = grid().visibleWindow().start;
    _driver->scrollWheel(grid().convertPointToView(Point{400, 300}, nullptr), 0, 2);
    EXPECT_EQ(grid().visibleWindow().start, before + 3600);
    EXPECT_EQ(grid().visibleRows().first, 3u);
    SDL_SetModState(KMOD_LSHIFT);
    _driver->scrollWheel(grid().convertPointToView(Point{400, 300}, nullptr), 1);
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(grid().visibleWindow().start, before + 1800) << "turned away from the user: back in time";
    EXPECT_EQ(grid().visibleRows().first, 3u);
    expectOnlyTheVisibleLaidOut();
}

TEST_F(GuideScreenTest, KeysAndDragsMoveTheWindowWithinTheGuidesRange) {
    struct Case {
        const char* key;
        int64_t start;  // the window's start after the key
        size_t firstRow;
        const char* day;
    };
    const Case cases[] = {
        {"Right", kOpening + 1800, 0, "Today"},      {"Right", kOpening + 3600, 0, "Today"},
        {"Left", kOpening + 1800, 0, "Today"},       {"PageDown", kOpening + 1800 + 86400, 0, "Tue 2 Jun"},
        {"Down", kOpening + 1800 + 86400, 1, "Tue 2 Jun"}, {"Down", kOpening + 1800 + 86400, 2, "Tue 2 Jun"},
        {"Up", kOpening + 1800 + 86400, 1, "Tue 2 Jun"},   {"PageUp", kOpening + 1800, 1, "Today"},
        {"PageUp", kOpening + 1800 - 86400, 1, "Sun 31 May"}, {"Home", kOpening, 1, "Today"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(_driver->key(c.key));
        _driver->step();
        EXPECT_EQ(grid().visibleWindow().start, c.start);
        EXPECT_EQ(grid().visibleRows().first, c.firstRow);
        EXPECT_TRUE(_driver->showsText(c.day));
        // A day away the guide has programmes only near now: a window past its end is empty.
        if (c.start >= kGuideStart && grid().visibleWindow().end <= kGuideEnd) expectOnlyTheVisibleLaidOut();
    }

    // What was asked is kept: half an hour on stays within the windows asked for; a day away is
    // asked once a row.
    const size_t asked = grid().programmeQueries();
    _driver->key("Right");
    _driver->step();
    EXPECT_EQ(grid().programmeQueries(), asked);
    _driver->key("PageDown");
    _driver->step();
    const auto [first, end] = grid().visibleRows();
    EXPECT_EQ(grid().programmeQueries(), asked + (end - first));

    // A drag moves time and rows with the finger; in the channel column, rows only.
    const auto at = [this](double x, double y) { return grid().convertPointToView(Point{x, y}, nullptr); };
    const double time = grid().startTime();
    const double rows = grid().rowOffset();
    _driver->pan(at(700, 400), at(400, 400 - GuideGridView::kRowHeight), 0.3);
    EXPECT_DOUBLE_EQ(grid().startTime(), time + 3600);
    EXPECT_DOUBLE_EQ(grid().rowOffset(), rows + GuideGridView::kRowHeight);
    _driver->pan(at(70, 400), at(370, 400 - 2 * GuideGridView::kRowHeight), 0.3);
    EXPECT_DOUBLE_EQ(grid().startTime(), time + 3600);
    EXPECT_DOUBLE_EQ(grid().rowOffset(), rows + 3 * GuideGridView::kRowHeight);

    // Time stops at a week before now and eight days after.
    for (int i = 0; i < 12; ++i) _driver->key("PageUp");
    _driver->step();
    EXPECT_EQ(grid().visibleWindow().start, kNow - ProgrammeGuide::kPastSeconds);
    EXPECT_TRUE(grid().visibleBoxes().empty()) << "the guide has nothing a week back";
    for (int i = 0; i < 20; ++i) _driver->key("PageDown");
    _driver->step();
    EXPECT_NEAR(static_cast<double>(grid().visibleWindow().end), static_cast<double>(kNow + ProgrammeGuide::kFutureSeconds), 1.0);
}

TEST_F(GuideScreenTest, AProgrammeOnNowOpensDetailsWhoseWatchPlaysItsChannelAndOneThatIsOverHasNoWatch) {
    const app::GuideBox* onNow = nullptr;
    const auto boxes = grid().visibleBoxes();
    for (const auto& box : boxes) {
        if (box.row == 1 && box.onNow) onNow = &box;
    }
    ASSERT_TRUE(onNow);
    EXPECT_EQ(onNow->title, "C1 show 25");
    tapBox(*onNow);
    ASSERT_TRUE(details());
    for (const char* text : {"C1 show 25", "Mon 1 Jun, 19:00\u201320:30", "Channel 1", "Late edition", "S2 E5",
                             "News, Weather", "The day's news, then the weather for the week ahead.", "Watch"}) {
        EXPECT_TRUE(_driver->showsText(text)) << text;
    }
    ASSERT_TRUE(_driver->tapText("Watch"));
    EXPECT_EQ(_watched, std::vector<std::string>{"Channel 1"});

    // At its end "Watch" goes.
    _driver->advance(static_cast<double>(kOpening + 1800 - kNow) + 1);
    EXPECT_FALSE(_driver->showsText("Watch"));
    EXPECT_TRUE(details()->watchButton()->isHidden());

    // A programme that is over, an hour back: no "Watch".
    _navigation->popViewController(false);
    _driver->step();
    _driver->key("Left");
    _driver->key("Left");
    _driver->step();
    const app::GuideBox* past = nullptr;
    const int64_t now = grid().now();
    const auto earlier = grid().visibleBoxes();
    for (const auto& box : earlier) {
        if (!past && box.stop <= now) past = &box;
    }
    ASSERT_TRUE(past);
    tapBox(*past);
    ASSERT_TRUE(details());
    EXPECT_EQ(details()->programme().title, past->title);
    EXPECT_TRUE(_driver->showsText(past->title));
    EXPECT_FALSE(_driver->showsText("Watch"));
    EXPECT_EQ(_watched.size(), 1u);
}

TEST_F(GuideScreenTest, TheArchiveOfAChannelWithCatchupPlaysPastProgrammesAndTheOneOnNowFromTheirStart) {
    // Channel 1 has a day of archive, channel 2 none: only row 1's begun boxes are marked.
    const int64_t now = grid().now();
    const auto expectMarks = [&] {
        for (const auto& box : grid().visibleBoxes()) EXPECT_EQ(box.catchup, box.row == 1 && box.start <= now) << box.title;
    };
    expectMarks();
    std::optional<app::GuideBox> onNow;
    for (const auto& box : grid().visibleBoxes()) {
        if (box.row == 1 && box.onNow) onNow = box;
    }
    ASSERT_TRUE(onNow);
    tapBox(*onNow);
    ASSERT_TRUE(details());
    EXPECT_TRUE(_driver->showsText("Watch") && _driver->showsText("Watch from start"));
    ASSERT_TRUE(_driver->tapText("Watch from start"));
    EXPECT_EQ(_watched, std::vector<std::string>{"Channel 1 from " + std::to_string(onNow->start)});
    _navigation->popViewController(false);
    _driver->step();

    // An hour and a half back, to programmes that are over.
    for (int step = 0; step < 3; ++step) _driver->key("Left");
    _driver->step();
    expectMarks();
    std::optional<app::GuideBox> past, otherPast;
    for (const auto& box : grid().visibleBoxes()) {
        if (box.row == 1 && box.stop <= now && !past) past = box;
        if (box.row == 2 && box.stop <= now && !otherPast) otherPast = box;
    }
    ASSERT_TRUE(past && otherPast);
    tapBox(*past);
    ASSERT_TRUE(details());
    EXPECT_TRUE(_driver->showsText("Play"));
    EXPECT_FALSE(_driver->showsText("Watch"));
    ASSERT_TRUE(_driver->tapText("Play"));
    EXPECT_EQ(_watched.back(), "Channel 1 from " + std::to_string(past->start));
    _navigation->popViewController(false);
    _driver->step();

    tapBox(*otherPast);
    ASSERT_TRUE(details());
    EXPECT_FALSE(_driver->showsText("Play"));
    EXPECT_TRUE(details()->catchupButton()->isHidden());
    _navigation->popViewController(false);
    _driver->step();

    // Past the archive's day the programme is not offered: the guide starts 26 hours back.
    const auto programmes = _guide->programmes(*_catalogue->itemAt(1)->channel, kGuideStart, kGuideStart + 1);
    ASSERT_FALSE(programmes.empty());
    auto old = std::make_shared<ProgrammeDetailsController>(
        *_catalogue->itemAt(1), programmes.front(), [](const ChannelCatalogue::Item&) {}, [now] { return now; },
        [](const ChannelCatalogue::Item&, const app::guide::Programme&) {});
    EXPECT_FALSE(old->isCatchupPlayable());
    old->view();
    old->viewWillAppear(false);
    EXPECT_TRUE(old->catchupButton()->isHidden());
}

TEST_F(GuideScreenTest, AProgrammeWithoutStopOrNextRunsHalfAnHour) {
    grid().setStartTime(static_cast<double>(kGuideEnd - 3600));
    _driver->step();
    const int64_t lastStart = _schedule.lastStarts.at(2);
    const app::GuideBox* last = nullptr;
    const auto boxes = grid().visibleBoxes();
    for (const auto& box : boxes) {
        if (box.row == 2 && box.start == lastStart) last = &box;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->stop, lastStart + GuideGridView::kOpenEndedDuration);
    EXPECT_DOUBLE_EQ(last->frame.width(), GuideGridView::kHalfHourWidth);
    tapBox(*last);
    ASSERT_TRUE(details());
    EXPECT_EQ(details()->programme().stop, std::optional<int64_t>(last->stop)) << "the details show it as the grid does";
}

TEST(GuideEpisodeTextTest, CountsXmltvEpisodesFromOneAndLeavesOtherNumbersAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.4.0/1", "S2 E5"}, {"0 . 11 .", "S1 E12"}, {".3.", "E4"}, {"2/5.0/10.", "S3 E1"},
        {"S01E02", "S01E02"}, {"..", ".."},          {"", ""},
    };
    for (const auto& [written, shown] : cases) {
        EXPECT_EQ(ProgrammeDetailsController::episodeText(written), shown) << written;
    }
}

}  // namespace

// Zapping inside the player opened from the channel list: Page keys in list order with
// wrap-around, numbers typed, the channel before, a failing channel on the way, bursts that
// leave one decoder, and the banner with and without a guide. Virtual time; the decoding runs
// in real time on generated clips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/ChannelListController.h"
#include "app/guide/ProgrammeGuide.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "qvplayer/QvMovieDecoder.h"
#include "tests/app/AppScreenTestSupport.h"

using namespace platform::ui;
using app::ChannelListController;
using doriva::test::fixturePath;

namespace {

// Drives the channel list and the player it opens with simulated taps and keys, then checks which
// channel counts as played, the decoder, the alerts and the banner. A test calls showList(), then
// playRow() to open the player, then settled() before it sends keys. Two clocks are in play:
// _driver moves the virtual one that key pauses and the banner run on, while waitRealTime() waits
// for decoders and the guide. The list and navigation controllers are shared by the helpers and
// released in TearDown().
class ZappingTest : public doriva::test::AppScreenTest {
protected:
    void TearDown() override {
        // Both pointers are still null if a test stops before showList(), and TearDown() runs even
        // then.
        if (_navigation) _navigation->popToRootViewController(false);
        if (_driver) _driver->advance(1);
        // The decoder count is static, so one still alive here would be counted in the next test,
        // where the burst test expects exactly one.
        waitRealTime([] { return qvplayer::QvMovieDecoder::liveCount() == 0; });
        _screen.reset();
        _navigation.reset();
        AppScreenTest::TearDown();
    }

    void showList(const std::vector<std::pair<std::string, std::string>>& channels) {
        // The answer has to be in place before the screen exists, since the list it shows comes
        // from there.
        _server.answer("/dorivatv", listAnswer(channels));
        _screen = std::make_shared<ChannelListController>();
        _navigation = std::make_shared<NavigationController>(_screen);
        setRootViewController(_driver->window(), _navigation);
        _driver->step();
        waitForCatalogue();
    }

    void playRow(int row) {
        auto& table = *_screen->tableViewChannelList();
        const Rect rect = table.rectForRowAtIndexPath(IndexPath{0, row});
        // The row's rectangle is in the table's content coordinates, so it is converted before the
        // tap; a scrolled or offset table would otherwise be hit elsewhere.
        _driver->tap(table.contentView()->convertRectToView(rect, nullptr).center());
        _driver->advance(1);
    }

    std::string playedName() const {
        // "(none)" means no channel is played, while an empty string means one is played that has
        // no name.
        return _screen->playedChannel() ? _screen->playedChannel()->channelName().value_or("") : "(none)";
    }

    // A key on its own: time enough after the last one that it is no burst.
    void press(const std::string& key) {
        // The wait comes before the key, so a caller sees the state right after the press with no
        // further time gone.
        _driver->advance(0.5);
        _driver->key(key);
    }

    // Until the player's stream is open (or has failed), in real time.
    bool settled() {
        return waitRealTime([&] {
            auto player = _screen->player();
            return player && (player->decoder() || !AlertView::visibleAlerts().empty());
        });
    }

    // An alert left up would satisfy the next settled() at once, before the new stream had opened.
    void closeAlerts() {
        for (auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
        _driver->step();
    }

    std::shared_ptr<ChannelListController> _screen;
    std::shared_ptr<NavigationController> _navigation;
};

TEST_F(ZappingTest, PageKeysWalkTheListAroundAndBackspaceGoesBackAndForth) {
    showList({{"One", fixturePath("h264-aac.mp4")},
              {"Two", fixturePath("h264-aac-6s.mp4")},
              {"Broken", fixturePath("no-such-clip.mp4")},
              {"Three", fixturePath("h264-aac-6s.ts")}});
    playRow(0);
    ASSERT_TRUE(settled());
    const auto player = _screen->player();
    ASSERT_TRUE(player);

    // One key press, the channel expected after it, and whether opening that channel should raise
    // an alert.
    struct Step {
        const char* key;
        const char* played;
        bool fails;
    };
    // From One in row 0, three PageDowns reach row 3 through the failing row 2, and the fourth
    // wraps to row 0. PageUp wraps back to Three. Backspace then swaps the last two played, One
    // and Three, so the walk ends on row 3.
    for (const Step& step : {Step{"PageDown", "Two", false}, Step{"PageDown", "Broken", true},
                             Step{"PageDown", "Three", false}, Step{"PageDown", "One", false},
                             Step{"PageUp", "Three", false}, Step{"Backspace", "One", false},
                             Step{"Backspace", "Three", false}}) {
        SCOPED_TRACE(std::string(step.key) + " to " + step.played);
        press(step.key);
        // No time is advanced after the key: a lone press changes the channel at once, unlike a
        // burst.
        EXPECT_EQ(playedName(), step.played);
        ASSERT_TRUE(settled());
        // The same player stays on screen: the stream is replaced in it.
        EXPECT_EQ(_screen->player(), player);
        // The list and the player; pushing a new player for each zap would make the stack grow.
        EXPECT_EQ(_navigation->viewControllers().size(), 2u);
        if (step.fails) {
            ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
            EXPECT_EQ(AlertView::visibleAlerts()[0]->title(), "Failure");
            closeAlerts();
        } else {
            EXPECT_TRUE(AlertView::visibleAlerts().empty());
            EXPECT_EQ(player->contentPath(), _screen->playedChannel()->channelUrl().value_or(""));
        }
        EXPECT_FALSE(_screen->channelBanner()->isHidden());
        EXPECT_EQ(_screen->channelBanner()->content().name, step.played);
    }
    // The last channel on is the recent one.
    EXPECT_EQ(_screen->catalogue().lastPlayedRow(), std::optional<size_t>(3));

    // The banner goes after 4 s.
    _driver->advance(4.1);
    EXPECT_TRUE(_screen->channelBanner()->isHidden());
}

TEST_F(ZappingTest, ABurstOpensOnlyTheChannelTheKeysRestOn) {
    showList({{"One", fixturePath("h264-aac.mp4")},
              {"Two", fixturePath("h264-aac-6s.mp4")},
              {"Three", fixturePath("h264-aac.mp4")}});
    playRow(0);
    ASSERT_TRUE(settled());
    // 50 presses with no time between: the banner follows each, the stream waits.
    _driver->advance(0.5);
    // Sent straight to the driver, because the half second in press() would make each one a
    // separate zap. From row 0, 50 steps in a list of 3 end on row 50 % 3 = 2, which is Three.
    for (int i = 0; i < 50; ++i) _driver->key("PageDown");
    EXPECT_EQ(_screen->channelBanner()->content().name, "Three") << "50 rows on from One, in three";
    _driver->advance(0.35);
    EXPECT_EQ(playedName(), "Three");
    ASSERT_TRUE(settled());
    // Waits rather than checking once, as a replaced decoder may take real time to go.
    EXPECT_TRUE(waitRealTime([] { return qvplayer::QvMovieDecoder::liveCount() == 1; }))
        << qvplayer::QvMovieDecoder::liveCount() << " decoders alive";
    EXPECT_TRUE(_screen->player()->playing() || _screen->player()->decoder());
}

TEST_F(ZappingTest, DigitsPlayTheChannelWithThatNumberAfterAPauseOrAtReturn) {
    showList({{"One", fixturePath("h264-aac.mp4")},
              {"Two", fixturePath("h264-aac-6s.mp4")},
              {"Three", fixturePath("h264-aac.mp4")}});
    playRow(0);
    ASSERT_TRUE(settled());

    // Typed numbers count from 1, so 3 is row 2, whereas playRow() counts from 0.
    _driver->key("3");
    EXPECT_FALSE(_screen->typedDigitsLabel()->isHidden());
    EXPECT_EQ(_screen->typedDigitsLabel()->text(), "3");
    _driver->advance(1.4);
    EXPECT_EQ(playedName(), "One") << "still typing";
    // 1.6 s after the digit in all, so the pause that ends typing lies between 1.4 and 1.6 s.
    _driver->advance(0.2);
    EXPECT_EQ(playedName(), "Three");
    EXPECT_TRUE(_screen->typedDigitsLabel()->isHidden());
    ASSERT_TRUE(settled());

    press("Keypad 2");
    // Return takes the number without the pause, so no time is advanced before the check.
    _driver->key("Return");
    EXPECT_EQ(playedName(), "Two");
    ASSERT_TRUE(settled());

    // No such number: the banner says so and nothing else plays.
    press("9");
    // Follows the first 9 without a pause, so the two digits make 99 in a list of three channels.
    _driver->key("9");
    _driver->key("Return");
    EXPECT_EQ(playedName(), "Two");
    EXPECT_EQ(_screen->channelBanner()->content().name, "No channel 99");
    EXPECT_FALSE(_screen->channelBanner()->isHidden());
}

TEST_F(ZappingTest, TheBannerShowsWhatIsOnWhenTheGuideKnows) {
    // The virtual clock's wall time is 2026-06-01 12:00 UTC; times show in UTC here.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; localtime_r, for one, need not reread it by
    // itself.
    tzset();
    // The display name is what the guide has in common with the list's News row; the id "n" only
    // ties the programmes to their channel. The two programmes meet at 12:30, so at noon one is on
    // and the other is next.
    const std::string guideXml =
        "<tv><channel id=\"n\"><display-name>News</display-name></channel>"
        "<programme channel=\"n\" start=\"20260601113000\" stop=\"20260601123000\"><title>Headlines</title></programme>"
        "<programme channel=\"n\" start=\"20260601123000\" stop=\"20260601133000\"><title>Weather</title></programme>"
        "</tv>";
    auto programmeGuide = memoryGuide(guideXml);
    programmeGuide->follow(_catalogue);
    app::guide::ProgrammeGuide::setShared(programmeGuide);
    showList({{"News", fixturePath("h264-aac.mp4")}, {"Sport", fixturePath("h264-aac-6s.mp4")}});
    ASSERT_TRUE(waitRealTime([&] { return !programmeGuide->isBusy(); }));
    playRow(1);
    ASSERT_TRUE(settled());

    press("Return");  // Sport: no guide for it
    // Fetched once and read again after the zap below, so the same banner must be refilled for the
    // new channel.
    auto banner = _screen->channelBanner();
    EXPECT_EQ(banner->content().name, "Sport");
    EXPECT_EQ(banner->content().number, 2);
    EXPECT_EQ(banner->content().now, "");
    // Progress is optional: without a guide it is absent, not zero.
    EXPECT_FALSE(banner->content().progress);

    press("PageUp");
    EXPECT_EQ(banner->content().name, "News");
    EXPECT_EQ(banner->content().number, 1);
    EXPECT_EQ(banner->content().now, "11:30\u201312:30  Headlines");
    EXPECT_EQ(banner->content().next, "12:30\u201313:30  Weather");
    // Stops the test if there is no value, since the next line dereferences it.
    ASSERT_TRUE(banner->content().progress);
    // At 12:00, 30 of the 60 minutes from 11:30 have passed, giving 0.5. The tolerance of 0.02 is
    // 72 s of that hour, room for the virtual time the test itself uses up.
    EXPECT_NEAR(*banner->content().progress, 0.5, 0.02);
    // The text on screen carries a "Next: " prefix that the banner's content does not.
    EXPECT_TRUE(_driver->showsText("Next: 12:30\u201313:30  Weather"));
    ASSERT_TRUE(settled());

    app::guide::ProgrammeGuide::setShared(nullptr);
    unsetenv("TZ");
    tzset();
}

}  // namespace

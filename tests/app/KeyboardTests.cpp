// Every screen of the application with the keyboard alone, as launched (the tab bar, the
// Channels stack, the Guide, About) on a headless window in virtual time: where the focus goes
// with the arrows and Tab, what Return does there, Escape and Backspace going back, and the
// focus found again on return.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/AboutController.h"
#include "app/AppDelegate.h"
#include "app/ChannelListController.h"
#include "app/GuideController.h"
#include "app/GuideGridView.h"
#include "app/PlaylistFormController.h"
#include "app/PlaylistsController.h"
#include "app/ProgrammeDetailsController.h"
#include "app/guide/ProgrammeGuide.h"
#include "platform/foundation/Clock.h"
#include "platform/io/ByteStream.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "tests/app/AppScreenTestSupport.h"

using namespace platform::ui;
using app::ChannelListController;
using doriva::test::httpAnswer;

namespace {

// Rows count from 0, so the last one is row 29. The search counts in the first test depend on this
// number as well.
constexpr int kChannels = 30;

class KeyboardTest : public doriva::test::AppScreenTest {
protected:
    // The driver starts without a window, because the delegate is given the window size and is
    // launched through the driver later in SetUp.
    TestDriverOptions options() override { return TestDriverOptions{.createWindow = false}; }

    void SetUp() override {
        AppScreenTest::SetUp();
        // Every row plays a clip on disk; the request says which channel it was.
        ChannelListController::setPlayerFactory([this](const std::string& path, const qvplayer::QvMovieParameters& p) {
            // The URL is recorded before the clip replaces it. Every channel plays the same file,
            // so _played is the only evidence of which row was opened.
            _played.push_back(path);
            return qvplayer::QvMovieViewController::movieViewControllerWithContentPath(
                doriva::test::fixturePath("h264-aac.mp4"), p);
        });
        std::vector<std::pair<std::string, std::string>> channels;
        for (int i = 0; i < kChannels; ++i) channels.push_back({"Channel " + std::to_string(i), "http://h/" + std::to_string(i)});
        // The answer has to be in place before the launch below, which is when the application
        // loads its channels.
        _server.answer("/dorivatv", listAnswer(channels));
        _delegate = std::make_unique<app::AppDelegate>(Size{800, 600});
        bool launched = false;
        // The delegate's result comes out through the captured flag, since the launch runs inside
        // the driver's callback.
        _driver->launch([&] { launched = _delegate->didFinishLaunching(); });
        ASSERT_TRUE(launched);
        ASSERT_TRUE(waitForCatalogue());
        _driver->step();
        _tabs = _delegate->tabBarController();
        // Tab 0 holds the Channels stack and the list is its root. Tests later compare the top of
        // the stack with _list to tell whether the list is showing again.
        _channels = std::dynamic_pointer_cast<NavigationController>(_tabs->viewControllers().at(0));
        _list = std::dynamic_pointer_cast<ChannelListController>(_channels->viewControllers().at(0));
        ASSERT_TRUE(_list);
        // The expected rows for End and for the searches are only right when every scripted
        // channel has arrived, so a short list stops the test here.
        ASSERT_EQ(table().numberOfRowsInSection(0), kChannels);
    }
    void TearDown() override {
        // The test's own references go first, so that they do not keep controllers alive once the
        // delegate is reset. The base fixture comes last because the driver belongs to it.
        _list.reset();
        _channels.reset();
        _tabs.reset();
        _delegate.reset();
        AppScreenTest::TearDown();
    }

    TableView& table() { return *_list->tableViewChannelList(); }
    Window& window() { return _driver->window(); }

    // What has the focus, in words: "row 3" (of whichever table), "field Name's placeholder",
    // else the view's class and text ("Button Save", "TabBarButton Guide").
    std::string focus() {
        // The cases run from the most specific to the general one: a table, a text field, then any
        // other view. A table has to be caught first, as the focus belongs to the table and not to
        // a cell, and the class name alone would not say which row.
        auto view = window().focusedView();
        if (!view) return "none";
        if (auto* rows = dynamic_cast<TableView*>(view.get())) {
            // A table that has the focus but no focused row gives "row -1", which matches no
            // expected step.
            return "row " + std::to_string(rows->focusedRow() ? rows->focusedRow()->row : -1);
        }
        // A field is named by its placeholder and not by its text, so the answer stays the same
        // while a test types into it.
        if (auto* field = dynamic_cast<TextField*>(view.get())) return "field " + field->placeholder();
        // A view without text gives its class name alone, as the grid does with "GuideGridView".
        return view->className() + (view->dumpText().empty() ? "" : " " + view->dumpText());
    }
    // A key to press and what focus() must return afterwards. The focus is a std::string because
    // some expectations, such as the row reached by PageDown, are computed while the test runs.
    struct Step {
        const char* key;
        std::string focus;
    };
    // Plays the steps in order, each starting from the focus the one before left. A wrong focus is
    // reported and the run goes on, while a key that returns false ends the run. That ASSERT
    // returns only from this method, so the calling test continues. The trace names the key of the
    // failing step.
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.key);
            ASSERT_TRUE(_driver->key(step.key));
            _driver->advance(0.5);  // slides end
            EXPECT_EQ(focus(), step.focus);
        }
    }
    // True only when the whole row is in view. Both sides are in content coordinates: with an
    // offset of 100 and a height of 400, a row from 450 to 510 does not count, as it ends past
    // 500.
    bool rowShown(int row) {
        const Rect rect = table().rectForRowAtIndexPath(IndexPath{0, row});
        return rect.minY() >= table().contentOffset().y && rect.maxY() <= table().contentOffset().y + table().frame().height();
    }

    // The URLs given to the player factory, in the order they were opened.
    std::vector<std::string> _played;
    std::unique_ptr<app::AppDelegate> _delegate;
    std::shared_ptr<TabBarController> _tabs;
    std::shared_ptr<NavigationController> _channels;
    std::shared_ptr<ChannelListController> _list;
};

TEST_F(KeyboardTest, TheListFromTheSectionsToTheRowsAndReturnPlaysTheFocusedOne) {
    // Row 0 stands for all rows here, so the page computed below assumes rows of equal height.
    const double rowHeight = table().rectForRowAtIndexPath(IndexPath{0, 0}).height();
    // A page is one row less than what fits, so a row stays in common between two pages. With a
    // height of 500 and rows of 60, (500 - 60) / 60 is 7.33, so PageDown goes from row 0 to row 7
    // although 8 rows fit.
    const int page = static_cast<int>(std::floor((table().frame().height() - rowHeight) / rowHeight));
    // With a page of 1, PageDown could not be told from Down.
    ASSERT_GT(page, 1);
    // Up from row 0 leaves the table for the sections, and Down enters it again at row 0. The last
    // steps put the focus on row 2, which is the row the checks below play.
    run({{"Down", "Button All"},  // nothing focused: the first stop of the screen, its chosen section
         {"Right", "Button Favourites"},
         {"Left", "Button All"},
         {"Down", "row 0"},
         {"Down", "row 1"},
         {"Up", "row 0"},
         {"Up", "Button All"},
         {"Down", "row 0"},
         {"PageDown", "row " + std::to_string(page)},
         {"End", "row " + std::to_string(kChannels - 1)},
         {"Home", "row 0"},
         {"Down", "row 1"},
         {"Down", "row 2"}});
    // End had scrolled to the bottom, so this shows that the scrolling followed the focus back up.
    EXPECT_TRUE(rowShown(2));
    EXPECT_EQ(_catalogue->selectedSection(), 0u) << "moving along the sections chooses none";
    // With nothing played so far, the single entry expected below can only come from Return.
    EXPECT_TRUE(_played.empty());

    _driver->key("Return");
    _driver->advance(1);
    ASSERT_EQ(_played, std::vector<std::string>{"http://h/2"});
    ASSERT_NE(dynamic_cast<qvplayer::QvMovieViewController*>(_channels->topViewController()), nullptr);
    // Keys the player leaves do not reach the list behind it.
    for (const char* key : {"End", "Home", "Left", "Tab"}) _driver->key(key);
    // The table is asked directly, because focus() describes the window's focused view and the
    // player is now on top.
    EXPECT_EQ(table().focusedRow(), (IndexPath{0, 2}));

    // Back at the list, the row played has the focus.
    _driver->key("Escape");
    _driver->advance(1);
    EXPECT_EQ(_channels->topViewController(), _list.get());
    EXPECT_EQ(focus(), "row 2");
    EXPECT_TRUE(window().isFocusRingShown());

    // The pointer hides the ring and leaves the focus; the next key shows it again.
    _driver->tap(_channels->navigationBar()->convertRectToView(_channels->navigationBar()->bounds(), nullptr).center());
    // The bar's bounds were converted to window coordinates, with nullptr as the target, because
    // that is what tap takes.
    EXPECT_FALSE(window().isFocusRingShown());
    EXPECT_EQ(focus(), "row 2");
    // The key that brings the ring back also moves the focus from row 2 to row 3; it is not used
    // up on showing the ring.
    run({{"Down", "row 3"}});
    EXPECT_TRUE(window().isFocusRingShown());
    // The focused view is the table, but the ring is drawn around the cell of the focused row.
    EXPECT_EQ(window().focusRingView(), table().cellForRowAtIndexPath(IndexPath{0, 3}).get());

    // A row played with the mouse is the one focused on return.
    const Rect row5 = table().contentView()->convertRectToView(table().rectForRowAtIndexPath(IndexPath{0, 5}), nullptr);
    // Row rectangles are in the coordinates of the table's content, as rowShown uses them, so the
    // conversion to the window started at contentView.
    _driver->tap(row5.center());
    _driver->advance(1);
    // Only the last entry counts here, since _played still holds the one for row 2.
    ASSERT_EQ(_played.back(), "http://h/5");
    _driver->key("Escape");
    _driver->advance(1);
    EXPECT_EQ(focus(), "row 5");

    // Typing still searches, in the field; Down or Return there go to what it found.
    _driver->type("Channel 2");
    EXPECT_EQ(focus(), "field Search");
    // "Channel 2" matches 2 and 20 to 29, which makes eleven.
    EXPECT_EQ(table().numberOfRowsInSection(0), 11);
    run({{"Down", "row 0"}, {"Down", "row 1"}});
    // The focus is on a row by now, yet the digit is added to the text already in the field:
    // "Channel 25" leaves one match.
    _driver->type("5");
    EXPECT_EQ(table().numberOfRowsInSection(0), 1);
    // The first row 0 is the single match. Escape clears the search and keeps the index, so the
    // second row 0 is the first row of the full list.
    run({{"Return", "row 0"}, {"Escape", "row 0"}});
    EXPECT_EQ(_list->searchText(), "");
    EXPECT_EQ(table().numberOfRowsInSection(0), kChannels);

    // Return on a section chooses it; the list shows that section.
    run({{"Up", "Button All"}, {"Right", "Button Favourites"}, {"Return", "Button Favourites"}});
    EXPECT_EQ(_catalogue->selectedSection(), 1u);
}

TEST_F(KeyboardTest, TabMovesBetweenTheRegionsAndTheTabBarSelectsWithReturn) {
    // A region is a single Tab stop: from "Button All", Tab goes on to the rows and not to
    // Favourites. Four stops make the round, and Shift+Tab takes it backwards. Inside the tab bar
    // it is the arrows that move.
    run({{"Tab", "Button All"},
         {"Tab", "row 0"},
         {"Tab", "TabBarButton Channels"},
         {"Tab", "Button Playlists"},  // round to the top of the window: the bar's button
         {"Tab", "Button All"},
         {"Shift+Tab", "Button Playlists"},
         {"Shift+Tab", "TabBarButton Channels"},
         {"Right", "TabBarButton Guide"},
         {"Right", "TabBarButton info"}});
    EXPECT_EQ(_tabs->selectedIndex(), 0) << "moving along the tabs selects none";
    // Return selects the tab and leaves the focus on its button, so Left can carry on from there.
    run({{"Return", "TabBarButton info"}});
    EXPECT_EQ(_tabs->selectedIndex(), 2);
    run({{"Left", "TabBarButton Guide"}, {"Return", "TabBarButton Guide"}});
    ASSERT_EQ(_tabs->selectedIndex(), 1);

    // On the Guide, arrows on a tab stay with the tabs; from the grid they move the grid.
    auto guideStack = std::dynamic_pointer_cast<NavigationController>(_tabs->viewControllers().at(1));
    auto* guide = dynamic_cast<app::GuideController*>(guideStack->topViewController());
    ASSERT_TRUE(guide);
    // Later positions are compared with this one, so the test does not depend on the time at which
    // it runs.
    const double start = guide->gridView()->startTime();
    run({{"Right", "TabBarButton info"}, {"Left", "TabBarButton Guide"}});
    EXPECT_EQ(guide->gridView()->startTime(), start);
    // Up only gives the grid the focus; the single half hour expected below comes from Right
    // alone.
    run({{"Up", "GuideGridView"}, {"Right", "GuideGridView"}});
    EXPECT_EQ(guide->gridView()->startTime(), start + app::GuideGridView::kHalfHour);
    // Tab leaves the grid for the selected tab's button, not for the first one in the bar.
    run({{"Tab", "TabBarButton Guide"}});
}

TEST_F(KeyboardTest, ThePlaylistFormGoesThroughItsFieldsAndButtonsAndSavesOnReturn) {
    // Two entries, which is where the "2 channels" status awaited below comes from.
    _server.answer("/mine.m3u", httpAnswer(200, "#EXTM3U\n#EXTINF:-1,Town News\nhttp://h/town\n#EXTINF:-1,Match\nhttp://h/match\n",
                                           "audio/x-mpegurl"));
    // Shift+Tab goes up from the sections to the bar's button, and Return there opens the next
    // screen with its first row already focused.
    run({{"Tab", "Button All"}, {"Shift+Tab", "Button Playlists"}, {"Return", "row 0"}});
    ASSERT_NE(dynamic_cast<app::PlaylistsController*>(_channels->topViewController()), nullptr)
        << "the Playlists screen, its list focused";
    // The form opens with the focus in its name field, so typing can start without another key.
    run({{"Shift+Tab", "Button Add Playlist"}, {"Return", "field My playlist"}});
    auto* form = dynamic_cast<app::PlaylistFormController*>(_channels->topViewController());
    ASSERT_TRUE(form);

    _driver->type("Mine");
    EXPECT_EQ(form->nameField()->text(), "Mine");
    EXPECT_EQ(focus(), "field My playlist") << "typing keeps the focus in the field";
    run({{"Tab", "field https://example.org/playlist.m3u"}});
    _driver->type(_server.url("/mine.m3u"));
    // Right on Save stays there, as no other button is beside it yet. Up from the name field goes
    // to the kind marked with the filled circle. Tab then visits both kinds one by one, unlike the
    // sections of the channel list, which share a stop.
    run({{"Down", "field Optional: guide addresses"},
         {"Down", "field Optional"},
         {"Down", "Button Save"},  // Delete and Disable show once it is saved
         {"Right", "Button Save"},
         {"Up", "field Optional"},
         {"Shift+Tab", "field Optional: guide addresses"},
         {"Up", "field https://example.org/playlist.m3u"},
         {"Up", "field My playlist"},
         {"Up", "Button \u25cf M3U or JSON address"},  // the kind, above the fields
         {"Up", "Button \u2039 Playlists"},           // the bar's back button above
         {"Tab", "Button \u25cf M3U or JSON address"},
         {"Tab", "Button \u25cb Xtream Codes"},
         {"Tab", "field My playlist"},
         {"Tab", "field https://example.org/playlist.m3u"},
         {"Tab", "field Optional: guide addresses"},
         {"Tab", "field Optional"},
         {"Tab", "Button Save"}});
    // The address is still whole after the arrows and Tab have passed through its field several
    // times.
    EXPECT_EQ(form->addressField()->text(), _server.url("/mine.m3u"));
    run({{"Return", "Button Save"}});
    // Saving fetches the playlist from the test server, which takes real time and not the driver's
    // virtual time.
    ASSERT_TRUE(waitRealTime([&] { return form->statusLabel()->text() == "2 channels"; })) << form->statusLabel()->text();
    // Delete and Disable are now within reach of Right. Return on Disable changes the title of
    // that same button, so the focus reads "Button Enable" without having moved.
    run({{"Right", "Button Delete"}, {"Right", "Button Disable"}, {"Return", "Button Enable"}});
    EXPECT_EQ(form->statusLabel()->text(), "Disabled");

    // Escape goes back a screen at a time, the focus found where it was; not past the root.
    run({{"Escape", "Button Add Playlist"}});
    EXPECT_NE(dynamic_cast<app::PlaylistsController*>(_channels->topViewController()), nullptr);
    // Backspace goes back just as Escape does, here with a button focused and no text field.
    run({{"Backspace", "Button Playlists"}});
    EXPECT_EQ(_channels->topViewController(), _list.get());
    run({{"Escape", "Button Playlists"}});
    EXPECT_EQ(_channels->viewControllers().size(), 1u);
    EXPECT_EQ(_tabs->selectedIndex(), 0);
}

TEST_F(KeyboardTest, AboutGoesDownItsButtonsAndReturnPressesEach) {
    auto about = std::dynamic_pointer_cast<app::AboutController>(_tabs->viewControllers().at(2));
    // The tab is chosen by pointer, and the first Down still enters at the top button of the
    // screen.
    tapView(*_tabs->tabBar()->buttons().at(2));
    _driver->advance(0.5);
    ASSERT_EQ(_tabs->selectedIndex(), 2);
    // The stops are the same with the arrows and with Tab, and the last Tab wraps from the tab bar
    // to the first button. Feedback is pressed before the website, which fixes the order expected
    // in _opened.
    run({{"Down", "Button Visit Website"},
         {"Down", "Button Send Feedback"},
         {"Down", "Button Share"},
         {"Down", "TabBarButton info"},
         {"Up", "Button Share"},
         {"Up", "Button Send Feedback"},
         {"Return", "Button Send Feedback"},
         {"Up", "Button Visit Website"},
         {"Return", "Button Visit Website"},
         {"Tab", "Button Send Feedback"},
         {"Tab", "Button Share"},
         {"Tab", "TabBarButton info"},
         {"Tab", "Button Visit Website"}});
    // Exactly two entries: passing over a button without Return opens nothing.
    EXPECT_EQ(_opened, (std::vector<std::string>{"mailto:feedback@example.com" + std::string(app::AboutController::kMailtoQuery),
                                                 "http://www.example.com/doriva"}));
    // Up on the first button stays on it. Share is pressed last because it presents another
    // controller over this screen.
    run({{"Up", "Button Visit Website"}, {"Down", "Button Send Feedback"}, {"Down", "Button Share"}});
    _driver->key("Return");
    _driver->advance(1);
    EXPECT_NE(dynamic_cast<ActivityViewController*>(about->presentedViewController()), nullptr);
}

// The Guide on its own stack, over a guide of three channels read from memory.
// Monday 1 June 2026, 20:10 UTC: the grid opens at 20:00. Each channel has an hour-long
// programme on every hour from 17:00 to 23:00 ("C1 show 3" runs from 20:00 to 21:00).
constexpr int64_t kNow = 1780344600;
// kNow - 600 is 20:00, and three hours earlier is 17:00. The programme numbered k starts k hours
// after that, so show 3 is the one on at kNow.
constexpr int64_t kFirstStart = kNow - 600 - 3 * 3600;

// Writes a time as XMLTV does: kFirstStart becomes "20260601170000 +0000". The conversion uses
// gmtime_r, so the digits agree with the fixed +0000 whatever the local zone.
std::string xmltvTime(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
    return text;
}

// Builds the Guide screen directly, without the delegate. The order in SetUp matters: the clock
// first, then a catalogue with channels, then the guide that follows it, and the screen last, once
// there are programmes to show.
class GuideKeyboardTest : public doriva::test::AppScreenTest {
protected:
    void SetUp() override {
        AppScreenTest::SetUp();
        // Makes local time UTC whatever the machine's zone; tzset has the C library read the
        // changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        _driver->clock()->setWall(static_cast<double>(kNow));
        std::string playlist = "#EXTM3U\n", xmltv = "<?xml version=\"1.0\"?>\n<tv>\n";
        // The id is written in both the playlist's tvg-id and the XMLTV channel, which is what
        // ties each channel to its programmes.
        for (int c = 0; c < 3; ++c) {
            const std::string id = "c" + std::to_string(c);
            playlist += "#EXTINF:-1 tvg-id=\"" + id + "\",Channel " + std::to_string(c) + "\nhttp://h/" + id + "\n";
            xmltv += "<channel id=\"" + id + "\"><display-name>Channel " + std::to_string(c) + "</display-name></channel>\n";
            for (int k = 0; k < 6; ++k) {
                const int64_t start = kFirstStart + 3600 * k;
                xmltv += "<programme start=\"" + xmltvTime(start) + "\" stop=\"" + xmltvTime(start + 3600) +
                         "\" channel=\"" + id + "\"><title>C" + std::to_string(c) + " show " + std::to_string(k) +
                         "</title></programme>\n";
            }
        }
        xmltv += "</tv>\n";
        // This list is left empty so that the channels come from the playlist alone, and itemAt(0)
        // below is Channel 0.
        _server.answer("/dorivatv", httpAnswer(200, "[]"));
        _server.answer("/list.m3u", httpAnswer(200, playlist, "audio/x-mpegurl"));
        _catalogue->start(true);
        ASSERT_TRUE(waitForCatalogue());
        app::library::Provider provider;
        provider.name = "List";
        provider.address = _server.url("/list.m3u");
        ASSERT_TRUE(_catalogue->saveProvider(provider));
        // Saving the provider starts another load, so the catalogue is waited for a second time.
        ASSERT_TRUE(waitForCatalogue());
        _guide = memoryGuide(xmltv);
        _guide->follow(_catalogue);
        const auto first = _catalogue->itemAt(0)->channel;
        // Not being busy would not prove that programmes have arrived, so the wait also asks for
        // one on the first channel in the second that starts at kNow.
        ASSERT_TRUE(waitRealTime([&] { return !_guide->isBusy() && !_guide->programmes(*first, kNow, kNow + 1).empty(); }));
        // Watch requests end up in _watched instead of a player, so pressing the button leaves the
        // details screen on top.
        app::GuideController::setWatchHandler([this](const app::ChannelCatalogue::Item& item) {
            _watched.push_back(item.channel->channelName().value_or("?"));
        });
        _screen = std::make_shared<app::GuideController>(_guide, _catalogue);
        _navigation = std::make_shared<NavigationController>(_screen);
        setRootViewController(_driver->window(), _navigation);
        _driver->step();
    }
    void TearDown() override {
        // The handler is static and captures this fixture, so it must be cleared before the
        // fixture is destroyed.
        app::GuideController::setWatchHandler(nullptr);
        _navigation.reset();
        _screen.reset();
        AppScreenTest::TearDown();
        _guide.reset();
    }
    app::GuideGridView& grid() { return *_screen->gridView(); }
    // Null unless the details screen is on top, which makes it the test for that screen as well as
    // the way to reach it. It is looked up on each call, as the controller goes when the stack
    // pops.
    app::ProgrammeDetailsController* details() {
        return dynamic_cast<app::ProgrammeDetailsController*>(_navigation->topViewController());
    }

    std::shared_ptr<app::guide::ProgrammeGuide> _guide;
    std::shared_ptr<app::GuideController> _screen;
    std::shared_ptr<NavigationController> _navigation;
    std::vector<std::string> _watched;
};

TEST_F(GuideKeyboardTest, ReturnOpensTheProgrammeAtTheFocusAndEscapeComesBackToTheGrid) {
    Window& window = _driver->window();
    ASSERT_EQ(window.focusedView(), nullptr);
    _driver->key("Right");  // nothing focused: the grid takes the key and the focus
    EXPECT_EQ(window.focusedView().get(), &grid());
    // Right moved the start by half an hour, from 20:00 to 20:30. Show 3 runs until 21:00, so it
    // is still the one at the left edge.
    EXPECT_EQ(grid().visibleWindow().start, kNow - 600 + 1800);
    ASSERT_TRUE(grid().focusedBox());
    EXPECT_EQ(grid().focusedBox()->title, "C0 show 3") << "the programme at the left edge of the top row";
    EXPECT_EQ(window.focusRingView(), grid().focusIndicatorView());
    EXPECT_NE(window.focusRingView(), &grid()) << "the ring is on the programme's box";

    // The rows all show: Up and Down have nothing to move, nor End.
    for (const char* key : {"Down", "Up", "End"}) _driver->key(key);
    EXPECT_EQ(grid().rowOffset(), 0);
    EXPECT_EQ(window.focusedView().get(), &grid());

    _driver->key("Return");
    _driver->advance(1);
    ASSERT_TRUE(details());
    EXPECT_EQ(details()->programme().title, "C0 show 3");
    EXPECT_EQ(window.focusedView(), nullptr);
    // The details open with nothing focused, so the first arrow goes to the screen's first stop.
    _driver->key("Down");
    EXPECT_EQ(window.focusedView(), details()->watchButton()) << "on now: Watch is there to press";
    _driver->key("Return");
    EXPECT_EQ(_watched, std::vector<std::string>{"Channel 0"});

    _driver->key("Escape");
    _driver->advance(1);
    EXPECT_EQ(_navigation->topViewController(), _screen.get());
    EXPECT_EQ(window.focusedView().get(), &grid());
    // Home takes the grid back to its opening position at 20:00, and Left then moves it to 19:30,
    // where show 2, from 19:00 to 20:00, is at the edge.
    _driver->key("Home");
    EXPECT_EQ(grid().visibleWindow().start, kNow - 600);
    EXPECT_EQ(grid().focusedBox()->title, "C0 show 3");
    _driver->key("Left");
    EXPECT_EQ(grid().focusedBox()->title, "C0 show 2");
}

}  // namespace

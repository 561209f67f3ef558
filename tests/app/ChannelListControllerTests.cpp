// The channel list screen on a headless window in virtual time, with its endpoint on a
// loopback server and the reachability and device seams set by each test.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ChannelListController.h"
#include "app/guide/ProgrammeGuide.h"
#include "qvplayer/QvHttpHeaders.h"
#include "qvplayer/QvTimeshiftRing.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "tests/app/AppScreenTestSupport.h"
#include "tests/support/ImageEncoding.h"

using namespace platform::ui;
using app::ChannelListController;
using doriva::test::fixturePath;
using doriva::test::httpAnswer;
using qvplayer::QvMovieParameters;

namespace {

// What the screen passed to the player factory in one call, kept so that a test can compare the
// path and the parameters after a tap.
struct PlayerRequest {
    std::string path;
    QvMovieParameters parameters;
};

// The tests share one pattern: set the seams and the server's answers, call showList(), then act
// through _driver and read the views. The order matters, because showList() loads the view, and
// the network check, the first fetch and the banner all belong to that load. Tests that touch
// _catalogue also do so before showList(), whose first call keeps the catalogue of the base class.
class ChannelListControllerTest : public doriva::test::AppScreenTest {
protected:
    void SetUp() override {
        AppScreenTest::SetUp();
        // The factory notes the request and then builds the real player, so the tests see real
        // pushes and real failure alerts and not those of a stub. The lambda holds the fixture's
        // this, so it may be called only while the fixture lives; the SetUp of the next test puts
        // its own in place.
        ChannelListController::setPlayerFactory([this](const std::string& path, const QvMovieParameters& parameters) {
            _playerRequests.push_back({path, parameters});
            return qvplayer::QvMovieViewController::movieViewControllerWithContentPath(path, parameters);
        });
    }

    // The screen in a navigation stack as the window's root, on a catalogue of its own (a new
    // run of the program): its view loads now, and its first fetches end.
    void showList() {
        // _screen doubles as the mark of an earlier call. A test that shows the list several
        // times, once for each case of a loop, gets a fresh catalogue from the second call on, so
        // rows of one case cannot pass for those of the next.
        if (_screen) newCatalogue();
        _screen = std::make_shared<ChannelListController>();
        _navigation = std::make_shared<NavigationController>(_screen);
        setRootViewController(_driver->window(), _navigation);
        _driver->step();
        // The result is not checked here. Tests that depend on a later fetch make the same call
        // inside ASSERT_TRUE.
        waitForCatalogue();
    }

    // Walks the row count of the table and not its visible cells, so the size of the result is the
    // number of rows even when some are scrolled away; those read "<off screen>". An empty table
    // gives an empty vector. Needs a loaded table, as the pointer is dereferenced unchecked.
    std::vector<std::string> rowTexts() {
        std::vector<std::string> texts;
        auto& table = *_screen->tableViewChannelList();
        for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
            auto cell = table.cellForRowAtIndexPath(IndexPath{0, row});
            texts.push_back(cell ? cell->textLabel()->text() : "<off screen>");
        }
        return texts;
    }

    void tapRow(int row) {
        auto& table = *_screen->tableViewChannelList();
        // The row's rectangle is in the coordinates of the table's content view. Converting it to
        // the window's makes the touch land on the row wherever the table sits below the
        // navigation bar, and the tap takes the same way as a user's.
        const Rect rect = table.rectForRowAtIndexPath(IndexPath{0, row});
        _driver->tap(table.contentView()->convertRectToView(rect, nullptr).center());
    }

    // Drags the table down past the refresh threshold and lets go.
    void pullToRefresh() {
        auto& table = *_screen->tableViewChannelList();
        const Rect frame = table.convertRectToView(table.bounds(), nullptr);
        const double x = frame.x() + 200, y = frame.y() + 40;
        _driver->touchDown(Point{x, y});
        // Ten moves of 20 points, 0.03 s apart, pull the table 200 points in 0.3 s of virtual
        // time.
        for (int i = 1; i <= 10; ++i) {
            _driver->advance(0.03);
            _driver->touchMove(Point{x, y + 20.0 * i});
        }
        // The finger rests for 0.3 s before it lifts, and this time counts towards the refresh
        // delay that PullToRefreshSpinsThreeSecondsThenFetchesAndReloads measures.
        _driver->advance(0.3);
        _driver->touchUp(Point{x, y + 200});
    }

    std::vector<std::shared_ptr<AlertView>> alerts() { return AlertView::visibleAlerts(); }
    void closeAlerts() {
        // alerts() returns a vector of its own, so the loop is not disturbed when a dismissal
        // changes the set of visible alerts. The step afterwards lets the window settle before the
        // next input.
        for (auto& alert : alerts()) alert->dismissWithClickedButtonIndex(0, false);
        _driver->step();
    }

    // Null until the first showList(), which relies on that. Holding the screen here keeps it
    // alive whatever the navigation stack does.
    std::shared_ptr<ChannelListController> _screen;
    std::shared_ptr<NavigationController> _navigation;
    // Grows with each player built during a test. A test that expects exactly one request after
    // every tap has to clear it in between.
    std::vector<PlayerRequest> _playerRequests;
};

TEST_F(ChannelListControllerTest, OfflineAtLoadShowsTheAlertOnceAndStaysEmpty) {
    _reachability->setReachable(false);
    // The application object is shared by the tests, so the flag is put in a known state first;
    // otherwise a value left from an earlier test could satisfy the expectation after the load.
    Application::shared().setIdleTimerDisabled(false);
    showList();
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled()) << "the idle timer goes off even without a network";
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->title(), "Doriva TV");
    EXPECT_EQ(alerts()[0]->message(), "Please enable Internet & try again!");
    EXPECT_EQ(alerts()[0]->numberOfButtons(), 1);
    EXPECT_EQ(alerts()[0]->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(_screen->tableViewChannelList()->numberOfRowsInSection(0), 0);
    // Null, not an empty list: this tells a load that never fetched from one whose answer held no
    // channels, and it goes with the empty request log checked below.
    EXPECT_EQ(_screen->channels(), nullptr);
    EXPECT_EQ(_screen->refreshControl(), nullptr);
    EXPECT_EQ(_screen->bannerView(), nullptr);
    EXPECT_TRUE(_server.requests().empty());

    // The network comes back: nothing changes while the view lives.
    _reachability->setReachable(true);
    // Closes the alert through its button, the way a user would, and then lets 70 s of virtual
    // time pass, so that a timer that retried or repeated the alert within that time would be
    // seen.
    tapView(*alerts()[0]->buttons()[0]);
    _driver->advance(70);
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(_server.requests().empty());
    EXPECT_EQ(_screen->refreshControl(), nullptr);
    EXPECT_EQ(_screen->bannerView(), nullptr);
}

TEST_F(ChannelListControllerTest, ListsTheEndpointsChannelsInOrderWithDisclosureIndicators) {
    // The names are in neither alphabetical direction: sorting would give Alpha, Mike, Zulu or the
    // reverse, so the expected order can come only from the answer itself.
    _server.answer("/dorivatv", listAnswer({{"Zulu", "http://h/z"}, {"Alpha", "http://h/a"}, {"Mike", "http://h/m"}}));
    showList();
    EXPECT_TRUE(alerts().empty());
    // Compares the whole log, so a second fetch during the load would fail here as well as a
    // missing one.
    EXPECT_EQ(_server.requests(), std::vector<std::string>{"/dorivatv"});
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Zulu", "Alpha", "Mike"}));
    for (const auto& cell : _screen->tableViewChannelList()->visibleCells()) {
        EXPECT_EQ(cell->accessoryType(), TableViewCellAccessoryType::DisclosureIndicator);
        EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    }
    EXPECT_NE(_screen->refreshControl(), nullptr);
    ASSERT_NE(_screen->bannerView(), nullptr);
    EXPECT_EQ(_screen->bannerView()->adUnitID(), "unit 7");
    EXPECT_EQ(_screen->bannerView()->rootViewController(), _screen);
    EXPECT_EQ(_screen->bannerView()->superview(), nullptr) << "never on the list";
    EXPECT_EQ(_navigation->navigationBar()->title(), "Channels");
}

TEST_F(ChannelListControllerTest, AWronglyShapedAnswerShowsTheBuiltInListAnEmptyOneNothing) {
    struct Case {
        const char* name;
        std::string answer;
        size_t rows;
    };
    // Valid JSON of the wrong shape brings the five built-in rows, and one bad element spoils the
    // whole list: the second case has a usable object beside the number 1, yet gives 5 rows and
    // not 1. A well-formed empty list stays empty, and so does the table after an HTML error page.
    for (const Case& c : {Case{"object with members", httpAnswer(200, R"({"a": 1})"), 5},
                          Case{"element not an object", httpAnswer(200, R"([{"channelName": "x"}, 1])"), 5},
                          Case{"empty list", httpAnswer(200, "[]"), 0},
                          Case{"HTML", httpAnswer(503, "<html></html>", "text/html"), 0}}) {
        SCOPED_TRACE(c.name);
        _server.answer("/dorivatv", c.answer);
        showList();
        EXPECT_EQ(rowTexts().size(), c.rows);
        // The row count doubles as the mark of the built-in list, whose first name is then checked
        // too, so that five rows of some other origin would not do.
        if (c.rows == 5) {
            EXPECT_EQ(rowTexts()[0], "Doriva Test Card");
        }
        EXPECT_TRUE(alerts().empty()) << "nothing is reported";
    }
}

TEST_F(ChannelListControllerTest, PullToRefreshSpinsThreeSecondsThenFetchesAndReloads) {
    _server.answer("/dorivatv", listAnswer({{"One", "http://h/1"}}));
    showList();
    ASSERT_EQ(rowTexts(), std::vector<std::string>{"One"});
    // The answer changes before the pull. As long as the table still shows "One", no newer fetch
    // has reached it.
    _server.answer("/dorivatv", listAnswer({{"Two", "http://h/2"}, {"Three", "http://h/3"}}));

    pullToRefresh();
    auto control = _screen->refreshControl();
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->isRefreshing());
    EXPECT_TRUE(control->spinner()->isAnimating());
    _driver->advance(2.5);  // 2.9 s since the pull started
    EXPECT_TRUE(control->isRefreshing());
    EXPECT_EQ(_server.requests().size(), 1u) << "nothing is fetched before the delay";
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"One"});

    // The 0.3 s rest of the finger, the 2.5 s above and these 0.2 s make 3.0 s since the last move
    // of the drag, so a three-second delay that began during the drag is over by now.
    _driver->advance(0.2);
    EXPECT_FALSE(control->isRefreshing());
    // Virtual time ends the delay, but the fetch goes over a real loopback socket and has to be
    // waited for separately.
    ASSERT_TRUE(waitForCatalogue());
    EXPECT_EQ(_server.requests().size(), 2u);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Two", "Three"}));
}

TEST_F(ChannelListControllerTest, ARefreshWithoutNetworkEmptiesTheTable) {
    _server.answer("/dorivatv", listAnswer({{"One", "http://h/1"}}));
    showList();
    ASSERT_EQ(rowTexts().size(), 1u);
    _reachability->setReachable(false);
    // Nothing answers any more.
    app::Settings::shared().channelListEndpoint = "http://127.0.0.1:1/dorivatv";
    pullToRefresh();
    // Longer than the three-second delay, so the fetch has begun before the wait for it.
    _driver->advance(4);
    ASSERT_TRUE(waitForCatalogue());
    EXPECT_TRUE(rowTexts().empty());
    EXPECT_TRUE(alerts().empty()) << "the refresh does not ask for the network";
}

TEST_F(ChannelListControllerTest, ARowWithoutNetworkShowsTheAlertAndOpensNothing) {
    _server.answer("/dorivatv", listAnswer({{"One", "http://h/1"}}));
    showList();
    _reachability->setReachable(false);
    tapRow(0);
    _driver->advance(1);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->message(), "Please enable Internet & try again!");
    EXPECT_TRUE(_playerRequests.empty());
    EXPECT_EQ(_navigation->viewControllers().size(), 1u);
    // The failed tap leaves the list as it was, unlike a failed refresh, which empties it.
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"One"});
}

TEST_F(ChannelListControllerTest, ThePlayerGetsTheURLAndTheParametersOfTheDevice) {
    const std::string clip = fixturePath("h264-aac.mp4");
    _server.answer("/dorivatv", listAnswer({{"Clip", clip}}));
    // Has to come before showList(), which keeps this catalogue on its first call. The setting is
    // stored as the text "45" and is expected in the player's parameters as the number 45.0.
    ASSERT_TRUE(_catalogue->library().setSetting("timeshift.minutes", "45"));
    showList();
    struct Case {
        const char* name;
        std::optional<UserInterfaceIdiom> idiom;
        bool disablesDeinterlacing;
    };
    // An unspecified idiom is treated like the phone and turns deinterlacing off. A tablet, or no
    // idiom set at all, leaves it on.
    for (const Case& c : {Case{"phone", UserInterfaceIdiom::Phone, true}, Case{"tablet", UserInterfaceIdiom::Pad, false},
                          Case{"cannot tell", UserInterfaceIdiom::Unspecified, true},
                          Case{"the desktop", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        Device::currentDevice().setUserInterfaceIdiom(c.idiom);
        // Without this the second pass would find two requests and fail the size check.
        _playerRequests.clear();
        tapRow(0);
        _driver->advance(1);
        ASSERT_EQ(_playerRequests.size(), 1u);
        EXPECT_EQ(_playerRequests[0].path, clip);
        // The whole map is compared, so a parameter too many fails just as a missing one does.
        QvMovieParameters expected{{qvplayer::QvMovieParameterMinBufferedDuration, 5.0},
                                   {qvplayer::QvMovieParameterTimeshiftFolder, qvplayer::QvTimeshiftRing::defaultRoot().string()},
                                   {qvplayer::QvMovieParameterTimeshiftMinutes, 45.0}};
        // Where deinterlacing stays on, the key is absent and not set to false; a false value
        // would make the maps differ.
        if (c.disablesDeinterlacing) expected[qvplayer::QvMovieParameterDisableDeinterlacing] = true;
        EXPECT_EQ(_playerRequests[0].parameters, expected);
        ASSERT_EQ(_navigation->viewControllers().size(), 2u);
        EXPECT_EQ(_navigation->topViewController(), _navigation->viewControllers()[1].get());
        EXPECT_TRUE(dynamic_cast<qvplayer::QvMovieViewController*>(_navigation->topViewController()));
        // The player must leave the stack before the next pass, because tapRow() touches the
        // window at the place of the row, which a pushed player covers.
        _navigation->popViewController(false);
        _driver->advance(1);
    }
}

TEST_F(ChannelListControllerTest, AChannelWithoutURLShowsTheFailureAlert) {
    // The entry has a name and no address at all. It is still listed, and the tap ends in an alert
    // with the decoder's open-input message, while the stack keeps the list as its one controller.
    _server.answer("/dorivatv", httpAnswer(200, R"([{"channelName": "Nowhere"}])"));
    showList();
    tapRow(0);
    _driver->advance(1);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->title(), "Failure");
    EXPECT_EQ(alerts()[0]->message(), qvplayer::errorMessage(qvplayer::QvDecoderErrorOpenInput));
    EXPECT_EQ(alerts()[0]->buttonTitleAtIndex(0), "Close");
    EXPECT_EQ(_navigation->viewControllers().size(), 1u);
}

TEST_F(ChannelListControllerTest, TheBannerMovesFromOnePlayerToTheNext) {
    const auto png = doriva::test::encodePNG(640, 100);
    _server.answer("/ads", httpAnswer(200, R"({"image": ")" + _server.url("/ad.png") + R"(", "link": "http://h/ad"})"));
    _server.answer("/ad.png", httpAnswer(200, std::string(png.begin(), png.end()), "image/png"));
    // Set before showList(), since the banner is made when the view loads. The ad's description
    // and its picture both come from the test server.
    platform::ads::BannerView::setAdServer(_server.url("/ads"));
    _server.answer("/dorivatv", listAnswer({{"One", fixturePath("h264-aac.mp4")}, {"Two", fixturePath("h264-aac-6s.mp4")}}));
    showList();
    auto banner = _screen->bannerView();
    // The ad comes over a real socket, so the wait runs in real time. Having an ad does not attach
    // the banner to the list: its superview is still null afterwards.
    ASSERT_TRUE(waitRealTime([&] { return banner->hasAd(); }));
    EXPECT_EQ(banner->superview(), nullptr);

    tapRow(0);
    _driver->advance(1);
    ASSERT_EQ(_navigation->viewControllers().size(), 2u);
    // Held past the pop on purpose: the first player stays alive, so the second cannot get the
    // same address and pass for it, and its view can still be searched for the banner at the end.
    auto first = _navigation->viewControllers()[1];
    EXPECT_EQ(banner->superview(), first->view().get());
    // The picture is 640 by 100, so the expected frame is half of it in each direction, at the top
    // left of the player's view.
    EXPECT_EQ(banner->frame(), Rect(0, 0, 320, 50));
    EXPECT_FALSE(banner->isHidden());

    _navigation->popViewController(true);
    _driver->advance(1);
    tapRow(1);
    _driver->advance(1);
    ASSERT_EQ(_navigation->viewControllers().size(), 2u);
    auto second = _navigation->viewControllers()[1];
    ASSERT_NE(second, first);
    EXPECT_EQ(banner->superview(), second->view().get());
    // Checks the other side of the link too: the banner names its new superview, and the old view
    // must no longer list it among its children.
    const auto& subviews = first->view()->subviews();
    EXPECT_EQ(std::find(subviews.begin(), subviews.end(), banner), subviews.end());
}

TEST_F(ChannelListControllerTest, AChannelCannotTakeThePlayerOutsideTheDecodersProtocols) {
    doriva::test::HttpTestServer elsewhere;  // counts every connection made to it
    const std::string port = elsewhere.url("/").substr(std::string("http://127.0.0.1:").size());
    // A playlist over http whose segment would need a protocol the decoder does not allow.
    _server.answer("/nested.m3u8",
                   httpAnswer(200,
                              "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nftp://127.0.0.1:" + port +
                                  "seg.ts\n#EXT-X-ENDLIST\n",
                              "application/vnd.apple.mpegurl"));
    // Row 0 names the refused protocol directly. Row 1 is fetched over http, which is allowed, and
    // meets the refused protocol only in the playlist's segment, so the rule has to hold for
    // nested opens as well.
    _server.answer("/dorivatv", listAnswer({{"Direct", "ftp://127.0.0.1:" + port + "live.ts"},
                                            {"Nested", _server.url("/nested.m3u8")}}));
    showList();
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        tapRow(row);
        // The decoder works in real time, so the alert is awaited for up to 30 s and not by
        // advancing the virtual clock.
        ASSERT_TRUE(waitRealTime([&] { return !alerts().empty(); }, 30)) << "no failure reported";
        EXPECT_EQ(alerts()[0]->title(), "Failure");
        alerts()[0]->dismissWithClickedButtonIndex(0, false);
        _navigation->popViewController(false);
        _driver->advance(1);
    }
    // The alerts alone would not prove the point, as a connection that was made and then failed
    // would raise them too. No accepted connection shows that the address was never contacted.
    EXPECT_FALSE(elsewhere.accepted());
}

TEST_F(ChannelListControllerTest, UnloadingTheViewDropsTheTable) {
    _server.answer("/dorivatv", listAnswer({{"One", "http://h/1"}}));
    showList();
    _screen->viewDidUnload();
    // The screen object lives on with a null table, so rowTexts() and tapRow() must not be called
    // after this.
    EXPECT_EQ(_screen->tableViewChannelList(), nullptr);
}

}  // namespace

namespace {

// Typing filters the rows; Backspace and Escape edit the text; the chosen row plays the
// channel it shows; the field goes with the list when a player is pushed.
TEST_F(ChannelListControllerTest, TypingSearchesTheListAndAFoundRowPlays) {
    // The first name carries an accent in UTF-8 and the third is in capitals, so finding both with
    // "cafe" shows that the search ignores accents and case.
    _server.answer("/dorivatv", listAnswer({{"Caf\xc3\xa9 One", "http://h/cafe"}, {"News 24", "http://h/news"},
                                            {"CAFE Two", "http://h/cafe2"}, {"Sport", "http://h/sport"}}));
    showList();
    ASSERT_EQ(rowTexts().size(), 4u);
    const auto& field = _screen->searchField();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isHidden());

    // No field is tapped first: keys typed while the list is in front go to the search, and the
    // hidden field appears in the navigation bar with the first text.
    _driver->type("cafe");
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Caf\xc3\xa9 One", "CAFE Two"}));
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->text(), "cafe");
    EXPECT_EQ(field->superview(), _navigation->navigationBar().get());
    // The text is now "cafe t", which leaves only "CAFE Two". The two Backspaces below take off
    // the "t" and then the space.
    _driver->type(" t");
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"CAFE Two"}));
    _driver->key("Backspace");
    _driver->key("Backspace");
    EXPECT_EQ(_screen->searchText(), "cafe");
    // Two characters of three and four bytes in UTF-8. The two Backspaces that follow must bring
    // back "cafe" and its two rows, so each has to remove a whole character and not one byte.
    _driver->type("\xe2\x9c\x93\xf0\x9f\x93\xba");  // any text: nothing matches, nothing breaks
    EXPECT_TRUE(rowTexts().empty());
    _driver->key("Backspace");
    _driver->key("Backspace");
    EXPECT_EQ(rowTexts().size(), 2u);

    // Row 1 of the filtered table is "CAFE Two", while row 1 of the full list is "News 24". The
    // path checked below shows that the tap is resolved against the filtered rows.
    tapRow(1);
    _driver->advance(1);
    ASSERT_EQ(_playerRequests.size(), 1u);
    EXPECT_EQ(_playerRequests[0].path, "http://h/cafe2");
    EXPECT_EQ(field->superview(), nullptr) << "the field stays with the list";
    // Typing in the player does not reach the list behind it.
    _driver->type("x");
    EXPECT_EQ(_screen->searchText(), "cafe");
    _navigation->popViewController(false);
    _driver->advance(1);
    closeAlerts();  // the player's failure to reach the made-up host
    // The search outlives the player: after the pop the field is back in the bar, and the text has
    // not changed.
    EXPECT_EQ(field->superview(), _navigation->navigationBar().get());

    // Escape drops the whole text at once, where Backspace takes one character, and so brings back
    // all four rows and hides the field.
    _driver->key("Escape");
    EXPECT_EQ(_screen->searchText(), "");
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(rowTexts().size(), 4u);
}

// Collects the "logo" properties that the views below the table report, at any depth. The result
// is sorted, so it does not depend on the order of the views, and a logo shown twice is listed
// twice. It stays empty until a first logo is there.
std::vector<std::string> logosShown(const TableView& table) {
    std::vector<std::string> shown;
    // A std::function, because the lambda has to name itself to go down into the subviews.
    std::function<void(const View&)> walk = [&](const View& view) {
        for (const auto& [key, value] : view.dumpProperties()) {
            if (key == "logo") shown.push_back(value);
        }
        for (const auto& sub : view.subviews()) walk(*sub);
    };
    walk(table);
    std::sort(shown.begin(), shown.end());
    return shown;
}

// Logos arrive in the background into their rows, at the row's left in a square of its height;
// one that fails leaves its row without an image. A channel's user agent and referrer go to
// the player with its URL.
TEST_F(ChannelListControllerTest, RowsShowTheirLogosAndPlayersGetTheChannelsHeaders) {
    // Twice as wide as high, so the check for a square further down is about the place kept for
    // the logo and not about the picture's own shape.
    const auto png = doriva::test::encodePNG(80, 40);
    _server.answer("/logo.png", httpAnswer(200, std::string(png.begin(), png.end()), "image/png"));
    _server.answer("/broken.png", httpAnswer(200, "not a picture", "image/png"));
    // The two option lines stand between the first entry's #EXTINF line and its address and belong
    // to that entry alone; the last request of the test checks that they do not spill over to
    // "Plain".
    _server.answer("/dorivatv",
                   httpAnswer(200, "#EXTM3U\n#EXTINF:-1 tvg-logo=\"" + _server.url("/logo.png") + "\",Logo\n"
                                   "#EXTVLCOPT:http-user-agent=Agent/2\n#EXTVLCOPT:http-referrer=http://r/\nhttp://h/l\n"
                                   "#EXTINF:-1 tvg-logo=\"" + _server.url("/broken.png") + "\",Broken\nhttp://h/b\n"
                                   "#EXTINF:-1,Plain\nhttp://h/p\n", "audio/x-mpegurl"));
    showList();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Logo", "Broken", "Plain"}));
    auto& table = *_screen->tableViewChannelList();
    ASSERT_TRUE(waitRealTime([&] { return !logosShown(table).empty(); }));
    // The request for the broken logo must have been made before its absence means anything.
    ASSERT_TRUE(waitRealTime([&] {
        const auto requests = _server.requests();
        return std::count(requests.begin(), requests.end(), "/broken.png") == 1;
    }));
    // A plain pause: the condition is never true, so the full 0.3 s pass and the result is
    // ignored. It gives the broken answer time to be handled; without it the next check could
    // succeed merely by coming too early.
    waitRealTime([] { return false; }, 0.3);
    EXPECT_EQ(logosShown(table), std::vector<std::string>{_server.url("/logo.png")});

    // cellForRowAtIndexPath can give null for a row out of view, so both cells are asserted before
    // use.
    auto first = table.cellForRowAtIndexPath(IndexPath{0, 0});
    auto plain = table.cellForRowAtIndexPath(IndexPath{0, 2});
    ASSERT_TRUE(first && plain);
    const View* logoView = nullptr;
    for (const auto& sub : first->contentView()->subviews()) {
        if (sub->className() == "ChannelLogoView") logoView = sub.get();
    }
    ASSERT_NE(logoView, nullptr);
    EXPECT_LE(logoView->frame().height(), first->bounds().height());
    EXPECT_EQ(logoView->frame().width(), logoView->frame().height());
    EXPECT_GE(first->textLabel()->frame().x(), logoView->frame().maxX()) << "the name moves right of the logo";
    // The right edge of the first row's logo serves as the measure for the third row: its name
    // begins left of that edge, so the room is made for each row and not for the whole table.
    EXPECT_LT(plain->textLabel()->frame().x(), logoView->frame().maxX()) << "no room kept without a logo";

    tapRow(0);
    _driver->advance(1);
    ASSERT_EQ(_playerRequests.size(), 1u);
    // at() throws when the key is missing and std::get when the value is not a string, so either
    // case fails the test too.
    EXPECT_EQ(std::get<std::string>(_playerRequests[0].parameters.at(qvplayer::QvMovieParameterHttpUserAgent)), "Agent/2");
    EXPECT_EQ(std::get<std::string>(_playerRequests[0].parameters.at(qvplayer::QvMovieParameterHttpReferrer)), "http://r/");
    _navigation->popViewController(false);
    _driver->advance(1);
    closeAlerts();
    tapRow(2);
    _driver->advance(1);
    ASSERT_EQ(_playerRequests.size(), 2u);
    EXPECT_FALSE(_playerRequests[1].parameters.contains(qvplayer::QvMovieParameterHttpUserAgent));
}

TEST_F(ChannelListControllerTest, RowsShowWhatIsOnNowAndNextAndMoveOnWhenAProgrammeEnds) {
    // The virtual clock's wall time is 2026-06-01 12:00 UTC; times show in UTC here.
    setenv("TZ", "UTC", 1);
    tzset();
    // Noon lies inside "Headlines", 11:30 to 12:30, and "Weather" follows without a gap. The
    // guide's channel has the id "n", and the list has only names, so the two meet through the
    // display name "News"; "Sport" has no programmes.
    const std::string guideXml =
        "<tv><channel id=\"n\"><display-name>News</display-name></channel>"
        "<programme channel=\"n\" start=\"20260601113000\" stop=\"20260601123000\"><title>Headlines</title>"
        "<sub-title>Noon</sub-title><desc>The day so far.</desc><category>News</category></programme>"
        "<programme channel=\"n\" start=\"20260601123000\" stop=\"20260601133000\"><title>Weather</title></programme>"
        "</tv>";
    auto programmeGuide = memoryGuide(guideXml);
    // The guide must follow the catalogue and be the shared one before the list loads. This works
    // with a single showList(), as a second would change to another catalogue.
    programmeGuide->follow(_catalogue);
    app::guide::ProgrammeGuide::setShared(programmeGuide);
    _server.answer("/dorivatv", listAnswer({{"News", "http://h/1"}, {"Sport", "http://h/2"}}));
    showList();
    // The guide is read in the background, so the test waits until it is idle and the row shows
    // its text: the running programme with both its times, then the next with its start.
    ASSERT_TRUE(waitRealTime([&] { return !programmeGuide->isBusy() && _driver->showsText("11:30\u201312:30 Headlines \u00b7 12:30 Weather"); }))
        << "the first row shows the programme on and the next";
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"News", "Sport"}));

    // The player of the channel is told what is on.
    tapRow(0);
    _driver->advance(1);
    ASSERT_EQ(_playerRequests.size(), 1u);
    auto* player = dynamic_cast<qvplayer::QvMovieViewController*>(_navigation->topViewController());
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->programme());
    EXPECT_EQ(player->programme()->title, "Headlines");
    EXPECT_EQ(player->programme()->subTitle, "Noon");
    EXPECT_EQ(player->programme()->categories, "News");
    // Two spaces stand between the time and the title here and one in the list's row, so this text
    // cannot be matched by the row behind the player.
    EXPECT_TRUE(_driver->showsText("11:30\u201312:30  Headlines")) << "above the bottom bar";

    _navigation->popViewController(false);
    _driver->advance(1);

    // At 12:30 the rows move on, with no poll in between.
    _driver->advance(30 * 60);
    EXPECT_TRUE(_driver->showsText("12:30\u201313:30 Weather"));
    EXPECT_FALSE(_driver->showsText("11:30\u201312:30 Headlines \u00b7 12:30 Weather"));
    // The shared guide and the time zone belong to the whole process, so both are put back for the
    // tests that run after this one.
    app::guide::ProgrammeGuide::setShared(nullptr);
    unsetenv("TZ");
    tzset();
}

}  // namespace

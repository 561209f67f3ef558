// The channel list over the user's library, on a headless window: the empty state of a first
// start, a playlist added through the form, favourites across a restart and a refresh, and a
// playlist that went down showing its cached channels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ChannelListController.h"
#include "app/ChannelsNavigationController.h"
#include "app/GroupBarView.h"
#include "app/PlaylistFormController.h"
#include "app/PlaylistsController.h"
#include "app/xtream/CredentialVault.h"
#include "app/xtream/PasswordKeeper.h"
#include "platform/store/SecretStore.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "qvplayer/QvHttpHeaders.h"
#include "tests/app/AppScreenTestSupport.h"

using namespace platform::ui;
using app::ChannelCatalogue;
using app::ChannelListController;
using doriva::test::httpAnswer;

namespace {

// Runs the channel list, the playlist form and the step into the player on a headless window, fed
// by a local HTTP server. A test sets the server's answers, often wrapped by m3u(), and calls
// start() to put the screens over the catalogue. It then lets fetches finish with
// waitForCatalogue() or waitRealTime() before reading rows or tapping. A further start() is a
// restart: catalogue and screens are built anew while the library on disk stays. What the screen
// asks to play is caught in the player factory, so playback is checked through _lastPath and
// _lastParameters.
std::string m3u(const std::vector<std::string>& entries) {
    std::string text = "#EXTM3U\n";
    for (const auto& entry : entries) text += entry + "\n";
    return httpAnswer(200, text, "audio/x-mpegurl");
}

class ChannelLibraryScreenTest : public doriva::test::AppScreenTest {
protected:
    void SetUp() override {
        AppScreenTest::SetUp();
        // Every channel plays a clip on disk: no made-up host for the player to fail on.
        ChannelListController::setPlayerFactory([this](const std::string& path, const qvplayer::QvMovieParameters& p) {
            // What the screen asked for is noted before the clip takes the path's place. The
            // factory captures this fixture, so each test installs its own.
            _lastParameters = p;
            _lastPath = path;
            return qvplayer::QvMovieViewController::movieViewControllerWithContentPath(
                doriva::test::fixturePath("h264-aac.mp4"), p);
        });
    }

    // A run of the program: a new catalogue over the same library, and the list screen.
    void start() {
        // The first call uses the catalogue the fixture already has. Later calls take things down
        // in order: the window lets go of the root controller, a step lets it act on that, the
        // test's own pointers are dropped, and only then is the catalogue replaced, so that no old
        // screen is left over it.
        if (_screen) {
            setRootViewController(_driver->window(), nullptr);
            _driver->step();
            _screen.reset();
            _navigation.reset();
            newCatalogue();
        }
        _screen = std::make_shared<ChannelListController>();
        _navigation = std::make_shared<app::ChannelsNavigationController>(_screen);
        setRootViewController(_driver->window(), _navigation);
        _driver->step();
        // An ASSERT returns from the function it stands in, which is why this helper is void. When
        // it fails, the test is marked as failed but goes on with its next line.
        ASSERT_TRUE(waitForCatalogue());
    }

    // A playlist kept in the library, fetched.
    void addPlaylist(const std::string& name, const std::string& path, const std::string& userAgent = std::string()) {
        app::library::Provider provider;
        provider.name = name;
        provider.address = _server.url(path);
        provider.userAgent = userAgent;
        ASSERT_TRUE(_catalogue->saveProvider(provider));
        ASSERT_TRUE(waitForCatalogue());
    }

    std::vector<std::string> rowTexts() {
        std::vector<std::string> texts;
        auto& table = *_screen->tableViewChannelList();
        for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
            auto cell = table.cellForRowAtIndexPath(IndexPath{0, row});
            // The table may have no cell for a row. The placeholder keeps the row in the result,
            // so a row out of view shows up as a wrong text and not as a shorter list.
            texts.push_back(cell ? cell->textLabel()->text() : "<off screen>");
        }
        return texts;
    }

    std::shared_ptr<TableViewCell> cell(int row) {
        return _screen->tableViewChannelList()->cellForRowAtIndexPath(IndexPath{0, row});
    }

    // The star of a row: its button showing a star.
    View* starOf(int row) {
        auto shown = cell(row);
        if (!shown) return nullptr;
        for (const auto& view : shown->subviews()) {
            const std::string text = view->dumpText();
            // A filled star, U+2605, marks a favourite and a hollow one, U+2606, a channel that is
            // not; both are accepted so that the button is found in either state. The pointer
            // belongs to the cell, so tests look the star up again for every tap.
            if (text == "\u2605" || text == "\u2606") return view.get();
        }
        return nullptr;
    }

    void selectSection(const std::string& title) {
        const auto titles = _catalogue->sectionTitles();
        const auto found = std::find(titles.begin(), titles.end(), title);
        ASSERT_NE(found, titles.end()) << title;
        ASSERT_TRUE(_driver->tapText(title)) << title << " is not in the bar";
        _driver->step();
        // The tap goes by text and the same words might stand elsewhere on the screen. Comparing
        // the selected index with the position found beforehand shows that the section bar was
        // really hit.
        EXPECT_EQ(_catalogue->selectedSection(), static_cast<size_t>(found - titles.begin()));
    }

    void typeInto(TextField& field, const std::string& text) {
        // Typed keys go to the focused view, so the tap has to come first.
        tapView(field);
        _driver->type(text);
    }

    std::shared_ptr<ChannelListController> _screen;
    std::shared_ptr<NavigationController> _navigation;
    qvplayer::QvMovieParameters _lastParameters;
    // Empty as long as the factory has not been called. Tests clear it before an action that must
    // not start the player.
    std::string _lastPath;
};

TEST_F(ChannelLibraryScreenTest, AFirstStartWithoutItsEndpointExplainsItselfAndAPlaylistAddedInTheFormLists) {
    // Nothing is expected to listen on port 1, so the connection is refused at once and the test
    // need not wait for a time-out. It is set before start(), which waits for the first fetch to
    // end.
    app::Settings::shared().channelListEndpoint = "http://127.0.0.1:1/dorivatv";
    start();
    EXPECT_FALSE(_screen->emptyView()->isHidden());
    EXPECT_TRUE(_screen->tableViewChannelList()->isHidden());
    EXPECT_TRUE(rowTexts().empty());
    const std::string tree = _driver->dumpTree();
    // The quotes are part of the search because the dump prints texts in them; "Playlists" thus
    // has to be a text of its own and not a piece of a longer one.
    for (const char* text : {"No channels yet", "Add Playlist", "Try Sample Channels", "Playlists"}) {
        EXPECT_NE(tree.find(std::string("\"") + text + "\""), std::string::npos) << text;
    }
    EXPECT_FALSE(_screen->noticeLabel()->isHidden());
    // rfind with position 0 only tries the very start, so this asks whether the notice begins with
    // these words and leaves its ending open.
    EXPECT_EQ(_screen->noticeLabel()->text().rfind("Doriva TV cannot be reached", 0), 0u) << _screen->noticeLabel()->text();

    // Groups are given in two ways here. "News;Local" puts Town News into two groups, and the
    // #EXTGRP line names the group of World, so News ends up with two channels although only one
    // entry has it in group-title.
    _server.answer("/mine.m3u", m3u({"#EXTINF:-1 group-title=\"News;Local\",Town News", "http://h/town",
                                     "#EXTINF:-1 group-title=\"Sport\",Match", "http://h/match",
                                     "#EXTGRP:News", "#EXTINF:-1,World", "http://h/world"}));
    ASSERT_TRUE(_driver->tapText("Add Playlist"));
    _driver->advance(1);
    // The navigation controller hands out a plain pointer. Going through shared_from_this() gives
    // the test a share in the form, which keeps it alive after it is popped, and the cast gives
    // null if some other screen is on top.
    auto form = std::dynamic_pointer_cast<app::PlaylistFormController>(
        std::shared_ptr<ViewController>(_navigation->topViewController()->shared_from_this()));
    ASSERT_TRUE(form);
    EXPECT_EQ(_navigation->navigationBar()->title(), "Add Playlist");
    typeInto(*form->nameField(), "Mine");
    _driver->key("Tab");
    _driver->type(_server.url("/mine.m3u"));
    EXPECT_EQ(form->addressField()->text(), _server.url("/mine.m3u")) << "Tab moves to the address";
    _driver->key("Return");
    // The list comes over a real connection from another thread, so the wait is in real time and
    // on the status text.
    ASSERT_TRUE(waitRealTime([&] { return form->statusLabel()->text() == "3 channels"; }))
        << form->statusLabel()->text();

    _navigation->popToRootViewController(false);
    _driver->advance(1);
    EXPECT_TRUE(_screen->emptyView()->isHidden());
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Town News", "Match", "World"}));
    EXPECT_EQ(_catalogue->sectionTitles(),
              (std::vector<std::string>{"All", "Favourites", "Recent", "Mine: News", "Mine: Local", "Mine: Sport"}))
        << "groups in playlist order, named with their playlist beside the endpoint";
    selectSection("Mine: News");
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Town News", "World"}));
    // No field is tapped first: keys typed on the list go to its search, which disregards case, as
    // "wor" finds World.
    _driver->type("wor");
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"World"}) << "the search stays within the group";

    // The Playlists screen lists both, the new one with its count.
    _driver->key("Escape");
    ASSERT_TRUE(_driver->tapText("Playlists"));
    _driver->advance(1);
    EXPECT_EQ(_navigation->navigationBar()->title(), "Playlists");
    const std::string playlists = _driver->dumpTree();
    EXPECT_NE(playlists.find("Mine"), std::string::npos);
    EXPECT_NE(playlists.find(_server.url("/mine.m3u") + " \u00b7 3 channels"), std::string::npos) << playlists;
}

// An Xtream Codes account of one user whose password needs encoding in a URL.
void routeXtreamServer(doriva::test::HttpTestServer& server) {
    server.route("/player_api.php", [](int client, const std::string& path) {
        // The password "s3cret pw&1" has to arrive encoded, with %20 for the space and %26 for the
        // ampersand, followed by the digit 1. A bare & would end the parameter at "pw", this
        // comparison would fail and the answer would be the 401 below.
        const bool mine = path.find("username=viewer&password=s3cret%20pw%261") != std::string::npos;
        std::string body;
        if (!mine) {
            doriva::test::sendAll(client, httpAnswer(401, R"({"user_info":{"auth":0}})", "application/json"));
            return;
        }
        if (path.find("action=get_live_categories") != std::string::npos) {
            body = R"([{"category_id":"7","category_name":"News","parent_id":0}])";
        } else if (path.find("action=get_live_streams") != std::string::npos) {
            // The two streams give their numbers in different JSON types: "41" and "7" as strings,
            // 42 and 7 as numbers. Both are expected in the group News, so the reader has to treat
            // the forms alike.
            body = R"([{"num":1,"name":"Town News","stream_type":"live","stream_id":"41","category_id":"7",)"
                   R"("epg_channel_id":"town.news","tv_archive":"1","tv_archive_duration":"3"},)"
                   R"({"num":"2","name":"Film","stream_type":"live","stream_id":42,"category_id":7,"tv_archive":0}])";
        } else {
            // A request without one of the two actions gets the account record. Its status,
            // "Active", is looked for later in the playlist's summary.
            body = R"({"user_info":{"username":"viewer","password":"s3cret pw&1","auth":1,"status":"Active",)"
                   R"("exp_date":null,"max_connections":"2","active_cons":"0","allowed_output_formats":["ts"]},)"
                   R"("server_info":{"timezone":"UTC"}})";
        }
        doriva::test::sendAll(client, httpAnswer(200, body, "application/json"));
    });
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, so the search for the password also
    // works where SQLite has left no write-ahead file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ChannelLibraryScreenTest, AnXtreamAccountAddedInTheFormListsAndPlaysAndItsPasswordIsKeptOnlyForTheRun) {
    // No secret store on this desktop, and no file chosen: the password lives for the run only.
    app::xtream::PasswordKeeper::setShared(std::make_shared<app::xtream::PasswordKeeper>(
        _dataDir / "passwords", [] { return std::unique_ptr<platform::store::SecretStore>(); }));
    routeXtreamServer(_server);
    const std::string server = _server.url("");
    start();
    auto form = std::make_shared<app::PlaylistFormController>(_catalogue, std::nullopt);
    _navigation->pushViewController(form, false);
    _driver->advance(1);
    ASSERT_TRUE(_driver->tapText("\u25cb Xtream Codes"));
    EXPECT_EQ(form->kind(), app::library::ProviderKind::Xtream);
    EXPECT_TRUE(form->addressField()->isHidden());
    typeInto(*form->nameField(), "Provider");
    _driver->key("Tab");
    _driver->type(server);
    _driver->key("Tab");
    _driver->type("viewer");
    _driver->key("Tab");
    _driver->type("wrong");
    EXPECT_EQ(form->passwordField()->text(), "wrong") << "Tab goes from the server to the user name and the password";
    EXPECT_EQ(_driver->dumpTree().find("wrong"), std::string::npos) << "the password shows as bullets";
    _driver->key("Return");
    ASSERT_TRUE(waitRealTime([&] { return form->statusLabel()->text() == "The server refused the user name or password."; }))
        << form->statusLabel()->text();
    EXPECT_FALSE(app::xtream::CredentialVault::shared().password(server, "viewer")) << "a refused password is not kept";

    typeInto(*form->passwordField(), "s3cret pw&1");
    _driver->key("Return");
    ASSERT_TRUE(waitRealTime([&] { return form->statusLabel()->text() == "2 channels"; })) << form->statusLabel()->text();
    EXPECT_TRUE(form->passwordField()->text().empty()) << "the form forgets what was typed";
    // New providers go to the end, so back() is the account just saved. The reference leads into
    // the catalogue and must not be used once start() has replaced it.
    const auto& record = _catalogue->providers().back().record;
    EXPECT_EQ(record.kind, app::library::ProviderKind::Xtream);
    EXPECT_EQ(record.userName, "viewer");
    EXPECT_NE(app::PlaylistsController::summaryOf(*_catalogue, _catalogue->providers().size() - 1).find("Active"),
              std::string::npos);

    // Listed with its group, URLs without the password; played with it.
    _navigation->popToRootViewController(false);
    _driver->advance(1);
    selectSection("Provider: News");
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Town News", "Film"}));
    const auto item = *_catalogue->itemAt(0);
    EXPECT_EQ(*item.channel->channelUrl(), server + "/live/viewer/***/41.ts");
    _screen->playItem(item);
    _driver->advance(1);
    // Encoding depends on the place in the URL. In the path the space becomes %20 but & may stay,
    // whereas in the query of player_api.php the same & has to be %26.
    EXPECT_EQ(_lastPath, server + "/live/viewer/s3cret%20pw&1/41.ts");
    _navigation->popToRootViewController(false);
    _driver->advance(1);

    // Nowhere in the library's files.
    _catalogue->waitForBackgroundWork();
    // Background writes have been waited for, as a search before them would prove nothing. SQLite
    // keeps recent changes in the -wal file until a checkpoint, so both files are read. "s3cret"
    // is the part of the password that is the same with and without URL encoding.
    for (const char* name : {"library.sqlite3", "library.sqlite3-wal"}) {
        EXPECT_EQ(fileBytes(_dataDir / name).find("s3cret"), std::string::npos) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(_dataDir / "passwords"));

    // The next run has its cached channels, but asks for the password before playing.
    app::xtream::CredentialVault::shared().forget(server, "viewer");
    // start() renews the catalogue and the screens but not the process, and the vault is shared by
    // the process. The password was therefore removed by hand to give the state a new run begins
    // with.
    start();
    selectSection("Provider: News");
    ASSERT_EQ(rowTexts(), (std::vector<std::string>{"Town News", "Film"}));
    _lastPath.clear();
    _screen->playItem(*_catalogue->itemAt(0));
    _driver->advance(1);
    EXPECT_TRUE(_lastPath.empty());
    EXPECT_TRUE(_driver->showsText("Password needed"));
    // The keeper was installed for the whole process, so it is taken out again; its folder and its
    // store function belong to this test.
    app::xtream::PasswordKeeper::setShared(nullptr);
}

TEST_F(ChannelLibraryScreenTest, APastProgrammePlaysFromTheArchiveAndOneTheArchiveLacksIsNotAvailable) {
    // Taken from the application's clock so that "an hour ago" means the same to the test and to
    // the screen, and rounded down to whole seconds because the times become part of a URL.
    const int64_t now = static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
    const int64_t aired = now - 3600;
    _server.answer("/tv.m3u", m3u({"#EXTINF:-1 catchup=\"default\" catchup-days=\"2\" catchup-source=\"" +
                                       _server.url("/archive/{utc}-{utcend}.m3u8") + "\",Town News",
                                   "http://h/town"}));
    // The only archive address with an answer: {utc} replaced by the start of the programme and
    // {utcend} by its end, 1800 seconds later. A request for another span does not find it.
    _server.answer("/archive/" + std::to_string(aired) + "-" + std::to_string(aired + 1800) + ".m3u8",
                   httpAnswer(200, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg.ts\n#EXT-X-ENDLIST\n",
                              "application/vnd.apple.mpegurl"));
    start();
    addPlaylist("TV", "/tv.m3u");
    const auto item = *_catalogue->itemAt(0);
    app::guide::Programme programme;
    programme.title = "Morning News";
    programme.start = aired;
    programme.stop = aired + 1800;

    _screen->playCatchup(item, programme);
    ASSERT_TRUE(waitRealTime([&] { return !_lastPath.empty(); })) << "the archive's playlist is asked, then played";
    EXPECT_EQ(_lastPath, _server.url("/archive/" + std::to_string(aired) + "-" + std::to_string(aired + 1800) + ".m3u8"));
    EXPECT_FALSE(_driver->showsText("Not available"));
    _navigation->popToRootViewController(false);
    _driver->advance(1);

    // Half an hour earlier: the server has nothing (404), and says so in words.
    _lastPath.clear();
    // The start moves to 5400 seconds before now, and the stop is worked out from the new start,
    // so the order of these lines matters. The programme is still within the archive's two days,
    // so the server is asked.
    programme.start -= 1800;
    programme.stop = programme.start + 1800;
    _screen->playCatchup(item, programme);
    ASSERT_TRUE(waitRealTime([&] {
        // The answer reaches the screen only as the window is stepped, so the condition does a
        // step on each try.
        _driver->step();
        return _driver->showsText("Not available");
    }));
    EXPECT_TRUE(_lastPath.empty());

    // Beyond the archive's two days nothing is asked at all.
    const size_t asked = _server.requests().size();
    // Three days back against catchup-days="2". The comparison of request counts below shows that
    // this is decided without the server.
    programme.start = now - 3 * 86400;
    programme.stop = programme.start + 1800;
    _screen->playCatchup(item, programme);
    _driver->step();
    EXPECT_EQ(_server.requests().size(), asked);
    EXPECT_TRUE(_lastPath.empty());
}

TEST_F(ChannelLibraryScreenTest, FavouritesAndRecentsSurviveARestartAndARefreshThatReordersRegroupsAndRemoves) {
    // The endpoint answers, but with no channels, so the rows come from the playlist alone and no
    // notice about the endpoint gets in the way.
    _server.answer("/dorivatv", httpAnswer(200, "[]"));
    // The tvg-id is what ties a channel to its later self. After the refresh "b" has another name,
    // URL, group and position, and its star has to follow all the same.
    _server.answer("/list.m3u", m3u({"#EXTINF:-1 tvg-id=\"a\" group-title=\"One\",Alpha", "http://h/a",
                                     "#EXTINF:-1 tvg-id=\"b\" group-title=\"One\",Bravo", "http://h/b",
                                     "#EXTINF:-1 tvg-id=\"c\" group-title=\"Two\",Charlie", "http://h/c"}));
    start();
    addPlaylist("List", "/list.m3u", "Box/2");
    ASSERT_EQ(rowTexts(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));

    // A star on Charlie, then on Alpha; Bravo played (and made a favourite with "*" in the player).
    ASSERT_TRUE(starOf(2));
    // The order of these taps counts: Charlie, Alpha, and then Bravo from the player is the order
    // the Favourites section has to show after the refresh.
    tapView(*starOf(2));
    tapView(*starOf(0));

    ASSERT_TRUE(_driver->tapText("Bravo"));
    ASSERT_NE(_navigation->topViewController(), _screen.get());
    EXPECT_EQ(std::get<std::string>(_lastParameters.at(qvplayer::QvMovieParameterHttpUserAgent)), "Box/2")
        << "the playlist's user agent goes with its channels";
    _driver->advance(1);
    _driver->type("*");
    _navigation->popViewController(false);
    _driver->advance(1);
    EXPECT_EQ(starOf(1)->dumpText(), "\u2605") << "the player's * made Bravo a favourite";

    // The playlist changes behind the user's back; the program starts again and refreshes.
    _server.answer("/list.m3u", m3u({"#EXTINF:-1 tvg-id=\"b\" group-title=\"Three\",Bravo HD", "http://h/b2",
                                     "#EXTINF:-1 tvg-id=\"a\" group-title=\"Two\",Alpha", "http://h/a"}));
    start();
    // The list was fetched moments ago, so the restart by itself shows the cached rows; only an
    // explicit refresh brings in the changed playlist.
    _catalogue->refresh();
    ASSERT_TRUE(waitForCatalogue());
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Bravo HD", "Alpha"}));
    selectSection("Favourites");
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Charlie", "Alpha", "Bravo HD"})) << "in the order added";
    ASSERT_EQ(_catalogue->itemCount(), 3u);
    EXPECT_FALSE(_catalogue->itemAt(0)->available) << "Charlie left the playlist: shown, not dropped";
    EXPECT_TRUE(_catalogue->itemAt(1)->available && _catalogue->itemAt(2)->available);
    selectSection("Recent");
    // Only Bravo was played, and under its old name. The entry shows the new one, so recent
    // channels are matched to the refreshed list just as favourites are.
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"Bravo HD"});

    // Taking the star off the one that left removes it; the next start opens on that section.
    selectSection("Favourites");
    tapView(*starOf(0));
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Alpha", "Bravo HD"}));
    start();
    EXPECT_EQ(_catalogue->sectionTitles()[_catalogue->selectedSection()], "Favourites");
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Alpha", "Bravo HD"}));
}

TEST_F(ChannelLibraryScreenTest, APlaylistThatWentDownShowsItsCachedChannelsWithTheDate) {
    _server.answer("/dorivatv", httpAnswer(200, "[]"));
    _server.answer("/list.m3u", m3u({"#EXTINF:-1,Kept One", "http://h/1", "#EXTINF:-1,Kept Two", "http://h/2"}));
    start();
    addPlaylist("List", "/list.m3u");
    ASSERT_EQ(rowTexts().size(), 2u);
    // The starting point for the check further down: the notice is hidden while all is well, so
    // its appearance can be put down to the failed refresh.
    EXPECT_TRUE(_screen->noticeLabel()->isHidden());

    _server.answer("/list.m3u", httpAnswer(502, "<html>Bad gateway</html>", "text/html"));
    start();  // fetched less than 12 hours ago: the cache shows and nothing is fetched
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Kept One", "Kept Two"}));
    // A refresh asked for by hand does not wait for the 12 hours to pass, so this one meets the
    // 502.
    _catalogue->refresh();
    ASSERT_TRUE(waitForCatalogue());
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Kept One", "Kept Two"})) << "a failed refresh erases nothing";
    EXPECT_FALSE(_screen->noticeLabel()->isHidden());
    EXPECT_EQ(_screen->noticeLabel()->text().rfind("Showing the channels of ", 0), 0u) << _screen->noticeLabel()->text();
    // The endpoint's entry comes before the playlists that are added, so back() is List. The
    // pointer is taken after the refresh, when the error has been recorded.
    const auto* provider = &_catalogue->providers().back();
    EXPECT_EQ(provider->record.lastError, "The server answered with error 502.");
}

}  // namespace

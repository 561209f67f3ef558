// Where recordings are kept and what they are called (the XDG videos folder, safe file names,
// the listing, deleting only what lies in the folder), and the Recordings screen on a headless
// window: reached from the Playlists screen, the files newest first, the empty state, deleting
// after a confirmation, a row playing its file, and the schedule beside them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PlaylistsController.h"
#include "app/RecordingsController.h"
#include "app/library/Library.h"
#include "app/recording/RecordingFiles.h"
#include "app/recording/RecordingService.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "qvplayer/QvMovieViewController.h"
#include "tests/app/AppScreenTestSupport.h"

namespace fs = std::filesystem;
using namespace platform::ui;
using app::RecordingsController;
using app::recording::deleteRecording;
using app::recording::listRecordings;
using app::recording::recordingFile;
using app::recording::recordingsFolder;

namespace {

// The fixed moment from which these tests count file times and schedules, so that names and dates
// can be compared as plain text.
constexpr int64_t kMonday = 1780344600;  // Monday 1 June 2026, 20:10 UTC

// Environment variables set for one test and put back after it (TZ also re-read).
class Environment {
public:
    // A variable that was not set before is removed again, which differs from leaving it set but
    // empty. tzset follows because the C library may otherwise go on using the zone it read last.
    ~Environment() {
        for (const auto& [name, value] : _saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        tzset();
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a variable saves its old value. A test that sets TZ twice would
        // otherwise put back its own first value instead of the one it found.
        if (!_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string at once, since the pointer from getenv may not survive the
            // setenv below.
            _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
        tzset();
    }

private:
    // An empty optional stands for a variable that was not set.
    std::map<std::string, std::optional<std::string>> _saved;
};

// The process id keeps runs side by side apart, but within one process each caller needs a name of
// its own, because an existing folder is emptied. The caller removes the folder when done.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() /
                            ("doriva-recordings-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The stream is a temporary, closed before utimensat runs; a write after it would replace the time
// just set. `times` holds the access time and then the modification time, both in whole seconds.
// The content is only filler, not something that plays.
void writeFile(const fs::path& path, size_t bytes, int64_t modified) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    const timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> namesOf(const std::vector<app::recording::RecordingFile>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    return names;
}

// Each name goes through recordingFile with one fixed moment, so only the channel part varies.
// Control characters become a space, a run of them a single one; a slash becomes a hyphen; spaces
// and dots in front are dropped; and a name with nothing left becomes "Channel".
TEST(RecordingFilesTest, AChannelNameBecomesASafeFileNameAtTheLocalMinute) {
    Environment environment;
    // Central European summer time, without needing the time zone files: 22:10 at 20:10 UTC.
    environment.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string e = "\u00e9";  // two bytes
    // The limit is 100 bytes and this letter takes two. Sixty of them are 120 bytes, of which 50
    // letters are kept. With an "a" in front, 1 + 49 * 2 = 99 bytes are kept, because one more
    // letter would end at 101.
    std::string sixtyE;
    for (int i = 0; i < 60; ++i) sixtyE += e;
    std::string fiftyE, fortyNineE;
    for (int i = 0; i < 50; ++i) fiftyE += e;
    for (int i = 0; i < 49; ++i) fortyNineE += e;
    // The literal after \x85 has to be split: a hex escape takes in all the hex digits that follow
    // it, and the B of "Break" is one.
    const struct {
        std::string channel;
        std::string name;
    } cases[] = {
        {"BBC One", "BBC One"},
        {"News/Sport HD", "News-Sport HD"},
        {"Tab\there\nand\r\x7f" "there", "Tab here and there"},
        {"Line\xc2\x85" "Break", "Line Break"},  // U+0085, a control character of Latin-1
        {"  padded  ", "padded"},
        {"..hidden", "hidden"},
        {". . .dots", "dots"},
        {"\xff\xfeRadio\xc3", "Radio"},  // bytes that are not UTF-8 are dropped
        {"", "Channel"},
        {"...", "Channel"},
        {"\x01\x02\t", "Channel"},
        {"/", "-"},
        {sixtyE, fiftyE},                // 100 bytes, cut between characters
        {"a" + sixtyE, "a" + fortyNineE},  // 99 bytes: the next would cross 100
        {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"},
    };
    const fs::path folder = "/videos/Doriva TV";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        const fs::path file = recordingFile(folder, c.channel, kMonday);
        // 20:10 UTC is 22:10 in the zone set above, two hours ahead in June.
        EXPECT_EQ(file, folder / (c.name + " 2026-06-01 22-10.ts"));
        // The name may not add a level to the path: a slash left in "News/Sport HD" would move the
        // file into a folder "News".
        EXPECT_EQ(file.parent_path(), folder);
    }
    // The same moment gives another name once the zone changes, so the zone is looked up on each
    // call.
    environment.set("TZ", "UTC0");
    EXPECT_EQ(recordingFile(folder, "X", kMonday).filename(), "X 2026-06-01 20-10.ts");
}

// The sources are tried in order: the library's setting, the XDG_VIDEOS_DIR variable, the line in
// user-dirs.dirs, then Videos in the home folder. A source whose value is not usable, such as a
// relative path, is passed over for the next.
TEST(RecordingFilesTest, TheFolderIsTheSettingElseTheXdgVideosFolderElseHomeVideos) {
    const fs::path home = freshFolder("home");
    const fs::path config = freshFolder("config");
    fs::create_directories(home / ".config");
    Environment environment;
    // A home of the test's own, so neither the real user's folders nor their user-dirs.dirs have a
    // say in the result.
    environment.set("HOME", home.string());
    // `videos` is the videos folder alone; the check below adds "Doriva TV" to it. The last case
    // takes an indented line and drops the backslashes, so the folder's name itself contains
    // quotes.
    const struct {
        const char* what;
        std::optional<std::string> videosVariable;
        bool configHome;            // XDG_CONFIG_HOME set to `config`, else ~/.config is read
        std::optional<std::string> userDirs;  // the user-dirs.dirs file
        fs::path videos;
    } cases[] = {
        {"the variable", "/srv/films", false, "XDG_VIDEOS_DIR=\"$HOME/Other\"\n", "/srv/films"},
        {"a relative variable is ignored", "films", false, std::nullopt, home / "Videos"},
        {"nothing at all", std::nullopt, false, std::nullopt, home / "Videos"},
        {"~/.config/user-dirs.dirs under $HOME", std::nullopt, false,
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
         home / "Filme"},
        {"XDG_CONFIG_HOME's file, an absolute path", std::nullopt, true, "XDG_VIDEOS_DIR=\"/media/Video Files\"\n",
         "/media/Video Files"},
        {"a commented line", std::nullopt, true, "# XDG_VIDEOS_DIR=\"/nowhere\"\n", home / "Videos"},
        {"a relative value", std::nullopt, true, "XDG_VIDEOS_DIR=\"Videos2\"\n", home / "Videos"},
        {"unquoted", std::nullopt, true, "XDG_VIDEOS_DIR=$HOME/Bare\n", home / "Videos"},
        {"$HOMEWORK is not $HOME", std::nullopt, true, "XDG_VIDEOS_DIR=\"$HOMEWORK/x\"\n", home / "Videos"},
        {"escaped quote, the last assignment wins", std::nullopt, true,
         "XDG_VIDEOS_DIR=\"$HOME/First\"\n  XDG_VIDEOS_DIR=\"$HOME/Say \\\"Hi\\\"\"\n", home / "Say \"Hi\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty optional removes the variable for this case, so one set by the user or by the
        // case before cannot answer in its place.
        environment.set("XDG_VIDEOS_DIR", c.videosVariable);
        environment.set("XDG_CONFIG_HOME", c.configHome ? std::optional<std::string>(config.string()) : std::nullopt);
        const fs::path file = (c.configHome ? config : home / ".config") / "user-dirs.dirs";
        // Both possible files go before each case. One left over from the case before, such as
        // that naming "Filme", would otherwise answer where "nothing set" is meant.
        fs::remove(home / ".config" / "user-dirs.dirs");
        fs::remove(config / "user-dirs.dirs");
        if (c.userDirs) std::ofstream(file) << *c.userDirs;
        // Without a library there is no setting to ask, so the cases see the environment and the
        // file alone.
        EXPECT_EQ(recordingsFolder(nullptr), c.videos / "Doriva TV");
    }

    // The library's setting wins when it says something.
    environment.set("XDG_VIDEOS_DIR", "/srv/films");
    auto library = app::library::Library::openInMemory();
    EXPECT_EQ(recordingsFolder(library.get()), "/srv/films/Doriva TV");
    ASSERT_TRUE(library->setSetting(app::recording::kRecordingsFolderSetting, ""));
    EXPECT_EQ(recordingsFolder(library.get()), "/srv/films/Doriva TV") << "empty: not set";
    ASSERT_TRUE(library->setSetting(app::recording::kRecordingsFolderSetting, "/data/tv"));
    // The setting is the recordings folder itself: "Doriva TV" is added to a videos folder, but
    // not to this path.
    EXPECT_EQ(recordingsFolder(library.get()), "/data/tv");
    fs::remove_all(home);
    fs::remove_all(config);
}

TEST(RecordingFilesTest, TheListingHoldsTheRecordingsNewestFirstAndDeletingStaysInTheFolder) {
    // One level below the fresh folder, so that "elsewhere" can lie beside it and both go with a
    // single remove_all on the parent.
    const fs::path folder = freshFolder("list") / "Doriva TV";
    const fs::path outside = folder.parent_path() / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(outside);
    EXPECT_TRUE(listRecordings(folder / "missing").empty());

    // The times fix the order: "new" first, the two "same" files a minute older, then "old" and
    // "loud". The two with equal times are written b before a, yet have to be listed by name.
    // "loud.TS" shows that capitals in the extension do not matter.
    writeFile(folder / "old.ts", 10, kMonday - 3600);
    writeFile(folder / "new.mkv", 1500, kMonday);
    writeFile(folder / "b same.ts", 1, kMonday - 60);
    writeFile(folder / "a same.ts", 1, kMonday - 60);
    writeFile(folder / "loud.TS", 1, kMonday - 7200);
    // Newer than the rest, so it would head the list if its extension were accepted.
    writeFile(folder / "notes.txt", 1, kMonday + 60);
    writeFile(folder / ".ts", 1, kMonday - 9000);  // a name that is only an extension is no recording
    // A folder and, below, a link, both with the right extension: neither is a recording.
    fs::create_directories(folder / "folder.ts");
    writeFile(outside / "theirs.ts", 3, kMonday);
    fs::create_symlink(outside / "theirs.ts", folder / "link.ts");

    const auto files = listRecordings(folder);
    // `name` is the file's name without its extension; `path` keeps it.
    EXPECT_EQ(namesOf(files), (std::vector<std::string>{"new", "a same", "b same", "old", "loud"}));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].path, folder / "new.mkv");
    EXPECT_EQ(files[0].bytes, 1500u);
    EXPECT_EQ(files[0].modified, kMonday);

    // Refused: outside, through "..", a link (its target stays), a folder, not a recording,
    // in a folder below, missing.
    fs::create_directories(folder / "below");
    writeFile(folder / "below" / "deep.ts", 1, kMonday);
    // Several of these look right at first sight: the path through ".." begins with the folder's
    // own path, link.ts lies in the folder but leads out of it, and deep.ts is below the folder
    // but not directly in it.
    for (const fs::path& refused :
         {outside / "theirs.ts", folder / ".." / "elsewhere" / "theirs.ts", folder / "link.ts", folder / "folder.ts",
          folder / "notes.txt", folder / "below" / "deep.ts", folder / "gone.ts"}) {
        SCOPED_TRACE(refused.string());
        EXPECT_FALSE(deleteRecording(folder, refused));
    }
    // A false answer is not enough; the files also have to be there still, the link's target among
    // them.
    for (const fs::path& kept : {outside / "theirs.ts", folder / "notes.txt", folder / "below" / "deep.ts"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_TRUE(fs::is_symlink(folder / "link.ts"));

    // Allowed: directly in the folder, also when the folder is reached through a link.
    EXPECT_TRUE(deleteRecording(folder, folder / "old.ts"));
    EXPECT_FALSE(fs::exists(folder / "old.ts"));
    fs::create_directory_symlink(folder, folder.parent_path() / "shortcut");
    // Here the link is in both arguments; in the next call it is only in the file's path. That one
    // passes only if the two folders are compared by where they lead and not by their text.
    EXPECT_TRUE(deleteRecording(folder.parent_path() / "shortcut", folder / "new.mkv"));
    EXPECT_TRUE(deleteRecording(folder, folder.parent_path() / "shortcut" / "loud.TS"));
    EXPECT_EQ(namesOf(listRecordings(folder)), (std::vector<std::string>{"a same", "b same"}));
    fs::remove_all(folder.parent_path());
}

// The screens over the test's library, whose setting points at a folder of the test.
class RecordingsScreenTest : public doriva::test::AppScreenTest {
protected:
    // The base class comes first, because it provides the _dataDir and _catalogue used below. With
    // TZ at UTC, the rows show kMonday as 20:10 on any machine.
    void SetUp() override {
        AppScreenTest::SetUp();
        _environment.set("TZ", "UTC0");
        _folder = _dataDir / "My Recordings";
        fs::create_directories(_folder);
        ASSERT_TRUE(_catalogue->library().setSetting(app::recording::kRecordingsFolderSetting, _folder.string()));
        // The files of these tests hold only filler bytes, so the factory notes the path it was
        // asked for and opens a real clip in its place. It captures the fixture, which is why
        // TearDown takes it out again.
        RecordingsController::setPlayerFactory([this](const std::string& path, const qvplayer::QvMovieParameters& p) {
            _played.push_back(path);
            return qvplayer::QvMovieViewController::movieViewControllerWithContentPath(
                doriva::test::fixturePath("h264-aac.mp4"), p);
        });
    }
    // The factory and the shared service are cleared first, so nothing released afterwards, the
    // screen included, can reach the fixture or the service through them. The service goes before
    // the base class takes down what it was built on.
    void TearDown() override {
        RecordingsController::setPlayerFactory(nullptr);
        app::RecordingService::setShared(nullptr);
        _service.reset();
        _screen.reset();
        _navigation.reset();
        AppScreenTest::TearDown();
    }

    // The Playlists screen, then its "Recordings" row.
    void openRecordings() {
        // Each call builds a new navigation over the Playlists screen and replaces the one before,
        // so the screen sees the files as they are now.
        _navigation = std::make_shared<NavigationController>(std::make_shared<app::PlaylistsController>(_catalogue));
        setRootViewController(_driver->window(), _navigation);
        _driver->advance(1);
        ASSERT_TRUE(_driver->tapText("Recordings"));
        _driver->advance(1);
        // The controller comes as a plain pointer; taking shared ownership keeps the screen alive
        // for the tests after it has been popped.
        _screen = std::dynamic_pointer_cast<RecordingsController>(
            std::shared_ptr<ViewController>(_navigation->topViewController()->shared_from_this()));
        ASSERT_TRUE(_screen);
        EXPECT_EQ(_navigation->navigationBar()->title(), "Recordings");
    }

    TableView& table() { return *_screen->tableView(); }
    std::vector<std::string> rowTexts(int section = RecordingsController::kFilesSection) {
        std::vector<std::string> texts;
        for (int row = 0; row < table().numberOfRowsInSection(section); ++row) {
            auto cell = table().cellForRowAtIndexPath(IndexPath{section, row});
            // The table may have no cell for a row outside the window. The placeholder keeps the
            // number and the positions of the rows right, and shows up in a failed comparison.
            texts.push_back(cell ? cell->textLabel()->text() : "<off screen>");
        }
        return texts;
    }
    // The texts of a row's labels, the name first.
    std::vector<std::string> rowLines(int section, int row) {
        std::vector<std::string> lines;
        auto cell = table().cellForRowAtIndexPath(IndexPath{section, row});
        if (!cell) return lines;
        for (const auto& view : cell->contentView()->subviews()) {
            // Hidden and empty labels are skipped, so the lines are those a viewer would read.
            if (auto* label = dynamic_cast<Label*>(view.get()); label && !label->isHidden() && !label->text().empty()) {
                lines.push_back(label->text());
            }
        }
        return lines;
    }
    // Null for no alert and also for more than one, so a single check covers both.
    std::shared_ptr<AlertView> onlyAlert() {
        const auto alerts = AlertView::visibleAlerts();
        return alerts.size() == 1 ? alerts.front() : nullptr;
    }

    // Puts TZ back when the fixture is destroyed, which is after TearDown.
    Environment _environment;
    fs::path _folder;
    std::vector<std::string> _played;
    std::unique_ptr<app::RecordingService> _service;
    std::shared_ptr<NavigationController> _navigation;
    std::shared_ptr<RecordingsController> _screen;
};

TEST_F(RecordingsScreenTest, ThePlaylistsEntryOpensTheFilesNewestFirstAndARowPlaysItsFile) {
    // The times of the files differ from the times in their names on purpose: the row for "Arte
    // ... 09-00" has to show 20:10, the file's own time two days before kMonday.
    writeFile(_folder / "Arte 2026-05-30 09-00.ts", 20, kMonday - 2 * 86400);
    writeFile(_folder / "BBC One 2026-06-01 20-10.mkv", 1500, kMonday);
    writeFile(_folder / "CNN 2026-05-31 18-00.ts", 999, kMonday - 86400);
    writeFile(_folder / "notes.txt", 5, kMonday + 60);

    _navigation = std::make_shared<NavigationController>(std::make_shared<app::PlaylistsController>(_catalogue));
    setRootViewController(_driver->window(), _navigation);
    _driver->advance(1);
    // Three and not four: the text file is not counted.
    EXPECT_TRUE(_driver->showsText("3 recordings \u00b7 " + _folder.string())) << _driver->dumpTree();

    openRecordings();
    EXPECT_EQ(_screen->folder(), _folder);
    EXPECT_EQ(table().numberOfSections(), 1) << "no recording service: no schedule";
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"BBC One 2026-06-01 20-10", "CNN 2026-05-31 18-00",
                                                    "Arte 2026-05-30 09-00"}));
    // Sizes go by thousands, so 1500 bytes are 1.5 kB, with a no-break space before the unit.
    // Small sizes such as 20 are given in bytes.
    EXPECT_EQ(rowLines(0, 0), (std::vector<std::string>{"BBC One 2026-06-01 20-10", "1.5\u00a0kB \u00b7 1 June 2026 20:10"}));
    EXPECT_EQ(rowLines(0, 2), (std::vector<std::string>{"Arte 2026-05-30 09-00", "20 bytes \u00b7 30 May 2026 20:10"}));

    // A file that arrives while the screen is away shows when it comes back.
    ASSERT_TRUE(_driver->tapText("CNN 2026-05-31 18-00"));
    _driver->advance(1);
    EXPECT_EQ(_played, std::vector<std::string>{(_folder / "CNN 2026-05-31 18-00.ts").string()});
    EXPECT_NE(dynamic_cast<qvplayer::QvMovieViewController*>(_navigation->topViewController()), nullptr);
    // Written while the player covers the screen. Being 50 minutes newer than the BBC One file, it
    // has to be the first row once Escape leads back.
    writeFile(_folder / "Newest 2026-06-01 21-00.ts", 1, kMonday + 3000);
    _driver->key("Escape");
    _driver->advance(1);
    ASSERT_EQ(_navigation->topViewController(), _screen.get());
    EXPECT_EQ(rowTexts().front(), "Newest 2026-06-01 21-00");

    // Return on the focused row plays it too.
    ASSERT_EQ(_driver->window().focusedView(), _screen->tableView());
    // Row 1 is now the BBC One file, because the newest one has taken row 0.
    table().setFocusedRow(IndexPath{0, 1});
    _driver->key("Return");
    _driver->advance(1);
    EXPECT_EQ(_played.back(), (_folder / "BBC One 2026-06-01 20-10.mkv").string());
}

TEST_F(RecordingsScreenTest, WithoutRecordingsItSaysSoAndTheLineDoesNothing) {
    fs::remove_all(_folder);  // not even made yet
    openRecordings();
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"No recordings yet"});
    // The line saying there is nothing is a row too and can take the focus, so both keys are tried
    // on it: Return must not play and Delete must not ask.
    table().setFocusedRow(IndexPath{0, 0});
    _driver->key("Return");
    _driver->key("Delete");
    _driver->advance(1);
    EXPECT_TRUE(_played.empty());
    EXPECT_EQ(_navigation->topViewController(), _screen.get());
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(RecordingsScreenTest, DeletingAsksFirstThenRemovesTheFileAndItsRow) {
    writeFile(_folder / "Keep 2026-06-01 19-00.ts", 10, kMonday - 3600);
    writeFile(_folder / "Drop 2026-06-01 20-10.ts", 10, kMonday);
    openRecordings();
    ASSERT_EQ(rowTexts(), (std::vector<std::string>{"Drop 2026-06-01 20-10", "Keep 2026-06-01 19-00"}));

    // The Delete key on the focused row; Escape cancels.
    ASSERT_EQ(_driver->window().focusedView(), _screen->tableView());
    table().setFocusedRow(IndexPath{0, 0});
    _driver->key("Delete");
    _driver->step();
    auto alert = onlyAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Delete \u201cDrop 2026-06-01 20-10\u201d?");
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Delete");
    // Cancelling has to leave everything as it was: the file, both rows and the focus. The next
    // Delete key acts on the same row without the test choosing it again.
    _driver->key("Escape");
    _driver->step();
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(fs::exists(_folder / "Drop 2026-06-01 20-10.ts"));
    EXPECT_EQ(rowTexts().size(), 2u);

    // Again, and Delete.
    _driver->key("Delete");
    _driver->step();
    alert = onlyAlert();
    ASSERT_TRUE(alert);
    // Button 1 is "Delete", as checked on the first alert.
    tapView(*alert->buttons().at(1));
    _driver->step();
    EXPECT_FALSE(fs::exists(_folder / "Drop 2026-06-01 20-10.ts"));
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"Keep 2026-06-01 19-00"});
    EXPECT_TRUE(fs::exists(_folder / "Keep 2026-06-01 19-00.ts"));

    // With the mouse: Edit, then the row asks instead of playing.
    ASSERT_TRUE(_driver->tapText("Edit"));
    EXPECT_TRUE(_screen->isEditing());
    EXPECT_EQ(_screen->editButton()->currentTitle(), "Done");
    ASSERT_TRUE(_driver->tapText("Keep 2026-06-01 19-00"));
    _driver->step();
    EXPECT_TRUE(_played.empty());
    alert = onlyAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Delete \u201cKeep 2026-06-01 19-00\u201d?");
    tapView(*alert->buttons().at(1));
    _driver->step();
    EXPECT_TRUE(listRecordings(_folder).empty());
    // With the last file gone the empty line comes back, even though the list is still being
    // edited.
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"No recordings yet"});
}

TEST_F(RecordingsScreenTest, WithTheRecordingServiceTheScheduleIsListedAndItsChangesRefreshTheScreen) {
    auto& library = _catalogue->library();
    // Adding gives the id that an update needs. A schedule that is past waiting is then written a
    // second time under that id with its state, reason and file. Each one lasts an hour.
    const auto add = [&](const std::string& title, int64_t start, app::library::ScheduleState state,
                         const std::string& reason = std::string(), const std::string& file = std::string()) {
        app::library::RecordingSchedule schedule;
        schedule.providerId = 1;
        schedule.channelIdentity = "news";
        schedule.channelName = "News 24";
        schedule.title = title;
        schedule.start = start;
        schedule.stop = start + 3600;
        schedule.state = state;
        schedule.reason = reason;
        schedule.file = file;
        const auto id = library.addRecordingSchedule(schedule);
        ASSERT_TRUE(id);
        if (state != app::library::ScheduleState::Scheduled) {
            schedule.id = *id;
            ASSERT_TRUE(library.updateRecordingSchedule(schedule));
        }
    };
    // The file that "Early news" points to. That schedule starts at 20:12 the day before kMonday,
    // "Night news" at 17:10 on the day itself, and "Late news" a year later.
    writeFile(_folder / "News 24 2026-05-31 17-58.ts", 10, kMonday - 86400);
    add("Early news", kMonday - 86400 + 120, app::library::ScheduleState::Done, "",
        (_folder / "News 24 2026-05-31 17-58.ts").string());
    add("Night news", kMonday - 3 * 3600, app::library::ScheduleState::Missed, "Doriva TV was not running");
    add("Late news", kMonday + 86400 * 365, app::library::ScheduleState::Scheduled);

    // The service is not started, so it does not sort out the schedules on its own and their
    // states stay as written above.
    _service = std::make_unique<app::RecordingService>(library, _catalogue);
    app::RecordingService::setShared(_service.get());
    // Shared, and captured by value, so the counter lives as long as any copy of the handler.
    auto heardBefore = std::make_shared<int>(0);
    // Has to be set before the screen opens: the screen puts its own listener in place and passes
    // each call on to the one it found.
    _service->on_changed = [heardBefore](const std::string&) { ++*heardBefore; };

    openRecordings();
    EXPECT_EQ(_screen->folder(), _service->folder());
    ASSERT_EQ(table().numberOfSections(), 2);
    EXPECT_EQ(*table().dataSource()->titleForHeaderInSection(table(), 1), "Scheduled");
    EXPECT_EQ(rowTexts(RecordingsController::kScheduledSection),
              (std::vector<std::string>{"Early news", "Night news", "Late news"}));
    EXPECT_EQ(rowLines(1, 0), (std::vector<std::string>{"Early news", "News 24 \u00b7 Sunday 31 May 20:12\u201321:12 \u00b7 Done"}));
    EXPECT_EQ(rowLines(1, 1).at(1), "News 24 \u00b7 Monday 1 June 17:10\u201318:10 \u00b7 Missed \u2014 Doriva TV was not running");
    // Only the part from the last separator on is compared, which leaves the date a year ahead out
    // of the check.
    EXPECT_EQ(rowLines(1, 2).at(1).substr(rowLines(1, 2).at(1).rfind(" \u00b7 ")), " \u00b7 Scheduled");

    // A schedule that recorded plays its file.
    ASSERT_TRUE(_driver->tapText("Early news"));
    _driver->advance(1);
    EXPECT_EQ(_played, std::vector<std::string>{(_folder / "News 24 2026-05-31 17-58.ts").string()});
    _driver->key("Escape");
    _driver->advance(1);
    ASSERT_EQ(_navigation->topViewController(), _screen.get());

    // The service tells of a change: whoever listened before hears it, and the screen reads again.
    writeFile(_folder / "Film 2026-06-01 20-10.ts", 10, kMonday);
    // Calling an empty std::function would throw, so the screen's listener has to be in place
    // first.
    ASSERT_TRUE(_service->on_changed);
    _service->on_changed("");
    EXPECT_EQ(*heardBefore, 1);
    // The new row is there without a step of the loop, so the screen reads the folder again within
    // the call.
    EXPECT_EQ(rowTexts().front(), "Film 2026-06-01 20-10");

    // A schedule is taken off after a confirmation too.
    _driver->window().setFocusedView(_screen->tableView());
    // Row 1 of the schedule is "Night news"; the files' section has rows with the same numbers, so
    // the section has to be given.
    table().setFocusedRow(IndexPath{RecordingsController::kScheduledSection, 1});
    _driver->key("Delete");
    _driver->step();
    auto alert = onlyAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Delete \u201cNight news\u201d?");
    tapView(*alert->buttons().at(1));
    _driver->step();
    EXPECT_EQ(rowTexts(RecordingsController::kScheduledSection), (std::vector<std::string>{"Early news", "Late news"}));
    EXPECT_EQ(library.recordingSchedules().size(), 2u);
    // The first call was the test's own. This second one comes from the service, which reports the
    // removal by itself.
    EXPECT_EQ(*heardBefore, 2);
    EXPECT_TRUE(fs::exists(_folder / "News 24 2026-05-31 17-58.ts")) << "a schedule's file is not deleted with it";

    // Gone from the screen, the previous listener is the only one again.
    _navigation->popViewController(false);
    _driver->advance(1);
    writeFile(_folder / "After 2026-06-01 21-00.ts", 10, kMonday + 3600);
    _service->on_changed("");
    EXPECT_EQ(*heardBefore, 3);
    // The folder now holds a third file, "After", but the screen still has the two it read last.
    // Only _screen keeps it alive here, and it no longer listens, while the counter above has gone
    // on to 3.
    EXPECT_EQ(_screen->recordings().size(), 2u) << "no longer read again";
}

}  // namespace

// The library's data calls (providers, channel lists, favourites, recents, settings) and the
// pieces underneath: joined texts and the SQLite layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/library/JoinedTexts.h"
#include "tests/library/LibraryTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace doriva::test::library;
using app::Channel;
using app::ChannelCatchup;
using app::ChannelList;
using app::library::Library;
using app::library::LibraryOpenState;
using app::library::Provider;
using platform::store::SqliteAccess;
using platform::store::SqliteDatabase;
using platform::store::SqliteErrorKind;

// Gives each test a new folder and an open, empty library. A test writes through _library, then
// usually calls reopened() so that its checks read the file and not something still held in
// memory.
class LibraryData : public testing::Test {
protected:
    // Created, not Ready, shows that no file was there before. If the assertion fails, the test
    // body is not run.
    void SetUp() override {
        _library = Library::open(_folder.path() / "library.sqlite3");
        ASSERT_EQ(_library->state(), LibraryOpenState::Created);
    }
    // Closes and opens the file again, to read what was really stored.
    Library& reopened() {
        // The old library must be closed first: assigning directly would open the file a second
        // time while the first was still open. References to the earlier library are dead after
        // this call, so tests take the returned one or go through _library again.
        _library.reset();
        _library = Library::open(_folder.path() / "library.sqlite3");
        EXPECT_EQ(_library->state(), LibraryOpenState::Ready);
        return *_library;
    }

    // Declared before _library, so it is destroyed after it: the file is closed before its folder
    // is deleted.
    TempFolder _folder;
    std::unique_ptr<Library> _library;
};

// Takes providers through add, move, fetch, failed fetch, update and a change of address. The
// point throughout is which call owns which field: the user's fields come from add and update, the
// fetch state only from saveChannels and recordFetchFailure.
TEST_F(LibraryData, ProvidersKeepTheirFieldsOrderAndFetchState) {
    Provider first = makeProvider("First");
    // The empty entry and the \x1f control character must survive being stored with the others.
    // The literal is broken after \x1f because a hex escape swallows the hex digits that follow
    // it, and b is one.
    first.guideAddresses = {"http://127.0.0.1/guide.xml.gz", "", "file:///tmp/a\x1f" "b.xml"};
    first.userAgent = "Doriva/1";
    first.enabled = false;
    first.isBuiltIn = true;
    // Error and count are results of a fetch, so addProvider drops them; they are read back as ""
    // and 0 below.
    first.lastError = "not taken by add";
    first.channelCount = 99;
    // Quotes and SQL in user text are only ever data.
    Provider second = makeProvider("Robert'); DROP TABLE providers;--");
    auto firstId = _library->addProvider(first);
    auto secondId = _library->addProvider(second);
    auto thirdId = _library->addProvider(makeProvider("Third"));
    ASSERT_TRUE(firstId && secondId && thirdId);

    // Turns First, Second, Third into Third, First, Second. The indexes into providers() further
    // down rely on this order.
    ASSERT_TRUE(_library->moveProvider(*thirdId, 0));
    // The null entry is skipped and not counted: two channels are stored, and channelCount is 2.
    ASSERT_TRUE(_library->saveChannels(*secondId, {namedChannel("A"), nullptr, namedChannel("B")}, {"http://g/1.xml"}, 100));
    // A failure moves lastAttempt to 200 and sets the error, but leaves the list and its
    // lastFetched of 100 alone.
    ASSERT_TRUE(_library->recordFetchFailure(*secondId, "HTTP 404", 200));
    // This copy was made before the fetches, so its fetch fields are stale. updateProvider must
    // take the user's fields from it and leave the stored 100, 200 and "HTTP 404" as they are.
    second.id = *secondId;
    second.name = "Renamed";
    second.guideAddresses = {"http://127.0.0.1/g.xml"};
    second.userAgent = "VLC";
    second.enabled = false;
    second.lastError = "ignored";
    ASSERT_TRUE(_library->updateProvider(second));

    auto providers = reopened().providers();
    ASSERT_EQ(providers.size(), 3u);
    EXPECT_EQ(providers[0].id, *thirdId);
    EXPECT_EQ(providers[1].id, *firstId);
    EXPECT_EQ(providers[2].id, *secondId);

    const Provider& storedFirst = providers[1];
    EXPECT_EQ(storedFirst.name, "First");
    EXPECT_EQ(storedFirst.guideAddresses, first.guideAddresses);
    EXPECT_EQ(storedFirst.userAgent, "Doriva/1");
    EXPECT_FALSE(storedFirst.enabled);
    EXPECT_TRUE(storedFirst.isBuiltIn);
    EXPECT_EQ(storedFirst.lastFetched, std::nullopt);
    EXPECT_EQ(storedFirst.lastAttempt, std::nullopt);
    EXPECT_EQ(storedFirst.lastError, "");
    EXPECT_EQ(storedFirst.channelCount, 0);

    const Provider& storedSecond = providers[2];
    EXPECT_EQ(storedSecond.name, "Renamed");
    EXPECT_EQ(storedSecond.address, second.address);
    EXPECT_EQ(storedSecond.guideAddresses, second.guideAddresses);
    // The guides named by the playlist are kept apart from the user's own guideAddresses, so the
    // update above did not replace them.
    EXPECT_EQ(storedSecond.playlistGuideAddresses, std::vector<std::string>{"http://g/1.xml"});
    EXPECT_EQ(storedSecond.userAgent, "VLC");
    EXPECT_FALSE(storedSecond.enabled);
    EXPECT_EQ(storedSecond.lastFetched, 100);
    EXPECT_EQ(storedSecond.lastAttempt, 200);
    EXPECT_EQ(storedSecond.lastError, "HTTP 404");
    EXPECT_EQ(storedSecond.channelCount, 2);
    EXPECT_EQ(names(_library->channels(*secondId)), (std::vector<std::string>{"A", "B"}));

    // A good fetch clears the error.
    ASSERT_TRUE(_library->saveChannels(*secondId, {namedChannel("C")}, {}, 300));
    // Index 2 is still the second provider, since neither the update nor the fetch changes the
    // order.
    auto refreshed = _library->providers()[2];
    EXPECT_EQ(refreshed.lastFetched, 300);
    EXPECT_EQ(refreshed.lastAttempt, 300);
    EXPECT_EQ(refreshed.lastError, "");
    // An empty guide list replaces the earlier one; it does not mean "keep what was there".
    EXPECT_TRUE(refreshed.playlistGuideAddresses.empty());
    EXPECT_EQ(refreshed.channelCount, 1);

    // Another address: the list kept was the old one's, and goes with its date.
    refreshed.address = "http://127.0.0.1/elsewhere.m3u";
    ASSERT_TRUE(_library->updateProvider(refreshed));
    const auto moved = reopened().providers()[2];
    EXPECT_EQ(moved.address, "http://127.0.0.1/elsewhere.m3u");
    EXPECT_EQ(moved.lastFetched, std::nullopt);
    EXPECT_EQ(moved.channelCount, 0);
    EXPECT_TRUE(_library->channels(*secondId).empty());

    // Moves past the end go last; unknown ids are refused.
    ASSERT_TRUE(_library->moveProvider(*thirdId, 50));
    EXPECT_EQ(_library->providers().back().id, *thirdId);
    EXPECT_FALSE(_library->moveProvider(12345, 0));
    // From here each write names an id that no provider has. The calls must return false and must
    // not create a row for it.
    Provider unknown = makeProvider("Nobody");
    unknown.id = 12345;
    EXPECT_FALSE(_library->updateProvider(unknown));
    EXPECT_FALSE(_library->saveChannels(12345, {namedChannel("X")}, {}, 1));
    EXPECT_FALSE(_library->recordFetchFailure(12345, "x", 1));
    EXPECT_FALSE(_library->setFavourite(12345, "x", "X", true, 1));
    // Reading is different from writing: an unknown provider simply has an empty list.
    EXPECT_TRUE(_library->channels(12345).empty());
}

// What a list belongs to is the address together with the user name, so changing either one drops
// it, while a new display name does not.
TEST_F(LibraryData, AnXtreamProviderKeepsItsUserAndAccountAndAnotherUserDropsItsList) {
    Provider account = makeProvider("Provider TV");
    account.kind = app::library::ProviderKind::Xtream;
    account.address = "http://xc.example:8080";
    account.userName = "viewer";
    account.rememberPasswordInFile = true;
    const auto id = _library->addProvider(account);
    ASSERT_TRUE(id);
    ASSERT_TRUE(_library->saveChannels(*id, {namedChannel("A")}, {"http://xc.example:8080/xmltv.php?username=viewer&password=***"}, 100));
    // The account is kept as plain text and must come back character for character.
    ASSERT_TRUE(_library->saveProviderAccount(*id, R"({"status":"Active"})"));

    // at(0) throws when the list is empty, which fails the test instead of reading past the end.
    auto stored = reopened().providers().at(0);
    EXPECT_EQ(stored.kind, app::library::ProviderKind::Xtream);
    EXPECT_EQ(stored.userName, "viewer");
    EXPECT_TRUE(stored.rememberPasswordInFile);
    EXPECT_EQ(stored.account, R"({"status":"Active"})");
    EXPECT_EQ(stored.channelCount, 1);

    // Renamed only: the list stays. Another user: another account's list, dropped with its account.
    stored.name = "Renamed";
    ASSERT_TRUE(_library->updateProvider(stored));
    EXPECT_EQ(_library->channels(*id).size(), 1u);
    // stored was read from the file and carries its id and other fields unchanged, so the user
    // name is the only difference the library sees.
    stored.userName = "other";
    ASSERT_TRUE(_library->updateProvider(stored));
    const auto changed = reopened().providers().at(0);
    EXPECT_EQ(changed.userName, "other");
    EXPECT_EQ(changed.account, "");
    EXPECT_EQ(changed.lastFetched, std::nullopt);
    EXPECT_TRUE(_library->channels(*id).empty());
    EXPECT_FALSE(_library->saveProviderAccount(12345, "{}"));
}

// Both providers hold the same identities, "name:A" and "name:B", so a deletion that went by
// identity and not by provider would also take the rows of the one that is kept.
TEST_F(LibraryData, DeletingAProviderTakesItsListFavouritesAndRecents) {
    auto kept = _library->addProvider(makeProvider("Kept"));
    auto gone = _library->addProvider(makeProvider("Gone"));
    ASSERT_TRUE(kept && gone);
    for (int64_t id : {*kept, *gone}) {
        ASSERT_TRUE(_library->saveChannels(id, {namedChannel("A"), namedChannel("B")}, {}, 1));
        ASSERT_TRUE(_library->setFavourite(id, "name:A", "A", true, 2));
        ASSERT_TRUE(_library->addRecent(id, "name:B", "B", 3));
    }
    ASSERT_TRUE(_library->deleteProvider(*gone));
    // Deleting what is already gone reports false, so a caller can tell that nothing was removed.
    EXPECT_FALSE(_library->deleteProvider(*gone));

    Library& library = reopened();
    ASSERT_EQ(library.providers().size(), 1u);
    EXPECT_TRUE(library.channels(*gone).empty());
    EXPECT_EQ(library.channels(*kept).size(), 2u);
    // These loops also pass on empty lists; the size checks after them prove that the kept
    // provider's rows are still there.
    for (const auto& saved : library.favourites()) EXPECT_EQ(saved.providerId, *kept);
    for (const auto& saved : library.recents()) EXPECT_EQ(saved.providerId, *kept);
    EXPECT_EQ(library.favourites().size(), 1u);
    EXPECT_EQ(library.recents().size(), 1u);
}

// Stores three channels: one with its fields filled, one with its texts set but empty, and one
// with nothing set. Together they show that a text never set and an empty text stay different
// after a reopening.
TEST_F(LibraryData, EveryChannelFieldRoundTrips) {
    auto full = std::make_shared<Channel>();
    full->setChannelId("id-1");
    full->setChannelName("Ünïcode ❤ 名前");
    full->setChannelHomepage("http://home.example/");
    full->setChannelLogo("http://127.0.0.1/logo.png");
    full->setChannelUrl("http://127.0.0.1/live.m3u8|User-Agent=x");
    full->setChannelUserAgent("Agent/2");
    full->setChannelReferrer("http://ref.example/");
    full->setChannelOrigin("http://origin.example");
    full->setChannelGuideId("guide.id");
    full->setChannelGuideShift("-2.5");
    full->setChannelNumber("101");
    full->setChannelGuideName("Guide Name");
    // Separator and escape characters inside texts, and an empty group, come back as they were.
    full->setChannelGroups({"News", "", "a\x1f" "b", "c\x1b", "\x1b\x1f"});
    full->setChannelCatchup(ChannelCatchup{"append", "?utc={utc}", "7"});
    auto emptyTexts = std::make_shared<Channel>();
    // Pointers to the setters let one loop give them all an empty string. They must share one
    // signature for the list to compile; a new text field needs its setter added here and a
    // comparison added below.
    for (auto setter : {&Channel::setChannelId, &Channel::setChannelName, &Channel::setChannelHomepage,
                        &Channel::setChannelLogo, &Channel::setChannelUrl, &Channel::setChannelUserAgent,
                        &Channel::setChannelReferrer, &Channel::setChannelOrigin, &Channel::setChannelGuideId,
                        &Channel::setChannelGuideShift, &Channel::setChannelNumber, &Channel::setChannelGuideName})
        ((*emptyTexts).*setter)(std::string());
    // A catchup that is present but has empty fields, as opposed to the third channel, which has
    // none.
    emptyTexts->setChannelCatchup(ChannelCatchup{});
    auto none = std::make_shared<Channel>();

    auto id = _library->addProvider(makeProvider("P"));
    ASSERT_TRUE(id);
    ASSERT_TRUE(_library->saveChannels(*id, {full, emptyTexts, none}, {}, 1));
    auto stored = reopened().channels(*id);
    ASSERT_EQ(stored.size(), 3u);
    // The same order as in the save, as row i is compared with channel i.
    const ChannelList expected{full, emptyTexts, none};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Channel& a = *expected[i];
        const Channel& b = *stored[i];
        EXPECT_EQ(b.channelId(), a.channelId());
        EXPECT_EQ(b.channelName(), a.channelName());
        EXPECT_EQ(b.channelHomepage(), a.channelHomepage());
        EXPECT_EQ(b.channelLogo(), a.channelLogo());
        EXPECT_EQ(b.channelUrl(), a.channelUrl());
        EXPECT_EQ(b.channelUserAgent(), a.channelUserAgent());
        EXPECT_EQ(b.channelReferrer(), a.channelReferrer());
        EXPECT_EQ(b.channelOrigin(), a.channelOrigin());
        EXPECT_EQ(b.channelGuideId(), a.channelGuideId());
        EXPECT_EQ(b.channelGuideShift(), a.channelGuideShift());
        EXPECT_EQ(b.channelNumber(), a.channelNumber());
        EXPECT_EQ(b.channelGuideName(), a.channelGuideName());
        EXPECT_EQ(b.channelGroups(), a.channelGroups());
        EXPECT_EQ(b.channelCatchup(), a.channelCatchup());
        // Favourites and recents are stored under this identity, so a channel read back must give
        // the same one or its saved entries would no longer match it.
        EXPECT_EQ(b.channelIdentity(), a.channelIdentity());
    }
}

TEST_F(LibraryData, FavouritesAndRecentsOutliveARefreshThatReordersRegroupsAndDrops) {
    auto id = _library->addProvider(makeProvider("P"));
    ASSERT_TRUE(id);
    // One and Three have a guide id and are saved as "id:one.tv" and "id:three.tv". Two has none
    // and is saved by its address, so both kinds of identity go through the refresh.
    ChannelList before{namedChannel("One", "one.tv", {"News"}), namedChannel("Two", "", {"Sport"}),
                       namedChannel("Three", "three.tv", {"Films"})};
    ASSERT_TRUE(_library->saveChannels(*id, before, {}, 10));
    // Added in this order: Three, One, Two.
    for (int i : {2, 0, 1}) {
        // The times run against the order of adding: Three gets 22, One 20, Two 21. Sorting
        // favourites by time would give One, Two, Three, while the order expected below is Three,
        // One, Two.
        ASSERT_TRUE(_library->setFavourite(*id, before[i]->channelIdentity(), *before[i]->channelName(), true, 20 + i));
        // Recents get 32, 30 and 31 in the same way. The last one added must come first, so Two
        // leads although Three has the latest time.
        ASSERT_TRUE(_library->addRecent(*id, before[i]->channelIdentity(), *before[i]->channelName(), 30 + i));
    }
    // Adding again keeps the place and the time, takes the new name.
    ASSERT_TRUE(_library->setFavourite(*id, before[2]->channelIdentity(), "Three HD", true, 99));

    // The refresh: Two leaves, the rest move and change groups, a newcomer arrives.
    ChannelList after{namedChannel("Four", "", {"Kids"}), namedChannel("Three", "three.tv", {"Cinema", "Films"}),
                      namedChannel("One", "one.tv", {})};
    ASSERT_TRUE(_library->saveChannels(*id, after, {}, 40));

    Library& library = reopened();
    // The list itself takes the order of the refresh; only the saved channels keep their own.
    EXPECT_EQ(names(library.channels(*id)), (std::vector<std::string>{"Four", "Three", "One"}));
    auto favourites = library.favourites();
    EXPECT_EQ(identities(favourites), (std::vector<std::string>{"id:three.tv", "id:one.tv", "url:http://127.0.0.1/Two.m3u8"}));
    ASSERT_EQ(favourites.size(), 3u);
    EXPECT_EQ(favourites[0].name, "Three HD");
    // 22 is the time of the first adding; the 99 passed with the new name was ignored.
    EXPECT_EQ(favourites[0].at, 22);
    // Two is no longer in the list, so its name can only come from the favourite's own row.
    EXPECT_EQ(favourites[2].name, "Two");
    EXPECT_EQ(favourites[2].providerId, *id);
    EXPECT_EQ(identities(library.recents()), (std::vector<std::string>{"url:http://127.0.0.1/Two.m3u8", "id:one.tv", "id:three.tv"}));

    ASSERT_TRUE(library.setFavourite(*id, "id:one.tv", "One", false, 50));
    // Removing a favourite that is not there counts as success, since the wanted state already
    // holds.
    ASSERT_TRUE(library.setFavourite(*id, "id:absent", "Absent", false, 50));
    EXPECT_EQ(identities(library.favourites()), (std::vector<std::string>{"id:three.tv", "url:http://127.0.0.1/Two.m3u8"}));
}

TEST_F(LibraryData, RecentsPutTheLatestFirstAndKeepThirty) {
    auto id = _library->addProvider(makeProvider("P"));
    ASSERT_TRUE(id);
    // 35 entries for 30 places: ch-34 ends up first, and ch-5 is the oldest one left.
    for (int i = 0; i < 35; ++i) ASSERT_TRUE(_library->addRecent(*id, "ch-" + std::to_string(i), "Ch", 1000 + i));
    // Played again, with a clock that went back: still first.
    ASSERT_TRUE(_library->addRecent(*id, "ch-10", "Ch", 5));
    auto recents = reopened().recents();
    ASSERT_EQ(recents.size(), Library::kMaxRecents);
    EXPECT_EQ(recents[0].identity, "ch-10");
    // The time is stored as given, 5, though it is older than the others: the place comes from the
    // order of the calls, not from the clock.
    EXPECT_EQ(recents[0].at, 5);
    EXPECT_EQ(recents[1].identity, "ch-34");
    // ch-0..ch-4 dropped out; moving ch-10 forward dropped nothing more.
    EXPECT_EQ(recents.back().identity, "ch-5");
    // Playing a channel again moves its entry; a second row would also have pushed ch-5 out.
    EXPECT_EQ(std::count_if(recents.begin(), recents.end(), [](const auto& r) { return r.identity == "ch-10"; }), 1);
}

// An absent setting is nullopt and one stored as "" is an empty text, so callers can tell the two
// apart. The names are case-sensitive: "Volume" does not find "volume".
TEST_F(LibraryData, SettingsAreReplacedAndMissingOnesAreNothing) {
    EXPECT_EQ(_library->setting("volume"), std::nullopt);
    ASSERT_TRUE(_library->setSetting("volume", "0.5"));
    ASSERT_TRUE(_library->setSetting("volume", "0.75"));
    ASSERT_TRUE(_library->setSetting("empty", ""));
    Library& library = reopened();
    EXPECT_EQ(library.setting("volume"), "0.75");
    EXPECT_EQ(library.setting("empty"), "");
    EXPECT_EQ(library.setting("Volume"), std::nullopt);
}

TEST_F(LibraryData, RecordingSchedulesKeepTheirProgrammeAndOutliveTheirPlaylist) {
    using app::library::RecordingSchedule;
    using app::library::ScheduleState;
    auto provider = _library->addProvider(makeProvider("P"));
    ASSERT_TRUE(provider);
    // Added first but starting later, at 2000 against 1000, so the order read back shows sorting
    // by start and not by id.
    const RecordingSchedule late{0, *provider, "id:news", "News 24", "Late News", 2000, 2600};
    // No provider has the id 99. The schedule is accepted all the same, which setFavourite would
    // refuse.
    const RecordingSchedule early{0, 99, "url:http://x/a.ts", "A", "Morning", 1000, 1500};
    const auto lateId = _library->addRecordingSchedule(late);
    const auto earlyId = _library->addRecordingSchedule(early);
    ASSERT_TRUE(lateId && earlyId);
    // Only the outcome changes; the programme stays as scheduled.
    RecordingSchedule failed = late;
    failed.id = *lateId;
    failed.title = "ignored";
    failed.state = ScheduleState::Failed;
    failed.reason = "The disk is full";
    failed.file = "/videos/News 24 2026-06-01 12-00.ts";
    ASSERT_TRUE(_library->updateRecordingSchedule(failed));
    ASSERT_TRUE(_library->deleteProvider(*provider));  // a schedule is no playlist's row

    auto schedules = reopened().recordingSchedules();
    ASSERT_EQ(schedules.size(), 2u);
    EXPECT_EQ(schedules[0].id, *earlyId);  // by start
    EXPECT_EQ(schedules[0].state, ScheduleState::Scheduled);
    const RecordingSchedule& kept = schedules[1];
    // The provider was deleted, yet the schedule still carries its id; readers must expect ids
    // here that no provider has.
    EXPECT_EQ(kept.providerId, *provider);
    EXPECT_EQ(kept.channelIdentity, "id:news");
    EXPECT_EQ(kept.channelName, "News 24");
    EXPECT_EQ(kept.title, "Late News");
    EXPECT_EQ(kept.start, 2000);
    EXPECT_EQ(kept.stop, 2600);
    EXPECT_EQ(kept.state, ScheduleState::Failed);
    EXPECT_EQ(kept.reason, "The disk is full");
    EXPECT_EQ(kept.file, "/videos/News 24 2026-06-01 12-00.ts");

    EXPECT_TRUE(_library->deleteRecordingSchedule(*earlyId));
    EXPECT_FALSE(_library->deleteRecordingSchedule(*earlyId));
    // Points the same record at the schedule just deleted: an update must be refused and must not
    // bring the row back.
    failed.id = *earlyId;
    EXPECT_FALSE(_library->updateRecordingSchedule(failed));
    EXPECT_EQ(_library->recordingSchedules().size(), 1u);
}

// Four threads write through two Library objects on one file. Calls that meet must wait for each
// other, so a single refused write or a half-replaced list fails the test.
TEST_F(LibraryData, TwoCopiesAndManyThreadsWriteWithoutRefusingEachOther) {
    auto id = _library->addProvider(makeProvider("P"));
    ASSERT_TRUE(id);
    // Puts one channel in the list before the threads start, so the size check in the loop holds
    // from the first pass.
    ASSERT_TRUE(_library->saveChannels(*id, {namedChannel("First")}, {}, 0));
    auto second = Library::open(_folder.path() / "library.sqlite3");
    ASSERT_EQ(second->state(), LibraryOpenState::Ready);
    const int kWrites = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Threads 0 and 2 share one object, 1 and 3 the other, which covers threads meeting inside
        // one Library as well as two connections meeting at the file.
        Library* library = t % 2 == 0 ? _library.get() : second.get();
        // library and t change with each turn of the loop, so they are captured by value. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, library, t] {
            for (int i = 0; i < kWrites; ++i) {
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                // Each refused call adds 1 to the atomic counter, so threads report through it and
                // the test checks one number at the end.
                failures += !library->setSetting(key, key);
                failures += !library->setFavourite(*id, key, key, true, i);
                // At i = 0, 10 and 20 the whole list is replaced by another single channel, while
                // the other threads go on reading it.
                if (i % 10 == 0) failures += !library->saveChannels(*id, {namedChannel(key)}, {}, i);
                // One channel is there before and after a replacement. A reader that saw the old
                // row gone and the new one not yet written would count 0.
                failures += library->channels(*id).size() != 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // The second object is closed too, so that reopened() reads the file with no other connection
    // left on it.
    second.reset();
    Library& library = reopened();
    // The keys carry the thread number, so no two threads share one: 4 * 25 = 100 favourites.
    EXPECT_EQ(library.favourites().size(), 4u * kWrites);
    EXPECT_EQ(library.setting("t3-24"), "t3-24");
}

TEST(LibraryJoinedTexts, AnyListComesBackExactly) {
    // The cases that break a plain join: no texts against one empty text, empty texts at the ends
    // and in the middle, and texts that contain the two control characters themselves, alone or in
    // a row.
    const std::vector<std::vector<std::string>> lists = {
        {}, {""}, {"", ""}, {"a"}, {"a", "b"}, {"a\x1f" "b"}, {"\x1b"}, {"\x1b\x1f", "\x1f\x1b\x1b"}, {"x", "", "y"},
    };
    for (const auto& list : lists) {
        std::string joined = app::library::joinTexts(list);
        EXPECT_EQ(app::library::splitTexts(joined), list) << testing::PrintToString(joined);
    }
    // No texts join to "", so a single empty text has to join to something else, or splitTexts
    // could not tell the two apart.
    EXPECT_EQ(app::library::joinTexts({}), "");
    EXPECT_NE(app::library::joinTexts({""}), app::library::joinTexts({}));
}

// Goes through the SQLite layer in the order a caller uses it: open, prepare, bind, run and reset,
// then transactions, reading rows, and the kinds of error for a bad statement, a file that is no
// database and a path that cannot be opened.
TEST(SqliteDatabase, StatementsTransactionsAndErrorKinds) {
    TempFolder folder;
    SqliteDatabase db;
    ASSERT_TRUE(db.open((folder.path() / "t.sqlite3").string(), SqliteAccess::ReadWriteCreate));
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, b BLOB)"));

    platform::store::SqliteStatement insert(db, "INSERT INTO t VALUES (?, ?, ?)");
    ASSERT_TRUE(insert.isValid());
    // Starts with a zero byte, so a blob treated as a C string would come back empty.
    const std::byte bytes[] = {std::byte{0}, std::byte{0xff}, std::byte{7}};
    ASSERT_TRUE(insert.bind(1, std::string_view("a")) && insert.bind(2, int64_t{-5}) && insert.bindBlob(3, bytes) && insert.run());
    // SQLite refuses new values on a statement that has run until it is reset, so a reset stands
    // between one run and the next bind.
    insert.reset();
    // The number is NULL, but the blob is empty without being NULL; the reading part below checks
    // that the difference is kept.
    ASSERT_TRUE(insert.bind(1, std::string_view("b")) && insert.bindNull(2) && insert.bindBlob(3, {}) && insert.run());
    insert.reset();
    // The same key again: refused as a constraint, and the statement is usable afterwards.
    ASSERT_TRUE(insert.bind(1, std::string_view("a")) && insert.bind(2, int64_t{1}));
    EXPECT_FALSE(insert.run());
    // Read before the reset and before any other call on db, while the refused insert is still the
    // latest error.
    EXPECT_EQ(db.errorKind(), SqliteErrorKind::Constraint);
    insert.reset();

    {
        platform::store::SqliteTransaction transaction(db);
        ASSERT_TRUE(transaction.isActive());
        ASSERT_TRUE(db.exec("DELETE FROM t"));
    }  // not committed: rolled back
    // Both rows are back, so leaving the block without commit() undid the DELETE.
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM t"), 2);
    {
        platform::store::SqliteTransaction transaction(db);
        // Changes only row b, from NULL to 42; row a must still read -5 below.
        ASSERT_TRUE(db.exec("UPDATE t SET n = 42 WHERE k = 'b'"));
        ASSERT_TRUE(transaction.commit());
    }

    platform::store::SqliteStatement query(db, "SELECT k, n, b FROM t ORDER BY k");
    // The first step moves to row a. Column indexes start at 0, while the parameter indexes of
    // bind above start at 1.
    ASSERT_EQ(query.step(), platform::store::SqliteStatement::Step::Row);
    EXPECT_EQ(query.columnText(0), "a");
    EXPECT_EQ(query.columnInt64(1), -5);
    EXPECT_EQ(query.columnBlob(2), std::vector<std::byte>(std::begin(bytes), std::end(bytes)));
    ASSERT_EQ(query.step(), platform::store::SqliteStatement::Step::Row);
    EXPECT_EQ(query.columnInt64(1), 42);
    EXPECT_FALSE(query.columnIsNull(2)) << "an empty blob is not NULL";
    EXPECT_EQ(query.step(), platform::store::SqliteStatement::Step::Done);

    // A statement that does not compile is still an object that can be used: it reports itself
    // invalid, and step() returns Error.
    platform::store::SqliteStatement broken(db, "SELEC nonsense");
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.step(), platform::store::SqliteStatement::Step::Error);
    EXPECT_FALSE(db.errorMessage().empty());

    fs::path garbage = folder.path() / "garbage";
    writeBytes(garbage, randomBytes(4096, 9));
    SqliteDatabase notDb;
    // SQLite does not read the file's header when it opens it, so opening garbage succeeds. The
    // first query is what finds out, so a caller cannot take a successful open as proof of a
    // database.
    ASSERT_TRUE(notDb.open(garbage.string(), SqliteAccess::ReadWrite));
    EXPECT_EQ(notDb.queryInt64("PRAGMA user_version"), std::nullopt);
    EXPECT_EQ(notDb.errorKind(), SqliteErrorKind::NotADatabase);

    SqliteDatabase missing;
    // The folder "none" does not exist. ReadWriteCreate makes a missing file but not its parent
    // folder.
    EXPECT_FALSE(missing.open((folder.path() / "none" / "x.sqlite3").string(), SqliteAccess::ReadWriteCreate));
    // The kind of error can still be asked for after a failed open, although isOpen() is false.
    EXPECT_EQ(missing.errorKind(), SqliteErrorKind::CannotOpen);
    EXPECT_FALSE(missing.isOpen());
}

}  // namespace

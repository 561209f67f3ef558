// The guide store: what is written comes back; what is on now and next; how a complete, a
// partial and an abandoned write replace a source's guide; a second connection never sees a
// write half done; files that cannot be used are replaced; the sources' records.

#include "app/guide/GuideStore.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "app/guide/GuideSchema.h"
#include "platform/store/SqliteDatabase.h"

namespace {

namespace fs = std::filesystem;
using app::guide::GuideChannel;
using app::guide::GuideSourceRecord;
using app::guide::GuideStore;
using app::guide::Programme;
using platform::store::SqliteAccess;
using platform::store::SqliteDatabase;

constexpr int64_t kHour = 3600;  // seconds

// Owns a new folder for as long as it lives and removes it with its contents.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X in place, which is why it gets the string's own buffer and
        // the path is taken from it afterwards.
        std::string pattern = testing::TempDir() + "doriva-guide-XXXXXX";
        // The ASSERT macros return from the function they stand in and cannot be used in a
        // constructor, so the failure is added without stopping.
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        _path = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        // The overload with an error code does not throw, as a destructor must not.
        fs::remove_all(_path, error);
    }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

class GuideStoreTest : public testing::Test {
protected:
    // The "cache" folder does not exist yet: opening the store has to make it.
    fs::path file() const { return _folder.path() / "cache" / "guide.sqlite3"; }
    // Each test gets a new fixture and so a new folder. It outlives the stores, which are locals
    // of the test bodies and are closed before it is removed.
    TempFolder _folder;
};

// The fields not given here keep their defaults, so tests that compare titles or times stay short.
Programme programme(const std::string& channel, int64_t start, std::optional<int64_t> stop, const std::string& title) {
    Programme result;
    result.channel = channel;
    result.start = start;
    result.stop = stop;
    result.title = title;
    return result;
}

struct Guide {
    std::vector<GuideChannel> channels;
    std::vector<Programme> programmes;
};

// Writes a guide for `address` and finishes it; the result of finish.
bool writeGuide(GuideStore& store, const std::string& address, int64_t at, const Guide& guide, bool complete = true,
                const std::string& etag = "", const std::string& error = "") {
    // Gives false when no writer could be had, so callers can assert on one result for the whole
    // write.
    auto writer = store.beginWrite(address, at, etag, "");
    if (!writer) return false;
    for (const auto& channel : guide.channels) writer->channel(channel);
    // Taken by value, because the writer is given the programme by move while the guide stays
    // const and can be written again.
    for (auto programme : guide.programmes) writer->programme(std::move(programme));
    return writer->finish(complete, error);
}

std::vector<std::string> titles(const std::vector<Programme>& programmes) {
    std::vector<std::string> result;
    for (const auto& programme : programmes) result.push_back(programme.title);
    // The order is kept, so comparing titles also checks the order in which the store returns
    // programmes.
    return result;
}

std::vector<std::string> channelIds(const std::vector<GuideChannel>& channels) {
    std::vector<std::string> result;
    for (const auto& channel : channels) result.push_back(channel.id);
    return result;
}

std::string titleOf(const std::optional<Programme>& programme) { return programme ? programme->title : "-"; }

// Counts rows through a connection of its own, past the store's readers. It therefore sees rows
// they hide, such as those of an unfinished write. Gives -1 if the file cannot be opened or the
// count fails. A table name cannot be bound as a parameter, so it is joined into the SQL and has
// to be a plain literal.
int64_t rowsIn(const fs::path& file, const char* table) {
    SqliteDatabase db;
    if (!db.open(file.string(), SqliteAccess::ReadOnly)) return -1;
    return db.queryInt64(std::string("SELECT count(*) FROM ") + table).value_or(-1);
}

// Every channel's programmes from every source, as the readers see them.
std::vector<std::string> allTitles(GuideStore& store, const std::vector<std::string>& channels) {
    std::vector<std::string> result;
    for (const auto& channel : channels) {
        // Titles come grouped in the order the channels are asked for, as "one:A". A window up to
        // INT64_MAX also takes in programmes without a stop.
        for (const auto& title : titles(store.programmes(channel, 0, INT64_MAX))) result.push_back(channel + ":" + title);
    }
    return result;
}

TEST_F(GuideStoreTest, WhatIsWrittenComesBackWithEveryField) {
    // Control characters inside an entry and an empty last entry must come back unchanged:
    // whatever way a list is stored, its entries must not be mistaken for the structure around
    // them.
    GuideChannel channel{"One.uk@HD", {"One HD", "Un \x1f\x1b", ""}, "http://img.example/one.png"};
    Programme full;
    full.channel = "One.uk@HD";
    full.start = 1700000000;
    full.stop = 1700003600;
    full.title = "News";
    full.subTitle = "Evening";
    full.description = "What happened,\nin full.";
    full.categories = {"News", "Current \x1f affairs", ""};
    full.episode = "2.11.0/1";
    full.icon = "http://img.example/news.png";
    full.rating = "PG";
    full.catchupId = "news-1700000000";
    // Without a stop, and it has to come back without one: the end worked out for the readers'
    // questions is not put into the programme they return.
    Programme open = programme("One.uk@HD", 1700003600, std::nullopt, "Film");
    {
        // The inner block closes this store before the file is opened again.
        auto store = GuideStore::open(file());
        ASSERT_FALSE(store->inMemory());
        ASSERT_TRUE(writeGuide(*store, "http://guide.example/a.xml", 1700000500, {{channel}, {full, open}}, true,
                               "\"etag-1\""));
    }
    auto store = GuideStore::open(file());  // what the file kept, not what a connection remembers
    EXPECT_EQ(store->channels(), std::vector<GuideChannel>{channel});
    EXPECT_EQ(store->programmes("One.uk@HD", 0, INT64_MAX), (std::vector<Programme>{full, open}));
    EXPECT_TRUE(store->programmes("one.uk@hd", 0, INT64_MAX).empty()) << "ids compare exactly";
    auto record = store->source("http://guide.example/a.xml");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fetchedAt, 1700000500);
    EXPECT_EQ(record->attemptedAt, 1700000500);
    EXPECT_EQ(record->etag, "\"etag-1\"");
    EXPECT_EQ(record->error, "");
    EXPECT_EQ(record->programmeCount, 2);
    // An address that was not written has no record, rather than an empty one.
    EXPECT_FALSE(store->source("http://guide.example/other.xml"));
}

// One channel's evening: back to back, a gap, one without stop that the next one ends, and a
// last one without stop that runs kOpenEndedProgramme at most.
Guide evening() {
    return {{{"one", {"One"}, ""}, {"two", {"Two"}, ""}},
            {programme("one", 1000, 2000, "A"), programme("one", 2000, 3000, "B"), programme("one", 4000, std::nullopt, "C"),
             programme("one", 5000, 6000, "D"), programme("one", 7000, std::nullopt, "E"),
             programme("two", 0, 100000, "X")}};
}

TEST_F(GuideStoreTest, NowAndNextAtTheBoundaries) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 1, evening()));
    // No programme follows E on its channel, so E ends when the limit for open-ended programmes
    // runs out.
    const int64_t endOfE = 7000 + GuideStore::kOpenEndedProgramme;
    struct Case {
        int64_t at;
        const char* now;
        const char* next;
    };
    // A programme is on from its start up to, but not including, its stop: at 1999 it is A, at
    // 2000 B. C has no stop and lasts until D starts at 5000. In the gap from 3000 to 4000 nothing
    // is on, yet C is still given as next.
    const Case cases[] = {
        {999, "-", "A"},  {1000, "A", "B"}, {1999, "A", "B"}, {2000, "B", "C"},      {2999, "B", "C"},
        {3000, "-", "C"}, {4000, "C", "D"}, {4999, "C", "D"}, {5000, "D", "E"},      {6000, "-", "E"},
        {7000, "E", "-"}, {endOfE - 1, "E", "-"},              {endOfE, "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        auto nowNext = store->nowAndNext("one", c.at);
        EXPECT_EQ(titleOf(nowNext.now), c.now);
        EXPECT_EQ(titleOf(nowNext.next), c.next);
    }
    EXPECT_EQ(titleOf(store->nowAndNext("two", 4500).now), "X");
    // An unknown channel gives an empty answer, not an error.
    EXPECT_EQ(titleOf(store->nowAndNext("three", 4500).now), "-");
}

TEST_F(GuideStoreTest, ProgrammesOverlappingAWindow) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 1, evening()));
    const int64_t endOfE = 7000 + GuideStore::kOpenEndedProgramme;
    struct Case {
        int64_t from, to;
        std::vector<std::string> titles;
    };
    // The window includes its start and not its end, and so do the programmes. Hence [0, 1000)
    // misses A, which starts at 1000, and [0, 1001) has it. The window [3000, 4000) is just the
    // gap between B and C and finds neither.
    const Case cases[] = {
        {0, 1000, {}},
        {0, 1001, {"A"}},
        {1999, 2001, {"A", "B"}},
        {3000, 4000, {}},
        {3500, 4500, {"C"}},
        {4999, 5001, {"C", "D"}},
        {5000, 5001, {"D"}},  // C ended when D started
        {0, INT64_MAX, {"A", "B", "C", "D", "E"}},
        {endOfE - 1, endOfE + 1000, {"E"}},
        {endOfE, endOfE + 1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.from << ", " << c.to << ")");
        EXPECT_EQ(titles(store->programmes("one", c.from, c.to)), c.titles);
    }
}

TEST_F(GuideStoreTest, SourcesShareAChannelAndTheLatestToStartIsOn) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 1, evening()));
    ASSERT_TRUE(writeGuide(*store, "b", 1, {{{"one", {"One (b)"}, ""}}, {programme("one", 1500, 1600, "F")}}));
    // Channels are listed once per source, so "one" appears twice.
    EXPECT_EQ(channelIds(store->channels()), (std::vector<std::string>{"one", "two", "one"}));
    // Programmes of both sources are merged by start: A at 1000 comes before F at 1500.
    EXPECT_EQ(titles(store->programmes("one", 1000, 2000)), (std::vector<std::string>{"A", "F"}));
    // At 1550 both A (1000 to 2000) and F (1500 to 1600) are running, and F wins because it
    // started later. Next is the first start after that moment, B at 2000.
    auto during = store->nowAndNext("one", 1550);
    EXPECT_EQ(titleOf(during.now), "F");
    EXPECT_EQ(titleOf(during.next), "B");
    EXPECT_EQ(titleOf(store->nowAndNext("one", 1700).now), "A") << "F is over; A, started earlier, is still on";
}

TEST_F(GuideStoreTest, ACompleteWriteReplacesTheSourcesGuide) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 100, evening(), true, "e1"));
    // A second source on the same channel shows that a replacement stays within its own source.
    ASSERT_TRUE(writeGuide(*store, "other", 100, {{{"one", {}, ""}}, {programme("one", 1100, 1200, "O")}}));
    ASSERT_TRUE(writeGuide(*store, "a", 200, {{{"one", {"One again"}, ""}}, {programme("one", 1000, 1500, "A2")}}, true,
                           "e2"));
    // A to E and X are gone, and so is channel "two", which the new guide does not have. O comes
    // from the other source and stays.
    EXPECT_EQ(allTitles(*store, {"one", "two"}), (std::vector<std::string>{"one:A2", "one:O"}));
    EXPECT_EQ(channelIds(store->channels()), (std::vector<std::string>{"one", "one"}));
    EXPECT_EQ(store->channels()[0].displayNames, std::vector<std::string>{"One again"});
    auto record = store->source("a");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fetchedAt, 200);
    EXPECT_EQ(record->etag, "e2");
    // The count covers the source's own programmes, so O is not in it.
    EXPECT_EQ(record->programmeCount, 1);
    // One row of each source, A2 and O.
    EXPECT_EQ(rowsIn(file(), "programmes"), 2) << "the older generation's rows are deleted";
}

TEST_F(GuideStoreTest, APartialWriteReplacesOnlyTheChannelsThatGotProgrammes) {
    auto store = GuideStore::open(file());
    Guide first{{{"one", {"One"}, ""}, {"two", {"Two"}, ""}, {"three", {"Three"}, ""}},
                {programme("one", 1000, 2000, "A1"), programme("one", 2000, 3000, "A1b"),
                 programme("two", 1000, 2000, "B1")}};
    ASSERT_TRUE(writeGuide(*store, "a", 100, first, true, "e1"));
    // The read stopped after channel one's programmes; channel two was sent but got none.
    Guide partial{{{"one", {"One renamed"}, ""}, {"two", {"Two renamed"}, ""}}, {programme("one", 1500, 2500, "A2")}};
    ASSERT_TRUE(writeGuide(*store, "a", 200, partial, false, "e2", "the connection was reset"));

    // Channel one is replaced as a whole: A1 and A1b both go, although A1b runs until 3000 and
    // overlaps A2 only in part. Channel two was sent without programmes and keeps B1, since an
    // interrupted read does not show that it has none.
    EXPECT_EQ(allTitles(*store, {"one", "two", "three"}), (std::vector<std::string>{"one:A2", "two:B1"}));
    auto channels = store->channels();
    // Channel three is known from the first guide alone and comes before the two that the partial
    // write sent again.
    ASSERT_EQ(channelIds(channels), (std::vector<std::string>{"three", "one", "two"}));
    EXPECT_EQ(channels[1].displayNames, std::vector<std::string>{"One renamed"});
    auto record = store->source("a");
    ASSERT_TRUE(record);
    // The time and the etag still belong to the last complete guide. Were "e2" kept, a later
    // conditional request could be answered with "not modified" while the rest of the guide had
    // not been read.
    EXPECT_EQ(record->fetchedAt, 100);
    EXPECT_EQ(record->attemptedAt, 200);
    EXPECT_EQ(record->etag, "e1");
    EXPECT_EQ(record->error, "the connection was reset");
    // A2 from the new write and B1 from the old one, so the count spans both.
    EXPECT_EQ(record->programmeCount, 2);

    // A complete write afterwards replaces both generations.
    ASSERT_TRUE(writeGuide(*store, "a", 300, {{{"three", {}, ""}}, {programme("three", 0, 10, "C3")}}, true, "e3"));
    EXPECT_EQ(allTitles(*store, {"one", "two", "three"}), (std::vector<std::string>{"three:C3"}));
    EXPECT_EQ(channelIds(store->channels()), std::vector<std::string>{"three"});
    // The complete write also clears the error left by the partial one.
    EXPECT_EQ(store->source("a")->error, "");
    EXPECT_EQ(store->source("a")->programmeCount, 1);
}

TEST_F(GuideStoreTest, AWriterDroppedWithoutFinishChangesNothing) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 100, evening(), true, "e1"));
    auto before = store->source("a");
    {
        // The writer is destroyed at the end of this block without finish, which has to undo
        // everything it sent.
        auto writer = store->beginWrite("a", 200, "e2", "");
        ASSERT_TRUE(writer);
        writer->channel({"new", {"New"}, ""});
        // Past one transaction's worth, so that some of it reached the file.
        for (size_t i = 0; i <= GuideStore::kProgrammesPerTransaction; ++i)
            writer->programme(programme("one", static_cast<int64_t>(i), static_cast<int64_t>(i) + 1, "N"));
        // More than the six rows of the old guide proves that a batch was committed, so the checks
        // below test a real clean-up and not merely a rollback.
        EXPECT_GT(rowsIn(file(), "programmes"), static_cast<int64_t>(evening().programmes.size()));
    }
    EXPECT_EQ(allTitles(*store, {"one", "two"}),
              (std::vector<std::string>{"one:A", "one:B", "one:C", "one:D", "one:E", "two:X"}));
    EXPECT_EQ(channelIds(store->channels()), (std::vector<std::string>{"one", "two"}));
    auto after = store->source("a");
    // Both records must exist before they are compared below.
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->fetchedAt, before->fetchedAt);
    EXPECT_EQ(after->attemptedAt, before->attemptedAt);
    EXPECT_EQ(after->etag, "e1");
    EXPECT_EQ(after->programmeCount, 6);
    // The batch that had reached the file has been deleted as well, not just hidden.
    EXPECT_EQ(rowsIn(file(), "programmes"), 6);
}

TEST_F(GuideStoreTest, ASourceDroppedWhileItsGuideIsWrittenKeepsNothingOfIt) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "b", 100, {{{"one", {}, ""}}, {programme("one", 1500, 1600, "F")}}));
    auto writer = store->beginWrite("a", 200, "", "");
    writer->channel({"one", {"One"}, ""});
    writer->programme(programme("one", 1000, 2000, "A"));
    // Removes source "a" while its write is still open. The writer is not told and goes on to take
    // another programme.
    store->keepOnlySources({"b"});
    writer->programme(programme("one", 2000, 3000, "B"));
    // The source is gone, so there is nothing to make the guide current for. Finish reports this
    // with false and must not bring the source back.
    EXPECT_FALSE(writer->finish(true, ""));
    EXPECT_FALSE(store->source("a"));
    EXPECT_EQ(allTitles(*store, {"one"}), std::vector<std::string>{"one:F"});
    // A and B have left no rows; F belongs to source "b".
    EXPECT_EQ(rowsIn(file(), "programmes"), 1);
    EXPECT_EQ(rowsIn(file(), "channels"), 1);
}

TEST_F(GuideStoreTest, AnotherConnectionSeesTheOldGuideUntilTheWriteFinishes) {
    auto writerStore = GuideStore::open(file());
    // Both stores have the same file open, each with a connection of its own, as a writer and a
    // reader in two places would.
    auto readerStore = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*writerStore, "a", 100, evening()));
    EXPECT_EQ(titleOf(readerStore->nowAndNext("one", 1500).now), "A");

    auto writer = writerStore->beginWrite("a", 200, "", "");
    ASSERT_TRUE(writer);
    writer->channel({"one", {"One"}, ""});
    writer->channel({"new", {"New"}, ""});
    // One-second programmes from 1000 on, one more than a transaction holds, so that a full batch
    // is committed while the last one waits.
    for (size_t i = 0; i <= GuideStore::kProgrammesPerTransaction; ++i)
        writer->programme(programme("one", 1000 + static_cast<int64_t>(i), 1001 + static_cast<int64_t>(i), "N"));
    // The old guide has six rows, so a count above a whole transaction's worth can be reached only
    // with the new batch in the file.
    ASSERT_GT(rowsIn(file(), "programmes"), static_cast<int64_t>(GuideStore::kProgrammesPerTransaction))
        << "a batch is in the file";
    // The new rows are in the file by now, so it is the choice of the current generation, and not
    // the transaction, that keeps them from the reader.
    EXPECT_EQ(titleOf(readerStore->nowAndNext("one", 1500).now), "A");
    EXPECT_EQ(titles(readerStore->programmes("one", 1000, 3000)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(channelIds(readerStore->channels()), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(readerStore->source("a")->programmeCount, 6);

    // Finish switches the source to the new generation. The reader sees it at its next question,
    // without opening the file again.
    ASSERT_TRUE(writer->finish(true, ""));
    auto nowNext = readerStore->nowAndNext("one", 1500);
    EXPECT_EQ(titleOf(nowNext.now), "N");
    // Programme i starts at 1000 + i, so the one on at 1500 is i = 500.
    EXPECT_EQ(nowNext.now->start, 1500);
    EXPECT_EQ(channelIds(readerStore->channels()), (std::vector<std::string>{"one", "new"}));
    EXPECT_EQ(readerStore->source("a")->programmeCount,
              static_cast<int64_t>(GuideStore::kProgrammesPerTransaction) + 1);
}

TEST_F(GuideStoreTest, AWriteThatNeverEndedStaysInvisibleAndIsDroppedByTheNextOne) {
    {
        auto store = GuideStore::open(file());
        ASSERT_TRUE(writeGuide(*store, "a", 100, evening()));
    }
    {
        // What a process killed while writing leaves: a generation not current, with rows.
        SqliteDatabase db;
        ASSERT_TRUE(db.open(file().string(), SqliteAccess::ReadWrite));
        // A generation is added for source "a" without being made its current one, which is the
        // state an unfinished write has.
        ASSERT_TRUE(db.exec("INSERT INTO generations (source_id) SELECT id FROM sources WHERE address = 'a'"));
        int64_t generation = db.lastInsertRowId();
        platform::store::SqliteStatement insert(
            db, "INSERT INTO programmes (id, channel_id, start, stop, title, sub_title, description, categories,"
                " episode, icon, rating, catchup_id) VALUES (?1, 'one', 1500, 1600, 'Crash', '', '', '', '', '', '', '')");
        // The insert names no generation column: a programme belongs to a generation by its row
        // id, so the id has to come from that generation's range.
        ASSERT_TRUE(insert.bind(1, app::guide::firstProgrammeRowId(generation)) && insert.run());
        // No columns are named here, so the values have to follow the order of the table's
        // columns.
        ASSERT_TRUE(db.exec("INSERT INTO channels VALUES (" + std::to_string(generation) + ", 'crash', 0, '', '')"));
    }
    auto store = GuideStore::open(file());
    EXPECT_EQ(titleOf(store->nowAndNext("one", 1550).now), "A");
    EXPECT_EQ(channelIds(store->channels()), (std::vector<std::string>{"one", "two"}));
    // Opening the store does not clean up: the six programmes of the evening and the leftover one
    // are all there.
    EXPECT_EQ(rowsIn(file(), "programmes"), 7);
    auto writer = store->beginWrite("a", 200, "", "");
    ASSERT_TRUE(writer);
    // Beginning a write for the source removes its leftovers before anything new is sent. The
    // evening stays, as it is still the current guide.
    EXPECT_EQ(rowsIn(file(), "programmes"), 6);
    EXPECT_EQ(rowsIn(file(), "channels"), 2);
}

// A store made of a file that cannot be used: working, empty, and a file of this version.
void expectFreshStore(const fs::path& file) {
    // Opening has to succeed on disk: a store that fell back to memory would work too, but would
    // leave the broken file in place.
    auto store = GuideStore::open(file);
    EXPECT_FALSE(store->inMemory());
    EXPECT_TRUE(store->sources().empty());
    EXPECT_TRUE(writeGuide(*store, "a", 1, evening()));
    EXPECT_EQ(titleOf(store->nowAndNext("one", 1500).now), "A");
    SqliteDatabase db;
    ASSERT_TRUE(db.open(file.string(), SqliteAccess::ReadOnly));
    // Read through another connection, so the version and the soundness are those of the file
    // itself.
    EXPECT_EQ(db.queryInt64("PRAGMA user_version"), app::guide::guideStoreVersion());
    EXPECT_EQ(db.queryText("PRAGMA quick_check"), "ok");
}

void writeBytesAt(const fs::path& file, std::streamoff offset, const std::string& bytes) {
    // Opened for reading and writing together, since opening for output alone would empty the file
    // first.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string randomBytes(size_t size) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

TEST_F(GuideStoreTest, AFileThatCannotBeUsedIsReplaced) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"garbage bytes",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << randomBytes(10000);
         }},
        {"a newer version",
         [](const fs::path& file) {
             SqliteDatabase db;
             ASSERT_TRUE(db.open(file.string(), SqliteAccess::ReadWriteCreate));
             ASSERT_TRUE(db.exec("CREATE TABLE future (x); PRAGMA user_version = 99;"));
         }},
        {"another program's database",
         [](const fs::path& file) {
             SqliteDatabase db;
             ASSERT_TRUE(db.open(file.string(), SqliteAccess::ReadWriteCreate));
             ASSERT_TRUE(db.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');"));
         }},
        {"damaged pages",
         [](const fs::path& file) {
             {
                 auto store = GuideStore::open(file);
                 Guide guide = evening();
                 // Titles of 200 bytes in 3000 rows take at least 600000 bytes, so the part
                 // overwritten below lies well inside the file.
                 for (int i = 0; i < 3000; ++i)
                     guide.programmes.push_back(programme("two", i, i + 1, std::string(200, 'x')));
                 ASSERT_TRUE(writeGuide(*store, "a", 1, guide));
             }
             // SQLite removes the log when the last connection closes properly. Were it still
             // there, part of the guide might be in it and not in the pages about to be damaged.
             ASSERT_FALSE(fs::exists(fs::path(file.string() + "-wal")));
             // Overwrites bytes 20480 to 102400. The header at the start stays intact, so the file
             // still looks like a store of this version and the damage has to be found by checking
             // its pages.
             writeBytesAt(file, 4096 * 5, randomBytes(4096 * 20));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that no file of the case before is found.
        TempFolder folder;
        fs::path file = folder.path() / "guide.sqlite3";
        c.make(file);
        // Left by the broken file: it must not be replayed into the new one.
        std::ofstream(file.string() + "-wal", std::ios::binary) << randomBytes(5000);
        expectFreshStore(file);
    }
}

TEST_F(GuideStoreTest, AFileThatCannotBeMadeGivesAStoreInMemory) {
    // A plain file stands where a folder is needed, so the folder cannot be made whatever rights
    // the test runs with.
    std::ofstream(_folder.path() / "not-a-folder") << "x";
    auto store = GuideStore::open(_folder.path() / "not-a-folder" / "guide.sqlite3");
    EXPECT_TRUE(store->inMemory());
    ASSERT_TRUE(writeGuide(*store, "a", 1, evening()));
    // The store in memory takes writes and answers questions like one on disk.
    EXPECT_EQ(titleOf(store->nowAndNext("one", 1500).now), "A");
}

TEST_F(GuideStoreTest, SourceRecords) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 100, evening(), true, "e1"));

    store->recordFailure("a", 200, "HTTP 503");
    // A failure for an address not seen before makes a record, so that the attempt and its reason
    // are kept even if no guide ever came.
    store->recordFailure("new", 210, "no such host");
    auto a = store->source("a");
    ASSERT_TRUE(a);
    // A failure moves the time of the attempt and sets the error. The time of the last good fetch,
    // the etag and the count stay with the guide that is still stored.
    EXPECT_EQ(a->fetchedAt, 100);
    EXPECT_EQ(a->attemptedAt, 200);
    EXPECT_EQ(a->error, "HTTP 503");
    EXPECT_EQ(a->etag, "e1");
    EXPECT_EQ(a->programmeCount, 6);
    EXPECT_EQ(titleOf(store->nowAndNext("one", 1500).now), "A") << "a failure keeps the guide";
    auto fresh = store->source("new");
    ASSERT_TRUE(fresh);
    // Without a value, not 0: this source has been tried but has not been fetched.
    EXPECT_FALSE(fresh->fetchedAt);
    EXPECT_EQ(fresh->attemptedAt, 210);
    EXPECT_EQ(fresh->error, "no such host");

    // An unchanged guide counts as a successful fetch: both times move and the error is cleared,
    // while the guide, its etag and its count stay.
    store->recordUnchanged("a", 300);
    a = store->source("a");
    EXPECT_EQ(a->fetchedAt, 300);
    EXPECT_EQ(a->attemptedAt, 300);
    EXPECT_EQ(a->error, "");
    EXPECT_EQ(a->etag, "e1");
    EXPECT_EQ(a->programmeCount, 6);

    ASSERT_TRUE(writeGuide(*store, "b", 100, {{{"one", {}, ""}}, {programme("one", 1500, 1600, "F")}}));
    std::vector<std::string> addresses;
    for (const auto& record : store->sources()) addresses.push_back(record.address);
    // In the order in which the sources were first recorded, not by name, as "new" comes before
    // "b".
    EXPECT_EQ(addresses, (std::vector<std::string>{"a", "new", "b"}));
    // An address in the list that is not stored is passed over and does not become a source.
    store->keepOnlySources({"b", "not stored"});
    addresses.clear();
    for (const auto& record : store->sources()) addresses.push_back(record.address);
    EXPECT_EQ(addresses, std::vector<std::string>{"b"});
    // Dropping a source takes its channels and programmes with it; what is left on "one" is from
    // "b".
    EXPECT_EQ(allTitles(*store, {"one", "two"}), std::vector<std::string>{"one:F"});
    EXPECT_EQ(channelIds(store->channels()), std::vector<std::string>{"one"});
    EXPECT_EQ(rowsIn(file(), "programmes"), 1);
}

TEST_F(GuideStoreTest, DropBeforeDropsWhatIsOver) {
    auto store = GuideStore::open(file());
    ASSERT_TRUE(writeGuide(*store, "a", 100, evening()));
    // B stops at 3000; C (no stop) started 4000 counts as over kOpenEndedProgramme later.
    store->dropBefore(3000);
    // A programme that stops exactly at the limit is over, so B goes along with A. X started at 0
    // but runs until 100000 and stays, because the stop decides and not the start.
    EXPECT_EQ(allTitles(*store, {"one", "two"}),
              (std::vector<std::string>{"one:C", "one:D", "one:E", "two:X"}));
    // The count follows the deletion: C, D, E and X are left of six.
    EXPECT_EQ(store->source("a")->programmeCount, 4);
    // For dropping, C runs its full open-ended time from 4000, although the readers end it when D
    // starts at 5000. E started at 7000 and so has 3000 seconds left at this limit.
    store->dropBefore(4000 + GuideStore::kOpenEndedProgramme);
    EXPECT_EQ(allTitles(*store, {"one", "two"}), (std::vector<std::string>{"one:E", "two:X"}));
    EXPECT_EQ(store->source("a")->programmeCount, 2);
}

}  // namespace

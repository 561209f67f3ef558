/*
 * The helpers prepare library files for a test and reduce what is found afterwards to strings and
 * numbers that compare directly. TempFolder holds the files; the write functions fill them with
 * raw bytes, a fixed old schema or a library made through Library itself. userVersion and
 * quickCheck look at a file through an SqliteDatabase connection of their own, without going
 * through Library.
 */
#pragma once
// Helpers shared by the library suites: a temporary folder per test, file bytes, small
// channels and providers, and library files as earlier versions or other programs left them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/library/Library.h"
#include "platform/store/SqliteDatabase.h"

namespace doriva::test::library {

namespace fs = std::filesystem;
using app::Channel;
using app::ChannelList;
using app::library::Library;
using app::library::Provider;
using app::library::SavedChannel;
using platform::store::SqliteAccess;
using platform::store::SqliteDatabase;

// Deletes the directory when it is destroyed, so declare it before whatever keeps files open
// inside: locals and members are destroyed in reverse order.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = testing::TempDir() + "doriva-library-XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so pattern is the path
        // afterwards. It creates the folder for its owner alone, hence the wider permissions set
        // next. ADD_FAILURE is used because a constructor cannot hold a fatal assertion.
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        _path = pattern;
        // Others may enter it: the read-only cases run part of the test as another user.
        fs::permissions(_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~TempFolder() {
        std::error_code error;
        // Gives the owner full rights again, so that remove_all can empty folders a test had
        // locked. The rights are added before increment, which is the call that descends into the
        // folder. Errors go to the error code, as a destructor must not throw.
        for (auto it = fs::recursive_directory_iterator(_path, error); it != fs::recursive_directory_iterator();
             it.increment(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(_path, error);
    }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Compared without printing them: the bytes are binary and long.
inline testing::AssertionResult holdsBytes(const fs::path& file, const std::string& expected) {
    std::string bytes = readBytes(file);
    // The failure text gives sizes only, so two equal numbers mean the contents differ.
    if (bytes == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << file << " holds " << bytes.size() << " other bytes, not the "
                                       << expected.size() << " expected";
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
inline std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

inline std::shared_ptr<Channel> namedChannel(const std::string& name, const std::string& guideId = {},
                                      std::vector<std::string> groups = {}) {
    auto channel = std::make_shared<Channel>();
    channel->setChannelName(name);
    channel->setChannelUrl("http://127.0.0.1/" + name + ".m3u8");
    if (!guideId.empty()) channel->setChannelGuideId(guideId);
    channel->setChannelGroups(std::move(groups));
    return channel;
}

inline Provider makeProvider(const std::string& name) {
    Provider provider;
    provider.name = name;
    provider.address = "http://127.0.0.1/" + name + ".m3u";
    return provider;
}

// Keeps the order of the saved channels, so a comparison checks order as well as content.
inline std::vector<std::string> identities(const std::vector<SavedChannel>& saved) {
    std::vector<std::string> result;
    for (const auto& channel : saved) result.push_back(channel.identity);
    return result;
}

// A channel without a name shows as "?". The pointers are followed unchecked, so the list must
// hold no null entries.
inline std::vector<std::string> names(const ChannelList& channels) {
    std::vector<std::string> result;
    for (const auto& channel : channels) result.push_back(channel->channelName().value_or("?"));
    return result;
}

inline std::optional<int64_t> userVersion(const fs::path& file) {
    SqliteDatabase db;
    // Read-only, so looking at the version cannot create the file. An open that fails and a query
    // that fails both give nullopt.
    if (!db.open(file.string(), SqliteAccess::ReadOnly)) return std::nullopt;
    return db.queryInt64("PRAGMA user_version");
}

inline std::string quickCheck(const fs::path& file) {
    SqliteDatabase db;
    // ReadWrite lets SQLite recover a journal left by a killed process. Failures come back as
    // text, so comparing with "ok" prints the cause.
    if (!db.open(file.string(), SqliteAccess::ReadWrite)) return "cannot open: " + db.errorMessage();
    auto result = db.queryText("PRAGMA quick_check");
    return result ? *result : "failed: " + db.errorMessage();
}

// A library as the first release wrote it: version 1's tables, with one provider and two channels.
inline void writeVersion1Library(const fs::path& file) {
    SqliteDatabase db;
    // A fatal assertion only leaves this helper; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_TRUE(db.open(file.string(), SqliteAccess::ReadWriteCreate)) << db.errorMessage();
    // These tables and rows stand for files already written, so they must not follow later schema
    // changes. The values differ from the column defaults (enabled 0, built_in 1, an error text),
    // and NULLs sit in different columns of the two channels, so a lost or swapped column shows.
    ASSERT_TRUE(db.exec(R"sql(
        PRAGMA journal_mode = WAL;
        CREATE TABLE providers (
            id INTEGER PRIMARY KEY, position INTEGER NOT NULL, name TEXT NOT NULL, address TEXT NOT NULL,
            enabled INTEGER NOT NULL DEFAULT 1, built_in INTEGER NOT NULL DEFAULT 0, last_fetched INTEGER,
            last_attempt INTEGER, last_error TEXT NOT NULL DEFAULT '', channel_count INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE channels (
            provider_id INTEGER NOT NULL REFERENCES providers(id) ON DELETE CASCADE, position INTEGER NOT NULL,
            channel_id TEXT, name TEXT, homepage TEXT, logo TEXT, url TEXT,
            PRIMARY KEY (provider_id, position)) WITHOUT ROWID;
        INSERT INTO providers VALUES (7, 0, 'Home', 'http://127.0.0.1/home.m3u', 0, 1, 1700000000, 1700000100, 'timed out', 2);
        INSERT INTO channels VALUES (7, 0, 'one', 'One', 'http://one.example', NULL, 'http://127.0.0.1/one.m3u8');
        INSERT INTO channels VALUES (7, 1, NULL, 'Two', NULL, 'http://127.0.0.1/two.png', 'http://127.0.0.1/two.m3u8');
        PRAGMA user_version = 1;
    )sql")) << db.errorMessage();
}

// A current library holding one provider with a list of `channels` channels.
inline int64_t writeCurrentLibrary(const fs::path& file, int channels = 3) {
    auto library = Library::open(file);
    auto id = library->addProvider(makeProvider("Home"));
    EXPECT_TRUE(id);
    ChannelList list;
    for (int i = 0; i < channels; ++i) list.push_back(namedChannel("Channel " + std::to_string(i)));
    EXPECT_TRUE(library->saveChannels(id.value_or(0), list, {}, 1700000000));
    // This identity belongs to the channel named "Channel 1", which is in the list only when
    // `channels` is at least 2.
    EXPECT_TRUE(library->setFavourite(id.value_or(0), "url:http://127.0.0.1/Channel 1.m3u8", "Channel 1", true, 5));
    return id.value_or(0);
}

// The Recovered notice, and the name it gives to the moved file.
inline std::string movedNameIn(const std::string& notice) {
    // The outer group takes the whole file name, including the optional "-2" style suffix. Any
    // other notice gives an empty string.
    static const std::regex pattern(
        "Your library could not be read and was set aside as (library\\.sqlite3\\.broken-[0-9]{8}-[0-9]{6}(-[0-9]+)?); "
        "a new one was started\\.");
    std::smatch match;
    if (!std::regex_match(notice, match, pattern)) return std::string();
    return match[1];
}

// Local time in the 8 and 6 digit form that movedNameIn's pattern expects.
inline std::string stampAt(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace doriva::test::library

// The channel catalogue without screens, its background work against the main queue: lists
// from several playlists merged in order with their groups, a stale list fetched again and a
// fresh one left alone, and a catalogue that goes away while a fetch hangs, waiting for nothing
// longer than the cancel takes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using doriva::test::HttpTestServer;
using doriva::test::sendAll;

namespace {

// Drives a ChannelCatalogue over a real library file in a temporary folder, with the test's own
// thread acting as the main thread. Tests save providers and, where they need the outcome, call
// settle(), which runs the main queue until the catalogue is idle; names() and sectionTitles()
// then give what a user would see. Time is an int64_t owned by the test, so a list grows stale by
// adding seconds to it rather than by waiting. A second catalogue in the same folder plays the
// part of a restart over the same stored data.
class ChannelCatalogueModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main loop outlives a single test, so it is reset on both sides of each one. Binding
        // follows the reset and makes this thread the one that runs the queue.
        platform::RunLoop::main().resetForTesting();
        platform::RunLoop::main().bindToCurrentThread();
        // The process id keeps runs at the same time apart. Ids are used again by the system, so a
        // folder left by a broken-off run is removed first; its library file would bring old
        // providers into the test.
        _folder = std::filesystem::temp_directory_path() / ("doriva-catalogue-" + std::to_string(getpid()));
        std::filesystem::remove_all(_folder);
        std::filesystem::create_directories(_folder);
    }
    void TearDown() override {
        platform::RunLoop::main().resetForTesting();
        std::filesystem::remove_all(_folder);
    }

    std::string playlist(const std::string& name, const std::string& body) {
        const auto path = _folder / name;
        // The temporary stream ends with this statement, which closes the file before its path is
        // handed on. An existing file of that name is replaced.
        std::ofstream(path) << body;
        return path.string();
    }

    // A catalogue over the library file at the given time (seconds since the epoch).
    std::shared_ptr<ChannelCatalogue> makeCatalogue(int64_t* now) {
        // The clock holds the pointer, not the value: the caller's variable has to outlive the
        // catalogue, and a change to it counts from the next reading.
        return std::make_shared<ChannelCatalogue>(ChannelCatalogue::Options{
            .library = library::Library::open(_folder / "library.sqlite3"), .now = [now] { return *now; }});
    }

    // Runs the main queue until the catalogue is idle.
    bool settle(ChannelCatalogue& catalogue, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (catalogue.isBusy()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The wait is kept short so that isBusy() and the deadline are looked at again even
            // when no work arrives.
            platform::RunLoop::main().waitForWork(0.01);
            platform::RunLoop::main().runPending();
        }
        return true;
    }

    static std::vector<std::string> names(ChannelCatalogue& catalogue) {
        std::vector<std::string> shown;
        for (size_t row = 0; row < catalogue.itemCount(); ++row) {
            shown.push_back(catalogue.itemAt(row)->channel->channelName().value_or("?"));
        }
        return shown;
    }

    std::filesystem::path _folder;
};

TEST_F(ChannelCatalogueModelTest, PlaylistsMergeInOrderAndOnlyStaleOnesAreFetchedAgain) {
    int64_t now = 1'800'000'000;
    const auto first = playlist("first.m3u", "#EXTM3U\n#EXTINF:-1 group-title=\"News\",A\nhttp://h/a\n");
    const auto second = playlist("second.m3u", "#EXTM3U\n#EXTINF:-1 group-title=\"Kids\",B\nhttp://h/b\n");
    {
        // The scope destroys this catalogue, so the next one has to take providers and channels
        // from library.sqlite3.
        auto catalogue = makeCatalogue(&now);
        catalogue->start(false);  // the build's endpoint stays out of it
        for (const auto& [name, address] : {std::pair{"First", first}, std::pair{"Second", second}}) {
            library::Provider provider;
            provider.name = name;
            provider.address = address;
            ASSERT_TRUE(catalogue->saveProvider(provider));
        }
        ASSERT_TRUE(settle(*catalogue));
        EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(catalogue->sectionTitles(),
                  (std::vector<std::string>{"All", "Favourites", "Recent", "First: News", "Second: Kids"}));
    }
    // The files change. Six hours later the cache shows as it was; thirteen hours later the
    // lists are fetched again.
    playlist("first.m3u", "#EXTM3U\n#EXTINF:-1,A2\nhttp://h/a2\n");
    now += 6 * 3600;
    {
        auto catalogue = makeCatalogue(&now);
        catalogue->start(false);
        ASSERT_TRUE(settle(*catalogue));
        // first.m3u already holds A2 on disk, so an A here can only come from the library.
        EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"A", "B"}));
    }
    // 6 + 7 = 13 hours since the only fetch so far, as the catalogue before this one fetched
    // nothing.
    now += 7 * 3600;
    {
        auto catalogue = makeCatalogue(&now);
        catalogue->start(false);
        ASSERT_TRUE(settle(*catalogue));
        EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"A2", "B"}));
    }
}

// A playlist edited while its old address is still being fetched: the new address's list
// shows and is kept; the old answer, when it comes, is dropped unsaved.
TEST_F(ChannelCatalogueModelTest, AnEditSupersedesTheFetchUnderWay) {
    HttpTestServer server;
    std::atomic<bool> answered{false};
    server.route("/slow.m3u", [&](int client, const std::string&) {
        // The delay lets the edit and its fetch from a local file finish before the old address
        // answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        sendAll(client, doriva::test::httpAnswer(200, "#EXTM3U\n#EXTINF:-1,Old\nhttp://h/old\n", "audio/x-mpegurl"));
        answered = true;
    });
    const auto fresh = playlist("fresh.m3u", "#EXTM3U\n#EXTINF:-1,New\nhttp://h/new\n");
    int64_t now = 1'800'000'000;
    auto catalogue = makeCatalogue(&now);
    catalogue->start(false);
    library::Provider provider;
    provider.name = "Edited";
    provider.address = server.url("/slow.m3u");
    std::vector<std::string> outcomes;
    ASSERT_TRUE(catalogue->saveProvider(provider, [&](bool, const std::string& outcome) { outcomes.push_back(outcome); }));
    // Reading the record back makes the second save an edit of the stored provider; its id is also
    // used for the library query at the end.
    provider = catalogue->providers().back().record;
    provider.address = fresh;
    ASSERT_TRUE(catalogue->saveProvider(provider, [&](bool, const std::string& outcome) { outcomes.push_back(outcome); }));
    ASSERT_TRUE(settle(*catalogue));
    // settle() may return before the slow answer is sent. Waiting for the handler, then 200 ms
    // more, then running the queue gives a late result every chance to show before the checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answered && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(names(*catalogue), std::vector<std::string>{"New"});
    EXPECT_EQ(outcomes, std::vector<std::string>{"1 channel"}) << "only the edit's fetch reports";
    // names() reads what is shown; this asks the library itself, so an old list saved without
    // being shown would be noticed too.
    const auto kept = catalogue->library().channels(provider.id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->channelName(), "New");
}

TEST_F(ChannelCatalogueModelTest, GoingAwayDuringAHangingFetchEndsPromptly) {
    HttpTestServer server;
    server.route("/hang.m3u", [](int client, const std::string&) {
        // 1000 bytes are announced and 8 sent, so the client goes on waiting for the other 992.
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n#EXTM3U\n");
        std::this_thread::sleep_for(std::chrono::seconds(5));
    });
    int64_t now = 1'800'000'000;
    auto catalogue = makeCatalogue(&now);
    catalogue->start(false);
    library::Provider provider;
    provider.name = "Hangs";
    provider.address = server.url("/hang.m3u");
    bool heard = false;
    ASSERT_TRUE(catalogue->saveProvider(provider, [&](bool, const std::string&) { heard = true; }));
    EXPECT_TRUE(catalogue->isLoading());
    // Leaves time for the fetch to reach the hanging read, so that the reset meets a transfer
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto began = std::chrono::steady_clock::now();
    catalogue.reset();
    // Three seconds lie below the handler's five, so waiting for the server to finish would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)) << "the fetch is cancelled, not waited out";
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(heard) << "nothing reaches a catalogue that is gone";
}

}  // namespace

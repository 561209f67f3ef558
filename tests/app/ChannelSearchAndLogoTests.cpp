// The channel list's search filter on a table of names and queries, and the logo loader: its
// decoding limits, its cache bound, the order it serves requests in, dropping requests of rows
// scrolled away, and giving up a hanging fetch when it goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ChannelLogoLoader.h"
#include "app/ChannelSearch.h"
#include "platform/ui/Image.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ImageEncoding.h"

using namespace app;

namespace {

TEST(ChannelSearchTest, NamesContainingTheTextIgnoringCaseAndAccents) {
    const std::vector<std::string> names = {
        "Caf\xc3\xa9 TV",                  // Café TV
        "ZDF neo",
        "Stra\xc3\x9f" "e Eins",           // Straße Eins
        "\xce\x95\xce\xa1\xce\xa4 1",       // ΕΡΤ 1
        "\xef\xbc\xa2\xef\xbc\xa2\xef\xbc\xa3",  // full-width BBC
        "",
        "Bad \xff bytes",
        "T\xc3\xa9l\xc3\xa9 Qu\xc3\xa9" "bec",  // Télé Québec
    };
    std::vector<std::string> folded;
    for (const auto& name : names) folded.push_back(foldForSearch(name));
    struct Case {
        std::string query;
        std::vector<size_t> matches;
    };
    const std::vector<Case> cases = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"cafe", {0}},
        {"CAF\xc3\x89", {0}},
        {"zdf", {1}},
        {"STRASSE", {2}},
        {"\xce\xb5\xcf\x81\xcf\x84", {3}},  // ερτ
        {"bbc", {4}},
        {"tele quebec", {7}},
        {"e", {0, 1, 2, 6, 7}},
        {"bytes", {6}},
        {"\xff", {6}},  // a stray byte matches the replaced one: no crash, no throw
        {"nothing like it", {}},
        {"\xf0\x9f\x93\xba", {}},  // 📺
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(matchingPositions(folded, c.query), c.matches);
    }
    EXPECT_EQ(withoutLastCharacter("Caf\xc3\xa9"), "Caf");
    EXPECT_EQ(withoutLastCharacter("\xf0\x9f\x93\xba"), "");
    EXPECT_EQ(withoutLastCharacter(""), "");
}

std::string bytesOf(const doriva::test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ChannelLogoLoaderTest, DecodesPngAndJpegShrunkAndRefusesTheRest) {
    const auto png = ChannelLogoLoader::decodeLogo(bytesOf(doriva::test::encodePNG(64, 32)));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width(), 64u);
    const auto large = ChannelLogoLoader::decodeLogo(bytesOf(doriva::test::encodeJPEG(1000, 500, {255, 0, 0})));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width(), ChannelLogoLoader::kMaxLogoSide);
    EXPECT_EQ(large->height(), ChannelLogoLoader::kMaxLogoSide / 2);
    EXPECT_GT((large->pixelAt(60, 30) >> 16) & 0xff, 200u);

    std::string truncated = bytesOf(doriva::test::encodePNG(64, 64));
    truncated.resize(truncated.size() / 2);
    // A PNG header claiming 100000 x 100000 pixels: refused before anything is decoded.
    std::string bomb = bytesOf(doriva::test::encodePNG(8, 8));
    for (const size_t at : {16u, 20u}) bomb.replace(at, 4, std::string("\x00\x01\x86\xa0", 4));
    for (const std::string& bytes : {std::string(), std::string("GIF89a...."), std::string("<svg/>"), truncated, bomb,
                                     std::string("\xFF\xD8\xFF\xE0garbage", 11)}) {
        EXPECT_EQ(ChannelLogoLoader::decodeLogo(bytes), nullptr);
    }
}

// A fetch the test lets through one URL at a time, recording the order asked.
struct GatedFetch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> asked;
    int allowed = 0;
    std::string png = bytesOf(doriva::test::encodePNG(4, 4));

    std::optional<std::string> operator()(const std::string& url, const std::atomic<bool>& cancel) {
        std::unique_lock lock(mutex);
        asked.push_back(url);
        changed.notify_all();
        changed.wait(lock, [&] { return allowed > 0 || cancel; });
        if (cancel) return std::nullopt;
        --allowed;
        if (url.find("broken") != std::string::npos) return std::string("not a picture");
        return png;
    }
    void allow(int n) {
        std::lock_guard lock(mutex);
        allowed += n;
        changed.notify_all();
    }
    bool waitAsked(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked.size() >= n; });
    }
};

// Results come back through `post`; the test runs them as the main loop would.
struct Posted {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> tasks;
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
        changed.notify_all();
    }
    bool runWhenCount(size_t n) {
        std::vector<std::function<void()>> ready;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return tasks.size() >= n; })) return false;
            ready.swap(tasks);
        }
        for (auto& task : ready) task();
        return true;
    }
};

std::string logo(int i) { return "http://logos.example/" + std::to_string(i) + ".png"; }

TEST(ChannelLogoLoaderTest, NewestFirstRowsScrolledAwayDroppedCacheBounded) {
    GatedFetch fetch;
    Posted posted;
    ChannelLogoLoader::Options options;
    options.capacity = 3;
    options.workers = 1;
    options.fetch = [&](const std::string& url, const std::atomic<bool>& cancel) { return fetch(url, cancel); };
    options.post = [&](std::function<void()> task) { posted.post(std::move(task)); };
    ChannelLogoLoader loader(options);
    std::vector<std::string> arrived;
    loader.setArrived([&](const std::string& url) { arrived.push_back(url); });

    // Row 0 is under way; rows 1..20 scroll past and queue; only 18..20 are still on the screen.
    EXPECT_EQ(loader.logoFor(logo(0)), nullptr);
    ASSERT_TRUE(fetch.waitAsked(1));
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(loader.logoFor(logo(i)), nullptr);
    EXPECT_EQ(loader.logoFor(logo(20)), nullptr);  // asked once only
    EXPECT_EQ(loader.queuedCount(), 20u);
    loader.keepOnly({logo(18), logo(19), logo(20)});
    EXPECT_EQ(loader.queuedCount(), 3u);

    fetch.allow(4);
    ASSERT_TRUE(posted.runWhenCount(4));
    EXPECT_EQ(fetch.asked, (std::vector<std::string>{logo(0), logo(20), logo(19), logo(18)}));
    EXPECT_EQ(arrived, fetch.asked);
    // Three kept; the oldest arrival went.
    EXPECT_EQ(loader.cachedCount(), 3u);
    EXPECT_EQ(loader.logoFor(logo(0)), nullptr);
    ASSERT_NE(loader.logoFor(logo(18)), nullptr);
    // A row scrolled away and back is asked again.
    EXPECT_TRUE(fetch.waitAsked(5));
    EXPECT_EQ(fetch.asked.back(), logo(0));

    // A logo that fails is not asked again; URLs of other schemes are never asked.
    fetch.allow(2);
    ASSERT_TRUE(posted.runWhenCount(1));
    EXPECT_EQ(loader.logoFor("http://logos.example/broken.png"), nullptr);
    ASSERT_TRUE(fetch.waitAsked(6));
    ASSERT_TRUE(posted.runWhenCount(1));
    EXPECT_EQ(loader.logoFor("http://logos.example/broken.png"), nullptr);
    EXPECT_EQ(loader.logoFor("file:///etc/passwd"), nullptr);
    EXPECT_EQ(loader.logoFor("logo.png"), nullptr);
    EXPECT_EQ(loader.queuedCount(), 0u);
    EXPECT_EQ(fetch.asked.size(), 6u);
    EXPECT_EQ(loader.cachedCount(), 3u);
}

// Over HTTP: a server that never answers, one that redirects in a loop and one that sends
// 50 MB are all given up, and the loader's end does not wait for the silent one.
TEST(ChannelLogoLoaderTest, HostileLogoServersAreGivenUp) {
    // A server each: the test server answers one connection at a time.
    doriva::test::HttpTestServer silent, looping, huge;
    std::atomic<bool> release{false};
    silent.route("/silent.png", [&](int, const std::string&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    looping.answer("/loop.png", doriva::test::httpAnswer(302, "", "text/plain", "Location: /loop.png\r\n"));
    huge.route("/huge.png", [](int client, const std::string&) {
        doriva::test::sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n\x89PNG\r\n\x1a\n");
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 800; ++i) {
            if (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
        }
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseAtEnd{release};
    Posted posted;
    ChannelLogoLoader::Options options;
    options.timeout = 30;
    options.workers = 3;
    options.post = [&](std::function<void()> task) { posted.post(std::move(task)); };
    auto loader = std::make_unique<ChannelLogoLoader>(options);
    for (const std::string& url : {looping.url("/loop.png"), huge.url("/huge.png"), silent.url("/silent.png")}) {
        EXPECT_EQ(loader->logoFor(url), nullptr);
    }
    ASSERT_TRUE(posted.runWhenCount(2));  // the loop and the huge one, without a logo
    EXPECT_EQ(loader->cachedCount(), 0u);
    EXPECT_EQ(loader->logoFor(huge.url("/huge.png")), nullptr);
    EXPECT_EQ(loader->queuedCount(), 0u) << "a failed logo is not asked again";
    const auto began = std::chrono::steady_clock::now();
    loader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

}  // namespace

#pragma once
// Channel logos for the list's rows: fetched in the background with libcurl (the rules of
// HttpGet.h: http and https only, redirects limited, a time-out and a size cap), decoded as PNG
// or JPEG (anything else, or a broken picture, counts as no logo), shrunk to at most
// kMaxLogoSide pixels a side, and kept in a cache of at most `capacity` logos, the least
// recently shown going first.
//
// Requests are served newest first, and `keepOnly` drops the queued ones whose rows have
// scrolled away, so a long scroll never leaves a backlog ahead of the rows on the screen.
// A URL that failed is not asked again (a bounded memory of failures).
//
// Main thread only, apart from the workers it owns; `arrived` runs on the main thread (through
// the `post` function). Destroying the loader cancels the fetches under way and waits for them
// to stop.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {
class Image;
}

namespace app {

class ChannelLogoLoader {
public:
    static constexpr uint32_t kMaxLogoSide = 128;  // pixels, after shrinking

    struct Options {
        size_t capacity = 300;                    // logos kept
        size_t maxFailures = 5000;                // URLs remembered as failed
        size_t maxBytes = 2 * 1024 * 1024;        // of one download
        double timeout = 10;                      // seconds, one download
        int workers = 2;
        // Fetches one URL (any thread), giving up when `cancel` turns true; by default an HTTP
        // GET with the limits above.
        std::function<std::optional<std::string>(const std::string& url, const std::atomic<bool>& cancel)> fetch;
        // Runs a task on the main thread; by default the main queue.
        std::function<void(std::function<void()>)> post;
    };

    explicit ChannelLogoLoader(Options options);
    ChannelLogoLoader() : ChannelLogoLoader(Options{}) {}
    ~ChannelLogoLoader();
    ChannelLogoLoader(const ChannelLogoLoader&) = delete;
    ChannelLogoLoader& operator=(const ChannelLogoLoader&) = delete;

    // The logo when it is here; otherwise nullptr, and the URL is queued (once) unless it
    // failed before or is not http or https.
    std::shared_ptr<platform::Image> logoFor(const std::string& url);
    // Drops every queued request (not those under way) for a URL outside `wanted`.
    void keepOnly(const std::unordered_set<std::string>& wanted);
    // Called with a URL whose logo has arrived.
    void setArrived(std::function<void(const std::string& url)> arrived) { _arrived = std::move(arrived); }

    size_t cachedCount() const { return _order.size(); }
    size_t queuedCount() const;

    // The picture in `bytes` (PNG or JPEG) decoded to fit kMaxLogoSide; nullptr for anything
    // else, for a broken picture and for one declaring more than Image::kMaxFittingPixels.
    static std::shared_ptr<platform::Image> decodeLogo(const std::string& bytes);

private:
    void work();
    void finished(const std::string& url, std::shared_ptr<platform::Image> logo);
    void remember(const std::string& url, std::shared_ptr<platform::Image> logo);

    Options _options;
    std::function<void(const std::string&)> _arrived;

    // Main thread: the cache in least-recently-used order, and the failures.
    std::list<std::string> _order;  // front: most recently used
    struct Cached {
        std::shared_ptr<platform::Image> logo;
        std::list<std::string>::iterator place;
    };
    std::unordered_map<std::string, Cached> _cache;
    std::unordered_set<std::string> _failed;
    std::deque<std::string> _failedOrder;
    std::unordered_set<std::string> _asked;  // queued or under way

    // Shared with the workers.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::string> _queue;  // back: the newest
    bool _stopping = false;
    std::atomic<bool> _cancel{false};
    std::shared_ptr<bool> _alive;  // tells posted results whether the loader still exists
    std::vector<std::thread> _workers;
};

}  // namespace app

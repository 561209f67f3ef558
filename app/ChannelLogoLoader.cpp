/*
 * Loads channel logos on worker threads and hands the pictures to the main thread, which keeps
 * them in a cache. logoFor answers from the cache or queues the URL; a worker takes it, fetches
 * and decodes it without holding the lock, and posts the result to finished, which stores the logo
 * or notes the failure. The mutex guards the queue and the stop flag, while the cache and the
 * failure records are touched on the main thread alone and need no lock.
 */
#include "app/ChannelLogoLoader.h"

#include <algorithm>

#include "app/Settings.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpGet.h"
#include "platform/ui/Image.h"

namespace app {
namespace {

std::optional<std::string> fetchLogo(const std::string& url, size_t maxBytes, double timeout,
                                     const std::atomic<bool>& cancel) {
    return platform::httpGet(url, platform::HttpGetOptions{.timeout = timeout, .maxBodySize = maxBytes, .cancel = &cancel});
}

}  // namespace

std::shared_ptr<platform::Image> ChannelLogoLoader::decodeLogo(const std::string& bytes) {
    return platform::Image::fromBytesFitting(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kMaxLogoSide,
                                             kMaxLogoSide);
}

ChannelLogoLoader::ChannelLogoLoader(Options options) : _options(std::move(options)), _alive(std::make_shared<bool>(true)) {
    if (!_options.fetch) {
        // Copied into locals so that the function holds the values themselves and no pointer to
        // the loader.
        const size_t maxBytes = _options.maxBytes;
        const double timeout = _options.timeout;
        _options.fetch = [maxBytes, timeout](const std::string& url, const std::atomic<bool>& cancel) {
            return fetchLogo(url, maxBytes, timeout, cancel);
        };
    }
    if (!_options.post) {
        _options.post = [](std::function<void()> task) { platform::mainQueue()->async(std::move(task)); };
    }
    // Started last, since a worker may use fetch and post at once. A count of 0 or less still
    // gives one worker, or queued URLs would never be served.
    for (int i = 0; i < std::max(1, _options.workers); ++i) _workers.emplace_back([this] { work(); });
}

ChannelLogoLoader::~ChannelLogoLoader() {
    {
        std::lock_guard lock(_mutex);
        // Set under the lock so that a worker about to wait cannot miss it. The cancel flag then
        // cuts short a running fetch, which keeps the joins below brief.
        _stopping = true;
        _queue.clear();
    }
    _cancel = true;
    _wake.notify_all();
    for (auto& worker : _workers) worker.join();
}

std::shared_ptr<platform::Image> ChannelLogoLoader::logoFor(const std::string& url) {
    if (const auto found = _cache.find(url); found != _cache.end()) {
        // Moving the node keeps its iterator valid, so the stored place needs no update.
        _order.splice(_order.begin(), _order, found->second.place);
        return found->second.logo;
    }
    if (!isWebURL(url) || _failed.contains(url) || _asked.contains(url)) return nullptr;
    _asked.insert(url);
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(url);
    }
    _wake.notify_one();
    return nullptr;
}

void ChannelLogoLoader::keepOnly(const std::unordered_set<std::string>& wanted) {
    std::lock_guard lock(_mutex);
    std::deque<std::string> kept;
    for (auto& url : _queue) {
        if (wanted.contains(url)) {
            kept.push_back(std::move(url));
        } else {
            _asked.erase(url);  // asked again if its row comes back
        }
    }
    _queue = std::move(kept);
}

size_t ChannelLogoLoader::queuedCount() const {
    std::lock_guard lock(_mutex);
    return _queue.size();
}

void ChannelLogoLoader::work() {
    for (;;) {
        std::string url;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_stopping) return;
            url = std::move(_queue.back());
            _queue.pop_back();
        }
        const auto bytes = _options.fetch(url, _cancel);
        auto logo = bytes ? decodeLogo(*bytes) : nullptr;
        std::weak_ptr<bool> alive = _alive;
        _options.post([this, alive, url = std::move(url), logo = std::move(logo)]() mutable {
            // The check holds because this task and the destructor run on the same thread: the
            // loader cannot go away between the test and the call.
            if (alive.lock()) finished(url, std::move(logo));
        });
    }
}

void ChannelLogoLoader::finished(const std::string& url, std::shared_ptr<platform::Image> logo) {
    _asked.erase(url);
    if (!logo) {
        // Added to the order only when new to the set, so the two stay in step. With a limit of
        // 5000, failure 5001 drops the oldest URL, which may then be asked for again.
        if (_failed.insert(url).second) _failedOrder.push_back(url);
        while (_failedOrder.size() > _options.maxFailures) {
            _failed.erase(_failedOrder.front());
            _failedOrder.pop_front();
        }
        return;
    }
    remember(url, std::move(logo));
    // Called after the logo is cached, so a callback that asks logoFor at once finds it.
    if (_arrived) _arrived(url);
}

void ChannelLogoLoader::remember(const std::string& url, std::shared_ptr<platform::Image> logo) {
    // Expects a URL not yet cached, which logoFor ensures through the cache and _asked. A second
    // entry for it would let the eviction of the older one remove the live logo.
    _order.push_front(url);
    _cache[url] = Cached{std::move(logo), _order.begin()};
    while (_order.size() > std::max<size_t>(1, _options.capacity)) {
        _cache.erase(_order.back());
        _order.pop_back();
    }
}

}  // namespace app

#include "app/ChannelLogoLoader.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "app/Settings.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpGet.h"
#include "platform/ui/Image.h"

namespace app {
namespace {

uint32_t bigEndian(const std::string& bytes, size_t at, int length) {
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool isPNG(const std::string& bytes) { return bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool isJPEG(const std::string& bytes) { return bytes.size() >= 4 && bytes.compare(0, 2, "\xFF\xD8") == 0; }

// The picture's size from its header, before anything is decoded: a small file may claim a
// huge picture. Nothing when no size is found.
std::optional<std::pair<uint32_t, uint32_t>> declaredSize(const std::string& bytes) {
    if (isPNG(bytes)) return std::pair{bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4)};
    size_t at = 2;
    while (at + 9 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return std::pair{bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2)};
        at += 2 + bigEndian(bytes, at + 2, 2);
    }
    return std::nullopt;
}

std::shared_ptr<platform::Image> shrunk(const std::shared_ptr<platform::Image>& image, uint32_t maxSide) {
    const uint32_t side = std::max(image->width(), image->height());
    if (side <= maxSide) return image;
    const double factor = static_cast<double>(maxSide) / side;
    const int width = std::max(1, static_cast<int>(std::lround(image->width() * factor)));
    const int height = std::max(1, static_cast<int>(std::lround(image->height() * factor)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, static_cast<double>(width) / image->width(), static_cast<double>(height) / image->height());
    cairo_set_source_surface(cr, image->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return std::make_shared<platform::Image>(surface);
}

std::optional<std::string> fetchLogo(const std::string& url, size_t maxBytes, double timeout,
                                     const std::atomic<bool>& cancel) {
    return platform::httpGet(url, platform::HttpGetOptions{.timeout = timeout, .maxBodySize = maxBytes, .cancel = &cancel});
}

}  // namespace

std::shared_ptr<platform::Image> ChannelLogoLoader::decodeLogo(const std::string& bytes) {
    if (!isPNG(bytes) && !isJPEG(bytes)) return nullptr;
    const auto size = declaredSize(bytes);
    if (!size || size->first == 0 || size->second == 0 ||
        static_cast<uint64_t>(size->first) * size->second > kMaxDecodedPixels) {
        return nullptr;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto image = isPNG(bytes) ? platform::Image::fromPNG(data, bytes.size()) : platform::Image::fromJPEG(data, bytes.size());
    if (!image) return nullptr;
    return shrunk(image, kMaxLogoSide);
}

ChannelLogoLoader::ChannelLogoLoader(Options options) : _options(std::move(options)), _alive(std::make_shared<bool>(true)) {
    if (!_options.fetch) {
        const size_t maxBytes = _options.maxBytes;
        const double timeout = _options.timeout;
        _options.fetch = [maxBytes, timeout](const std::string& url, const std::atomic<bool>& cancel) {
            return fetchLogo(url, maxBytes, timeout, cancel);
        };
    }
    if (!_options.post) {
        _options.post = [](std::function<void()> task) { platform::mainQueue()->async(std::move(task)); };
    }
    for (int i = 0; i < std::max(1, _options.workers); ++i) _workers.emplace_back([this] { work(); });
}

ChannelLogoLoader::~ChannelLogoLoader() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        _queue.clear();
    }
    _cancel = true;
    _wake.notify_all();
    for (auto& worker : _workers) worker.join();
}

std::shared_ptr<platform::Image> ChannelLogoLoader::logoFor(const std::string& url) {
    if (const auto found = _cache.find(url); found != _cache.end()) {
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
            if (alive.lock()) finished(url, std::move(logo));
        });
    }
}

void ChannelLogoLoader::finished(const std::string& url, std::shared_ptr<platform::Image> logo) {
    _asked.erase(url);
    if (!logo) {
        if (_failed.insert(url).second) _failedOrder.push_back(url);
        while (_failedOrder.size() > _options.maxFailures) {
            _failed.erase(_failedOrder.front());
            _failedOrder.pop_front();
        }
        return;
    }
    remember(url, std::move(logo));
    if (_arrived) _arrived(url);
}

void ChannelLogoLoader::remember(const std::string& url, std::shared_ptr<platform::Image> logo) {
    _order.push_front(url);
    _cache[url] = Cached{std::move(logo), _order.begin()};
    while (_order.size() > std::max<size_t>(1, _options.capacity)) {
        _cache.erase(_order.back());
        _order.pop_back();
    }
}

}  // namespace app

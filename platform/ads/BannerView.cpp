/*
 * Keeps a banner filled by a cycle of fetch, answer and timer. fetch() builds the URL on the main
 * thread and fetchAd() does the blocking work on the ad queue. The outcome returns to didFetch()
 * on the main thread, which alone touches the view and arms the next one-shot timer. Only the
 * server address is shared between threads, under its mutex. With no server set, fetch() arms
 * nothing, so the cycle rests until the next loadRequest().
 */
#include "platform/ads/BannerView.h"

#include <mutex>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"
#include "platform/net/UriScheme.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace platform::ads {
namespace {

// --- protected by serverMutex(): read by the fetch on a worker thread
std::mutex& serverMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& serverSlot() {
    static std::string server;
    return server;
}

// Ad requests wait on slow servers for up to two time-outs: on a queue of their own they never
// hold up the global queue, where players open their streams.
const std::shared_ptr<DispatchQueue>& adQueue() {
    // The pointer is never deleted, so the queue is not torn down among the other statics at exit.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(makeSerialQueue("BannerView"));
    return *queue;
}

// Picks the decoder by the leading signature bytes, whatever the URL's ending says; anything but
// PNG or JPEG gives null.
std::shared_ptr<Image> decodeImage(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return Image::fromPNG(data, bytes.size());
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0) return Image::fromJPEG(data, bytes.size());
    return nullptr;
}

struct Ad {
    std::shared_ptr<Image> image;
    std::string link;
};

// The whole exchange, on a worker thread: the ad's JSON, then its picture.
std::optional<Ad> fetchAd(const std::string& url) {
    const HttpGetOptions options{.timeout = BannerView::kFetchTimeout, .maxBodySize = BannerView::kMaxAdBytes};
    const auto json = readJSON(httpGet(url, options));
    if (!json || !json->is_object()) return std::nullopt;
    const auto image = json->find("image");
    const auto link = json->find("link");
    if (image == json->end() || link == json->end() || !image->is_string() || !link->is_string()) return std::nullopt;
    const std::string imageURL = image->get<std::string>();
    std::string linkURL = link->get<std::string>();
    // Both addresses are checked before the picture is requested, so a bad link costs no second
    // download and never reaches openLink().
    if (!platform::isWebUri(imageURL) || !platform::isWebUri(linkURL)) return std::nullopt;
    const auto bytes = httpGet(imageURL, options);
    if (!bytes) return std::nullopt;
    auto picture = decodeImage(*bytes);
    if (!picture) return std::nullopt;
    return Ad{std::move(picture), std::move(linkURL)};
}

}  // namespace

BannerView::BannerView(ui::Size size) : View(ui::Rect(0, 0, size.width, size.height)) {
    setHidden(true);
    setBackgroundColor(ui::Color::black());
    _imageView = std::make_shared<ui::ImageView>(bounds());
    _imageView->setContentMode(ui::ContentMode::AspectFit);
    addSubview(_imageView);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    // The target holds a bare this, so the recogniser must not outlive the banner;
    // weak_from_this() is still empty during construction.
    tap->addTarget([this](ui::GestureRecognizer&) { openLink(); });
    addGestureRecognizer(tap);
}

BannerView::~BannerView() {
    if (_refreshTimer != 0) cancelDispatchAfter(_refreshTimer);
}

void BannerView::setAdServer(std::string url) {
    std::lock_guard lock(serverMutex());
    serverSlot() = std::move(url);
}

std::string BannerView::adServer() {
    std::lock_guard lock(serverMutex());
    return serverSlot();
}

std::string BannerView::adURL(const std::string& server, const std::string& adUnitID) {
    // "server" with unit "a" gives "server?unit=a"; "server?x=1" gives "server?x=1&unit=a".
    return server + (server.find('?') == std::string::npos ? "?" : "&") + "unit=" + percentEncode(adUnitID);
}

void BannerView::loadRequest(const Request&) {
    // A timer left pending would start a second refresh cycle beside this one.
    if (_refreshTimer != 0) {
        cancelDispatchAfter(_refreshTimer);
        _refreshTimer = 0;
    }
    fetch();
}

void BannerView::fetch() {
    const std::string server = adServer();
    if (server.empty()) return;
    // Two quick loads get generations 1 and 2; didFetch() drops answer 1 before it can arm a
    // timer, so one cycle remains.
    const uint64_t generation = ++_generation;
    _loading = true;
    std::weak_ptr<View> weakSelf = weak_from_this();
    const std::string url = adURL(server, _adUnitID);
    adQueue()->async([weakSelf, url, generation] {
        auto ad = fetchAd(url);
        mainQueue()->async([weakSelf, generation, ad = std::move(ad)]() mutable {
            // Locked only here, on the main thread, so the worker never holds the last reference
            // and destroys the view.
            auto self = std::static_pointer_cast<BannerView>(weakSelf.lock());
            if (!self) return;
            if (ad) {
                self->didFetch(generation, std::move(ad->image), std::move(ad->link));
            } else {
                self->didFetch(generation, nullptr, std::string());
            }
        });
    });
}

void BannerView::didFetch(uint64_t generation, std::shared_ptr<Image> image, std::string link) {
    if (generation != _generation) return;
    _loading = false;
    ++_attempts;
    // Picture and link change together, so a tap opens the link of the ad on screen; a failure
    // leaves both alone.
    if (image) {
        _imageView->setImage(std::move(image));
        _link = std::move(link);
        setHidden(false);
    }
    scheduleRefresh();
}

// Counts the interval from the answer's arrival, not from the request, so a slow server never has
// refreshes piling up.
void BannerView::scheduleRefresh() {
    std::weak_ptr<View> weakSelf = weak_from_this();
    _refreshTimer = dispatchAfter(kRefreshInterval, [weakSelf] {
        auto self = std::static_pointer_cast<BannerView>(weakSelf.lock());
        if (!self) return;
        // This timer has fired; clearing its id keeps loadRequest() and the destructor from
        // cancelling a spent one.
        self->_refreshTimer = 0;
        self->fetch();
    });
}

void BannerView::openLink() {
    if (_link.empty() || isHidden()) return;
    ui::Application::shared().openURL(_link);
}

void BannerView::layoutSubviews() {
    View::layoutSubviews();
    _imageView->setFrame(bounds());
}

}  // namespace platform::ads

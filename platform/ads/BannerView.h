#pragma once
// A banner of house ads. There is no advertising SDK on this desktop, so the banner asks the
// ad server (a setting: setAdServer) for the ad of its unit identifier, the JSON
// {"image": URL, "link": URL} at "<server>?unit=<id>", shows the image scaled into its
// bounds, and opens the link through Application::openURL when tapped.
//
// loadRequest does the network work on a serial queue of the banners' own (not the global
// queue, where players open their streams) and hands the result to the main thread; the
// banner is held weakly meanwhile. Until an ad has loaded the banner stays
// hidden, so an empty banner covers no control; no server, no answer, a bad answer or a bad
// image is never reported, only tried again after kRefreshInterval, and a loaded ad is
// replaced by a fresh one at the same interval (a failed refresh keeps the ad shown). Only
// http and https are fetched or opened.
//
// Made with std::make_shared. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace platform {
class Image;
}
namespace platform::ui {
class ImageView;
class ViewController;
}  // namespace platform::ui

namespace platform::ads {

// The standard banner: 320 x 50 points.
inline constexpr ui::Size kAdSizeBanner{320, 50};

// A request for an ad: no targeting or options on this desktop.
struct Request {
    static Request request() { return {}; }
};

class BannerView : public ui::View {
public:
    static constexpr double kRefreshInterval = 60;  // seconds between attempts
    static constexpr double kFetchTimeout = 30;     // seconds for each of the two requests
    static constexpr size_t kMaxAdBytes = 2 * 1024 * 1024;  // an ad's JSON or image

    // A banner of that size whose frame starts at its superview's origin.
    explicit BannerView(ui::Size size = kAdSizeBanner);
    ~BannerView() override;

    std::string className() const override { return "BannerView"; }

    const std::string& adUnitID() const { return _adUnitID; }
    void setAdUnitID(std::string adUnitID) { _adUnitID = std::move(adUnitID); }
    // The screen an ad would present its own content from; held weakly.
    std::shared_ptr<ui::ViewController> rootViewController() const { return _rootViewController.lock(); }
    void setRootViewController(std::weak_ptr<ui::ViewController> controller) {
        _rootViewController = std::move(controller);
    }

    // Starts loading ads; from then on the banner loads them by itself. Without an ad server
    // it does nothing.
    void loadRequest(const Request& request = Request::request());

    // The ad server's URL for every banner; empty switches ads off.
    static void setAdServer(std::string url);
    static std::string adServer();
    // The URL an ad is asked for at.
    static std::string adURL(const std::string& server, const std::string& adUnitID);

    // --- what is shown, for tests and tree walks
    bool hasAd() const { return !_link.empty(); }
    const std::string& link() const { return _link; }
    const std::shared_ptr<ui::ImageView>& imageView() const { return _imageView; }
    // Load attempts that came back (either way), since creation.
    int attempts() const { return _attempts; }

    void layoutSubviews() override;

private:
    void fetch();
    void didFetch(uint64_t generation, std::shared_ptr<Image> image, std::string link);
    void scheduleRefresh();
    void openLink();

    std::string _adUnitID;
    std::weak_ptr<ui::ViewController> _rootViewController;
    std::shared_ptr<ui::ImageView> _imageView;
    std::string _link;
    bool _loading = false;      // a request is out
    uint64_t _generation = 0;   // answers of older requests are dropped
    TimerId _refreshTimer = 0;
    int _attempts = 0;
};

}  // namespace platform::ads

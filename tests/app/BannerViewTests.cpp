// The house-ad banner against a loopback ad server: what it shows, what it opens, and that a
// failed ad stays hidden, reports nothing and is tried again a minute later (virtual time).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/ads/BannerView.h"
#include "platform/ui/ImageView.h"
#include "tests/app/AppScreenTestSupport.h"
#include "tests/support/ImageEncoding.h"

using namespace platform::ui;
using platform::ads::BannerView;
using doriva::test::httpAnswer;

namespace {

// Runs the banner against a loopback HTTP server: it asks /ads for a JSON answer naming a picture
// and a link, fetches the picture, shows itself and opens the link on a tap. Two clocks are
// involved. Answers travel in real time, so tests wait for them with waitRealTime, while the retry
// timer moves only when `_driver` advances virtual time. Set-up registers the pictures and the ad
// server's address before any banner exists; what /ads answers is left to the single test.
class BannerViewTest : public doriva::test::AppScreenTest {
protected:
    void SetUp() override {
        AppScreenTest::SetUp();
        // Both pictures have the banner's proportions of 6.4 to 1: 640 x 100 is twice the 320 x 50
        // banner, 32 x 5 a tenth of it.
        const auto png = doriva::test::encodePNG(640, 100);
        // Copied by iterator range, so that zero bytes inside the image data do not cut the string
        // short.
        _png = std::string(png.begin(), png.end());
        const auto jpeg = doriva::test::encodeJPEG(32, 5, doriva::test::RGB{200, 10, 10});
        _jpeg = std::string(jpeg.begin(), jpeg.end());
        _server.answer("/ad.png", httpAnswer(200, _png, "image/png"));
        _server.answer("/ad.jpg", httpAnswer(200, _jpeg, "image/jpeg"));
        // Has to follow the base set-up, which clears the ad server's address.
        BannerView::setAdServer(_server.url("/ads"));
        _host = std::make_shared<View>(Rect(0, 0, 1024, 768));
        _driver->window().setRootView(_host);
    }
    // The host view leaves the window first, because the base TearDown destroys `_driver` and the
    // window can no longer be reached through it.
    void TearDown() override {
        _driver->window().setRootView(nullptr);
        AppScreenTest::TearDown();
    }

    // Both values go into the JSON unescaped, so they must not contain quotes or backslashes.
    std::string adAnswer(const std::string& image, const std::string& link) {
        return httpAnswer(200, R"({"image": ")" + image + R"(", "link": ")" + link + R"("})");
    }

    std::shared_ptr<BannerView> makeBanner() {
        auto banner = std::make_shared<BannerView>();
        // The space and the slash are there to be escaped: the request must carry them as
        // unit%207%2Fx.
        banner->setAdUnitID("unit 7/x");
        _host->addSubview(banner);
        return banner;
    }

    std::string _png;
    std::string _jpeg;
    std::shared_ptr<View> _host;
};

TEST_F(BannerViewTest, AnAdShowsItsPictureScaledIntoTheBannerAndATapOpensItsLink) {
    for (const std::string picture : {"/ad.png", "/ad.jpg"}) {
        SCOPED_TRACE(picture);
        // Both passes share one fixture, so the link opened in the first must go before the second
        // expects exactly one.
        _opened.clear();
        _server.answer("/ads", adAnswer(_server.url(picture), "https://example.com/offer"));
        auto banner = makeBanner();
        EXPECT_EQ(banner->frame(), Rect(0, 0, 320, 50));
        EXPECT_TRUE(banner->isHidden()) << "nothing to show yet";
        banner->loadRequest();
        ASSERT_TRUE(waitRealTime([&] { return banner->hasAd(); }));
        EXPECT_FALSE(banner->isHidden());
        // Requests pile up over both passes. The picture is fetched after /ads has answered, so it
        // is the latest entry here, while the first entry of all, checked after the loop, is the
        // query with the unit.
        EXPECT_EQ(_server.requests().back(), picture);
        ASSERT_TRUE(banner->imageView()->image());
        EXPECT_EQ(banner->imageView()->frame(), banner->bounds());
        // Fitted inside the 320 x 50 banner.
        const Rect placed = banner->imageView()->imageRect();
        EXPECT_LE(placed.width(), 320.0);
        EXPECT_LE(placed.height(), 50.0);
        tapView(*banner);
        _driver->advance(0.5);
        EXPECT_EQ(_opened, std::vector<std::string>{"https://example.com/offer"});
        banner->removeFromSuperview();
    }
    EXPECT_EQ(_server.requests().front(), "/ads?unit=unit%207%2Fx");
}

TEST_F(BannerViewTest, AFailedAdStaysHiddenSaysNothingAndIsTriedAgainAfterAMinute) {
    struct Case {
        const char* name;
        std::string answer;  // of /ads
    };
    // The cases fail at different stages: some in the ad answer itself, the last two only at the
    // picture. The sixth names /ads as its own picture, so JSON arrives where image data is
    // expected.
    const std::vector<Case> cases = {
        {"no answer", std::string()},
        {"an error page", httpAnswer(500, "<html></html>", "text/html")},
        {"not JSON", httpAnswer(200, "image=x")},
        {"no link", httpAnswer(200, R"({"image": ")" + _server.url("/ad.png") + R"("})")},
        {"a link that is not a web page", adAnswer(_server.url("/ad.png"), "file:///etc/passwd")},
        {"an image that is not a picture", adAnswer(_server.url("/ads"), "http://h/x")},
        {"a missing image", adAnswer(_server.url("/missing.png"), "http://h/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _server.answer("/ads", c.answer);
        auto banner = makeBanner();
        banner->loadRequest();
        // Waits on the attempt counter because a failure has no visible sign: the banner is hidden
        // before the request and still hidden after it.
        ASSERT_TRUE(waitRealTime([&] { return banner->attempts() == 1; }));
        EXPECT_TRUE(banner->isHidden());
        EXPECT_FALSE(banner->hasAd());
        EXPECT_TRUE(AlertView::visibleAlerts().empty());
        tapView(*banner);
        EXPECT_TRUE(_opened.empty());

        // A minute later it asks again, and this time an ad comes.
        _server.answer("/ads", adAnswer(_server.url("/ad.png"), "http://h/ad"));
        // Stops one second short of the interval, where no second attempt may have begun; the
        // brief real wait gives a premature request time to show. The advance by 1 afterwards
        // completes the interval.
        _driver->advance(BannerView::kRefreshInterval - 1);
        waitRealTime([] { return false; }, 0.1);
        EXPECT_EQ(banner->attempts(), 1);
        _driver->advance(1);
        ASSERT_TRUE(waitRealTime([&] { return banner->hasAd(); }));
        EXPECT_FALSE(banner->isHidden());
        banner->removeFromSuperview();
    }
}

TEST_F(BannerViewTest, TheMainThreadNeverWaitsForTheAdServer) {
    // Atomic because the handler polls it while the main loop goes on stepping, so it is read and
    // written on different threads.
    std::atomic<bool> release{false};
    _server.route("/ads", [&](int client, const std::string&) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The five-second limit ends the handler even if the flag is never set.
        while (!release && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        doriva::test::sendAll(client, adAnswer(_server.url("/ad.png"), "http://h/ad"));
    });
    auto banner = makeBanner();
    const auto began = std::chrono::steady_clock::now();
    banner->loadRequest();
    for (int i = 0; i < 10; ++i) _driver->step();
    // A load that blocked the main thread would sit here for the handler's full five seconds, well
    // over the 1.5 allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    EXPECT_FALSE(banner->hasAd());
    release = true;
    // Once the ad has arrived, the handler has also finished with `release`, a local variable that
    // it holds by reference.
    EXPECT_TRUE(waitRealTime([&] { return banner->hasAd(); }));
}

TEST_F(BannerViewTest, WithoutAnAdServerNothingIsAsked) {
    // Takes back the address that the fixture's set-up gave.
    BannerView::setAdServer(std::string());
    auto banner = makeBanner();
    banner->loadRequest();
    // Two full intervals, so that neither the first load nor a retry goes unnoticed.
    _driver->advance(2 * BannerView::kRefreshInterval);
    waitRealTime([] { return false; }, 0.2);
    EXPECT_TRUE(_server.requests().empty());
    EXPECT_TRUE(banner->isHidden());
}

TEST_F(BannerViewTest, ABannerThatGoesAwayMeanwhileIsLeftAlone) {
    _server.answer("/ads", adAnswer(_server.url("/ad.png"), "http://h/ad"));
    auto banner = makeBanner();
    banner->loadRequest();
    // The host and the test both let go of the banner while its request is still under way.
    banner->removeFromSuperview();
    banner.reset();
    // The answer arrives for nobody (the sanitizers would see a banner used after it went).
    EXPECT_TRUE(waitRealTime([&] { return _server.requests().size() >= 2; }));
    // The two requests waited for are /ads and the picture, so the chain runs on without the
    // banner. The extra time lets the picture's answer reach the main loop as well.
    waitRealTime([] { return false; }, 0.3);
    EXPECT_TRUE(_host->subviews().empty());
}

}  // namespace

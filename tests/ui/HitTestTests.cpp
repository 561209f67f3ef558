// Which view a touch reaches, and how gesture recognizers share the touches with it: touches
// injected as window events on a headless window, in virtual time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/EventRouter.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Records the phases delivered to it: "B", "M", "E", "C".
class TouchRecorder : public View {
public:
    using View::View;
    // None of these overrides calls the View version, so a recorder only notes the phase; phases
    // from successive touches run together in one string until a test clears it.
    void touchesBegan(const Touch&) override { phases += "B"; }
    void touchesMoved(const Touch&) override { phases += "M"; }
    void touchesEnded(const Touch&) override { phases += "E"; }
    void touchesCancelled(const Touch&) override { phases += "C"; }
    std::string phases;
};

// Builds a fresh tree for each test and takes it off the window afterwards. The members are public
// because the case lambdas reach them through a HitTestTest&, which protected access from the
// derived test classes would not allow.
class HitTestTest : public ::testing::Test {
public:
    void SetUp() override { build(); }
    void TearDown() override { _driver.window().setRootView(nullptr); }

    // A root view with a front view (100, 100, 200, 200) holding an inner one at (50, 50, 50, 50).
    void build() {
        // The root is given no frame, yet the tests expect touches at (20, 20) and (50, 50) to
        // land on it, so it relies on being sized as the window's root view.
        _root = std::make_shared<TouchRecorder>();
        _front = std::make_shared<TouchRecorder>(Rect(100, 100, 200, 200));
        // This frame is in the front view's coordinates: 100 + 50 puts the inner view at 150 to
        // 200 in the window. So (160, 160) hits it, while (110, 110) hits only the front view.
        _inner = std::make_shared<TouchRecorder>(Rect(50, 50, 50, 50));
        _front->addSubview(_inner);
        _root->addSubview(_front);
        // Replaces whatever root was there, which lets a test call build() again for a clean tree.
        _driver.window().setRootView(_root);
    }

    // Declared before the views, so it is destroyed after the fixture's own references to them.
    TestDriver _driver;
    std::shared_ptr<TouchRecorder> _root, _front, _inner;
};

TEST_F(HitTestTest, TouchGoesToTheDeepestVisibleInteractiveView) {
    struct Case {
        const char* name;
        std::function<void(HitTestTest&)> setup;
        Point at;
        const char* expected;  // "root", "front" or "inner"
    };
    // Hiding, fading or disabling the front view takes its whole subtree out of hit testing, so
    // (160, 160) falls through to the root and not to the inner view. The two alpha rows bracket
    // the cutoff: 0.005 is passed over and 0.02 is still hit.
    const Case cases[] = {
        {"inner", [](HitTestTest&) {}, {160, 160}, "inner"},
        {"front outside inner", [](HitTestTest&) {}, {110, 110}, "front"},
        {"outside front", [](HitTestTest&) {}, {50, 50}, "root"},
        {"front hidden", [](HitTestTest& t) { t._front->setHidden(true); }, {160, 160}, "root"},
        {"front nearly transparent", [](HitTestTest& t) { t._front->setAlpha(0.005f); }, {160, 160}, "root"},
        {"front faint but visible", [](HitTestTest& t) { t._front->setAlpha(0.02f); }, {160, 160}, "inner"},
        {"front not interactive", [](HitTestTest& t) { t._front->setUserInteractionEnabled(false); }, {160, 160}, "root"},
        {"inner hidden", [](HitTestTest& t) { t._inner->setHidden(true); }, {160, 160}, "front"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree per case, since recorded phases and changed flags would otherwise leak into
        // the next one.
        build();
        c.setup(*this);
        _driver.tap(c.at);
        const std::string expected = c.expected;
        // All three recorders are compared, so a touch that reaches a second view as well fails
        // the case.
        EXPECT_EQ(_root->phases, expected == "root" ? "BE" : "");
        EXPECT_EQ(_front->phases, expected == "front" ? "BE" : "");
        EXPECT_EQ(_inner->phases, expected == "inner" ? "BE" : "");
    }
}

TEST_F(HitTestTest, OverlayTakesEveryTouchWhilePresent) {
    auto overlay = std::make_shared<TouchRecorder>();
    _driver.window().addOverlay(overlay);
    _driver.tap({160, 160});
    EXPECT_EQ(overlay->phases, "BE");
    EXPECT_EQ(_inner->phases, "");
    // The overlay is identified by its address; the local pointer still owns it here.
    _driver.window().removeOverlay(overlay.get());
    _driver.tap({160, 160});
    // The inner view recorded nothing during the first tap, so this "BE" comes from the second one
    // alone.
    EXPECT_EQ(_inner->phases, "BE");
}

TEST_F(HitTestTest, LaterPhasesFollowTheViewHitAtTheStart) {
    _driver.touchDown({160, 160});
    // (20, 20) is outside both the inner and the front view and over the root only, yet the root
    // must stay empty.
    _driver.touchMove({20, 20});
    _driver.touchUp({20, 20});
    EXPECT_EQ(_inner->phases, "BME");
    EXPECT_EQ(_root->phases, "");
}

TEST_F(HitTestTest, RecognizerOfAnAncestorTakesTheTouchFromTheView) {
    auto tapRecognizer = std::make_shared<TapGestureRecognizer>();
    int taps = 0;
    tapRecognizer->addTarget([&](GestureRecognizer& r) {
        if (r.state() == GestureRecognizerState::Ended) ++taps;
    });
    // The recognizer sits on the front view while the tap hits its subview, so it must see touches
    // that are delivered further down the tree.
    _front->addGestureRecognizer(tapRecognizer);

    _driver.tap({160, 160});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(_inner->phases, "BC") << "a recognized tap cancels the touch in the view";

    // A disabled recognizer leaves the touches to the view.
    _inner->phases.clear();
    tapRecognizer->setEnabled(false);
    _driver.tap({160, 160});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(_inner->phases, "BE");

    // Touches outside the recognizer's view never reach it.
    tapRecognizer->setEnabled(true);
    _driver.tap({20, 20});
    EXPECT_EQ(taps, 1);
}

TEST_F(HitTestTest, PanTakesOverOnceItBegins) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    std::vector<GestureRecognizerState> seen;
    pan->addTarget([&](GestureRecognizer& r) { seen.push_back(r.state()); });
    _root->addGestureRecognizer(pan);
    _driver.touchDown({160, 160});
    // Five points of travel are too little for the pan to begin, so the view still receives the
    // move.
    _driver.touchMove({165, 160});
    EXPECT_EQ(_inner->phases, "BM");
    // Now 40 points from the start, the pan begins and the view gets a cancel in place of a second
    // move. The later move and the release no longer reach it.
    _driver.touchMove({200, 160});
    _driver.touchMove({240, 160});
    _driver.touchUp({240, 160});
    EXPECT_EQ(_inner->phases, "BMC");
    ASSERT_FALSE(seen.empty());
    // The short first move reported nothing to the target, otherwise Began would not come first.
    EXPECT_EQ(seen.front(), GestureRecognizerState::Began);
    EXPECT_EQ(seen.back(), GestureRecognizerState::Ended);
}

// The player's gestures, driven like a user: the window counts the taps and stamps the times.
TEST_F(HitTestTest, PlayerGesturesFromWindowEvents) {
    auto doubleTap = std::make_shared<TapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    auto singleTap = std::make_shared<TapGestureRecognizer>();
    // A lone tap counts only after the double tap has failed, which is what delays it below.
    singleTap->requireGestureRecognizerToFail(doubleTap);
    auto pan = std::make_shared<PanGestureRecognizer>();
    int singles = 0, doubles = 0;
    Point velocity, translation;
    // The comparison adds 1 for Ended and 0 for other states.
    singleTap->addTarget([&](GestureRecognizer& r) { singles += r.state() == GestureRecognizerState::Ended; });
    doubleTap->addTarget([&](GestureRecognizer& r) { doubles += r.state() == GestureRecognizerState::Ended; });
    pan->addTarget([&](GestureRecognizer& r) {
        if (r.state() != GestureRecognizerState::Ended) return;
        velocity = pan->velocityInView(_root.get());
        translation = pan->translationInView(_root.get());
    });
    _front->addGestureRecognizer(doubleTap);
    _front->addGestureRecognizer(singleTap);
    _front->addGestureRecognizer(pan);

    _driver.doubleTap({150, 150});
    // The extra second gives a wrongly pending single tap time to fire before the counts are
    // checked.
    _driver.advance(1);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(singles, 0);

    _driver.tap({150, 150});
    // Still zero, because a second tap could follow until the interval has run out.
    EXPECT_EQ(singles, 0);
    _driver.advance(TapGestureRecognizer::kMultipleTapInterval + 0.05);
    EXPECT_EQ(singles, 1);
    EXPECT_EQ(doubles, 1);

    _driver.advance(1);
    _driver.pan({100, 200}, {300, 200}, 0.2);
    EXPECT_DOUBLE_EQ(translation.x, 200);
    // 200 points in 0.2 s of virtual time make 1000 points per second.
    EXPECT_NEAR(velocity.x, 1000, 1);
    EXPECT_EQ(singles, 1);
}

}  // namespace

// Alerts shown over a headless window and closed by touches routed as the window's events are.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventRouter.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Notes each clicked index, and whether the alert still counted as visible at the moment it was
// told.
struct RecordingDelegate : AlertViewDelegate {
    void alertViewClickedButtonAtIndex(AlertView& alert, int index) override {
        clicks.push_back(index);
        visibleWhenTold = alert.isVisible();
    }
    std::vector<int> clicks;
    // Starts true, so the check for false also fails when the delegate is never called.
    bool visibleWhenTold = true;
};

// Gives each test a fresh main run loop, a virtual clock and a 480 by 320 window. show() takes no
// window, so the tests depend on this one being the key window, which SetUp asserts.
class AlertViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().resetForTesting();
        Clock::setShared(_clock);
        _window = std::make_unique<Window>(Size{480, 320});
        _root = std::make_shared<View>();
        _window->setRootView(_root);
        ASSERT_EQ(Window::keyWindow(), _window.get());
    }
    void TearDown() override {
        // Ends any touch still being routed while the window and its views exist; the window goes
        // next, and the shared clock last.
        cancelTouchRoute();
        _window.reset();
        RunLoop::main().resetForTesting();
        Clock::setShared(nullptr);
    }

    // A press and a release at one point, 0.05 s apart. Only the touch's timestamp moves on; the
    // virtual clock stays where it is.
    void tap(Point at) {
        Touch touch;
        touch.locationInWindow = at;
        touch.timestamp = _clock->now();
        touch.phase = TouchPhase::Began;
        routeTouch(*_window, touch);
        touch.phase = TouchPhase::Ended;
        touch.timestamp += 0.05;
        routeTouch(*_window, touch);
    }
    // A null target view asks for window coordinates, which is what tap() and hitTest() work in.
    Point centreInWindow(const View& view) {
        return view.convertPointToView(view.bounds().center(), nullptr);
    }

    std::shared_ptr<VirtualClock> _clock = std::make_shared<VirtualClock>(5.0);
    std::unique_ptr<Window> _window;
    std::shared_ptr<View> _root;
};

// Follows one alert from show() to its closing tap. The test gives up its own reference early, so
// the weak pointer can tell who keeps the alert alive.
TEST_F(AlertViewTest, ShownModallyAndClosedByItsButton) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto alert = std::make_shared<AlertView>("Doriva TV", "Please enable Internet & try again!", delegate, "OK");
    std::weak_ptr<AlertView> weak = alert;
    alert->show();
    alert.reset();  // the window holds it while shown

    ASSERT_FALSE(weak.expired());
    // This copy holds strong references too, so it has to be cleared before the closing tap or the
    // alert could not expire.
    auto shown = AlertView::visibleAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->dumpText(), "Doriva TV");
    EXPECT_EQ(shown[0]->className(), "AlertView");
    ASSERT_EQ(_window->overlays().size(), 1u);
    EXPECT_EQ(_window->overlays()[0], shown[0]);
    // The alert covers the whole window, which is how it can catch touches that fall beside its
    // panel.
    EXPECT_EQ(shown[0]->frame(), _window->bounds());

    _window->layoutIfNeeded();
    ASSERT_EQ(shown[0]->buttons().size(), 1u);
    const auto button = shown[0]->buttons()[0];
    EXPECT_EQ(button->currentTitle(), "OK");
    const Point buttonCentre = centreInWindow(*button);
    // Checked before tapping, so that a failed tap later can be told from a button that was
    // covered or misplaced.
    EXPECT_EQ(_window->hitTest(buttonCentre), button.get());
    // The panel sits in the middle of the window.
    const Rect panel = button->superview()->convertRectToView(button->superview()->bounds(), nullptr);
    // Half of the 480 by 320 window is (240, 160); one point of slack allows for rounding in the
    // layout.
    EXPECT_NEAR(panel.midX(), 240, 1);
    EXPECT_NEAR(panel.midY(), 160, 1);

    // Taps away from the panel reach neither the root view nor the button.
    tap(Point{5, 5});
    EXPECT_TRUE(shown[0]->isVisible());
    EXPECT_TRUE(delegate->clicks.empty());

    shown.clear();
    tap(buttonCentre);
    EXPECT_EQ(delegate->clicks, std::vector<int>{0});
    EXPECT_FALSE(delegate->visibleWhenTold);  // closed before the delegate hears of it
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(_window->overlays().empty());
    // With the test's references gone, expiry shows that closing also dropped the window's hold on
    // the alert.
    EXPECT_TRUE(weak.expired());
}

// Covers two alerts at once, the numbering of several buttons, and closing without a tap.
TEST_F(AlertViewTest, ButtonsReportTheirIndexAndAlertsStack) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto first = std::make_shared<AlertView>("Failure", "Could not open", delegate, "Close",
                                             std::vector<std::string>{"Retry", "Details"});
    // An empty weak pointer stands for no delegate; closing has to work without one.
    auto second = std::make_shared<AlertView>("Title only", "", std::weak_ptr<AlertViewDelegate>(), "OK");
    first->show();
    second->show();
    first->show();  // already shown: nothing changes
    // The list runs from oldest to newest, and the repeated show() neither moved the first alert
    // nor listed it twice.
    ASSERT_EQ(AlertView::visibleAlerts(), (std::vector<std::shared_ptr<AlertView>>{first, second}));
    _window->layoutIfNeeded();

    // The newest alert takes the touches; it has no delegate and simply closes.
    tap(centreInWindow(*second->buttons()[0]));
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(delegate->clicks.empty());

    // The cancel title counts as a button and takes index 0, so "Retry" is 1 and "Details" is 2.
    ASSERT_EQ(first->numberOfButtons(), 3);
    EXPECT_EQ(first->cancelButtonIndex(), 0);
    EXPECT_EQ(first->buttonTitleAtIndex(2), "Details");
    // Buttons share the row left to right in index order.
    EXPECT_LT(centreInWindow(*first->buttons()[0]).x, centreInWindow(*first->buttons()[1]).x);
    EXPECT_LT(centreInWindow(*first->buttons()[1]).x, centreInWindow(*first->buttons()[2]).x);
    tap(centreInWindow(*first->buttons()[2]));
    EXPECT_EQ(delegate->clicks, std::vector<int>{2});
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    // Closing in code tells no delegate.
    first->show();
    // The click list still holds the single 2 from the earlier tap; a call to the delegate would
    // have added a 1.
    first->dismissWithClickedButtonIndex(1, false);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(_window->overlays().empty());
    EXPECT_EQ(delegate->clicks.size(), 1u);
}

TEST_F(AlertViewTest, LongMessageWrapsInsideThePanel) {
    // One word of 400 letters has no space to break at, so it has to be split between letters to
    // fit the panel.
    const std::string message(400, 'x');
    auto alert = std::make_shared<AlertView>("Doriva TV", message + " end", std::weak_ptr<AlertViewDelegate>(), "OK");
    alert->show();
    _window->layoutIfNeeded();
    const View& panel = *alert->buttons()[0]->superview();
    EXPECT_LE(panel.frame().width(), 280);
    EXPECT_GT(panel.frame().height(), 150);  // many wrapped lines
    // The window is 320 high, so with the check below the panel may grow with its text but not
    // past either edge.
    EXPECT_LE(panel.frame().maxY(), 320);
    EXPECT_GE(panel.frame().minY(), 0);
    alert->dismissWithClickedButtonIndex(0, false);
}

}  // namespace

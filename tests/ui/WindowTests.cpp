// The window: its size and scale, the root view following resizes by autoresizing, the
// picture following resizes, and where touches land with overlays present.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Drives one window through a TestDriver and checks its geometry, its picture and the view that a
// touch lands on. The main run loop is reset before the driver is made and again once the driver
// is gone, so each test starts from a new window. A test changes the window either directly or
// through the driver's resize, then reads back frames, pixels or hit-test results. The root views
// and overlays are held by shared pointers in the test, so their frames can still be read after
// the window has laid them out.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().resetForTesting();
        _driver = std::make_unique<TestDriver>();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // invalid window. TearDown still runs.
        ASSERT_TRUE(_driver->window().isValid());
    }
    void TearDown() override {
        // The reverse of SetUp's order: the driver is destroyed while the run loop is still as the
        // test left it, and only then is the loop reset.
        _driver.reset();
        RunLoop::main().resetForTesting();
    }
    Window& window() { return _driver->window(); }

    std::unique_ptr<TestDriver> _driver;
};

TEST_F(WindowTest, OpensAtDefaultSizeAsTheKeyWindow) {
    EXPECT_EQ(window().size(), (Size{1024, 768}));
    EXPECT_EQ(window().pixelScale(), 1.0);
    EXPECT_EQ(window().applicationFrame(), Rect(0, 0, 1024, 768));
    EXPECT_EQ(Window::keyWindow(), &window());
}

TEST_F(WindowTest, ResizingTheWindowLaysOutTheRootViewByAutoresizing) {
    // The player's bars: a full-width top bar, a bottom bar 60 points narrower and centred.
    auto root = std::make_shared<View>(window().applicationFrame());
    root->setBackgroundColor(Color::rgba(0, 0, 1));
    auto top = std::make_shared<View>(Rect(0, 0, 1024, 30));
    top->setAutoresizingMask(AutoresizingFlexibleWidth);
    // The margins here are 30 on each side and 768 - 678 - 75 = 15 at the bottom. Width, height
    // and bottom margin are fixed, so at 800 points wide the sides share 800 - 964 = -164, or -82
    // each, and the centre falls at -82 + 482 = 400.
    auto bottom = std::make_shared<View>(Rect(30, 768 - 90, 964, 75));
    bottom->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                AutoresizingFlexibleTopMargin);
    root->addSubview(top);
    root->addSubview(bottom);
    window().setRootView(root);
    EXPECT_EQ(bottom->frame(), Rect(30, 768 - 90, 964, 75));

    _driver->resize(Size{800, 600});
    EXPECT_EQ(window().size(), (Size{800, 600}));
    EXPECT_EQ(root->frame(), Rect(0, 0, 800, 600));
    EXPECT_EQ(top->frame(), Rect(0, 0, 800, 30));
    EXPECT_DOUBLE_EQ(bottom->frame().width(), 964);
    EXPECT_DOUBLE_EQ(bottom->frame().midX(), 400) << "stays centred";
    EXPECT_DOUBLE_EQ(bottom->frame().maxY(), 600 - 15) << "keeps its bottom margin";

    // The picture follows the new size too, down to its far corner.
    auto shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 800u);
    EXPECT_EQ(shot->height(), 600u);
    // The last pixel of an 800 x 600 picture. The bottom bar ends at y = 585, so only the root's
    // opaque blue can show here.
    EXPECT_EQ(shot->pixelAt(799, 599), 0xFF0000FFu);

    _driver->resize(Size{1280, 720});
    EXPECT_EQ(top->frame(), Rect(0, 0, 1280, 30));
    EXPECT_DOUBLE_EQ(bottom->frame().midX(), 640);
    shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelAt(1279, 719), 0xFF0000FFu);
}

TEST_F(WindowTest, OverlaysCoverTheWindowAndTakeEveryTouch) {
    auto root = std::make_shared<View>();
    auto button = std::make_shared<View>(Rect(100, 100, 50, 50));
    root->addSubview(button);
    window().setRootView(root);

    // This frame is unlike the window's, so the frame check in the loop passes only if addOverlay
    // stretches the overlay to the window.
    auto overlay = std::make_shared<View>(Rect(5, 5, 10, 10));
    auto box = std::make_shared<View>(Rect(400, 300, 200, 100));
    overlay->addSubview(box);

    struct Case {
        const char* name;
        bool overlayPresent;
        bool overlayInteractive;
        Point point;
        const View* expected;
    } cases[] = {
        {"no overlay: the root's subview", false, true, {120, 120}, button.get()},
        {"no overlay: the root itself", false, true, {10, 10}, root.get()},
        {"overlay: its subview", true, true, {450, 350}, box.get()},
        {"overlay: over the root's subview it takes the touch", true, true, {120, 120}, overlay.get()},
        {"inert overlay still swallows the touch", true, false, {120, 120}, nullptr},
    };
    // The cases share one window and run in order, so state carries over: the first two remove an
    // overlay that was never added, and the last two add one that is already there. Both must do
    // no harm.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.overlayPresent) {
            window().addOverlay(overlay);
        } else {
            window().removeOverlay(overlay.get());
        }
        overlay->setUserInteractionEnabled(c.overlayInteractive);
        if (c.overlayPresent) {
            EXPECT_EQ(overlay->frame(), window().bounds());
            EXPECT_EQ(overlay->window(), &window());
        } else {
            EXPECT_EQ(overlay->window(), nullptr);
        }
        // The button lies under the point of the inert case too, so a null result shows that the
        // touch stops at the overlay instead of falling through.
        EXPECT_EQ(window().hitTest(c.point), c.expected);
    }

    window().addOverlay(overlay);
    _driver->resize(Size{640, 480});
    EXPECT_EQ(overlay->frame(), Rect(0, 0, 640, 480)) << "overlays follow the window's size";
}

TEST_F(WindowTest, FullScreenCoversTheDisplayAndComesBackToTheWindowsSize) {
    const Size before = window().size();
    auto root = std::make_shared<View>(window().applicationFrame());
    window().setRootView(root);
    ASSERT_TRUE(window().setFullscreen(true));
    _driver->step();
    EXPECT_TRUE(window().isFullscreen());
    // Compared with the window's own size, as the display's size differs between machines.
    EXPECT_EQ(root->frame().size, window().size()) << "the views follow the full-screen size";
    ASSERT_TRUE(window().setFullscreen(false));
    // A real window system confirms the size through its events, a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Steps at least once, then until the old size is back or three seconds have passed. The comma
    // expression sleeps 10 ms between steps and yields true, so it never ends the loop itself.
    // After a timeout the checks below report the failure.
    do {
        _driver->step();
    } while (window().size() != before && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true));
    EXPECT_FALSE(window().isFullscreen());
    EXPECT_EQ(window().size(), before);
    EXPECT_EQ(root->frame().size, before);
}

}  // namespace

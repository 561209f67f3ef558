// The application's run loop, stepped headless: delayed and main-queue work in virtual time,
// animations, touches and keys from window-system events, wake-ups from other threads, the
// memory warning, the idle timer and the tree dump.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Records the touches delivered to it.
class TouchRecorder : public View {
public:
    using View::View;
    void touchesBegan(const Touch& t) override { touches.push_back(t); }
    void touchesMoved(const Touch& t) override { touches.push_back(t); }
    void touchesEnded(const Touch& t) override { touches.push_back(t); }
    std::vector<Touch> touches;
};

// A view with fixed dump texts; passing an empty string shows how the dump treats a missing one.
class Labelled : public View {
public:
    Labelled(const Rect& frame, std::string text, std::string image)
        : View(frame), _text(std::move(text)), _image(std::move(image)) {}
    std::string className() const override { return "Labelled"; }
    std::string dumpText() const override { return _text; }
    std::string dumpImage() const override { return _image; }

private:
    std::string _text, _image;
};

// A screen that notes the keys it hears and uses every one.
class KeyScreen : public ViewController {
public:
    // Returning true marks the key as used.
    bool keyPressed(const KeyPress& key) override {
        heard.push_back(key.name);
        return true;
    }
    std::vector<std::string> heard;
};

class AlertRecorder : public AlertViewDelegate {
public:
    void alertViewClickedButtonAtIndex(AlertView&, int index) override { clicked.push_back(index); }
    std::vector<int> clicked;
};

// Runs the real Application through a TestDriver, with a plain root view filling the window's
// application frame. The run loop, animator and notification centre are shared by the whole
// process, so TearDown clears what a test left in them.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().resetForTesting();
        _driver = std::make_unique<TestDriver>();
        ASSERT_TRUE(_driver->window().isValid());
        _root = std::make_shared<View>(_driver->window().applicationFrame());
        _driver->window().setRootView(_root);
        // Gets the first frame out of the way, so tests start from a window that has already been
        // through one pass of the loop.
        _driver->step();
    }
    void TearDown() override {
        // The callbacks refer to locals of the test body, which are gone by now, so they are
        // removed before anything else can post a notification.
        for (ObserverToken token : _observers) NotificationCenter::defaultCenter().removeObserver(token);
        Animator::shared().removeAllAnimations();
        _root.reset();
        _driver.reset();
        RunLoop::main().resetForTesting();
    }
    // Keeps the token, so a test can observe without having to clean up on each of its exits.
    void observe(const char* name, std::function<void()> callback) {
        _observers.push_back(NotificationCenter::defaultCenter().addObserver(
            name, this, [callback](const Notification&) { callback(); }));
    }
    // Runs the real loop until `done` or a deadline of real time.
    bool runUntil(const std::function<bool()>& done) {
        // The steady clock is used because virtual time moves only when a test moves it, and so
        // could not end a wait for another thread or a signal.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Application::shared().waitForWork(0.5);
            _driver->step();
        }
        // Asked once more after the loop, so work that finished in the last pass before the
        // deadline still counts.
        return done();
    }

    std::unique_ptr<TestDriver> _driver;
    std::shared_ptr<View> _root;
    std::vector<ObserverToken> _observers;
};

// Queues work in a different order from the one it should run in, then moves virtual time up to
// and just over each deadline.
TEST_F(ApplicationTest, MainQueueAndDelayedTasksRunInVirtualTime) {
    std::vector<std::string> ran;
    const double start = _driver->now();
    // The text is built when the task runs, so it records the virtual time of the run and not of
    // the request.
    dispatchAfter(1.0, [&] { ran.push_back("after 1.0 at " + std::to_string(_driver->now() - start)); });
    dispatchAfter(0.25, [&] {
        ran.push_back("after 0.25");
        // Posted from inside a timer, and expected to run within the same advance() instead of
        // waiting for a later call.
        mainQueue()->async([&] { ran.push_back("posted by the timer"); });
    });
    mainQueue()->async([&] { ran.push_back("async"); });

    _driver->advance(0.5);
    // The async block was queued last but has no delay, so it comes first; the 1.0 s task is still
    // half a second away.
    EXPECT_EQ(ran, (std::vector<std::string>{"async", "after 0.25", "posted by the timer"}));
    // 0.5 + 0.49 puts the time at 0.99, just short of the deadline; the 0.01 that follows reaches
    // it.
    _driver->advance(0.49);
    EXPECT_EQ(ran.size(), 3u) << "not before its deadline";
    _driver->advance(0.01);
    ASSERT_EQ(ran.size(), 4u);
    // to_string writes six decimals, so comparing only the start accepts anything from 1.0 up to,
    // but not including, 1.1.
    EXPECT_EQ(ran[3].rfind("after 1.0 at 1.0", 0), 0u) << ran[3];
}

TEST_F(ApplicationTest, AnimationsAdvanceFrameByFrameAndRecomposite) {
    auto bar = std::make_shared<View>(Rect(0, 0, 100, 30));
    bar->setBackgroundColor(Color::whiteColor());
    _root->addSubview(bar);
    _driver->step();
    // Read after the step that first shows the bar, so the difference later belongs to the
    // animation.
    const uint64_t composites = Application::shared().compositeCount();
    bool finished = false;
    Animator::shared().animate(0.2, 0, AnimationOptionCurveLinear, [&] { bar->setAlpha(0); },
                               [&](bool done) { finished = done; });

    _driver->advance(0.1);
    // Half of the 0.2 s has passed. The tolerance is wide because the last frame need not fall
    // exactly on 0.1 s.
    EXPECT_NEAR(bar->alpha(), 0.5, 0.05);
    // 0.1 s at 60 frames a second is about six frames; asking for five leaves room for one at the
    // edge.
    EXPECT_GE(Application::shared().compositeCount(), composites + 5) << "about 60 frames a second";
    EXPECT_FALSE(finished);
    _driver->advance(0.15);
    EXPECT_EQ(bar->alpha(), 0.0f);
    EXPECT_TRUE(finished);
    const uint64_t after = Application::shared().compositeCount();
    // A full second with nothing moving must not add a single composite, so an idle picture costs
    // no drawing.
    _driver->advance(1.0);
    EXPECT_EQ(Application::shared().compositeCount(), after) << "compositing stops with the animation";
}

// Mouse input made by the driver has to arrive at the view as touches, in window coordinates and
// stamped with virtual time.
TEST_F(ApplicationTest, MouseInputBecomesTouchesWithVirtualTimestamps) {
    auto target = std::make_shared<TouchRecorder>(Rect(100, 100, 300, 200));
    _root->addSubview(target);

    _driver->doubleTap(Point{150, 150});
    // Two taps give Began, Ended, Began, Ended. The second press already carries a tap count of 2.
    ASSERT_EQ(target->touches.size(), 4u);
    EXPECT_EQ(target->touches[0].phase, TouchPhase::Began);
    EXPECT_EQ(target->touches[1].phase, TouchPhase::Ended);
    EXPECT_EQ(target->touches[2].tapCount, 2);
    EXPECT_EQ(target->touches[3].locationInWindow, (Point{150, 150}));
    // The driver spreads a double tap over 0.2 s of virtual time, from the first press to the last
    // release.
    EXPECT_NEAR(target->touches[3].timestamp - target->touches[0].timestamp, 0.2, 1e-9);

    target->touches.clear();
    // Four moves cover 200 points in 0.2 s, so each is 50 points and 0.05 s: x goes 120, 170, 220,
    // 270, 320. With the press and the release that makes six touches.
    _driver->pan(Point{120, 200}, Point{320, 200}, 0.2, 4);
    ASSERT_EQ(target->touches.size(), 6u);
    EXPECT_EQ(target->touches[1].phase, TouchPhase::Moved);
    EXPECT_EQ(target->touches[1].locationInWindow, (Point{170, 200}));
    EXPECT_NEAR(target->touches[2].timestamp - target->touches[1].timestamp, 0.05, 1e-9);
    EXPECT_EQ(target->touches[5].phase, TouchPhase::Ended);
    EXPECT_EQ(target->touches[5].locationInWindow, (Point{320, 200}));

    // Motion without a pressed button is no touch.
    target->touches.clear();
    _driver->touchMove(Point{200, 200});
    EXPECT_TRUE(target->touches.empty());
}

// Sends raw SDL finger events, since the driver's own gestures come from the mouse. One finger is
// followed at a time, and tap counting depends on the time between presses.
TEST_F(ApplicationTest, FingerEventsBecomeTouchesCountingQuickTapsInOnePlace) {
    auto target = std::make_shared<TouchRecorder>(Rect(0, 0, 1024, 768));
    _root->addSubview(target);
    // Pushes one event and steps straight away, so each is handled at the current virtual time
    // before the next is made. SDL copies the event into its queue, so a local one will do.
    auto finger = [&](uint32_t type, SDL_FingerID id, float x, float y) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.fingerId = id;
        event.tfinger.x = x;  // normalised to the window
        event.tfinger.y = y;
        event.tfinger.windowID = _driver->window().sdlWindowId();
        SDL_PushEvent(&event);
        _driver->step();
    };
    finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);
    finger(SDL_FINGERDOWN, 8, 0.1f, 0.1f);  // a second finger is not followed
    finger(SDL_FINGERMOTION, 8, 0.2f, 0.2f);
    // Finger 8 is still down from here on, yet the next press of finger 7 is followed as usual.
    finger(SDL_FINGERUP, 7, 0.5f, 0.5f);
    _driver->advance(0.2);
    finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);
    finger(SDL_FINGERUP, 7, 0.5f, 0.5f);
    _driver->advance(1.0);
    finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);  // too late to count as a third tap

    // Down, up, down, up, down of finger 7. The press and the motion of finger 8 add nothing.
    ASSERT_EQ(target->touches.size(), 5u);
    // Half of 1024 by 768: the normalised position has been scaled to window points.
    EXPECT_EQ(target->touches[0].locationInWindow, (Point{512, 384}));
    EXPECT_EQ(target->touches[1].phase, TouchPhase::Ended);
    EXPECT_EQ(target->touches[2].tapCount, 2);
    // The release repeats the count of its press.
    EXPECT_EQ(target->touches[3].tapCount, 2);
    EXPECT_EQ(target->touches[4].tapCount, 1);
}

// The handler gets the key's name, and an unknown name is refused by the driver with false,
// leaving no entry in the list.
TEST_F(ApplicationTest, KeysReachTheKeyHandler) {
    std::vector<std::string> keys;
    Application::shared().setKeyHandler([&](const std::string& key) { keys.push_back(key); });
    EXPECT_TRUE(_driver->key("Space"));
    EXPECT_TRUE(_driver->key("Escape"));
    EXPECT_FALSE(_driver->key("NoSuchKey"));
    // The application outlives the test and the handler refers to a local, so it has to be taken
    // out before the test returns.
    Application::shared().setKeyHandler(nullptr);
    EXPECT_EQ(keys, (std::vector<std::string>{"Space", "Escape"}));
}

// Builds two tabs, the first a navigation stack of two screens, and checks who hears a key as the
// front changes: selected tab, top of the stack, presented screen, then an alert over them all.
// Each key is different up to the alert, so the lists show where each one went.
TEST_F(ApplicationTest, KeysGoToTheScreenInFrontAndAnAlertTakesThemFirst) {
    auto top = std::make_shared<KeyScreen>();
    auto below = std::make_shared<KeyScreen>();
    auto otherTab = std::make_shared<KeyScreen>();
    auto navigation = std::make_shared<NavigationController>(below);
    navigation->pushViewController(top, false);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({navigation, otherTab});
    setRootViewController(_driver->window(), tabs);
    _driver->step();

    _driver->key("Space");  // the selected tab, then the top of its stack
    tabs->setSelectedIndex(1);
    _driver->key("A");
    tabs->setSelectedIndex(0);
    auto presented = std::make_shared<KeyScreen>();
    // Presented by a screen deep inside the tabs, it still goes ahead of the tab bar and the
    // navigation stack for keys.
    top->presentViewController(presented, false);
    _driver->step();
    _driver->key("B");  // over everything
    EXPECT_EQ(top->heard, (std::vector<std::string>{"Space"}));
    EXPECT_TRUE(below->heard.empty());
    EXPECT_EQ(otherTab->heard, (std::vector<std::string>{"A"}));
    EXPECT_EQ(presented->heard, (std::vector<std::string>{"B"}));
    presented->dismissViewController(false);
    _driver->step();

    // An alert swallows keys; Escape presses its cancel button.
    auto recorder = std::make_shared<AlertRecorder>();
    auto alert = std::make_shared<AlertView>("Title", "Message", recorder, "Cancel", std::vector<std::string>{"OK"});
    alert->show();
    _driver->step();
    // Neither heard by the screen nor taken as a click: the later checks find no second "Space"
    // and just one click.
    _driver->key("Space");
    _driver->key("Escape");
    // Index 0 is the cancel button, so Escape reports to the delegate as a tap on "Cancel" would.
    EXPECT_EQ(recorder->clicked, (std::vector<int>{0}));
    EXPECT_FALSE(alert->isVisible());
    // With the alert closed and the presented screen dismissed, keys reach the top of the stack
    // again.
    _driver->key("Return");
    EXPECT_EQ(top->heard, (std::vector<std::string>{"Space", "Return"}));
    // Takes the controllers off the window, so it is left with none of this test's screens.
    setRootViewController(_driver->window(), nullptr);
}

TEST_F(ApplicationTest, APostFromAnotherThreadWakesTheSleepingLoop) {
    // A plain bool will do: the worker only posts the block, and the block that sets it runs on
    // this thread, inside the loop.
    bool ran = false;
    std::thread worker([&] { mainQueue()->async([&] { ran = true; }); });
    // Not an ASSERT, because returning before join() would destroy a running std::thread, and that
    // ends the process.
    EXPECT_TRUE(runUntil([&] { return ran; }));
    worker.join();
}

// Two sources lead to the same notification: the SIGUSR1 signal and SDL's low-memory event. Both
// have to be heard on the main thread.
TEST_F(ApplicationTest, MemoryWarningsArriveOnTheMainThread) {
    int warnings = 0;
    bool onMain = true;
    observe(ApplicationDidReceiveMemoryWarningNotification, [&] {
        ++warnings;
        // Once false it stays false, so one delivery on a wrong thread is enough to fail the test.
        onMain = onMain && isMainThread();
    });

    // raise() delivers the signal before it returns, but the notification is awaited through the
    // loop and not expected straight away.
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_TRUE(runUntil([&] { return warnings == 1; }));

    SDL_Event lowMemory{};
    lowMemory.type = SDL_APP_LOWMEMORY;
    SDL_PushEvent(&lowMemory);
    _driver->step();
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(onMain);
}

// Only minimising counts as leaving the foreground; a window that has lost focus can still be
// watched.
TEST_F(ApplicationTest, MinimisingTheWindowResignsActive) {
    int resigned = 0;
    observe(ApplicationWillResignActiveNotification, [&] { ++resigned; });
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    // Names the test's window as the one the event is about.
    event.window.windowID = _driver->window().sdlWindowId();
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&event);
    _driver->step();
    EXPECT_EQ(resigned, 0) << "losing focus leaves the picture in view";
    // The same event is sent again with another kind; its type and window id stay as set above.
    event.window.event = SDL_WINDOWEVENT_MINIMIZED;
    SDL_PushEvent(&event);
    _driver->step();
    EXPECT_EQ(resigned, 1);
}

// Checks the flag against what SDL itself reports, at the start and after each change, and ends
// with the screensaver allowed again.
TEST_F(ApplicationTest, IdleTimerHoldsOffTheScreensaverOnlyWhileDisabled) {
    Application& app = Application::shared();
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_TRUE(SDL_IsScreenSaverEnabled()) << "SDL's default of holding it off is undone at start";
    app.setIdleTimerDisabled(true);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    app.setIdleTimerDisabled(false);
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
}

// Three ways to lack a scheme: no text at all, no colon, and a colon with nothing before it.
TEST_F(ApplicationTest, OpenURLRefusesTextsWithoutAScheme) {
    EXPECT_FALSE(Application::shared().openURL(""));
    EXPECT_FALSE(Application::shared().openURL("doriva.example/page"));
    EXPECT_FALSE(Application::shared().openURL(":nothing"));
}

// Compares the whole dump as text, so the order of the keys, the spacing and the closing newline
// are part of what is checked.
TEST_F(ApplicationTest, TreeDumpListsViewsAndOverlays) {
    // The quotes and the newline in the text have to come out escaped, or the dump would not be
    // valid JSON. The empty image name leaves its key out altogether.
    auto label = std::make_shared<Labelled>(Rect(10, 20, 30.5, 40), "Say \"hi\"\n", "");
    auto icon = std::make_shared<Labelled>(Rect(1, 2, 3, 4), "", "qvplayer.bundle/playback_play");
    // Hidden views are listed as well, with their own alpha. 0.25 and 30.5 are exact in binary, so
    // they print without stray digits.
    icon->setHidden(true);
    icon->setAlpha(0.25f);
    label->addSubview(icon);
    _root->addSubview(label);
    // Added without a frame, the overlay is listed with the window's full size.
    _driver->window().addOverlay(std::make_shared<View>());

    // Frames are in the superview's coordinates: the icon stays at [1, 2] although its parent sits
    // at [10, 20]. Overlays have a list of their own beside the root.
    EXPECT_EQ(_driver->dumpTree(),
              "{\"window\": {\"size\": [1024, 768], \"scale\": 1}, "
              "\"root\": {\"class\": \"View\", \"frame\": [0, 0, 1024, 768], \"hidden\": false, \"alpha\": 1, "
              "\"subviews\": [{\"class\": \"Labelled\", \"frame\": [10, 20, 30.5, 40], \"hidden\": false, "
              "\"alpha\": 1, \"text\": \"Say \\\"hi\\\"\\n\", \"subviews\": [{\"class\": \"Labelled\", "
              "\"frame\": [1, 2, 3, 4], \"hidden\": true, \"alpha\": 0.25, "
              "\"image\": \"qvplayer.bundle/playback_play\", \"subviews\": []}]}]}, "
              "\"overlays\": [{\"class\": \"View\", \"frame\": [0, 0, 1024, 768], \"hidden\": false, "
              "\"alpha\": 1, \"subviews\": []}]}\n");
}

}  // namespace

// Tap, double tap and pan recognizers fed with touches directly, in virtual time.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

using namespace platform;
using namespace platform::ui;

namespace {

using State = GestureRecognizerState;

// Drives recognizers without a window. The test makes the touches itself with send and moves time
// with advance, so touch times and waiting periods follow from the calls in the test alone.
class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().resetForTesting();
        // Installed before a test makes its recognizers, so that they and the touches share one
        // time.
        Clock::setShared(_clock);
        _view = std::make_shared<View>(Rect(0, 0, 400, 300));
    }
    // Drops what is still waiting in the run loop while the test's clock is in place, then takes
    // the clock out.
    void TearDown() override {
        RunLoop::main().resetForTesting();
        Clock::setShared(nullptr);
    }

    // Records the state its actions saw, in order.
    template <typename R>
    std::shared_ptr<R> attach(std::vector<State>& seen) {
        auto recognizer = std::make_shared<R>();
        // Reads the state inside the action, since a recognizer is back at Possible once the
        // gesture is over. The action keeps a reference to seen, so the list has to outlive the
        // last touch or timer that can fire it.
        recognizer->addTarget([&seen](GestureRecognizer& r) { seen.push_back(r.state()); });
        _view->addGestureRecognizer(recognizer);
        return recognizer;
    }

    // What the event router does: every recognizer of the view sees the touch, in order.
    void send(TouchPhase phase, double x, double y, int tapCount = 1) {
        Touch touch;
        touch.phase = phase;
        touch.locationInWindow = {x, y};
        // Sending takes no time: touches sent without an advance between them carry the same
        // timestamp.
        touch.timestamp = _clock->now();
        touch.tapCount = tapCount;
        // A copy of the list, so an action may add or remove recognizers without disturbing the
        // loop.
        const auto recognizers = _view->gestureRecognizers();
        for (const auto& recognizer : recognizers) recognizer->handleTouch(touch);
    }
    // The finger stays down for 0.05 virtual seconds. The tap count is given by the caller,
    // because here no window counts taps that follow each other.
    void tap(double x, double y, int tapCount) {
        send(TouchPhase::Began, x, y, tapCount);
        advance(0.05);
        send(TouchPhase::Ended, x, y, tapCount);
    }
    void advance(double seconds) { advanceVirtualTime(*_clock, seconds); }

    std::shared_ptr<VirtualClock> _clock = std::make_shared<VirtualClock>(100.0);
    std::shared_ptr<View> _view;
};

// The player's pair: a double tap attached first, then a single tap that waits for it to fail.
class TapPairTest : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        _double = attach<TapGestureRecognizer>(_doubleSeen);
        _double->setNumberOfTapsRequired(2);
        _single = attach<TapGestureRecognizer>(_singleSeen);
        // The dependency runs one way: the single tap is held back until the double tap has
        // failed, while the double tap does not wait for anything.
        _single->requireGestureRecognizerToFail(_double);
    }

    std::vector<State> _doubleSeen, _singleSeen;
    std::shared_ptr<TapGestureRecognizer> _double, _single;
};

// The interval counts from the lift. The first check comes 0.01 s before its end and the second
// 0.01 s after it. Counted from the touch down, the 0.05 s of the tap itself would already have
// ended it at the first check.
TEST_F(TapPairTest, SingleTapFiresOnlyOnceTheDoubleTapIntervalHasPassed) {
    tap(50, 50, 1);
    EXPECT_TRUE(_singleSeen.empty());
    advance(TapGestureRecognizer::kMultipleTapInterval - 0.01);
    EXPECT_TRUE(_singleSeen.empty()) << "must wait for the double tap to fail";
    advance(0.02);
    EXPECT_EQ(_singleSeen, std::vector<State>{State::Ended});
    EXPECT_TRUE(_doubleSeen.empty());
    // Ended is a passing state: the action sees it, and afterwards both recognizers are back at
    // Possible.
    EXPECT_EQ(_single->state(), State::Possible);
    EXPECT_EQ(_double->state(), State::Possible);

    // Both are ready for the next gesture.
    advance(1);
    tap(60, 60, 1);
    advance(0.5);
    EXPECT_EQ(_singleSeen.size(), 2u);
    EXPECT_TRUE(_doubleSeen.empty());
}

TEST_F(TapPairTest, DoubleTapFiresTheDoubleAndNeverTheSingle) {
    tap(50, 50, 1);
    advance(0.1);
    // The second touch comes 0.1 s after the first lift and is counted as the second tap, so the
    // double tap is recognized as soon as it lifts.
    tap(52, 51, 2);
    EXPECT_EQ(_doubleSeen, std::vector<State>{State::Ended});
    // Far longer than the interval, so a single tap that was merely held back would have fired by
    // now.
    advance(2);
    EXPECT_TRUE(_singleSeen.empty());

    // A later single tap is still recognized.
    tap(50, 50, 1);
    advance(0.5);
    EXPECT_EQ(_singleSeen, std::vector<State>{State::Ended});
    EXPECT_EQ(_doubleSeen.size(), 1u);
}

TEST_F(TapPairTest, TapThatStartsANewSeriesReleasesTheWaitingSingleTap) {
    // The window counts the second touch as a first tap again (too far away): the first tap
    // was a single tap, and it fires right away instead of at the end of the interval.
    tap(50, 50, 1);
    advance(0.1);
    send(TouchPhase::Began, 300, 200, 1);
    // Checked before the second finger lifts: the touch down alone makes the double tap fail and
    // lets the first tap go.
    EXPECT_EQ(_singleSeen, std::vector<State>{State::Ended});
    send(TouchPhase::Ended, 300, 200, 1);
    EXPECT_TRUE(_doubleSeen.empty());
}

TEST_F(GestureTest, TapFailsWhenTheFingerMovesTooFar) {
    struct Case {
        double dx;
        bool recognized;
    };
    // The limit lies between 9 and 11 points of movement. A failed tap ends in the state Possible
    // too, so the next gesture can start.
    const Case cases[] = {{0, true}, {9, true}, {11, false}, {80, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        std::vector<State> seen;
        auto tapRecognizer = attach<TapGestureRecognizer>(seen);
        send(TouchPhase::Began, 100, 100);
        send(TouchPhase::Moved, 100 + c.dx, 100);
        send(TouchPhase::Ended, 100 + c.dx, 100);
        EXPECT_EQ(seen.size(), c.recognized ? 1u : 0u);
        EXPECT_EQ(tapRecognizer->state(), State::Possible);
        // The list is a new local in each round and the recognizer refers to it, so the recognizer
        // must be gone before the list is.
        _view->removeGestureRecognizer(tapRecognizer.get());
    }
}

// Twenty moves of 10 points, 0.01 s apart, give 10 / 0.01 = 1000 points a second. The translation
// is the full 200 points from the touch down, so the distance needed to start the pan is not taken
// off.
TEST_F(GestureTest, PanReportsTranslationAndVelocity) {
    std::vector<State> seen;
    auto pan = attach<PanGestureRecognizer>(seen);
    Point endTranslation, endVelocity;
    pan->addTarget([&](GestureRecognizer&) {
        // This action also runs at Began and Changed, and the values wanted are those at the end.
        if (pan->state() != State::Ended) return;
        endTranslation = pan->translationInView(_view.get());
        endVelocity = pan->velocityInView(_view.get());
    });

    // 200 points to the right in 0.2 s, one move every 10 ms.
    send(TouchPhase::Began, 100, 150);
    for (int i = 1; i <= 20; ++i) {
        advance(0.01);
        send(TouchPhase::Moved, 100 + 10.0 * i, 150);
        if (i == 1) {
            EXPECT_TRUE(seen.empty()) << "10 points are not a pan yet";
        }
    }
    send(TouchPhase::Ended, 300, 150);

    // The next lines read the first, second and last entry, so there must be at least three.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), State::Began);
    EXPECT_EQ(seen[1], State::Changed);
    EXPECT_EQ(seen.back(), State::Ended);
    EXPECT_DOUBLE_EQ(endTranslation.x, 200);
    EXPECT_DOUBLE_EQ(endTranslation.y, 0);
    EXPECT_NEAR(endVelocity.x, 1000, 1);
    EXPECT_NEAR(endVelocity.y, 0, 1e-9);
}

TEST_F(GestureTest, PanThatStopsBeforeLiftingEndsWithoutVelocity) {
    std::vector<State> seen;
    auto pan = attach<PanGestureRecognizer>(seen);
    send(TouchPhase::Began, 300, 100);
    for (int i = 1; i <= 10; ++i) {
        advance(0.01);
        send(TouchPhase::Moved, 300 - 10.0 * i, 100);
    }
    // The finger rests for half a second, then lifts where it stopped. The old moves must no
    // longer count towards the velocity.
    advance(0.5);
    // Starts at -1 so that the expected 0 can come only from the action having run.
    double velocityAtEnd = -1, translationAtEnd = 0;
    pan->addTarget([&](GestureRecognizer&) {
        velocityAtEnd = pan->velocityInView(nullptr).x;
        translationAtEnd = pan->translationInView(nullptr).x;
    });
    send(TouchPhase::Ended, 200, 100);
    EXPECT_EQ(seen.back(), State::Ended);
    EXPECT_NEAR(velocityAtEnd, 0, 1e-9);
    // To the left is negative: 200 - 300 = -100. Resting clears the velocity but not the distance.
    EXPECT_DOUBLE_EQ(translationAtEnd, -100);
}

TEST_F(GestureTest, ShortDragIsNoPan) {
    std::vector<State> seen;
    auto pan = attach<PanGestureRecognizer>(seen);
    send(TouchPhase::Began, 100, 100);
    // 6 points each way make about 8.5 in a straight line, too little for a pan to begin.
    send(TouchPhase::Moved, 106, 106);
    send(TouchPhase::Ended, 106, 106);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(pan->state(), State::Possible);
}

TEST_F(GestureTest, DisabledRecognizersDoNothing) {
    std::vector<State> tapSeen, panSeen;
    auto tapRecognizer = attach<TapGestureRecognizer>(tapSeen);
    auto pan = attach<PanGestureRecognizer>(panSeen);
    tapRecognizer->setEnabled(false);
    pan->setEnabled(false);
    tap(10, 10, 1);
    send(TouchPhase::Began, 100, 100);
    send(TouchPhase::Moved, 200, 100);
    send(TouchPhase::Ended, 200, 100);
    // Gives a timer that should not exist the time to fire.
    advance(1);
    EXPECT_TRUE(tapSeen.empty());
    EXPECT_TRUE(panSeen.empty());

    // Disabling a pan in the middle tells its actions it was cancelled; re-enabled it works.
    pan->setEnabled(true);
    send(TouchPhase::Began, 100, 100);
    send(TouchPhase::Moved, 150, 100);
    // The move of 50 points has begun the pan, so disabling it reports Cancelled at once. The rest
    // of that touch is ignored, which leaves exactly two entries.
    pan->setEnabled(false);
    send(TouchPhase::Moved, 200, 100);
    send(TouchPhase::Ended, 200, 100);
    EXPECT_EQ(panSeen, (std::vector<State>{State::Began, State::Cancelled}));
    EXPECT_EQ(pan->state(), State::Possible);
    pan->setEnabled(true);
    // After enabling, the recognizer needs a new touch from its beginning.
    send(TouchPhase::Began, 100, 100);
    send(TouchPhase::Moved, 150, 100);
    send(TouchPhase::Ended, 150, 100);
    EXPECT_EQ(panSeen.back(), State::Ended);
}

TEST_F(TapPairTest, DisablingTheDoubleTapReleasesTheWaitingSingleTap) {
    tap(50, 50, 1);
    EXPECT_TRUE(_singleSeen.empty());
    // No time passes here: disabling the double tap settles the wait, and the single tap fires
    // within this call.
    _double->setEnabled(false);
    EXPECT_EQ(_singleSeen, std::vector<State>{State::Ended});
}

// The recognizer sits on the outer view, yet a location can be asked for in another one. The child
// starts at 40, 30, so the tap at 50, 45 is 10, 15 inside it, and a null view gives window
// coordinates.
TEST_F(GestureTest, LocationIsGivenInTheRequestedView) {
    auto child = std::make_shared<View>(Rect(40, 30, 100, 100));
    _view->addSubview(child);
    std::vector<State> seen;
    auto tapRecognizer = attach<TapGestureRecognizer>(seen);
    Point inChild, inWindow;
    tapRecognizer->addTarget([&](GestureRecognizer& r) {
        inChild = r.locationInView(child.get());
        inWindow = r.locationInView(nullptr);
    });
    tap(50, 45, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(tapRecognizer->view(), _view.get());
    EXPECT_EQ(inChild, (Point{10, 15}));
    EXPECT_EQ(inWindow, (Point{50, 45}));
}

}  // namespace

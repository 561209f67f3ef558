// Alpha and frame animations stepped in virtual time.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/ui/Animator.h"
#include "platform/ui/View.h"

using namespace platform;
using namespace platform::ui;

namespace {

// A view that draws, so that a needless redraw would show in needsDisplay().
class DrawingView : public View {
public:
    using View::View;
    bool hasContent() const override { return true; }
};

// Drives the shared animator by hand from a virtual clock that starts at 0. The animator outlives
// each test, so TearDown has to empty it before the clock is handed back.
class AnimatorTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setShared(_clock); }
    void TearDown() override {
        Animator::shared().removeAllAnimations();
        // Completions run from step(), so one more step lets out any that the removal leaves
        // waiting while _completions, which record() writes to, still exists.
        Animator::shared().step(_clock->now());
        Clock::setShared(nullptr);
    }
    // Moves time on and steps the animator there, as the run loop does once per frame.
    void stepTo(double seconds) {
        // The clock moves first, so code that asks it for the time during the step sees the same
        // moment the animator was given.
        _clock->set(seconds);
        Animator::shared().step(seconds);
    }

    std::shared_ptr<VirtualClock> _clock = std::make_shared<VirtualClock>(0.0);
    std::vector<bool> _completions;
    // A completion that appends its finished flag to _completions: true for an animation that ran
    // out, false for one cut short.
    std::function<void(bool)> record() {
        return [this](bool finished) { _completions.push_back(finished); };
    }
};

TEST_F(AnimatorTest, AlphaAnimatesToItsTargetWithoutRedrawingContents) {
    auto view = std::make_shared<DrawingView>(Rect(0, 0, 50, 50));
    // A new view may ask to be drawn. Clearing that first means the last check sees only what the
    // animation caused.
    view->clearNeedsDisplay();
    Animator::shared().animate(0.2, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(0); }, record());
    EXPECT_FLOAT_EQ(view->alpha(), 1) << "the start value shows until the first step";
    EXPECT_TRUE(Animator::shared().isAnimating());

    stepTo(0.1);
    // 0.1 s into a linear 0.2 s run is half way, so alpha has gone from 1 to 0.5.
    EXPECT_NEAR(view->alpha(), 0.5, 1e-6);
    EXPECT_TRUE(_completions.empty());
    // This step goes past the end at 0.2 s; the value has to stop at the target instead of running
    // on below 0.
    stepTo(0.25);
    EXPECT_FLOAT_EQ(view->alpha(), 0);
    EXPECT_EQ(_completions, std::vector<bool>{true});
    EXPECT_FALSE(Animator::shared().isAnimating());
    EXPECT_FALSE(view->needsDisplay()) << "an alpha animation must only recomposite";
}

// The second animation starts from the value on screen, 0.5, and not from the first one's target
// of 0. The first still gets its completion, once, with false.
TEST_F(AnimatorTest, NewAnimationInterruptsFromWhereTheOldOneGot) {
    auto view = std::make_shared<View>(Rect(0, 0, 50, 50));
    std::vector<bool> first, second;
    Animator::shared().animate(1.0, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(0); },
                               [&](bool finished) { first.push_back(finished); });
    stepTo(0.5);
    ASSERT_NEAR(view->alpha(), 0.5, 1e-6);

    Animator::shared().animate(1.0, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(1); },
                               [&](bool finished) { second.push_back(finished); });
    EXPECT_NEAR(view->alpha(), 0.5, 1e-6) << "no jump to the new target";
    EXPECT_TRUE(first.empty()) << "completions run from step(), never inside animate()";
    // Time has not moved since the last step. This one only gives the interrupted animation its
    // chance to report.
    stepTo(0.5);
    EXPECT_EQ(first, std::vector<bool>{false});
    stepTo(1.0);
    // The second run goes from 0.5 at time 0.5 to 1 at time 1.5. At 1.0 it is half way: 0.5 + 0.5
    // × 0.5 = 0.75.
    EXPECT_NEAR(view->alpha(), 0.75, 1e-6);
    stepTo(1.6);
    EXPECT_FLOAT_EQ(view->alpha(), 1);
    EXPECT_EQ(second, std::vector<bool>{true});
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(AnimatorTest, PlainChangeEndsTheAnimationAndStands) {
    auto view = std::make_shared<View>(Rect(0, 0, 50, 50));
    Animator::shared().animate(1.0, 0, AnimationOptionNone, [&] { view->setAlpha(0); }, record());
    stepTo(0.3);
    // Set outside an animate() block, so it is a plain change: it takes the property over from the
    // running animation.
    view->setAlpha(0.8f);
    stepTo(0.4);
    EXPECT_EQ(_completions, std::vector<bool>{false});
    // Well past the old end at 1.0 s. An animation still holding on would have pulled alpha to 0
    // by now.
    stepTo(2);
    EXPECT_FLOAT_EQ(view->alpha(), 0.8f);
}

TEST_F(AnimatorTest, FrameAnimatesAfterTheDelayAndSubviewsFollow) {
    auto sheet = std::make_shared<View>(Rect(0, 768, 1024, 768));
    auto bar = std::make_shared<View>(Rect(0, 0, 1024, 30));
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    sheet->addSubview(bar);
    // The second number is the delay, so the motion runs from 0.1 s to 0.4 s and its middle falls
    // at 0.25 s.
    Animator::shared().animate(0.3, 0.1, AnimationOptionNone, [&] { sheet->setFrame(Rect(0, 0, 512, 768)); },
                               record());
    stepTo(0.05);
    EXPECT_EQ(sheet->frame(), Rect(0, 768, 1024, 768)) << "still waiting for the delay";
    stepTo(0.25);  // half way, ease-in-out is symmetric
    // At half way y is between 768 and 0, so 384, and the width between 1024 and 512, so 768. The
    // bar has flexible width and no animation of its own, and matches the sheet at each step.
    EXPECT_NEAR(sheet->frame().y(), 384, 1e-6);
    EXPECT_NEAR(sheet->frame().width(), 768, 1e-6);
    EXPECT_NEAR(bar->frame().width(), 768, 1e-6);
    stepTo(0.4);
    EXPECT_EQ(sheet->frame(), Rect(0, 0, 512, 768));
    EXPECT_NEAR(bar->frame().width(), 512, 1e-6);
    EXPECT_EQ(_completions, std::vector<bool>{true});
}

// The block sets the bar first, and resizing the sheet then changes the bar again through its
// autoresizing mask. The bar has to end where both changes together put it.
TEST_F(AnimatorTest, SubviewSetBeforeItsSuperviewEndsAtItsOwnTarget) {
    auto sheet = std::make_shared<View>(Rect(0, 0, 400, 300));
    auto bar = std::make_shared<View>(Rect(0, 0, 400, 30));
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    sheet->addSubview(bar);
    Animator::shared().animate(0.3, 0, AnimationOptionCurveLinear, [&] {
        bar->setFrame(Rect(10, 0, 380, 30));
        sheet->setFrame(Rect(0, 0, 200, 300));
    }, record());
    stepTo(0.15);
    // The sheet loses 200 of its width, so the bar's 380 becomes 180. Half way from its starting
    // 400 to 180 is 290.
    EXPECT_NEAR(bar->frame().width(), 290, 1e-6);
    stepTo(0.3);
    EXPECT_EQ(sheet->frame(), Rect(0, 0, 200, 300));
    EXPECT_EQ(bar->frame(), Rect(10, 0, 180, 30));
}

// An animation with nothing to animate, or with no duration, still owes its completion, and pays
// it from step() like the others.
TEST_F(AnimatorTest, CompletionOfAnEmptyOrInstantAnimationComesAtTheNextStep) {
    auto view = std::make_shared<View>(Rect(0, 0, 50, 50));
    Animator::shared().animate(0.3, 0, AnimationOptionNone, [] {}, record());
    Animator::shared().animate(0, 0, AnimationOptionNone, [&] { view->setAlpha(0.25f); }, record());
    // With zero duration the new value applies at once, without waiting for a step.
    EXPECT_FLOAT_EQ(view->alpha(), 0.25f);
    EXPECT_TRUE(_completions.empty());
    // No time passes here; a step at the same moment is enough to deliver both completions.
    stepTo(0);
    EXPECT_EQ(_completions, (std::vector<bool>{true, true}));
    EXPECT_FALSE(Animator::shared().isAnimating());
}

// The completion calls animate() while step() is still running, so the animator has to accept a
// new animation in the middle of its own pass.
TEST_F(AnimatorTest, CompletionMayStartTheNextAnimation) {
    auto view = std::make_shared<View>(Rect(0, 0, 50, 50));
    Animator::shared().animate(0.2, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(0); }, [&](bool) {
        Animator::shared().animate(0.2, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(1); }, record());
    });
    stepTo(0.2);
    EXPECT_FLOAT_EQ(view->alpha(), 0);
    // The first animation is over, so this is the one its completion started. It runs from 0.2 s
    // to 0.4 s, which puts its middle at 0.3 s.
    EXPECT_TRUE(Animator::shared().isAnimating());
    stepTo(0.3);
    EXPECT_NEAR(view->alpha(), 0.5, 1e-6);
    stepTo(0.4);
    EXPECT_FLOAT_EQ(view->alpha(), 1);
    EXPECT_EQ(_completions, std::vector<bool>{true});
}

TEST_F(AnimatorTest, ViewGoneMidwayEndsUnfinished) {
    auto view = std::make_shared<View>(Rect(0, 0, 50, 50));
    Animator::shared().animate(1, 0, AnimationOptionNone, [&] { view->setAlpha(0); }, record());
    // This was the last strong reference the test held. The animation does not keep the view
    // alive, and reports false at the next step although its second is not up.
    view.reset();
    stepTo(0.5);
    EXPECT_EQ(_completions, std::vector<bool>{false});
    EXPECT_FALSE(Animator::shared().isAnimating());
}

TEST_F(AnimatorTest, TimingCurves) {
    for (double t : {0.1, 0.25, 0.4}) {
        SCOPED_TRACE(t);
        EXPECT_DOUBLE_EQ(animationCurveValue(AnimationOptionCurveLinear, t), t);
        const double easeInOut = animationCurveValue(AnimationOptionCurveEaseInOut, t);
        EXPECT_LT(easeInOut, t) << "slow start";
        EXPECT_NEAR(animationCurveValue(AnimationOptionCurveEaseInOut, 1 - t), 1 - easeInOut, 1e-9) << "symmetric";
        EXPECT_LT(animationCurveValue(AnimationOptionCurveEaseIn, t), t);
        EXPECT_GT(animationCurveValue(AnimationOptionCurveEaseOut, t), t);
    }
    EXPECT_NEAR(animationCurveValue(AnimationOptionNone, 0.5), 0.5, 1e-9);
    // Progress beyond the end is held at 1, so a late step cannot overshoot.
    EXPECT_DOUBLE_EQ(animationCurveValue(AnimationOptionNone, 1.5), 1);
}

}  // namespace

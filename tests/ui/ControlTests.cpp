// Controls driven by touches delivered straight to them (as the event router does), in a view
// tree placed away from the window origin so that coordinates must be converted.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Slider.h"
#include "platform/ui/VolumeView.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

Touch touchAt(TouchPhase phase, Point inWindow) {
    Touch touch;
    touch.phase = phase;
    touch.locationInWindow = inWindow;
    return touch;
}

// A control at (130, 80) in window coordinates, 40 x 40 points, two views deep.
class ControlTest : public ::testing::Test {
protected:
    template <typename C>
    std::shared_ptr<C> place(std::shared_ptr<C> control, Rect frame) {
        control->setFrame(frame);
        _container->addSubview(control);
        return control;
    }
    void SetUp() override {
        _root = std::make_shared<View>(Rect(100, 50, 400, 300));
        _container = std::make_shared<View>(Rect(20, 20, 300, 200));
        _root->addSubview(_container);
    }

    std::shared_ptr<View> _root;
    std::shared_ptr<View> _container;
};

using ButtonTest = ControlTest;

TEST_F(ButtonTest, TouchUpInsideOnlyWhenReleasedInside) {
    struct Step {
        TouchPhase phase;
        Point at;            // window coordinates
        bool highlighted;    // after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int taps;
    };
    const Point inside{150, 100};
    const Point outside{200, 100};
    const Case cases[] = {
        {"tap", {{TouchPhase::Began, inside, true}, {TouchPhase::Ended, inside, false}}, 1},
        {"drag out and release",
         {{TouchPhase::Began, inside, true}, {TouchPhase::Moved, outside, false}, {TouchPhase::Ended, outside, false}},
         0},
        {"drag out and back",
         {{TouchPhase::Began, inside, true},
          {TouchPhase::Moved, outside, false},
          {TouchPhase::Moved, inside, true},
          {TouchPhase::Ended, inside, false}},
         1},
        {"cancelled", {{TouchPhase::Began, inside, true}, {TouchPhase::Cancelled, inside, false}}, 0},
        {"began outside", {{TouchPhase::Began, outside, false}, {TouchPhase::Ended, inside, false}}, 0},
        // The button's own corner: (129, 79) in the window is just off it.
        {"released just off the edge",
         {{TouchPhase::Began, {131, 81}, true}, {TouchPhase::Ended, {129, 79}, false}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = place(std::make_shared<Button>(), Rect(10, 10, 40, 40));
        int taps = 0;
        button->addTarget(ControlEvent::TouchUpInside, [&taps](Control&) { ++taps; });
        button->addTarget(ControlEvent::ValueChanged, [](Control&) { ADD_FAILURE() << "buttons change no value"; });
        for (const Step& step : c.steps) {
            const Touch touch = touchAt(step.phase, step.at);
            switch (step.phase) {
            case TouchPhase::Began: button->touchesBegan(touch); break;
            case TouchPhase::Moved: button->touchesMoved(touch); break;
            case TouchPhase::Ended: button->touchesEnded(touch); break;
            case TouchPhase::Cancelled: button->touchesCancelled(touch); break;
            }
            EXPECT_EQ(button->isHighlighted(), step.highlighted);
        }
        EXPECT_EQ(taps, c.taps);
        EXPECT_FALSE(button->isTracking());
        button->removeFromSuperview();
    }
}

TEST_F(ButtonTest, DisabledButtonIgnoresTouches) {
    auto button = place(std::make_shared<Button>(), Rect(10, 10, 40, 40));
    int taps = 0;
    button->addTarget(ControlEvent::TouchUpInside, [&taps](Control&) { ++taps; });
    button->setEnabled(false);
    button->touchesBegan(touchAt(TouchPhase::Began, {150, 100}));
    EXPECT_FALSE(button->isHighlighted());
    button->touchesEnded(touchAt(TouchPhase::Ended, {150, 100}));
    EXPECT_EQ(taps, 0);

    // Disabling in the middle of a touch ends it without a tap.
    button->setEnabled(true);
    button->touchesBegan(touchAt(TouchPhase::Began, {150, 100}));
    EXPECT_TRUE(button->isHighlighted());
    button->setEnabled(false);
    EXPECT_FALSE(button->isHighlighted());
    button->setEnabled(true);
    button->touchesEnded(touchAt(TouchPhase::Ended, {150, 100}));
    EXPECT_EQ(taps, 0);
}

TEST_F(ButtonTest, TargetsMayRemoveThemselvesAndTheButton) {
    auto button = place(std::make_shared<Button>(), Rect(10, 10, 40, 40));
    int first = 0;
    int second = 0;
    button->addTarget(ControlEvent::TouchUpInside, [&first](Control& control) {
        ++first;
        control.removeTargets(ControlEvent::TouchUpInside);
        control.removeFromSuperview();  // drops the tree's reference mid-action
    });
    button->addTarget(ControlEvent::TouchUpInside, [&second](Control&) { ++second; });
    std::weak_ptr<Button> weak = button;
    button.reset();
    auto held = weak.lock();
    held->touchesBegan(touchAt(TouchPhase::Began, {150, 100}));
    held->touchesEnded(touchAt(TouchPhase::Ended, {150, 100}));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);  // the actions of one event all run
    held->sendActions(ControlEvent::TouchUpInside);
    EXPECT_EQ(first, 1);
}

TEST_F(ButtonTest, StateContentFallsBackToNormal) {
    auto button = place(std::make_shared<Button>(), Rect(10, 10, 40, 40));
    auto play = Image::fromPixels(std::vector<uint32_t>(16, 0xFFFFFFFF).data(), 4, 4);
    button->setTitle("Done", ControlState::Normal);
    button->setTitleColor(Color::whiteColor(), ControlState::Normal);
    button->setImage(play, ControlState::Normal);
    button->setTitleColor(Color::gray(), ControlState::Highlighted);

    button->touchesBegan(touchAt(TouchPhase::Began, {150, 100}));
    EXPECT_EQ(button->currentTitle(), "Done");
    EXPECT_EQ(button->currentTitleColor(), Color::gray());
    EXPECT_EQ(button->currentImage(), play);
    button->touchesEnded(touchAt(TouchPhase::Ended, {150, 100}));
    EXPECT_EQ(button->currentTitleColor(), Color::whiteColor());
    EXPECT_EQ(button->dumpText(), "Done");

    // Highlighting redraws (the glow of showsTouchWhenHighlighted, the darkened image).
    button->clearNeedsDisplay();
    button->setHighlighted(true);
    EXPECT_TRUE(button->needsDisplay());
}

using SliderTest = ControlTest;

TEST_F(SliderTest, ValueIsClamped) {
    Slider slider(Rect(0, 0, 200, 20));
    const std::pair<float, float> cases[] = {{0.25f, 0.25f}, {-1, 0}, {2, 1}, {NAN, 0}, {1, 1}};
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(given);
        slider.setValue(given);
        EXPECT_EQ(slider.value(), kept);
    }
}

TEST_F(SliderTest, NonContinuousReportsOnlyOnRelease) {
    // The slider at (130, 80), 220 wide: its thumb (18 points) travels from x 130 to 332.
    auto slider = place(std::make_shared<Slider>(), Rect(10, 10, 220, 20));
    slider->setContinuous(false);
    std::vector<std::pair<float, bool>> reports;  // value, tracking when reported
    slider->addTarget(ControlEvent::ValueChanged, [&reports](Control& control) {
        auto& s = static_cast<Slider&>(control);
        reports.emplace_back(s.value(), s.isTracking());
    });
    const Rect thumb = slider->thumbRect();
    ASSERT_NEAR(thumb.x(), 0, 1e-9);
    const Point grab{130 + thumb.midX(), 90};

    slider->touchesBegan(touchAt(TouchPhase::Began, grab));
    EXPECT_TRUE(slider->isTracking());
    EXPECT_EQ(slider->value(), 0);  // taking the thumb does not move it
    slider->touchesMoved(touchAt(TouchPhase::Moved, {grab.x + 101, 90}));
    EXPECT_TRUE(slider->isTracking());
    const float travel = static_cast<float>(220 - thumb.width());
    EXPECT_NEAR(slider->value(), 101 / travel, 1e-4);
    // Dragging far below and beyond the end still drives the value (to its end).
    slider->touchesMoved(touchAt(TouchPhase::Moved, {grab.x + 500, 300}));
    EXPECT_EQ(slider->value(), 1);
    EXPECT_TRUE(reports.empty());

    slider->touchesEnded(touchAt(TouchPhase::Ended, {grab.x + 500, 300}));
    EXPECT_FALSE(slider->isTracking());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 1);
    EXPECT_FALSE(reports[0].second);

    // A touch that leaves the value where it was reports nothing.
    slider->touchesBegan(touchAt(TouchPhase::Began, {130 + slider->thumbRect().midX(), 90}));
    slider->touchesEnded(touchAt(TouchPhase::Ended, {130 + slider->thumbRect().midX(), 90}));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SliderTest, TrackTouchJumpsAndContinuousReportsEachMove) {
    auto slider = place(std::make_shared<Slider>(), Rect(10, 10, 220, 20));
    std::vector<float> reports;
    slider->addTarget(ControlEvent::ValueChanged,
                      [&reports](Control& control) { reports.push_back(static_cast<Slider&>(control).value()); });
    const double half = slider->thumbRect().width() / 2;
    const double travel = 220 - 2 * half;
    // A touch on the track, far from the thumb at 0, puts the thumb's centre under it.
    slider->touchesBegan(touchAt(TouchPhase::Began, {130 + half + travel * 0.75, 90}));
    EXPECT_NEAR(slider->value(), 0.75, 1e-4);
    slider->touchesMoved(touchAt(TouchPhase::Moved, {130 + half + travel * 0.5, 90}));
    slider->touchesEnded(touchAt(TouchPhase::Ended, {130 + half + travel * 0.5, 90}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NEAR(reports[0], 0.75, 1e-4);
    EXPECT_NEAR(reports[1], 0.5, 1e-4);
}

TEST_F(SliderTest, CancelledDragOfNonContinuousSliderRestoresValue) {
    auto slider = place(std::make_shared<Slider>(), Rect(10, 10, 220, 20));
    slider->setContinuous(false);
    slider->setValue(0.2f);
    int reports = 0;
    slider->addTarget(ControlEvent::ValueChanged, [&reports](Control&) { ++reports; });
    slider->touchesBegan(touchAt(TouchPhase::Began, {130 + 200, 90}));
    EXPECT_GT(slider->value(), 0.8f);
    slider->touchesCancelled(touchAt(TouchPhase::Cancelled, {130 + 200, 90}));
    EXPECT_EQ(slider->value(), 0.2f);
    EXPECT_FALSE(slider->isTracking());
    EXPECT_EQ(reports, 0);
}

TEST_F(SliderTest, VolumeViewDrivesTheOutputLevel) {
    OutputLevel& level = OutputLevel::shared();
    level.set(0.5f);
    auto volume = place(std::make_shared<VolumeView>(), Rect(10, 10, 220, 20));
    volume->layoutIfNeeded();
    EXPECT_EQ(volume->className(), "VolumeView");
    const auto& slider = volume->volumeSlider();
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    EXPECT_FALSE(slider->isHidden());
    volume->setShowsRouteButton(false);
    EXPECT_FALSE(volume->showsRouteButton());

    std::vector<float> heard;
    const auto token = level.addListener([&heard](float value) { heard.push_back(value); });
    // Dragging the slider to its end turns the level up to full.
    slider->touchesBegan(touchAt(TouchPhase::Began, {130 + slider->thumbRect().midX(), 90}));
    slider->touchesMoved(touchAt(TouchPhase::Moved, {400, 90}));
    EXPECT_FLOAT_EQ(level.level(), 1.0f);
    // A level set elsewhere while the finger is down does not yank the thumb.
    level.set(0.25f);
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    slider->touchesEnded(touchAt(TouchPhase::Ended, {400, 90}));
    // Once released it follows the level.
    level.set(0.3f);
    EXPECT_FLOAT_EQ(slider->value(), 0.3f);
    level.set(0.3f);  // unchanged: nobody is told
    level.removeListener(token);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_FLOAT_EQ(heard[0], 1.0f);
    EXPECT_FLOAT_EQ(heard[1], 0.25f);
    EXPECT_FLOAT_EQ(heard[2], 0.3f);
    level.set(0.5f);
}

TEST_F(SliderTest, VolumeKeysStepTheLevelAndMuteRestoresIt) {
    OutputLevel& level = OutputLevel::shared();
    level.set(1.0f);
    auto volume = place(std::make_shared<VolumeView>(), Rect(10, 10, 220, 20));
    int reports = 0;
    volume->volumeSlider()->addTarget(ControlEvent::ValueChanged, [&reports](Control&) { ++reports; });

    volume->changeLevel(0.1f);  // already at the top: nothing moves, nothing is sent
    EXPECT_EQ(reports, 0);
    for (int i = 0; i < 3; ++i) volume->changeLevel(-0.1f);
    EXPECT_FLOAT_EQ(level.level(), 0.7f);
    EXPECT_EQ(reports, 3) << "the keys go through the slider's action";
    volume->toggleMute();
    EXPECT_FLOAT_EQ(level.level(), 0.0f);
    EXPECT_FLOAT_EQ(volume->volumeSlider()->value(), 0.0f);
    volume->toggleMute();
    EXPECT_FLOAT_EQ(level.level(), 0.7f) << "unmuting returns to the level before";
    // Stepping down to silence lands on 0 exactly, and unmuting then returns to the last step.
    for (int i = 0; i < 12; ++i) volume->changeLevel(-0.1f);
    EXPECT_EQ(level.level(), 0.0f);
    volume->toggleMute();
    EXPECT_FLOAT_EQ(level.level(), 0.1f);
    level.set(0.5f);
}

// The spinner's timer runs in virtual time, only while animating in a window.
class ActivityIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().resetForTesting();
        Clock::setShared(_clock);
        _window = std::make_unique<Window>(Size{320, 240});
        _window->setRootView(std::make_shared<View>());
    }
    void TearDown() override {
        _window.reset();
        RunLoop::main().resetForTesting();
        Clock::setShared(nullptr);
    }
    void advance(double seconds) { advanceVirtualTime(*_clock, seconds); }

    std::shared_ptr<VirtualClock> _clock = std::make_shared<VirtualClock>(10.0);
    std::unique_ptr<Window> _window;
};

TEST_F(ActivityIndicatorTest, SpinsWhileAnimatingInAWindow) {
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
    EXPECT_EQ(spinner->frame().size, (Size{37, 37}));
    EXPECT_TRUE(spinner->isHidden());  // stopped, and hidden while stopped

    // Animating outside a window: shown, but no timer turns it.
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    advance(1.0);
    EXPECT_EQ(spinner->animationStep(), 0);

    _window->rootView()->addSubview(spinner);
    // A little past the sixth deadline: each one is 1/12 s after the last, in binary floats.
    advance(0.5 + 1e-6);
    EXPECT_EQ(spinner->animationStep(), 6);  // twelve steps a second

    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(spinner->isAnimating());
    advance(1.0);
    EXPECT_EQ(spinner->animationStep(), 6);

    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    spinner->startAnimating();
    advance(0.25 + 1e-6);
    EXPECT_EQ(spinner->animationStep(), 9);
    // Leaving the window stops the timer; nothing fires for a spinner nobody sees.
    spinner->removeFromSuperview();
    EXPECT_EQ(advanceVirtualTime(*_clock, 1.0), 0u);
    EXPECT_EQ(spinner->animationStep(), 9);
    EXPECT_TRUE(spinner->isAnimating());
}

}  // namespace

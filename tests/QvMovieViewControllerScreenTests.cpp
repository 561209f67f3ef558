// The player's screen: time texts, the swipe formula, the bars' layout, gestures, buttons and
// the picture of streams without video.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"
#include "qvplayer/QvMovieGLView.h"
#include "tests/PlayerTestSupport.h"

using namespace qvplayer;
using namespace platform::ui;
using doriva::test::fixturePath;
using doriva::test::PlayerTest;

namespace {

TEST(QvMovieTimeText, FormatTimeInterval) {
    struct Case {
        float seconds;
        bool remaining;
        const char* text;
    };
    const Case cases[] = {
        {3725.9f, false, "1:02:05"},
        {59.9f, true, "-0:00:59"},
        {-3.0f, false, "0:00:00"},
        {-3.0f, true, "-0:00:00"},
        {std::numeric_limits<float>::quiet_NaN(), true, "-0:00:00"},
        {360000.0f, false, "100:00:00"},
        {0.0f, false, "0:00:00"},
        {std::numeric_limits<float>::max(), false, "596523:14:07"},  // held at the largest int
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTimeInterval(c.seconds, c.remaining), c.text) << c.seconds;
    }
}

TEST(QvMovieSwipe, PanSeekSeconds) {
    struct Case {
        double translation, velocity;
        float seconds;
    };
    const Case cases[] = {
        {200, 1000, 132.0f},   // k = 2
        {-200, 1000, -132.0f}, // leftward
        {200, 100, 66.0f},     // k = 1
        {20, 1000, 13.2f},
        {20, 10, 0.0f},        // k falls to 0.1: 0.66 s is too little
        {30, 1000, 19.8f},
        {10, 1000, 0.0f},      // 6.6 s is not above 10
        {0, 5000, 0.0f},       // no translation: backward zero is no seek
        {5000, 1e6, 600.0f},   // limited to ten minutes
        {-5000, 1e6, -600.0f},
        {200, 0, 0.0f},        // no velocity: k = 0.1 gives 6.6 s
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(QvMovieViewController::panSeekSeconds(c.translation, c.velocity), c.seconds, 1e-3f)
            << c.translation << " at " << c.velocity;
    }
}

void expectFrame(const View& view, Rect expected, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_DOUBLE_EQ(view.frame().x(), expected.x());
    EXPECT_DOUBLE_EQ(view.frame().y(), expected.y());
    EXPECT_DOUBLE_EQ(view.frame().width(), expected.width());
    EXPECT_DOUBLE_EQ(view.frame().height(), expected.height());
}

TEST_F(PlayerTest, BarsAreLaidOutForTheWindowAndFollowAResize) {
    auto player = show(fixturePath("h264-aac.mp4"));
    ASSERT_TRUE(player && player->decoder());
    const auto& top = *player->screen().topHUD;
    const auto& bottom = *player->screen().bottomHUD;
    expectFrame(top, Rect(0, 0, 1024, 30), "top bar");
    expectFrame(bottom, Rect(30, 678, 964, 75), "bottom bar");
    ASSERT_EQ(top.subviews().size(), 5u);
    expectFrame(*top.subviews()[0], Rect(0, 4, 50, 24), "done");
    expectFrame(*player->screen().progressLabel, Rect(48, 5, 50, 20), "elapsed");
    expectFrame(*player->screen().progressSlider, Rect(100, 4, 842, 20), "slider");
    expectFrame(*player->screen().leftLabel, Rect(944, 5, 60, 20), "remaining");
    expectFrame(*top.subviews()[4], Rect(999, 5, 20, 20), "info");
    ASSERT_EQ(bottom.subviews().size(), 7u);
    expectFrame(*bottom.subviews()[0], Rect(417, 5, 40, 40), "rewind");
    expectFrame(*player->screen().playButton, Rect(462, 5, 40, 40), "play");
    expectFrame(*bottom.subviews()[2], Rect(507, 5, 40, 40), "forward");
    expectFrame(*bottom.subviews()[3], Rect(5, 50, 954, 20), "volume");
    // The "LIVE" badge at the left and recording at the right, clear of the transport; hidden
    // for a file that nobody records.
    expectFrame(*player->screen().liveBadge, Rect(10, 12, 52, 24), "live badge");
    expectFrame(*player->screen().recordButton, Rect(892, 12, 62, 24), "record");
    expectFrame(*player->screen().recordingLabel, Rect(814, 14, 74, 20), "recording time");
    EXPECT_TRUE(player->screen().liveBadge->isHidden());
    EXPECT_TRUE(player->screen().recordButton->isHidden());
    EXPECT_TRUE(player->screen().recordingLabel->isHidden());
    // Picture at the bottom of the tree, filling the view; bars above it.
    const auto& root = *player->view();
    EXPECT_EQ(root.subviews().front().get(), player->screen().glView.get());
    expectFrame(*player->screen().glView, Rect(0, 0, 1024, 768), "picture");
    EXPECT_EQ(player->screen().glView->contentMode(), ContentMode::AspectFit);

    _driver->resize(Size{1280, 800});
    expectFrame(top, Rect(0, 0, 1280, 30), "top bar keeps the full width");
    EXPECT_DOUBLE_EQ(top.layer()->sublayers().front()->frame().width(), 1280);  // its gradient too
    expectFrame(*player->screen().progressSlider, Rect(100, 4, 1098, 20), "slider grows");
    expectFrame(*player->screen().leftLabel, Rect(1200, 5, 60, 20), "remaining stays at the right");
    expectFrame(bottom, Rect(158, 710, 964, 75), "bottom bar stays centred at its width");
    expectFrame(*player->screen().glView, Rect(0, 0, 1280, 800), "picture follows");
    EXPECT_EQ(player->screen().glView->backingWidth(), static_cast<int>(1280 * _driver->window().pixelScale()));

    EXPECT_FALSE(player->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::PortraitUpsideDown));
    EXPECT_TRUE(player->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft));
}

TEST_F(PlayerTest, TapsToggleTheBarsAndTheFitAndPansSeekOnlyWhileTheBarsAreHidden) {
    auto player = show(fixturePath("h264-aac-6s.mp4"));
    ASSERT_TRUE(player && player->decoder());
    playFor(0.2);
    EXPECT_FALSE(player->hiddenHUD());
    EXPECT_FALSE(player->screen().panGestureRecognizer->isEnabled());
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled());  // the screen may dim under the controls
    EXPECT_TRUE(player->fullscreen() == false);

    // While the bars are shown a swipe does nothing.
    const float before = player->moviePosition();
    _driver->pan({300, 400}, {700, 400}, 0.2);
    playFor(0.3);
    EXPECT_NEAR(player->moviePosition(), before + 0.5f, 0.1f);  // the pan itself took 0.2 s

    // A single tap hides the bars (after the double-tap window and the fade).
    _driver->tap({500, 400});
    playFor(0.6);
    EXPECT_TRUE(player->hiddenHUD());
    EXPECT_EQ(player->screen().topHUD->alpha(), 0.0f);
    EXPECT_EQ(player->screen().bottomHUD->alpha(), 0.0f);
    EXPECT_TRUE(player->screen().panGestureRecognizer->isEnabled());
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled());

    // Now a fast swipe to the right seeks forward (capped at the end of the stream).
    _driver->pan({300, 400}, {700, 400}, 0.2);
    _driver->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    playFor(0.1);
    EXPECT_GT(player->moviePosition(), 4.5f);

    // A double tap switches the picture to fill and back.
    _driver->doubleTap({500, 400});
    playFor(0.1);
    EXPECT_EQ(player->screen().glView->contentMode(), ContentMode::AspectFill);
    EXPECT_TRUE(player->hiddenHUD());  // the single tap waited for the double and failed
    _driver->doubleTap({500, 400});
    playFor(0.1);
    EXPECT_EQ(player->screen().glView->contentMode(), ContentMode::AspectFit);

    _driver->tap({500, 400});
    playFor(0.6);
    EXPECT_FALSE(player->hiddenHUD());
    EXPECT_EQ(player->screen().topHUD->alpha(), 1.0f);
}

TEST_F(PlayerTest, PlayButtonShowsTheOtherStateAndToggles) {
    auto player = show(fixturePath("h264-aac-6s.mp4"));
    ASSERT_TRUE(player && player->decoder());
    const auto image = [&] { return player->screen().playButton->image(ControlState::Normal)->resourceName(); };
    EXPECT_EQ(image(), "qvplayer.bundle/playback_pause");
    const Point centre = player->screen().playButton->convertPointToView({20, 20}, nullptr);
    _driver->tap(centre);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(image(), "qvplayer.bundle/playback_play");
    _driver->tap(centre);
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(image(), "qvplayer.bundle/playback_pause");
}

TEST_F(PlayerTest, SoundOnlyStreamsShowTheMusicIconWithoutGestures) {
    auto player = show(fixturePath("s16-44100-stereo.wav"));
    ASSERT_TRUE(player && player->decoder());
    EXPECT_TRUE(_console->contains("fallback to use RGB video frame and UIKit"));
    EXPECT_TRUE(_console->contains("buffered limit: 2.0 - 0.4"));
    EXPECT_FALSE(player->screen().glView);
    ASSERT_TRUE(player->screen().imageView);
    ASSERT_TRUE(player->screen().imageView->image());
    EXPECT_EQ(player->screen().imageView->image()->resourceName(), "qvplayer.bundle/music_icon.png");
    EXPECT_EQ(player->screen().imageView->contentMode(), ContentMode::Center);
    EXPECT_TRUE(player->screen().imageView->gestureRecognizers().empty());
    EXPECT_FALSE(player->screen().panGestureRecognizer);
    EXPECT_EQ(player->view()->subviews().front().get(), player->screen().imageView.get());
    // Sound plays and moves the clock.
    playFor(0.3);
    EXPECT_TRUE(player->playing());
    EXPECT_GT(player->moviePosition(), 0.1f);
}

}  // namespace

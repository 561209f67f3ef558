// The whole stack on a player-like screen: a translucent gradient bar with a label and a
// button over a black root, driven and read back through the test driver.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb rgbAt(const Image& image, double x, double y, double scale) {
    const uint32_t pixel = image.pixelAt(static_cast<uint32_t>(x * scale), static_cast<uint32_t>(y * scale));
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
}

TEST(PlayerScene, GradientBarLabelAndButtonReachTheScreenAndTheTree) {
    TestDriver driver(TestDriverOptions{.windowSize = {320, 240}});
    std::shared_ptr<View> root;
    std::shared_ptr<Label> label;
    std::shared_ptr<Button> done;
    int doneTouches = 0;
    driver.launch([&] {
        root = std::make_shared<View>(Window::keyWindow()->applicationFrame());
        root->setBackgroundColor(Color::black());

        auto bar = std::make_shared<View>(Rect(0, 0, 320, 60));
        bar->setOpaque(false);
        bar->setAutoresizingMask(AutoresizingFlexibleWidth);
        auto gradient = std::make_shared<GradientLayer>();
        gradient->setFrame(bar->bounds());
        // Opaque ends make the expected pixels exact: white at the top, black from the middle.
        gradient->setColors({Color::white(1), Color::white(0)});
        gradient->setLocations({0, 0.5});
        bar->layer()->insertSublayer(gradient, 0);
        root->addSubview(bar);

        label = std::make_shared<Label>(Rect(200, 30, 100, 30));
        label->setText("1:02:05");
        label->setFontSize(20);
        label->setTextColor(Color::whiteColor());
        bar->addSubview(label);

        done = std::make_shared<Button>(ButtonType::Custom, Rect(0, 30, 60, 30));
        done->setTitle("Done", ControlState::Normal);
        done->addTarget(ControlEvent::TouchUpInside, [&](Control&) { ++doneTouches; });
        bar->addSubview(done);

        Window::keyWindow()->setRootView(root);
    });

    // DORIVA_SCREENSHOT=path keeps a copy for looking at.
    if (const char* path = std::getenv("DORIVA_SCREENSHOT")) driver.saveScreenshot(path);
    auto shot = driver.screenshot();
    ASSERT_TRUE(shot);
    const double scale = driver.window().pixelScale();
    const Rgb top = rgbAt(*shot, 10, 1, scale);
    EXPECT_GE(top.r, 235);
    EXPECT_EQ(top.r, top.g);
    const Rgb middle = rgbAt(*shot, 100, 45, scale);
    EXPECT_LE(middle.r, 20);
    const Rgb below = rgbAt(*shot, 100, 150, scale);
    EXPECT_EQ(below.r + below.g + below.b, 0);

    // White text on the dark half of the bar: some pixels of the label's box are bright.
    int bright = 0;
    for (double y = 32; y < 58; y += 0.5) {
        for (double x = 200; x < 300; x += 0.5) bright += rgbAt(*shot, x, y, scale).g > 200 ? 1 : 0;
    }
    EXPECT_GT(bright, 20);

    const std::string tree = driver.dumpTree();
    EXPECT_NE(tree.find("\"class\": \"Label\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("\"text\": \"1:02:05\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("\"text\": \"Done\""), std::string::npos) << tree;

    driver.tap({30, 45});
    driver.advance(0.5);
    EXPECT_EQ(doneTouches, 1);

    // The bar stretches with the window; the label keeps its place.
    driver.resize({480, 240});
    EXPECT_EQ(root->subviews()[0]->frame().width(), 480);
    EXPECT_EQ(label->frame().x(), 200);
}

}  // namespace

// The compositor through a real headless window: what lands on screen (read back from GL),
// what gets redrawn, and what is skipped.

#include <gtest/gtest.h>

#include <GLES2/gl2.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLDeleters.h"
#include "platform/gl/GLDrawable.h"
#include "platform/ui/Application.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/GLView.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/PixelChecks.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Fills the top half of its bounds with one colour and counts its drawings.
class HalfFilledView : public View {
public:
    HalfFilledView(const Rect& frame, Color color) : View(frame), _color(color) {}
    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override {
        ++draws;
        cairo_set_source_rgba(cairo, _color.red, _color.green, _color.blue, _color.alpha);
        cairo_rectangle(cairo, 0, 0, bounds().width(), bounds().height() / 2);
        cairo_fill(cairo);
    }
    // Tests compare this running total with the frames they asked for, which tells a cached
    // picture from one drawn again.
    int draws = 0;

private:
    Color _color;
};

// A GL view in miniature: renders red over the top half and green below with GL's y axis up.
class TwoBandGLView : public GLView {
public:
    using GLView::GLView;
    // Members are destroyed after the destructor's body, so a context is made current here, in
    // time for _framebuffer to release its GL name.
    ~TwoBandGLView() override {
        if (auto context = gl::GLContext::create()) gl::GLContext::setCurrent(context);
    }
    // Returns false as soon as a step fails, so callers assert on it before trusting any pixel.
    // The framebuffer is bound before storage is requested, and completeness is checked only
    // afterwards, because a framebuffer with nothing attached is incomplete.
    bool render() {
        auto context = gl::GLContext::create();
        if (!context || !gl::GLContext::setCurrent(context)) return false;
        // Generated on the first render and reused by later ones; it needs the context made
        // current above.
        if (!_framebuffer) _framebuffer = gl::generateFramebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
        if (!context->renderbufferStorage(GL_RENDERBUFFER, *this)) return false;
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        const int w = drawable().width(), h = drawable().height();
        glViewport(0, 0, w, h);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // glClear ignores the viewport but obeys the scissor box, so the second clear paints only
        // part of the green. GL counts rows from the bottom: with h = 20 the box starts at row 10
        // and covers the upper 10. Using h - h / 2 keeps the top row when h is odd: 21 gives a
        // start of 10 and 11 rows.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, h / 2, w, h - h / 2);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Scissoring is context state; left on, it would confine the green clear of the next
        // render to the upper half.
        glDisable(GL_SCISSOR_TEST);
        drawable().present();
        return true;
    }

private:
    gl::GLFramebuffer _framebuffer;
};

using doriva::test::expectColor;
using doriva::test::Rgb;
using doriva::test::rgbAt;

// Gives each test a fresh 240 x 160 window with an opaque blue root view, so a pixel of {0, 0,
// 255} means that nothing was drawn over that place.
class CompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().resetForTesting();
        TestDriverOptions options;
        options.windowSize = Size{240, 160};
        _driver = std::make_unique<TestDriver>(options);
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which
        // copes with _root being null.
        ASSERT_TRUE(_driver->window().isValid());
        _root = std::make_shared<View>();
        _root->setBackgroundColor(Color::rgba(0, 0, 1));
        _driver->window().setRootView(_root);
    }
    // Also runs after a test that has already destroyed the driver; resetting an empty pointer
    // does nothing.
    void TearDown() override {
        _root.reset();
        _driver.reset();
        RunLoop::main().resetForTesting();
    }
    // Needs a live _driver. The two counters differ: composites grows over the window's life,
    // while contentsRedrawn tells of the latest composite only, so it can fall back to 0.
    const Compositor::Stats& stats() { return _driver->window().compositor()->stats(); }

    std::unique_ptr<TestDriver> _driver;
    std::shared_ptr<View> _root;
};

TEST_F(CompositorTest, ScreenshotShowsGradientSolidAlphaDrawingAndGLContent) {
    // A bar with a red-to-green gradient (top to bottom) and a drawing child.
    auto bar = std::make_shared<View>(Rect(20, 40, 200, 80));
    auto gradient = std::make_shared<GradientLayer>();
    gradient->setFrame(bar->bounds());
    gradient->setColors({Color::rgba(1, 0, 0), Color::rgba(0, 1, 0)});
    gradient->setLocations({0, 1});
    bar->layer()->insertSublayer(gradient, 0);
    // In the window this is (170, 50) to (210, 90), since the bar starts at (20, 40). The white
    // half ends at y = 70, so the checks at y = 55 and y = 85 fall on either side.
    auto drawing = std::make_shared<HalfFilledView>(Rect(150, 10, 40, 40), Color::whiteColor());
    bar->addSubview(drawing);
    _root->addSubview(bar);
    // Half-transparent white over the blue background.
    auto veil = std::make_shared<View>(Rect(0, 130, 60, 30));
    veil->setBackgroundColor(Color::whiteColor());
    veil->setAlpha(0.5f);
    _root->addSubview(veil);
    // A hidden view over everything draws nothing.
    auto hidden = std::make_shared<HalfFilledView>(Rect(0, 0, 240, 160), Color::rgba(1, 1, 0));
    hidden->setHidden(true);
    _root->addSubview(hidden);
    // A GL view's texture is shown upright.
    auto glView = std::make_shared<TwoBandGLView>(Rect(180, 130, 40, 20));
    _root->addSubview(glView);
    ASSERT_TRUE(glView->render());

    auto shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width(), 240u);
    ASSERT_EQ(shot->height(), 160u);
    const Image& image = *shot;
    expectColor(image, 5, 5, {0, 0, 255}, 1, "root background");
    expectColor(image, 60, 40, {255, 0, 0}, 8, "gradient top edge");
    expectColor(image, 60, 119, {0, 255, 0}, 8, "gradient bottom edge");
    // The bar spans y 40 to 120, so y = 80 is halfway: 255 / 2 gives about 128 of both red and
    // green.
    expectColor(image, 60, 80, {128, 128, 0}, 8, "gradient middle");
    expectColor(image, 175, 55, {255, 255, 255}, 1, "drawing, top half filled");
    // The centre of row 85 lies (85.5 - 40) / 80 = 0.569 down the gradient, so red is 255 * 0.431
    // = 110 and green 255 * 0.569 = 145.
    expectColor(image, 175, 85, {110, 145, 0}, 8, "drawing's unfilled half shows the gradient");
    expectColor(image, 30, 145, {128, 128, 255}, 2, "half-transparent white over blue");
    EXPECT_EQ(hidden->draws, 0);
    // The view spans y 130 to 150 and its bands meet at 140. A picture shown upside down would
    // swap the colours of these two checks.
    expectColor(image, 200, 133, {255, 0, 0}, 1, "GL view top band");
    expectColor(image, 200, 147, {0, 255, 0}, 1, "GL view bottom band");

    // The PNG holds the same picture.
    const std::string path = ::testing::TempDir() + "compositor-shot.png";
    ASSERT_TRUE(_driver->saveScreenshot(path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    // On failure cairo returns a surface in an error state, not null, so the status has to be
    // checked.
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    Image fromFile(png);
    EXPECT_EQ(fromFile.width(), 240u);
    expectColor(fromFile, 60, 40, {255, 0, 0}, 8, "PNG gradient top");
    expectColor(fromFile, 30, 145, {128, 128, 255}, 2, "PNG veil");
    std::remove(path.c_str());
}

TEST_F(CompositorTest, AFullWindowOpaquePictureHidesWhatIsUnderIt) {
    auto under = std::make_shared<HalfFilledView>(Rect(0, 0, 240, 160), Color::rgba(1, 1, 0));
    _root->addSubview(under);
    auto picture = std::make_shared<TwoBandGLView>(Rect(0, 0, 240, 160));
    _root->addSubview(picture);
    auto above = std::make_shared<HalfFilledView>(Rect(20, 20, 40, 40), Color::whiteColor());
    above->setAlpha(0.5f);
    _root->addSubview(above);
    ASSERT_TRUE(picture->render());

    auto shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(under->draws, 0);  // covered: never drawn
    EXPECT_EQ(above->draws, 1);
    expectColor(*shot, 200, 10, {255, 0, 0}, 1, "picture's top band");
    expectColor(*shot, 200, 150, {0, 255, 0}, 1, "picture's bottom band");
    // The view's filled half covers y 20 to 40. Half white over red leaves red at 255 and lifts
    // green and blue to 128.
    expectColor(*shot, 30, 30, {255, 128, 128}, 2, "translucent white over the red band");

    // Translucent, the picture no longer hides anything.
    picture->setAlpha(0.5f);
    shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(under->draws, 1);
    // Row 10 is in the yellow half of the view below: red stays 255 in both, and green drops from
    // 255 to 128.
    expectColor(*shot, 200, 10, {255, 128, 0}, 2, "half red over yellow");
}

TEST_F(CompositorTest, MasksToBoundsClipsSublayersAndSubviews) {
    auto box = std::make_shared<View>(Rect(40, 40, 80, 60));
    box->layer()->setMasksToBounds(true);
    auto spill = std::make_shared<Layer>();
    // In the window this reaches from (20, 20) to (140, 120), past the box's (40, 40) to (120,
    // 100) on all four sides.
    spill->setFrame(Rect(-20, -20, 120, 100));
    spill->setBackgroundColor(Color::rgba(1, 0, 0));
    box->layer()->addSublayer(spill);
    // In the window this is (100, 80) to (160, 140), so only its upper left corner, 20 x 20
    // points, lies within the box.
    auto child = std::make_shared<View>(Rect(60, 40, 60, 60));
    child->setBackgroundColor(Color::rgba(0, 1, 0));
    box->addSubview(child);
    _root->addSubview(box);

    auto shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    expectColor(*shot, 45, 45, {255, 0, 0}, 1, "sublayer inside the box");
    expectColor(*shot, 30, 30, {0, 0, 255}, 1, "sublayer outside the box is clipped");
    expectColor(*shot, 110, 90, {0, 255, 0}, 1, "subview inside the box");
    expectColor(*shot, 130, 90, {0, 0, 255}, 1, "subview right of the box is clipped");
    expectColor(*shot, 110, 105, {0, 0, 255}, 1, "subview below the box is clipped");
}

TEST_F(CompositorTest, StillScreenCostsNothingAndFadingRedrawsNoContents) {
    auto bar = std::make_shared<View>(Rect(10, 10, 200, 60));
    auto gradient = std::make_shared<GradientLayer>();
    gradient->setFrame(bar->bounds());
    gradient->setColors({Color::white(0.7, 0.7), Color::white(0.3, 0.7)});
    bar->layer()->addSublayer(gradient);
    auto drawing = std::make_shared<HalfFilledView>(Rect(10, 10, 40, 40), Color::whiteColor());
    bar->addSubview(drawing);
    _root->addSubview(bar);

    _driver->step();
    EXPECT_EQ(stats().contentsRedrawn, 2u) << "first frame draws the gradient and the drawing";
    EXPECT_EQ(drawing->draws, 1);
    // Copied by value, because later steps are measured against this count.
    const uint64_t composites = stats().composites;

    _driver->advance(1.0);
    EXPECT_EQ(stats().composites, composites) << "nothing changed, nothing composited";

    bar->setAlpha(0.5f);
    _driver->step();
    EXPECT_EQ(stats().composites, composites + 1);
    EXPECT_EQ(stats().contentsRedrawn, 0u) << "a fade only recomposites";

    // Only the origin changes; the size stays 200 x 60, so the cached contents still fit.
    bar->setFrame(Rect(30, 30, 200, 60));
    _driver->step();
    EXPECT_EQ(stats().contentsRedrawn, 0u) << "a move only recomposites";

    drawing->setNeedsDisplay();
    _driver->step();
    EXPECT_EQ(stats().contentsRedrawn, 1u);
    EXPECT_EQ(drawing->draws, 2);

    gradient->setFrame(Rect(0, 0, 200, 50));
    _driver->step();
    EXPECT_EQ(stats().contentsRedrawn, 1u) << "a layer of a new size is redrawn";

    // Hidden and fully transparent subtrees are neither drawn nor redrawn.
    drawing->setNeedsDisplay();
    bar->setHidden(true);
    _driver->step();
    EXPECT_EQ(stats().contentsRedrawn, 0u);
    EXPECT_EQ(drawing->draws, 2);
    bar->setHidden(false);
    bar->setAlpha(0);
    _driver->step();
    EXPECT_EQ(drawing->draws, 2);
    bar->setAlpha(1);
    _driver->step();
    EXPECT_EQ(drawing->draws, 3) << "marked while hidden, drawn once visible";
}

TEST_F(CompositorTest, ContentCachesOutliveTheirWindowSafely) {
    auto drawing = std::make_shared<HalfFilledView>(Rect(0, 0, 50, 50), Color::whiteColor());
    _root->addSubview(drawing);
    _driver->step();
    ASSERT_TRUE(drawing->contentCache());
    EXPECT_NE(drawing->contentCache()->texture.get(), 0u);
    // The window and its context go first; the view's texture went with them.
    _driver->window().setRootView(nullptr);
    _driver.reset();
    // Releases the cache when no window or context is left, the case in which its texture must not
    // be deleted a second time.
    drawing->contentCache().reset();
    EXPECT_FALSE(gl::GLContext::create());
}

}  // namespace

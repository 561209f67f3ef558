// The movie view through a real headless window on Mesa's software GL: what frames look like on
// screen (read back from the composited window), how the quad is fitted, when it draws, and how
// creation fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "platform/foundation/Data.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Image.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/PixelChecks.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLRenderer.h"
#include "qvplayer/QvMovieGLView.h"
#include "tests/DecoderTestSupport.h"

using namespace platform;
using namespace platform::ui;
using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::fixturePath;

namespace {

using doriva::test::expectColor;
using doriva::test::Rgb;
using doriva::test::rgbAt;

// What the YUV fragment shader computes for byte values, as bytes.
Rgb bt601(int y, int u, int v) {
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    auto byte = [](double c) { return int(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    return Rgb{byte(Y + 1.402 * V), byte(Y - 0.344 * U - 0.714 * V), byte(Y + 1.772 * U)};
}

using PlaneFill = std::function<uint8_t(uint32_t x, uint32_t y)>;

DataRef plane(uint32_t width, uint32_t height, const PlaneFill& fill, size_t shortBy = 0) {
    auto data = Data::uninitialized(size_t(width) * height - shortBy);
    for (size_t i = 0; i < data->length(); ++i) {
        data->mutableBytes()[i] = fill(uint32_t(i % width), uint32_t(i / width));
    }
    return data;
}

std::shared_ptr<QvVideoFrameYUV> yuvFrame(uint32_t width, uint32_t height, const PlaneFill& y,
                                          const PlaneFill& u, const PlaneFill& v) {
    auto frame = std::make_shared<QvVideoFrameYUV>();
    frame->setWidth(width);
    frame->setHeight(height);
    frame->setLuma(plane(width, height, y));
    frame->setChromaB(plane(width / 2, height / 2, u));
    frame->setChromaR(plane(width / 2, height / 2, v));
    return frame;
}

std::shared_ptr<QvVideoFrameYUV> solidYUV(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v) {
    return yuvFrame(width, height, [y](auto, auto) { return y; }, [u](auto, auto) { return u; },
                    [v](auto, auto) { return v; });
}

// Top half `top`, bottom half `bottom`.
std::shared_ptr<QvVideoFrameRGB> twoBandRGB(uint32_t width, uint32_t height, Rgb top, Rgb bottom) {
    auto data = Data::uninitialized(size_t(width) * height * 3);
    for (uint32_t row = 0; row < height; ++row) {
        const Rgb c = row < height / 2 ? top : bottom;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = data->mutableBytes() + (size_t(row) * width + x) * 3;
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    }
    auto frame = std::make_shared<QvVideoFrameRGB>();
    frame->setWidth(width);
    frame->setHeight(height);
    frame->setLinesize(width * 3);
    frame->setRgb(data);
    return frame;
}

// A renderer whose fragment shader does not compile.
class BrokenShaderRenderer : public QvMovieGLRenderer {
public:
    QvVideoFormat format() const override { return QvVideoFormatYUV; }
    bool isValid() const override { return false; }
    const char* fragmentShader() const override { return "void main() { this is not GLSL }"; }
    void resolveUniforms(GLuint) override {}
    bool setFrame(const QvVideoFrame&) override { return false; }
    bool prepareRender() override { return false; }
    void releaseTextures(const std::shared_ptr<platform::gl::GLContext>&) override {}
};

// The quad's half width and half height in clip space (it is centred).
std::pair<float, float> halfSize(const QvMovieGLView& view) { return {view.vertices()[6], view.vertices()[7]}; }

class QvMovieGLViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        doriva::test::activateAudioOutput();
        RunLoop::main().resetForTesting();
        TestDriverOptions options;
        options.windowSize = Size{240, 160};
        _driver = std::make_unique<TestDriver>(options);
        ASSERT_TRUE(_driver->window().isValid());
        _root = std::make_shared<View>();
        _root->setBackgroundColor(Color::rgba(0, 0, 1));  // blue: tells the view's black from the window
        _driver->window().setRootView(_root);
    }
    void TearDown() override {
        _root.reset();
        _driver.reset();
        RunLoop::main().resetForTesting();
    }

    std::shared_ptr<QvMovieDecoder> openDecoder(const std::string& fixture) {
        Error error;
        auto decoder = QvMovieDecoder::movieDecoderWithContentPath(fixturePath(fixture), &error);
        EXPECT_TRUE(decoder && decoder->validVideo()) << fixture << ": " << error.localizedDescription;
        return decoder;
    }

    // A view for the 64 × 48 fixture, added to the window and laid out.
    std::shared_ptr<QvMovieGLView> addView(const Rect& frame, const std::string& fixture = "h264-aac.mp4") {
        auto view = QvMovieGLView::initWithFrame(frame, openDecoder(fixture));
        EXPECT_TRUE(view);
        if (view) _root->addSubview(view);
        _driver->step();
        return view;
    }

    std::shared_ptr<Image> shot() {
        auto image = _driver->screenshot();
        EXPECT_TRUE(image);
        return image;
    }

    std::unique_ptr<TestDriver> _driver;
    std::shared_ptr<View> _root;
};

TEST_F(QvMovieGLViewTest, CreationPicksTheYUVRendererAndLogsEachStep) {
    ConsoleCapture console;
    auto view = addView(Rect(0, 0, 128, 96));
    ASSERT_TRUE(view);
    EXPECT_TRUE(std::dynamic_pointer_cast<QvMovieGLRenderer_YUV>(view->renderer()));
    EXPECT_TRUE(view->isOpaque());
    EXPECT_FALSE(view->drawableProperties().retainedBacking);
    EXPECT_TRUE(console.contains("OK use YUV GL renderer"));
    EXPECT_TRUE(console.contains("OK setup GL programm"));
    EXPECT_TRUE(console.contains("OK setup GL"));
    EXPECT_EQ(view->backingWidth(), 128);
    EXPECT_EQ(view->backingHeight(), 96);
}

TEST_F(QvMovieGLViewTest, ConstantYUVPlanesDrawTheirFullRangeBT601Colour) {
    auto view = addView(Rect(0, 0, 128, 96));
    ASSERT_TRUE(view);
    struct Case {
        int y, u, v;
        const char* what;
    };
    const Case cases[] = {
        {128, 128, 128, "mid grey: neutral chroma gives R = G = B = Y"},
        {20, 128, 128, "dark grey"},
        {235, 128, 128, "light grey"},
        {81, 90, 240, "red-ish"},
        {145, 54, 34, "green-ish"},
        {41, 240, 110, "blue-ish"},
        {255, 0, 255, "out of gamut clamps"},
    };
    for (const Case& c : cases) {
        view->render(solidYUV(64, 48, uint8_t(c.y), uint8_t(c.u), uint8_t(c.v)).get());
        auto image = shot();
        ASSERT_TRUE(image);
        const Rgb expected = bt601(c.y, c.u, c.v);
        expectColor(*image, 64, 48, expected, 2, c.what);
        expectColor(*image, 3, 3, expected, 2, std::string(c.what) + ", top-left corner");
        if (c.u == 128 && c.v == 128) {  // 128 is 0.502, a hair off neutral
            const Rgb got = rgbAt(*image, 64, 48);
            EXPECT_NEAR(got.r, c.y, 2);
            EXPECT_NEAR(got.g, c.y, 2);
            EXPECT_NEAR(got.b, c.y, 2);
        }
    }
}

TEST_F(QvMovieGLViewTest, RowZeroIsDrawnAtTheTop) {
    auto view = addView(Rect(0, 0, 128, 96));
    ASSERT_TRUE(view);
    view->render(yuvFrame(
                     64, 48, [](auto, uint32_t y) { return uint8_t(y < 24 ? 235 : 16); },
                     [](auto, auto) { return uint8_t(128); }, [](auto, auto) { return uint8_t(128); })
                     .get());
    auto image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 64, 10, {235, 235, 235}, 2, "bright first rows at the top");
    expectColor(*image, 64, 85, {16, 16, 16}, 2, "dark last rows at the bottom");
}

// The quad follows the frames handed over, never the decoder: a square view shows a landscape
// picture with bars above and below, then a portrait one with bars left and right. Frames that
// are not drawn (short buffers) leave the quad fitted to the picture on screen.
TEST_F(QvMovieGLViewTest, AFrameOfANewSizeRefitsTheQuad) {
    auto view = addView(Rect(0, 0, 160, 160));
    ASSERT_TRUE(view);
    view->setContentMode(ContentMode::AspectFit);
    auto shortLuma = solidYUV(64, 64, 60, 128, 128);
    shortLuma->setLuma(plane(64, 64, [](auto, auto) { return uint8_t(60); }, 1));
    struct Step {
        std::shared_ptr<QvVideoFrameYUV> frame;
        float halfWidth, halfHeight;  // clip space
        uint8_t shown;                // the grey on screen
        int barX, barY;               // a pixel of the view that stays black
        const char* what;
    };
    const Step steps[] = {
        {solidYUV(320, 180, 200, 128, 128), 1.0f, 180.0f / 320, 200, 80, 10, "landscape: bars above and below"},
        {solidYUV(180, 320, 100, 128, 128), 180.0f / 320, 1.0f, 100, 10, 80, "portrait: bars left and right"},
        {solidYUV(90, 160, 150, 128, 128), 180.0f / 320, 1.0f, 150, 10, 80, "same shape, new size: same quad"},
        {shortLuma, 180.0f / 320, 1.0f, 150, 10, 80, "a square frame that is not drawn refits nothing"},
        {solidYUV(64, 64, 60, 128, 128), 1.0f, 1.0f, 60, -1, -1, "square fills the square view"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        view->render(step.frame.get());
        EXPECT_NEAR(halfSize(*view).first, step.halfWidth, 1e-5f);
        EXPECT_NEAR(halfSize(*view).second, step.halfHeight, 1e-5f);
        auto image = shot();
        ASSERT_TRUE(image);
        expectColor(*image, 80, 80, bt601(step.shown, 128, 128), 2, "centre");
        if (step.barX >= 0) expectColor(*image, step.barX, step.barY, {0, 0, 0}, 0, "bar");
    }
    // A new content mode and a layout to another shape refit for the held picture's size.
    view->render(solidYUV(320, 180, 200, 128, 128).get());
    view->setContentMode(ContentMode::AspectFill);
    EXPECT_NEAR(halfSize(*view).first, 320.0f / 180, 1e-5f);
    view->setFrame(Rect(0, 0, 160, 80));
    _driver->step();
    EXPECT_NEAR(halfSize(*view).first, 1.0f, 1e-5f);
    EXPECT_NEAR(halfSize(*view).second, (180.0f / 320) * 2, 1e-5f);
}

// The view asks the decoder its format while it is made and keeps nothing of it: the player
// may close or replace its decoder while the picture stays on screen.
TEST_F(QvMovieGLViewTest, KeepsDrawingAfterTheDecoderThatMadeItIsReleased) {
    auto decoder = openDecoder("h264-aac.mp4");
    ASSERT_TRUE(decoder);
    std::weak_ptr<QvMovieDecoder> weakDecoder = decoder;
    auto view = QvMovieGLView::initWithFrame(Rect(0, 0, 128, 96), std::move(decoder));
    ASSERT_TRUE(view);
    EXPECT_TRUE(weakDecoder.expired()) << "the view still holds the decoder";
    EXPECT_TRUE(std::dynamic_pointer_cast<QvMovieGLRenderer_YUV>(view->renderer())) << "format asked at creation";
    _root->addSubview(view);
    _driver->step();
    view->setContentMode(ContentMode::AspectFit);
    struct Case {
        uint32_t width, height;
        uint8_t y, u, v;
    };
    for (const Case& c : {Case{64, 48, 81, 90, 240}, Case{96, 48, 145, 54, 34}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        view->render(solidYUV(c.width, c.height, c.y, c.u, c.v).get());
        auto image = shot();
        ASSERT_TRUE(image);
        expectColor(*image, 64, 48, bt601(c.y, c.u, c.v), 2, "picture");
        // 2:1 in the 4:3 view: 128 × 64, leaving 16-pixel bars above and below.
        if (c.width == 96) expectColor(*image, 64, 5, {0, 0, 0}, 0, "bar above");
    }
}

// A frame in the other layout than the renderer's (a decoder that was not asked for it) is
// neither drawn nor fitted to, and said once, not once a frame.
TEST_F(QvMovieGLViewTest, AFrameInTheOtherLayoutIsSkippedAndLoggedOnce) {
    struct Case {
        const char* fixture;  // the decoder decides the renderer
        std::shared_ptr<QvVideoFrame> good, wrong;
        Rgb shown;
    };
    const Case cases[] = {
        {"h264-aac.mp4", solidYUV(64, 48, 200, 128, 128), twoBandRGB(48, 64, {255, 0, 0}, {255, 0, 0}),
         bt601(200, 128, 128)},
        {"h264-422.mkv", twoBandRGB(64, 48, {10, 200, 30}, {10, 200, 30}), solidYUV(48, 64, 20, 240, 240),
         {10, 200, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ConsoleCapture console;
        auto view = addView(Rect(0, 0, 128, 96), c.fixture);
        ASSERT_TRUE(view);
        view->setContentMode(ContentMode::AspectFit);
        view->render(c.good.get());
        const QvMovieGLVertices fitted = view->vertices();
        const uint64_t presents = view->drawable().presentCount();
        for (int i = 0; i < 3; ++i) view->render(c.wrong.get());
        EXPECT_EQ(view->vertices(), fitted);
        EXPECT_EQ(view->drawable().presentCount(), presents);
        EXPECT_EQ(console.startingWith("QvMovieGLView: skipping").size(), 1u);
        auto image = shot();
        ASSERT_TRUE(image);
        expectColor(*image, 64, 48, c.shown, 2, "the picture before stays");
        expectColor(*image, 4, 48, c.shown, 2, "not refit to the portrait frame");
        view->removeFromSuperview();
    }
}

TEST(QvMovieGLViewFitting, VerticesForAspectFitAndFill) {
    struct Case {
        float fw, fh, bw, bh;
        ContentMode mode;
        float x, y;
    };
    const Case cases[] = {
        {1920, 1080, 1024, 768, ContentMode::AspectFit, 1.0f, 0.75f},
        {1920, 1080, 1024, 768, ContentMode::AspectFill, 4.0f / 3, 1.0f},
        {1920, 1080, 1024, 768, ContentMode::ScaleToFill, 4.0f / 3, 1.0f},
        {640, 480, 960, 640, ContentMode::AspectFit, 8.0f / 9, 1.0f},
        {640, 480, 960, 640, ContentMode::AspectFill, 1.0f, 9.0f / 8},
        {640, 480, 960, 640, ContentMode::Center, 1.0f, 9.0f / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.fw)) + "x" + std::to_string(int(c.fh)) + " mode " +
                     std::to_string(int(c.mode)));
        const auto v = QvMovieGLView::fittedVertices(c.fw, c.fh, c.bw, c.bh, c.mode);
        const float expected[8] = {-c.x, -c.y, c.x, -c.y, -c.x, c.y, c.x, c.y};
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[size_t(i)], expected[i], 1e-5f) << "component " << i;
    }
    // No frame size yet: the whole viewport.
    const auto whole = QvMovieGLView::fittedVertices(0, 0, 1024, 768, ContentMode::AspectFit);
    EXPECT_EQ(whole, (QvMovieGLVertices{-1, -1, 1, -1, -1, 1, 1, 1}));
}

TEST_F(QvMovieGLViewTest, AspectFitLeavesBlackBarsAndFillCoversTheView) {
    // A 4:3 picture in a 3:2 view: 213 pixels wide with a 13-pixel bar on each side.
    auto view = addView(Rect(0, 0, 240, 160));
    ASSERT_TRUE(view);
    view->setContentMode(ContentMode::AspectFit);
    view->render(solidYUV(64, 48, 235, 128, 128).get());
    EXPECT_NEAR(view->vertices()[0], -(160.0f * 4 / 3) / 240, 1e-5f);
    EXPECT_NEAR(view->vertices()[1], -1.0f, 1e-5f);
    auto image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 5, 80, {0, 0, 0}, 0, "left bar is the view's opaque black");
    expectColor(*image, 234, 80, {0, 0, 0}, 0, "right bar");
    expectColor(*image, 16, 80, {235, 235, 235}, 2, "picture's left edge");
    expectColor(*image, 120, 2, {235, 235, 235}, 2, "picture reaches the top");

    // Fill crops instead: the picture covers the bars (redrawn because a frame is held).
    view->setContentMode(ContentMode::AspectFill);
    image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 5, 80, {235, 235, 235}, 2, "filled over the bar");
}

TEST_F(QvMovieGLViewTest, BlackUntilTheFirstFrameAndResizeRedrawsTheLastOne) {
    auto view = addView(Rect(0, 0, 120, 90));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->vertices(), (QvMovieGLVertices{-1, -1, 1, -1, -1, 1, 1, 1})) << "no size before a frame";
    auto image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 60, 45, {0, 0, 0}, 0, "opaque black before any frame");
    expectColor(*image, 200, 45, {0, 0, 255}, 0, "window outside the view");

    // Without a frame, a new content mode does not draw at all.
    const uint64_t presents = view->drawable().presentCount();
    view->setContentMode(ContentMode::AspectFit);
    EXPECT_EQ(view->drawable().presentCount(), presents);

    view->render(solidYUV(64, 48, 200, 128, 128).get());
    EXPECT_EQ(view->drawable().presentCount(), presents + 1);

    // Growing the view re-allocates the storage and redraws the held frame over the new size.
    view->setFrame(Rect(0, 0, 200, 150));
    _driver->step();
    EXPECT_EQ(view->backingWidth(), 200);
    EXPECT_EQ(view->backingHeight(), 150);
    EXPECT_GT(view->drawable().presentCount(), presents + 1);
    image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 190, 140, {200, 200, 200}, 2, "held frame fills the grown view");

    // render with no frame redraws the held frame.
    view->render(nullptr);
    image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 100, 75, {200, 200, 200}, 2, "redrawn without a frame");
}

TEST_F(QvMovieGLViewTest, OddSizedFramesUseHalfSizeChromaAndShortFramesAreNotRead) {
    auto view = addView(Rect(0, 0, 128, 96));
    ASSERT_TRUE(view);
    // 321 × 241 → chroma 160 × 120. Blue difference low on the left half, high on the right; a
    // wrong chroma row length would slant that edge across the lower rows.
    auto frame = yuvFrame(
        321, 241, [](auto, auto) { return uint8_t(128); },
        [](uint32_t x, auto) { return uint8_t(x < 80 ? 0 : 255); }, [](auto, auto) { return uint8_t(128); });
    ASSERT_EQ(frame->chromaB()->length(), 160u * 120u);
    view->render(frame.get());
    auto image = shot();
    ASSERT_TRUE(image);
    const Rgb left = bt601(128, 0, 128), right = bt601(128, 255, 128);
    for (int y : {4, 48, 92}) {
        expectColor(*image, 20, y, left, 2, "left half, row " + std::to_string(y));
        expectColor(*image, 108, y, right, 2, "right half, row " + std::to_string(y));
    }

    // Frames whose buffers are shorter than their size demands are left out; the held picture
    // stays on screen.
    auto shortLuma = solidYUV(64, 48, 20, 128, 128);
    shortLuma->setLuma(plane(64, 48, [](auto, auto) { return uint8_t(20); }, 1));
    auto shortChroma = solidYUV(64, 48, 20, 128, 128);
    shortChroma->setChromaR(plane(32, 24, [](auto, auto) { return uint8_t(128); }, 32));
    auto missingPlane = solidYUV(64, 48, 20, 128, 128);
    missingPlane->setChromaB(nullptr);
    auto wrongLayout = twoBandRGB(64, 48, {0, 0, 0}, {0, 0, 0});
    for (const QvVideoFrame* bad : std::initializer_list<const QvVideoFrame*>{
             shortLuma.get(), shortChroma.get(), missingPlane.get(), wrongLayout.get()}) {
        view->render(bad);
        image = shot();
        ASSERT_TRUE(image);
        expectColor(*image, 20, 92, left, 2, "previous picture kept");
    }
}

TEST_F(QvMovieGLViewTest, DecoderRefusingYUVLeavesTheRGBRenderer) {
    ConsoleCapture console;
    auto view = addView(Rect(0, 0, 128, 96), "h264-422.mkv");
    ASSERT_TRUE(view);
    EXPECT_TRUE(std::dynamic_pointer_cast<QvMovieGLRenderer_RGB>(view->renderer()));
    EXPECT_TRUE(console.contains("OK use RGB GL renderer"));

    view->render(twoBandRGB(64, 48, {250, 20, 10}, {10, 40, 220}).get());
    auto image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 64, 10, {250, 20, 10}, 1, "first rows at the top");
    expectColor(*image, 64, 85, {10, 40, 220}, 1, "last rows at the bottom");

    auto shortRgb = twoBandRGB(64, 48, {0, 255, 0}, {0, 255, 0});
    shortRgb->setRgb(Data::zeroed(64 * 48 * 3 - 1));
    view->render(shortRgb.get());
    image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 64, 10, {250, 20, 10}, 1, "a short RGB frame is not read");
}

// Decoded pictures through both renderers: wherever the picture is locally flat, the screen
// shows the colour its pixels say (YUV through the shader's formula, RGB as is).
TEST_F(QvMovieGLViewTest, DecodedPicturesDrawAsTheirPixelsSay) {
    for (const std::string fixture : {"h264-aac.mp4", "h264-422.mkv"}) {
        SCOPED_TRACE(fixture);
        auto decoder = openDecoder(fixture);
        ASSERT_TRUE(decoder);
        auto view = QvMovieGLView::initWithFrame(Rect(0, 0, 128, 96), decoder);
        ASSERT_TRUE(view);
        _root->addSubview(view);
        _driver->step();
        std::shared_ptr<QvVideoFrame> picture;
        for (int i = 0; i < 20 && !picture; ++i) {
            auto frames = decoder->decodeFrames(0);
            ASSERT_TRUE(frames);
            for (auto& f : *frames) {
                if (f->type() == QvFrameKindVideo) picture = std::dynamic_pointer_cast<QvVideoFrame>(f);
            }
        }
        ASSERT_TRUE(picture);
        view->render(picture.get());
        auto image = shot();
        ASSERT_TRUE(image);

        auto colourAt = [&](uint32_t x, uint32_t y) {
            if (auto yuv = std::dynamic_pointer_cast<QvVideoFrameYUV>(picture)) {
                return bt601(yuv->luma()->bytes()[y * 64 + x], yuv->chromaB()->bytes()[(y / 2) * 32 + x / 2],
                             yuv->chromaR()->bytes()[(y / 2) * 32 + x / 2]);
            }
            auto rgb = std::dynamic_pointer_cast<QvVideoFrameRGB>(picture);
            const uint8_t* p = rgb->rgb()->bytes() + y * rgb->linesize() + x * 3;
            return Rgb{p[0], p[1], p[2]};
        };
        int compared = 0;
        for (uint32_t y = 2; y + 2 < 48; y += 3) {
            for (uint32_t x = 2; x + 2 < 64; x += 3) {
                const Rgb centre = colourAt(x, y);
                bool flat = true;
                for (int dy = -2; dy <= 2 && flat; ++dy) {
                    for (int dx = -2; dx <= 2 && flat; ++dx) {
                        const Rgb c = colourAt(x + dx, y + dy);
                        flat = std::abs(c.r - centre.r) + std::abs(c.g - centre.g) + std::abs(c.b - centre.b) <= 6;
                    }
                }
                if (!flat) continue;
                // Texel (x, y) covers screen pixels 2x..2x+1, 2y..2y+1.
                expectColor(*image, int(2 * x), int(2 * y), centre, 6, "texel " + std::to_string(x) + "," + std::to_string(y));
                ++compared;
            }
        }
        EXPECT_GE(compared, 40) << "too few flat places to compare";
        view->removeFromSuperview();
    }
}

// A picture that covers the window is painted straight into it; the same picture composited
// through the view's own texture (inside a clipping superview, which rules the direct path
// out) looks exactly the same, bars and the half-transparent bar above it included.
TEST_F(QvMovieGLViewTest, PaintingStraightIntoTheWindowLooksExactlyLikeCompositing) {
    auto decoder = openDecoder("h264-aac.mp4");
    ASSERT_TRUE(decoder);
    // A busy picture of the decoder's size: every pixel differs from its neighbours.
    auto picture = yuvFrame(
        64, 48, [](uint32_t x, uint32_t y) { return uint8_t((x * 73 + y * 151 + x * y * 7) % 256); },
        [](uint32_t x, uint32_t y) { return uint8_t(x * 8 + y); }, [](uint32_t x, uint32_t y) { return uint8_t(255 - y * 10 - x); });
    const Rect whole(0, 0, 240, 160);
    auto view = QvMovieGLView::initWithFrame(whole, decoder);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->drawable().isParked()) << "storage before anything needs it";
    view->setContentMode(ContentMode::AspectFit);  // 4:3 in 3:2: black bars left and right
    auto clipper = std::make_shared<View>(whole);
    clipper->layer()->setMasksToBounds(true);
    auto bar = std::make_shared<View>(Rect(0, 0, 240, 30));
    bar->setBackgroundColor(Color::rgba(1, 1, 1, 0.5));

    auto show = [&](bool direct) {
        view->removeFromSuperview();
        clipper->removeFromSuperview();
        bar->removeFromSuperview();
        if (direct) {
            _root->addSubview(view);
        } else {
            _root->addSubview(clipper);
            clipper->addSubview(view);
        }
        _root->addSubview(bar);
        _driver->step();
        view->render(picture.get());
        const uint64_t before = _driver->window().compositor()->stats().directPaints;
        auto image = shot();
        EXPECT_EQ(_driver->window().compositor()->stats().directPaints > before, direct);
        return image;
    };
    auto differing = [](const Image& a, const Image& b) {
        int count = 0;
        for (int y = 0; y < 160; ++y) {
            for (int x = 0; x < 240; ++x) {
                const Rgb p = rgbAt(a, x, y), q = rgbAt(b, x, y);
                if (p.r != q.r || p.g != q.g || p.b != q.b) ++count;
            }
        }
        return count;
    };
    auto composited = show(false);
    auto direct = show(true);
    ASSERT_TRUE(composited && direct);
    EXPECT_EQ(differing(*composited, *direct), 0);
    int changes = 0;  // the comparison means something only over a busy picture
    for (int x = 60; x < 180; ++x) changes += rgbAt(*direct, x, 80).g != rgbAt(*direct, x + 1, 80).g;
    EXPECT_GT(changes, 30);

    // Painted straight into the window long enough, the view gives up its own storage; when it
    // is composited through it again, the storage comes back with the picture in it.
    for (uint32_t i = 0; i <= platform::gl::GLDrawable::kPaintsBeforeParking; ++i) {
        view->render(picture.get());
        ASSERT_TRUE(shot());
    }
    EXPECT_TRUE(view->drawable().isParked());
    // Clipping the root to the window changes no pixel but rules the direct path out, without
    // laying the view out again.
    _root->layer()->setMasksToBounds(true);
    view->render(picture.get());
    const uint64_t directBefore = _driver->window().compositor()->stats().directPaints;
    auto again = shot();
    ASSERT_TRUE(again);
    EXPECT_EQ(_driver->window().compositor()->stats().directPaints, directBefore);
    EXPECT_FALSE(view->drawable().isParked());
    EXPECT_EQ(view->drawable().width(), 240);
    EXPECT_EQ(differing(*composited, *again), 0);
    expectColor(*direct, 4, 80, Rgb{0, 0, 0}, 0, "bar beside the picture");
    expectColor(*direct, 4, 10, Rgb{128, 128, 128}, 1, "half-white bar over black");
}

// A picture drawn one texel per pixel shows every luma sample as it is (the cheaper sampling
// used then must not shift or blend anything); a picture drawn at twice its size still blends
// neighbouring samples.
TEST_F(QvMovieGLViewTest, OneToOnePicturesShowEachSampleAndScaledOnesStillBlend) {
    auto decoder = openDecoder("h264-aac.mp4");
    ASSERT_TRUE(decoder);
    // 64 × 48 frames, first in a view of the same size, then in one twice as large.
    auto view = QvMovieGLView::initWithFrame(Rect(0, 0, 64, 48), decoder);
    ASSERT_TRUE(view);
    view->setContentMode(ContentMode::ScaleToFill);
    _root->addSubview(view);
    _driver->step();
    const PlaneFill noise = [](uint32_t x, uint32_t y) { return uint8_t((x * 73 + y * 151 + x * y * 7) % 256); };
    const PlaneFill neutral = [](auto, auto) { return uint8_t(128); };

    view->render(yuvFrame(64, 48, noise, neutral, neutral).get());
    auto exact = shot();
    ASSERT_TRUE(exact);
    int wrong = 0;
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const Rgb want = bt601(noise(x, y), 128, 128), got = rgbAt(*exact, int(x), int(y));
            if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels that are not their own luma sample";

    view->setFrame(Rect(0, 0, 128, 96));
    _driver->step();
    const PlaneFill columns = [](uint32_t x, uint32_t) { return uint8_t(x % 2 ? 255 : 0); };
    view->render(yuvFrame(64, 48, columns, neutral, neutral).get());
    auto scaled = shot();
    ASSERT_TRUE(scaled);
    int blended = 0;
    for (int x = 2; x < 126; ++x) {
        const int r = rgbAt(*scaled, x, 40).r;
        if (r > 40 && r < 215) ++blended;
    }
    EXPECT_GT(blended, 100) << "a scaled picture is sampled without blending";
}

TEST_F(QvMovieGLViewTest, ShaderThatDoesNotCompileYieldsNoView) {
    ConsoleCapture console;
    auto view = QvMovieGLView::initWithFrame(Rect(0, 0, 64, 48), openDecoder("h264-aac.mp4"),
                                             [](QvVideoFormat) { return std::make_shared<BrokenShaderRenderer>(); });
    EXPECT_FALSE(view);
    EXPECT_TRUE(console.contains("Failed to compile shader:"));  // the console drops the line end
    EXPECT_FALSE(console.contains("OK setup GL"));
    // Nothing half-made is left current or broken: a proper view still works afterwards.
    auto good = addView(Rect(0, 0, 64, 48));
    ASSERT_TRUE(good);
    good->render(solidYUV(64, 48, 128, 128, 128).get());
    auto image = shot();
    ASSERT_TRUE(image);
    expectColor(*image, 32, 24, {128, 128, 128}, 2, "a later view draws");
}

TEST(QvMovieGLViewWithoutWindow, NoContextYieldsNoView) {
    doriva::test::activateAudioOutput();
    RunLoop::main().resetForTesting();
    TestDriverOptions options;
    options.createWindow = false;
    auto driver = std::make_unique<TestDriver>(options);
    ConsoleCapture console;
    Error error;
    auto decoder = QvMovieDecoder::movieDecoderWithContentPath(fixturePath("h264-aac.mp4"), &error);
    auto view = QvMovieGLView::initWithFrame(Rect(0, 0, 64, 48), decoder);
    EXPECT_FALSE(view);
    EXPECT_TRUE(console.contains("failed to setup EAGLContext"));
    driver.reset();
    RunLoop::main().resetForTesting();
}

}  // namespace

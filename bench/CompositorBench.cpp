// compositor_bench: what the window compositor costs on a player-like screen at 1024 × 768,
// headless (SDL's offscreen driver, Mesa's software GL unless a display is given):
//  - a still screen composited over and over (the cost of one frame);
//  - the two translucent bars fading, alpha changed every frame through the run loop;
//  - the same fade driven by the Animator over virtual time, with the video view presenting
//    a new picture every frame as during playback;
// each with frames per second and view contents redrawn per frame (the aim: 0), and then
// the CPU the real run loop uses over 10 seconds of a still screen (the aim: under 1% of a
// core).
//
// usage: compositor_bench [--frames N] [--idle SECONDS]

#include <GLES2/gl2.h>
#include <cairo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLDeleters.h"
#include "platform/gl/GLDrawable.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/GLView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/SceneChanges.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

using namespace platform;
using namespace platform::ui;

constexpr double kIdleTarget = 0.01;  // share of one core

// The movie view's part: a full-window texture that a GL renderer fills.
class VideoView : public GLView {
public:
    using GLView::GLView;
    // Fills the drawable with one flat colour and presents it. The framebuffer is made on the
    // first call and kept for later ones. False means that there was no usable context or no
    // storage; nothing is presented then.
    bool render(float shade) {
        auto context = gl::GLContext::create();
        if (!context || !gl::GLContext::setCurrent(context)) return false;
        if (!_framebuffer) _framebuffer = gl::generateFramebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
        int width = 0, height = 0;
        drawablePixelSize(width, height);
        // Storage is allocated only when the view's pixel size differs from the drawable's, so a
        // run at a fixed size pays for it once and the later frames measure clearing and
        // presenting alone.
        if ((width != drawable().width() || height != drawable().height()) && !drawable().allocateStorage(width, height)) {
            return false;
        }
        glViewport(0, 0, width, height);
        glClearColor(shade, 0.2f, 1 - shade, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawable().present();
        return true;
    }
    // Deleting a GL object needs a current context, so one is made current before the framebuffer
    // handle is reset. main calls this after the run loop has ended and before it drops the scene
    // and the window.
    void releaseGL() {
        if (auto context = gl::GLContext::create()) gl::GLContext::setCurrent(context);
        _framebuffer.reset();
    }

private:
    gl::GLFramebuffer _framebuffer;
};

// A transport button's picture.
class Glyph : public View {
public:
    using View::View;
    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override {
        const Rect b = bounds();
        // A triangle pointing right, in fractions of the bounds: a 40 × 40 glyph gets the corners
        // (12, 8), (32, 20) and (12, 32).
        cairo_move_to(cairo, b.width() * 0.3, b.height() * 0.2);
        cairo_line_to(cairo, b.width() * 0.8, b.height() * 0.5);
        cairo_line_to(cairo, b.width() * 0.3, b.height() * 0.8);
        cairo_close_path(cairo);
        cairo_set_source_rgba(cairo, 1, 1, 1, 1);
        cairo_fill(cairo);
    }
};

// Keeps hold of the views that the phases change after the scene is built. main empties it before
// it destroys the window.
struct Scene {
    std::shared_ptr<View> root;
    std::shared_ptr<VideoView> video;
    std::shared_ptr<View> topBar;
    std::shared_ptr<View> bottomBar;
};

std::shared_ptr<Label> makeLabel(const Rect& frame, const char* text) {
    auto label = std::make_shared<Label>(frame);
    label->setText(text);
    label->setFontSize(12);
    label->setTextColor(Color::whiteColor());
    label->setBackgroundColor(Color::clear());
    return label;
}

// Builds the view tree and hands it to the window. In a 1024 × 768 frame B is 964 and M is 482, so
// the bottom bar lies at (30, 678) and its glyphs start at x = 417, 462 and 507.
Scene buildScene(Window& window) {
    const Rect frame = window.applicationFrame();
    const double W = frame.width(), H = frame.height(), B = W - 60, M = B / 2;
    Scene scene;
    scene.root = std::make_shared<View>(frame);
    scene.root->setBackgroundColor(Color::black());
    scene.video = std::make_shared<VideoView>(scene.root->bounds());
    // The video view is added before the bars, which puts them after it in the subview order: they
    // have to blend over the picture.
    scene.root->addSubview(scene.video);

    scene.topBar = std::make_shared<View>(Rect(0, 0, W, 30));
    auto topGradient = std::make_shared<GradientLayer>();
    topGradient->setFrame(scene.topBar->bounds());
    topGradient->setColors({Color::lightGray().withAlpha(0.7), Color::darkGray().withAlpha(0.7)});
    topGradient->setLocations({0, 0.5});
    // Index 0 puts the gradient below the layers of the labels that are added next.
    scene.topBar->layer()->insertSublayer(topGradient, 0);
    scene.topBar->addSubview(makeLabel(Rect(0, 4, 50, 24), "Done"));
    scene.topBar->addSubview(makeLabel(Rect(48, 5, 50, 20), "00:00:00"));
    scene.topBar->addSubview(makeLabel(Rect(W - 80, 5, 60, 20), "-99:59:59"));

    scene.bottomBar = std::make_shared<View>(Rect(30, H - 90, B, 75));
    auto bottomGradient = std::make_shared<GradientLayer>();
    bottomGradient->setFrame(scene.bottomBar->bounds());
    bottomGradient->setCornerRadius(5);
    bottomGradient->setMasksToBounds(true);
    bottomGradient->setBorderColor(Color::darkGray());
    bottomGradient->setBorderWidth(1);
    // Four colours for the four locations set below, one each; the two lists have to keep the same
    // length.
    bottomGradient->setColors({Color::whiteColor().withAlpha(0.4), Color::lightGray().withAlpha(0.4),
                               Color::darkGray().withAlpha(0.4), Color::black().withAlpha(0.4)});
    bottomGradient->setLocations({0, 0.1, 0.5, 0.9});
    scene.bottomBar->layer()->insertSublayer(bottomGradient, 0);
    for (double x : {M - 65, M - 20, M + 25}) scene.bottomBar->addSubview(std::make_shared<Glyph>(Rect(x, 5, 40, 40)));

    scene.root->addSubview(scene.topBar);
    scene.root->addSubview(scene.bottomBar);
    window.setRootView(scene.root);
    return scene;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void report(const char* phase, int frames, double wall, uint64_t redrawn) {
    std::printf("%-34s %6d frames  %8.1f frames/s  %5.2f contents redrawn/frame (target 0)\n", phase, frames,
                frames / wall, double(redrawn) / frames);
}

// User plus system time of the whole process. Threads other than the main one count too, software
// GL's included, so the share of a core worked out from it can pass 100%.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    double idleSeconds = 10;
    // Arguments are read as flag and value pairs: an unknown flag is skipped together with its
    // value, and a last flag without a value is ignored. Text that is no number reads as 0 and is
    // raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--idle") == 0) idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    // The 0 keeps a value that the environment already has, which is how a real display is chosen.
    // SDL looks at these variables when its subsystems start, so they are set before the
    // application and the window exist.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    Application& app = Application::shared();
    std::unique_ptr<Window> window;
    Scene scene;
    bool ok = true;
    // Phases 1 to 3 run inside this callback and turn the loop by hand with runOnce(). Phase 4 is
    // only scheduled here and runs once the callback has returned to the real loop.
    const int status = app.run([&] {
        window = std::make_unique<Window>(Size{1024, 768});
        if (!window->isValid()) {
            std::fprintf(stderr, "compositor_bench: no GL window\n");
            ok = false;
            app.terminate();
            return;
        }
        std::printf("compositor_bench: %s, %.0f x %.0f points, scale %.1f, %s build\n", std::getenv("SDL_VIDEODRIVER"),
                    window->size().width, window->size().height, window->pixelScale(), DORIVA_BENCH_BUILD_TYPE);
        scene = buildScene(*window);
        // One picture, one loop turn and a glFinish get the first drawing of all views out of the
        // way before any counter or clock is read.
        scene.video->render(0.5f);
        app.runOnce();
        glFinish();
        Compositor& compositor = *window->compositor();

        // 1. Still screen: the cost of one composite, and no composites from the loop.
        uint64_t redrawnBefore = compositor.stats().totalContentsRedrawn;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            // Nothing in the scene has changed, so the composite is asked of the window directly;
            // the check after this loop expects runOnce() to make none.
            window->composite();
            glFinish();
        }
        report("still screen (forced composites)", frames, seconds(start),
               compositor.stats().totalContentsRedrawn - redrawnBefore);
        const uint64_t loopComposites = app.compositeCount();
        for (int i = 0; i < 100; ++i) app.runOnce();
        std::printf("%-34s %6llu composites in 100 loop iterations (target 0)\n", "still screen (run loop)",
                    static_cast<unsigned long long>(app.compositeCount() - loopComposites));

        // 2. Bars fading, alpha set every frame.
        redrawnBefore = compositor.stats().totalContentsRedrawn;
        // Composites are counted apart from loop turns, so the printed rate stays true to the
        // frames drawn even if a turn makes none.
        const uint64_t compositesBefore = compositor.stats().composites;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            // Swings between 1 and 0: alpha is 1 at i = 0, close to 0 at i = 63 and back near 1 at
            // i = 126, so 300 frames hold a little over two full fades out and in.
            const float alpha = 0.5f + 0.5f * std::cos(i * 0.05f);
            scene.topBar->setAlpha(alpha);
            scene.bottomBar->setAlpha(alpha);
            app.runOnce();
            glFinish();
        }
        const uint64_t fadeFrames = compositor.stats().composites - compositesBefore;
        report("bars fading (alpha per frame)", int(fadeFrames), seconds(start),
               compositor.stats().totalContentsRedrawn - redrawnBefore);

        // 3. The Animator fading the bars in virtual time while video frames arrive.
        auto clock = std::make_shared<VirtualClock>(Clock::shared()->now());
        Clock::setShared(clock);
        redrawnBefore = compositor.stats().totalContentsRedrawn;
        const uint64_t animatedBefore = compositor.stats().composites;
        bool shown = true;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            if (!Animator::shared().isAnimating()) {
                // `shown` starts as true and is flipped before use, so the first fade goes out. At
                // 1/60 s a frame, 0.2 s is about 12 frames, after which the next fade goes the
                // other way.
                shown = !shown;
                const float target = shown ? 1.0f : 0.0f;
                Animator::shared().animate(0.2, 0, AnimationOptionNone, [&] {
                    scene.topBar->setAlpha(target);
                    scene.bottomBar->setAlpha(target);
                }, nullptr);
            }
            // Time moves before the loop turn, so that the turn works with the new time. Without
            // this step the virtual clock would stand still and no fade would end.
            clock->advance(1.0 / 60);
            // The shade climbs from 0 to 59/60 and starts over every 60 frames, so each picture
            // differs from the one before.
            scene.video->render(float(i % 60) / 60);
            app.runOnce();
            glFinish();
        }
        report("Animator fade + video frames", int(compositor.stats().composites - animatedBefore), seconds(start),
               compositor.stats().totalContentsRedrawn - redrawnBefore);
        // The animator is emptied and stepped while the virtual clock is still in place, so that
        // no fade begun in virtual time runs on into the idle phase.
        Animator::shared().removeAllAnimations();
        Animator::shared().step(clock->now());
        Clock::setShared(nullptr);

        // 4. Idle: the real loop with nothing changing, real clock.
        scene.topBar->setAlpha(1);
        scene.bottomBar->setAlpha(1);
        // The timer callbacks run after this function has returned, so the start values live on
        // the heap and the callbacks hold copies of the pointers.
        auto cpuStart = std::make_shared<double>(0);
        auto wallStart = std::make_shared<std::chrono::steady_clock::time_point>();
        // The half second lets the composites caused by the alpha change above pass before the
        // measurement begins.
        dispatchAfter(0.5, [=, &app] {
            *cpuStart = cpuSeconds();
            *wallStart = std::chrono::steady_clock::now();
            const uint64_t composites = app.compositeCount();
            dispatchAfter(idleSeconds, [=, &app] {
                const double cpu = cpuSeconds() - *cpuStart;
                // The time that really passed is the divisor, since the timer may fire later than
                // asked.
                const double wall = seconds(*wallStart);
                std::printf("%-34s %6.2f%% of a core over %.1f s, %llu composites (target under %.0f%%)\n",
                            "idle run loop (real clock)", 100 * cpu / wall, wall,
                            static_cast<unsigned long long>(app.compositeCount() - composites), 100 * kIdleTarget);
                // Ends the app.run() call above; the teardown in main follows from there.
                app.terminate();
            });
        });
    });
    // Order matters: the GL handle goes first, while a context can still be had, then the views,
    // then the window. `video` is null when the window was not valid, because the scene was never
    // built.
    if (scene.video) scene.video->releaseGL();
    scene = Scene();
    window.reset();
    return status == 0 && ok ? 0 : 1;
}

// glview_bench: what the movie view costs per 1080p frame, headless (SDL's offscreen driver,
// Mesa's software GL unless a display is given), in a 1024 × 768 window:
//  - render() of 1920 × 1080 YUV 4:2:0 frames (three single-channel textures, shader colour
//    conversion) and the window's composite, which paints the full-window picture straight
//    into it, against a bare loop of glTexImage2D uploads of the same three planes;
//  - the same for 1920 × 1080 RGB frames (one texture), against a bare glTexImage2D loop of the
//    same bytes;
//  - render() with no frame and the composite: the drawing alone (clear, shader over the window).
// Every frame ends with glFinish so the figures hold the whole GL work. Each phase runs twice,
// interleaved (A B A B), and the better round is printed as frames per second.
//
// usage: glview_bench [--frames N]

#include <GLES2/gl2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "BenchFixture.h"
#include "platform/foundation/Data.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLDeleters.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLRenderer.h"
#include "qvplayer/QvMovieGLView.h"

namespace {

using namespace platform;
using namespace platform::ui;
using namespace qvplayer;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

DataRef pattern(size_t length, uint8_t seed) {
    auto data = Data::uninitialized(length);
    for (size_t i = 0; i < length; ++i) data->mutableBytes()[i] = uint8_t(i * 7 + seed);
    return data;
}

std::shared_ptr<QvVideoFrameYUV> yuvFrame(uint8_t seed) {
    auto frame = std::make_shared<QvVideoFrameYUV>();
    frame->setWidth(kWidth);
    frame->setHeight(kHeight);
    frame->setLuma(pattern(size_t(kWidth) * kHeight, seed));
    frame->setChromaB(pattern(size_t(kWidth / 2) * (kHeight / 2), seed + 1));
    frame->setChromaR(pattern(size_t(kWidth / 2) * (kHeight / 2), seed + 2));
    return frame;
}

std::shared_ptr<QvVideoFrameRGB> rgbFrame(uint8_t seed) {
    auto frame = std::make_shared<QvVideoFrameRGB>();
    frame->setWidth(kWidth);
    frame->setHeight(kHeight);
    frame->setLinesize(kWidth * 3);
    frame->setRgb(pattern(size_t(kWidth) * kHeight * 3, seed));
    return frame;
}

double framesPerSecond(int frames, const std::function<void(int)>& body) {
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        body(i);
        glFinish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return frames / seconds;
}

// The limit: the same bytes through glTexImage2D alone, into textures of the same kinds.
struct BareUpload {
    std::array<gl::GLTexture, 3> textures;
    BareUpload() {
        for (auto& texture : textures) texture = gl::generateTexture();
    }
    void upload(size_t index, GLenum format, uint32_t width, uint32_t height, const DataRef& bytes) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, textures[index].get());
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(width), GLsizei(height), 0, format, GL_UNSIGNED_BYTE,
                     bytes->bytes());
    }
};

}  // namespace

int main(int argc, char** argv) {
    int frames = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const auto fixture = bench::ensureFixture(DORIVA_BENCH_FIXTURE_DIR);
    if (!fixture) return 1;

    Application& app = Application::shared();
    std::unique_ptr<Window> window;
    bool ok = true;
    const int status = app.run([&] {
        window = std::make_unique<Window>(Size{1024, 768});
        auto root = std::make_shared<View>();
        window->setRootView(root);
        QvAudioManager::audioManager()->activateAudioSession();
        auto decoder = QvMovieDecoder::movieDecoderWithContentPath(*fixture, nullptr);
        const Rect frame(0, 0, 1024, 768);
        auto yuvView = QvMovieGLView::initWithFrame(frame, decoder);
        auto rgbView = QvMovieGLView::initWithFrame(
            frame, decoder, [](QvVideoFormat) { return std::make_shared<QvMovieGLRenderer_RGB>(); });
        if (!window->isValid() || !decoder->validVideo() || !yuvView || !rgbView) {
            std::fprintf(stderr, "glview_bench: no GL window or no 1080p decoder\n");
            ok = false;
            app.terminate();
            return;
        }
        root->addSubview(yuvView);
        root->addSubview(rgbView);
        app.runOnce();
        std::printf("glview_bench: %s, %s, backing %d x %d pixels, %u x %u frames, %d frames a round, %s build\n",
                    std::getenv("SDL_VIDEODRIVER"), reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                    yuvView->backingWidth(), yuvView->backingHeight(), kWidth, kHeight, frames,
                    DORIVA_BENCH_BUILD_TYPE);

        // One picture on screen at a time, so that the composite paints that one.
        auto show = [&](const std::shared_ptr<QvMovieGLView>& view) {
            yuvView->setHidden(view != yuvView);
            rgbView->setHidden(view != rgbView);
        };
        const std::array<std::shared_ptr<QvVideoFrameYUV>, 2> yuv{yuvFrame(0), yuvFrame(100)};
        const std::array<std::shared_ptr<QvVideoFrameRGB>, 2> rgb{rgbFrame(0), rgbFrame(100)};
        BareUpload bare;
        double best[6] = {0, 0, 0, 0, 0, 0};
        for (int round = 0; round < 2; ++round) {
            best[0] = std::max(best[0], framesPerSecond(frames, [&](int i) {
                const auto& f = yuv[size_t(i % 2)];
                bare.upload(0, GL_LUMINANCE, kWidth, kHeight, f->luma());
                bare.upload(1, GL_LUMINANCE, kWidth / 2, kHeight / 2, f->chromaB());
                bare.upload(2, GL_LUMINANCE, kWidth / 2, kHeight / 2, f->chromaR());
            }));
            show(yuvView);
            best[1] = std::max(best[1], framesPerSecond(frames, [&](int i) {
                yuvView->render(yuv[size_t(i % 2)].get());
                window->composite();
            }));
            best[2] = std::max(best[2], framesPerSecond(frames, [&](int i) {
                bare.upload(0, GL_RGB, kWidth, kHeight, rgb[size_t(i % 2)]->rgb());
            }));
            show(rgbView);
            best[3] = std::max(best[3], framesPerSecond(frames, [&](int i) {
                rgbView->render(rgb[size_t(i % 2)].get());
                window->composite();
            }));
            show(yuvView);
            best[4] = std::max(best[4], framesPerSecond(frames, [&](int) {
                yuvView->render(nullptr);
                window->composite();
            }));
            show(rgbView);
            best[5] = std::max(best[5], framesPerSecond(frames, [&](int) {
                rgbView->render(nullptr);
                window->composite();
            }));
        }
        std::printf("  YUV  bare glTexImage2D of the 3 planes   %7.1f fps\n", best[0]);
        std::printf("  YUV  render() + composite               %7.1f fps  (%.2f of bare)\n", best[1], best[1] / best[0]);
        std::printf("  RGB  bare glTexImage2D of the picture    %7.1f fps\n", best[2]);
        std::printf("  RGB  render() + composite               %7.1f fps  (%.2f of bare)\n", best[3], best[3] / best[2]);
        std::printf("  draw alone, no frame + composite: YUV %.1f fps, RGB %.1f fps\n", best[4], best[5]);
        yuvView.reset();
        rgbView.reset();
        root.reset();
        window.reset();
        app.terminate();
    });
    return ok ? status : 1;
}

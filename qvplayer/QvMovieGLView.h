#pragma once
// The player's picture: draws video frames with OpenGL ES 2.0 into a GL view that the window
// composites. Owns one framebuffer (its colour storage is the view's drawable), one shader
// program, the quad's four corners and one frame renderer: YUV when the decoder agrees to
// deliver planar 4:2:0 frames, RGB otherwise. render() uploads the frame and presents; the
// drawing itself is the drawable's painter, run when the window composites, into the view's
// own storage or straight into the window when the picture covers it.
//
// The view keeps no decoder: it asks the decoder for its frame format once, while it is made,
// and afterwards fits the quad to the frames it is handed. The decoder belongs to the decoding
// queue, which may close or replace it at any time.
//
// Main thread only: creation, layout, content mode, render and destruction.

#include <GLES2/gl2.h>

#include <array>
#include <functional>
#include <memory>

#include "platform/gl/GLDeleters.h"
#include "platform/ui/GLView.h"
#include "qvplayer/QvMovieFrame.h"

namespace platform::gl {
class GLContext;
struct GLTarget;
}

namespace qvplayer {

class QvMovieDecoder;
class QvMovieGLRenderer;

// The quad's corners as (x, y) clip-space pairs in triangle-strip order: lower left, lower
// right, upper left, upper right.
using QvMovieGLVertices = std::array<GLfloat, 8>;

class QvMovieGLView final : public platform::ui::GLView {
public:
    // Makes the renderer for the frame format the decoder agreed to deliver.
    using RendererFactory = std::function<std::shared_ptr<QvMovieGLRenderer>(QvVideoFormat)>;

    // The view over `frame` for the decoder's open video stream, or nullptr (logged) when GL
    // cannot be set up. Asks the decoder for YUV frames (setupVideoFrameFormat), so call it
    // before decoding starts; the view does not keep the decoder. `rendererFactory` replaces
    // the standard renderers (tests).
    static std::shared_ptr<QvMovieGLView> initWithFrame(const platform::ui::Rect& frame,
                                                        std::shared_ptr<QvMovieDecoder> decoder,
                                                        RendererFactory rendererFactory = {});

    explicit QvMovieGLView(const platform::ui::Rect& frame);  // use initWithFrame
    ~QvMovieGLView() override;

    std::string className() const override { return "QvMovieGLView"; }

    // Uploads the frame, if one is given, and draws the current textures; with none, redraws
    // what was last uploaded. Black until the first frame. A frame of a new size refits the
    // quad; a frame in the other layout than the renderer's is skipped (logged once).
    void render(const QvVideoFrame* frame);

    void layoutSubviews() override;
    void setContentMode(platform::ui::ContentMode mode) override;

    // The quad for a frame of fw × fh pixels in a backing of bw × bh pixels: aspect fit for
    // ScaleAspectFit, aspect fill for every other mode.
    static QvMovieGLVertices fittedVertices(float fw, float fh, float bw, float bh,
                                            platform::ui::ContentMode mode);

    const QvMovieGLVertices& vertices() const { return _vertices; }
    GLint backingWidth() const { return _backingWidth; }
    GLint backingHeight() const { return _backingHeight; }
    const std::shared_ptr<QvMovieGLRenderer>& renderer() const { return _renderer; }

private:
    bool setUp(QvVideoFormat format, const RendererFactory& rendererFactory);
    bool loadShaders();
    void updateVertices();
    void readBackingSize();
    // Draws the current textures over the whole target; black until the first frame.
    void paint(const platform::gl::GLTarget& target);
    // Whether the quad puts each of the picture's pixels on exactly one target pixel.
    bool pixelExact(const platform::gl::GLTarget& target) const;

    std::shared_ptr<platform::gl::GLContext> _context;
    platform::gl::GLFramebuffer _framebuffer;
    GLint _backingWidth = 0;
    GLint _backingHeight = 0;
    platform::gl::GLProgram _program;
    GLint _uniformMatrix = -1;
    QvMovieGLVertices _vertices{-1, -1, 1, -1, -1, 1, 1, 1};
    // The size of the picture the renderer holds, which _vertices are fitted for (pixels);
    // 0 before the first frame.
    float _fittedFrameWidth = 0;
    float _fittedFrameHeight = 0;
    std::shared_ptr<QvMovieGLRenderer> _renderer;
    bool _loggedFormatMismatch = false;
};

}  // namespace qvplayer

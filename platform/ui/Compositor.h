#pragma once
// Draws a window's view trees back to front with GLES2: per view its background colour, its
// root layer's look, its content (a Cairo drawing kept in a texture, or a GL view's picture),
// its layer's sublayers and then its subviews, each as a textured or solid quad with the
// accumulated alpha, blended as premultiplied colour. Drawings are redrawn only when a view or
// layer is marked for display or its size in pixels changed, so moving and fading things only
// recomposites. A GL picture that covers the window opaquely (the playing movie) is painted
// straight into the window's framebuffer, and only what lies above it is drawn after it.
//
// Main thread only; the window's GL context must be current during composite().

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl/GLDeleters.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

namespace platform::gl {
class GLContext;
class GLDrawable;
}

namespace platform::ui {

class View;

// The texture that holds a view's or layer's drawing, in the window's context.
struct ContentCache {
    gl::GLTexture texture;
    int width = 0;         // pixels
    int height = 0;        // pixels
    std::weak_ptr<gl::GLContext> context;
};

class Compositor {
public:
    struct Stats {
        uint64_t composites = 0;         // frames drawn
        uint64_t contentsRedrawn = 0;    // view contents and layer looks drawn in the last frame
        uint64_t totalContentsRedrawn = 0;
        uint64_t directPaints = 0;       // GL pictures painted straight into the window
    };

    explicit Compositor(std::shared_ptr<gl::GLContext> context);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Whether the shader program was built; without it nothing is drawn.
    bool isValid() const;

    // Draws the trees (each root at its frame, in window points) over opaque black into the
    // bound framebuffer `framebuffer` of width × height pixels. `focusRing`, when given, gets
    // the window's focus ring inside its bounds, drawn above its subviews and under what lies
    // above it, clipped as its content is.
    void composite(const std::vector<View*>& roots, uint32_t framebuffer, int width, int height,
                   double pixelScale, const View* focusRing = nullptr);

    const Stats& stats() const { return _stats; }

private:
    struct Program;
    struct Clip {
        int x0, y0, x1, y1;  // pixels, window orientation (y down)
    };

    // The last view, in drawing order, whose opaque GL picture covers the whole frame
    // (`best` otherwise): nothing drawn before it can show.
    const View* findCover(View& view, Point origin, float alpha, bool clipped, const View* best) const;
    void drawView(View& view, Point origin, float alpha, Clip clip);
    // A GL view's picture: painted straight into the window when it covers it, else its
    // texture composited like any other picture.
    void drawGLPicture(View& view, gl::GLDrawable& drawable, const Rect& rect, float alpha);
    // The compositor's GL state again, after a GL view's painter ran.
    void restoreState();
    void drawLayer(Layer& layer, Point parentOrigin, float alpha, Clip clip);
    void drawSolid(const Rect& rect, const Color& color, float alpha);
    void drawFocusRing(const Rect& rect, float alpha);
    // A view's or layer's cached drawing at its pixel origin.
    void drawCache(Point pixelOrigin, const ContentCache& cache, float alpha);
    void drawTexture(const Rect& rect, uint32_t texture, int texWidth, int texHeight, bool swapRedBlue,
                     bool flipped, float alpha);
    void setClip(const Clip& clip);
    Clip clipTo(const Clip& clip, const Rect& rect) const;
    Rect pixelRect(Point origin, Size size) const;
    // Redraws a view's or layer's drawing into its cache when stale or resized; false when
    // there is nothing to show (an empty size).
    template <typename DrawFn>
    bool refreshCache(ContentCachePtr& cache, Size size, bool stale, DrawFn&& draw);

    std::shared_ptr<gl::GLContext> _context;
    std::unique_ptr<Program> _program;
    Stats _stats;
    // --- of the frame being drawn
    uint32_t _framebuffer = 0;
    int _width = 0;
    int _height = 0;
    double _scale = 1;
    Clip _clip{0, 0, 0, 0};
    bool _clipSet = false;  // whether _clip is what GL's scissor holds
    const View* _cover = nullptr;  // see findCover
    bool _drawing = true;          // false until the traversal reaches _cover
    const View* _focusRing = nullptr;
};

}  // namespace platform::ui

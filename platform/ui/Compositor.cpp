/*
 * Turns view and layer trees into GL quads, all drawn with one shader program built in the
 * constructor. composite() first stores the frame's size, scale and framebuffer, because the
 * rectangle, clip and cover calculations read them, then looks for a covering picture and walks
 * the trees. Origin, alpha and clip are passed down by value, so what a subtree changes never
 * reaches its siblings. Cairo drawings go through refreshCache() into a texture and then
 * drawCache(); GL pictures go through drawGLPicture(). GL state is shared by all steps, which is
 * why restoreState() must follow each call into a picture's painter.
 */
#include "platform/ui/Compositor.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/ConsoleLog.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLDeleters.h"
#include "platform/gl/GLDrawable.h"
#include "platform/gl/GLShader.h"
#include "platform/ui/CairoDeleters.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

void ContentCacheDeleter::operator()(ContentCache* cache) const {
    // Views may die while nothing is current; the texture belongs to the window's context, so
    // make that current first, or drop the name with the context that already took it along.
    gl::releaseInContext(cache->context.lock(), cache->texture);
    delete cache;
}

namespace {

// Positions arrive in window pixels with y down; the shader maps them to clip space. Texture
// modes: 0 solid colour, 1 RGBA texture, 2 Cairo texture (BGRA bytes in memory).
const char* const kVertexShader =
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform vec2 u_viewport;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_Position = vec4(a_position.x / u_viewport.x * 2.0 - 1.0,\n"
    "                       1.0 - a_position.y / u_viewport.y * 2.0, 0.0, 1.0);\n"
    "    v_texcoord = a_texcoord;\n"
    "}\n";

// The mode is a float, so it is compared halfway between its values. Colours are premultiplied, so
// multiplying all four components by u_alpha fades them correctly.
const char* const kFragmentShader =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D u_texture;\n"
    "uniform vec4 u_color;\n"
    "uniform float u_mode;\n"
    "uniform float u_alpha;\n"
    "void main() {\n"
    "    vec4 c = u_color;\n"
    "    if (u_mode > 0.5) {\n"
    "        vec4 t = texture2D(u_texture, v_texcoord);\n"
    "        c = u_mode > 1.5 ? t.bgra : t;\n"
    "    }\n"
    "    gl_FragColor = c * u_alpha;\n"
    "}\n";

// Fixed indices let restoreState() and the draw calls name the attributes without looking them up.
enum : GLuint { kPositionAttribute = 0, kTexcoordAttribute = 1 };

// Below this a view or layer contributes nothing visible to an 8-bit framebuffer.
constexpr float kInvisibleAlpha = 1.0f / 512;

gl::GLShader compileShader(GLenum type, const char* source) {
    gl::ShaderCompilation compiled = gl::compileShader(type, source);
    if (!compiled.shader) consoleLog("compositor: shader does not compile: %s", compiled.infoLog.c_str());
    return std::move(compiled.shader);
}

}  // namespace

// The linked program with its uniform locations; -1 is a location that GL silently ignores.
struct Compositor::Program {
    gl::GLProgram program;
    GLint viewport = -1;
    GLint texture = -1;
    GLint color = -1;
    GLint mode = -1;
    GLint alpha = -1;
};

// Each failure returns with _program still null, which is what isValid() reports. The program is
// built in a local and moved in last, so a half-built one is never kept.
Compositor::Compositor(std::shared_ptr<gl::GLContext> context) : _context(std::move(context)) {
    if (!_context || !gl::GLContext::setCurrent(_context)) return;
    gl::GLShader vertex = compileShader(GL_VERTEX_SHADER, kVertexShader);
    gl::GLShader fragment = compileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vertex || !fragment) return;
    auto program = std::make_unique<Program>();
    program->program.reset(glCreateProgram());
    const GLuint name = program->program.get();
    glAttachShader(name, vertex.get());
    glAttachShader(name, fragment.get());
    // Attribute bindings take effect at link time, so they must come before glLinkProgram.
    glBindAttribLocation(name, kPositionAttribute, "a_position");
    glBindAttribLocation(name, kTexcoordAttribute, "a_texcoord");
    glLinkProgram(name);
    GLint linked = 0;
    glGetProgramiv(name, GL_LINK_STATUS, &linked);
    if (!linked) {
        consoleLog("compositor: shader program does not link");
        return;
    }
    program->viewport = glGetUniformLocation(name, "u_viewport");
    program->texture = glGetUniformLocation(name, "u_texture");
    program->color = glGetUniformLocation(name, "u_color");
    program->mode = glGetUniformLocation(name, "u_mode");
    program->alpha = glGetUniformLocation(name, "u_alpha");
    _program = std::move(program);
}

Compositor::~Compositor() {
    if (_program) gl::releaseInContext(_context, _program->program);
}

bool Compositor::isValid() const { return _program != nullptr; }

void Compositor::composite(const std::vector<View*>& roots, uint32_t framebuffer, int width, int height,
                           double pixelScale, const View* focusRing) {
    // Leaving here changes no statistics, so the counts of the last drawn frame stay.
    if (!_program || width <= 0 || height <= 0 || !gl::GLContext::setCurrent(_context)) return;
    _width = width;
    _height = height;
    _scale = pixelScale > 0 ? pixelScale : 1;
    // Counts this frame alone; it is added to the running total at the end.
    _stats.contentsRedrawn = 0;
    _clipSet = false;
    _framebuffer = framebuffer;
    _focusRing = focusRing;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    // Under a full-frame opaque picture (the playing movie) nothing else needs drawing: on a
    // software renderer each full-frame pass costs as much as the picture itself.
    _cover = nullptr;
    for (View* root : roots) {
        // The best match so far is handed on from root to root, so a cover in a later root
        // replaces one in an earlier root.
        if (root) _cover = findCover(*root, root->frame().origin, 1.0f, false, _cover);
    }
    // With a cover, drawing stays off until drawView() reaches it, and the clear is skipped
    // because the picture fills the frame.
    _drawing = _cover == nullptr;
    if (!_cover) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Source colours already carry their alpha, hence GL_ONE: half-transparent white is 0.5, and
    // over white gives 0.5 + 1 × 0.5 = 1.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(_program->program.get());
    glUniform2f(_program->viewport, static_cast<float>(width), static_cast<float>(height));
    glUniform1i(_program->texture, 0);
    restoreState();

    const Clip whole{0, 0, width, height};
    for (View* root : roots) {
        if (root) drawView(*root, root->frame().origin, 1.0f, whole);
    }

    // GL views draw right after us in the same context; leave them a plain state.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++_stats.composites;
    _stats.totalContentsRedrawn += _stats.contentsRedrawn;
}

void Compositor::restoreState() {
    // What a GL view's painter may have changed.
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glViewport(0, 0, _width, _height);
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    // The painter may have moved the scissor box, so the next setClip() must send its values even
    // if they equal the remembered ones.
    _clipSet = false;
    glUseProgram(_program->program.get());
    glActiveTexture(GL_TEXTURE0);
    // The quads are drawn from client memory; with a buffer bound, GL would read their pointers as
    // offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kTexcoordAttribute);
}

// Walks in the same order and with the same alpha and pixel rectangles as drawView(), and each
// match replaces the one before, so the result is the topmost cover.
const View* Compositor::findCover(View& view, Point origin, float alpha, bool clipped, const View* best) const {
    if (view.isHidden()) return best;
    const std::shared_ptr<Layer>& layer = view.layer();
    alpha *= view.alpha() * layer->opacity();
    if (alpha < kInvisibleAlpha) return best;
    const Rect rect = pixelRect(origin, view.frame().size);
    // A view with Cairo content shows that instead of a GL picture, as in drawView().
    const gl::GLDrawable* drawable = view.hasContent() ? nullptr : view.glDrawable();
    if (drawable && drawable->hasPicture() && view.isOpaque() && alpha >= 1.0f && !clipped && rect.minX() <= 0 &&
        rect.minY() <= 0 && rect.maxX() >= _width && rect.maxY() >= _height) {
        best = &view;
    }
    // Set after the view's own test, because masking limits its descendants and not itself. Below
    // a masking layer no view qualifies, whatever its size.
    clipped = clipped || layer->masksToBounds();
    for (const auto& subview : view.subviews()) {
        const Point o = subview->frame().origin;
        best = findCover(*subview, Point{origin.x + o.x, origin.y + o.y}, alpha, clipped, best);
    }
    return best;
}

// Draws one view and its subtree. Alpha arrives as the product of the ancestors' values and clip
// as the intersection of their masks.
void Compositor::drawView(View& view, Point origin, float alpha, Clip clip) {
    if (view.isHidden()) return;
    const std::shared_ptr<Layer>& layer = view.layer();
    alpha *= view.alpha() * layer->opacity();
    if (alpha < kInvisibleAlpha) return;
    // Stays true for the rest of the frame, so everything that follows the cover in drawing order
    // is drawn.
    if (&view == _cover) _drawing = true;
    // Nothing before the cover can show, but the cover may sit deeper in this subtree, so subviews
    // are still visited. The clip needs no narrowing here, since findCover() accepts no view below
    // a masking layer.
    if (!_drawing) {
        for (const auto& subview : view.subviews()) {
            const Point o = subview->frame().origin;
            drawView(*subview, Point{origin.x + o.x, origin.y + o.y}, alpha, clip);
        }
        return;
    }
    const Size size = view.frame().size;
    const Rect rect = pixelRect(origin, size);
    setClip(clip);

    if (!view.backgroundColor().isClear()) drawSolid(rect, view.backgroundColor(), alpha);

    if (layer->hasLook() && refreshCache(layer->contentCache(), size, layer->needsDisplay(),
                                         [&](cairo_t* cairo) { layer->drawLook(cairo); })) {
        drawCache(rect.origin, *layer->contentCache(), alpha);
    }

    if (view.hasContent()) {
        const bool ready = refreshCache(view.contentCache(), size, view.needsDisplay(), [&](cairo_t* cairo) {
            view.draw(cairo);
            // Cleared inside the drawing callback, so the view stays marked when its surface could
            // not be created and nothing was drawn.
            view.clearNeedsDisplay();
        });
        if (ready) drawCache(rect.origin, *view.contentCache(), alpha);
    } else if (gl::GLDrawable* drawable = view.glDrawable(); drawable && drawable->hasPicture()) {
        drawGLPicture(view, *drawable, rect, alpha);
    }

    // The mask applies to sublayers and subviews; the view's own background, look and content were
    // drawn with the outer clip.
    const Clip inner = layer->masksToBounds() ? clipTo(clip, rect) : clip;
    for (const auto& sublayer : layer->sublayers()) drawLayer(*sublayer, origin, alpha, inner);
    for (const auto& subview : view.subviews()) {
        const Point o = subview->frame().origin;
        drawView(*subview, Point{origin.x + o.x, origin.y + o.y}, alpha, inner);
    }
    if (&view == _focusRing) {
        // The subviews may have left a narrower scissor, so the outer clip is set again before the
        // ring.
        setClip(clip);
        drawFocusRing(rect, alpha);
    }
}

void Compositor::drawGLPicture(View& view, gl::GLDrawable& drawable, const Rect& rect, float alpha) {
    if (&view == _cover) {
        // The picture covers the window: its painter draws it straight into our framebuffer,
        // one pass instead of painting its own texture and copying that here.
        glDisable(GL_BLEND);
        const int x = static_cast<int>(rect.minX()), top = static_cast<int>(rect.minY());
        const int w = static_cast<int>(rect.width()), h = static_cast<int>(rect.height());
        // The target's y counts from the bottom. In a frame 720 high, a picture with top -20 and
        // height 760 gets 720 - (-20 + 760) = -20.
        const bool painted = drawable.paintInto(gl::GLTarget{_framebuffer, x, _height - (top + h), w, h});
        // Needed whether or not the painter succeeded: if it did not, the texture path below goes
        // on with the same state.
        restoreState();
        if (painted) {
            ++_stats.directPaints;
            return;
        }
    }
    const gl::GLContent* content = drawable.content();  // may paint the picture first
    restoreState();
    if (!content) return;
    // An opaque GL picture (the movie) replaces what is under it: blending it would read
    // back every pixel underneath for nothing, the costliest step on a software renderer.
    const bool replaces = view.isOpaque() && alpha >= 1.0f;
    if (replaces) glDisable(GL_BLEND);
    drawTexture(rect, content->texture, content->width, content->height, false, content->flipped, alpha);
    // The draws that follow expect blending to be on.
    if (replaces) glEnable(GL_BLEND);
}

// As drawView() does for views, but a layer's frame is added to its parent's origin here, not by
// the caller. The scissor is set just before drawing, so layers without a look cost no GL call.
void Compositor::drawLayer(Layer& layer, Point parentOrigin, float alpha, Clip clip) {
    if (layer.isHidden()) return;
    alpha *= layer.opacity();
    if (alpha < kInvisibleAlpha) return;
    const Point origin{parentOrigin.x + layer.frame().x(), parentOrigin.y + layer.frame().y()};
    const Size size = layer.frame().size;
    const Rect rect = pixelRect(origin, size);
    if (layer.hasLook()) {
        const bool ready = refreshCache(layer.contentCache(), size, layer.needsDisplay(),
                                        [&](cairo_t* cairo) { layer.drawLook(cairo); });
        if (ready) {
            setClip(clip);
            drawCache(rect.origin, *layer.contentCache(), alpha);
        }
    }
    const Clip inner = layer.masksToBounds() ? clipTo(clip, rect) : clip;
    for (const auto& sublayer : layer.sublayers()) drawLayer(*sublayer, origin, alpha, inner);
}

template <typename DrawFn>
bool Compositor::refreshCache(ContentCachePtr& cache, Size size, bool stale, DrawFn&& draw) {
    // Partial pixels get a texel of their own, so 28.2 becomes 29. The small subtraction absorbs
    // floating-point noise: 28.000000000000004 stays 28.
    const int width = static_cast<int>(std::ceil(size.width * _scale - 1e-6));
    const int height = static_cast<int>(std::ceil(size.height * _scale - 1e-6));
    if (width <= 0 || height <= 0) {
        // An empty size also gives up the texture it had.
        cache.reset();
        return false;
    }
    // A texture name means something only in its own context, so a cache made in another one is
    // not reused even when its size fits.
    if (cache && cache->texture && cache->context.lock() == _context && !stale &&
        cache->width == width && cache->height == height) {
        return true;
    }

    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    {
        CairoContextPtr cairo(cairo_create(surface.get()));
        // The callbacks draw in points; the scale turns those into pixels. A new image surface
        // starts out transparent, so undrawn parts let what is below show through.
        cairo_scale(cairo.get(), _scale, _scale);
        draw(cairo.get());
    }
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface.get());
    ++_stats.contentsRedrawn;

    if (!cache || cache->context.lock() != _context) {
        cache.reset(new ContentCache);
        cache->context = _context;
    }
    // Must be worked out before a texture is generated below, since afterwards the missing texture
    // could not be noticed. It chooses between allocating storage and overwriting storage of the
    // same size.
    const bool fresh = !cache->texture || cache->width != width || cache->height != height;
    if (!cache->texture) {
        cache->texture = gl::generateTexture();
        glBindTexture(GL_TEXTURE_2D, cache->texture.get());
        // GLES2 needs a filter without mipmaps and clamped edges for textures whose sides are not
        // powers of two; otherwise they sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, cache->texture.get());
    }
    // ARGB32 rows are exactly 4 × width bytes, so they upload without a row length.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    if (fresh) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    cache->width = width;
    cache->height = height;
    return true;
}

Rect Compositor::pixelRect(Point origin, Size size) const {
    // Whole pixels, so that a drawing's texels land one to one on the framebuffer.
    const double x0 = std::round(origin.x * _scale), y0 = std::round(origin.y * _scale);
    // The far edges are rounded, not the size, so neighbours share an edge. At scale 1.5, two
    // views 5 points wide have edges at 0, 8 and 15: no gap and no overlap.
    const double x1 = std::round((origin.x + size.width) * _scale);
    const double y1 = std::round((origin.y + size.height) * _scale);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Compositor::Clip Compositor::clipTo(const Clip& clip, const Rect& rect) const {
    Clip inner{std::max(clip.x0, static_cast<int>(rect.minX())), std::max(clip.y0, static_cast<int>(rect.minY())),
               std::min(clip.x1, static_cast<int>(rect.maxX())), std::min(clip.y1, static_cast<int>(rect.maxY()))};
    // Disjoint areas would give a negative size, which glScissor rejects while keeping the old
    // box. A clip of 0 to 100 against a rectangle of 150 to 200 becomes 150 to 150, which lets
    // nothing through.
    inner.x1 = std::max(inner.x1, inner.x0);
    inner.y1 = std::max(inner.y1, inner.y0);
    return inner;
}

void Compositor::setClip(const Clip& clip) {
    if (_clipSet && clip.x0 == _clip.x0 && clip.y0 == _clip.y0 && clip.x1 == _clip.x1 && clip.y1 == _clip.y1) return;
    _clip = clip;
    _clipSet = true;
    // GL counts scissor rows from the bottom.
    glScissor(clip.x0, _height - clip.y1, clip.x1 - clip.x0, clip.y1 - clip.y0);
}

void Compositor::drawSolid(const Rect& rect, const Color& color, float alpha) {
    if (rect.isEmpty()) return;
    const float a = static_cast<float>(color.alpha);
    glUniform1f(_program->mode, 0.0f);
    // The colour is premultiplied here to suit the blend function; the view's accumulated alpha
    // follows separately through u_alpha.
    glUniform4f(_program->color, static_cast<float>(color.red) * a, static_cast<float>(color.green) * a,
                static_cast<float>(color.blue) * a, a);
    glUniform1f(_program->alpha, alpha);
    const float x0 = float(rect.minX()), y0 = float(rect.minY()), x1 = float(rect.maxX()), y1 = float(rect.maxY());
    // Each vertex is x, y, s, t, in strip order: bottom left, bottom right, top left, top right.
    // The texture coordinates are unused in mode 0, but their array stays enabled and needs valid
    // memory.
    const GLfloat vertices[16] = {x0, y1, 0, 0, x1, y1, 0, 0, x0, y0, 0, 0, x1, y0, 0, 0};
    glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices);
    glVertexAttribPointer(kTexcoordAttribute, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices + 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void Compositor::drawFocusRing(const Rect& rect, float alpha) {
    // Four bands inside the bounds, so that a clipping ancestor never cuts the ring away.
    const double width = std::min({std::round(Window::kFocusRingWidth * _scale), rect.width() / 2, rect.height() / 2});
    if (width <= 0) return;
    const Color color = Window::focusRingColor();
    drawSolid(Rect(rect.minX(), rect.minY(), rect.width(), width), color, alpha);
    drawSolid(Rect(rect.minX(), rect.maxY() - width, rect.width(), width), color, alpha);
    // The side bands leave out the corners, which the top and bottom bands cover, so a translucent
    // colour is not blended twice there. For a 100 × 30 rectangle and width 3, the sides are 3 ×
    // 24.
    drawSolid(Rect(rect.minX(), rect.minY() + width, width, rect.height() - 2 * width), color, alpha);
    drawSolid(Rect(rect.maxX() - width, rect.minY() + width, width, rect.height() - 2 * width), color, alpha);
}

// The cache may be a pixel larger than the view's rounded rectangle: 10.2 points at scale 1 from 0
// give 11 texels but a rectangle 10 wide. Drawing at the rectangle's size would squeeze and blur
// it.
void Compositor::drawCache(Point pixelOrigin, const ContentCache& cache, float alpha) {
    // A cache is drawn one texel per pixel, at its own size.
    drawTexture(Rect(pixelOrigin, Size{double(cache.width), double(cache.height)}), cache.texture.get(), cache.width,
                cache.height, true, false, alpha);
}

void Compositor::drawTexture(const Rect& rect, uint32_t texture, int texWidth, int texHeight, bool swapRedBlue,
                             bool flipped, float alpha) {
    if (rect.isEmpty() || texture == 0 || texWidth <= 0 || texHeight <= 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Cairo textures need red and blue swapped; pictures rendered by GL do not.
    glUniform1f(_program->mode, swapRedBlue ? 2.0f : 1.0f);
    glUniform1f(_program->alpha, alpha);
    const float x0 = float(rect.minX()), y0 = float(rect.minY()), x1 = float(rect.maxX()), y1 = float(rect.maxY());
    // t = 0 is the first uploaded row: the top, unless the texture was rendered by GL.
    const float top = flipped ? 1.0f : 0.0f, bottom = flipped ? 0.0f : 1.0f;
    const GLfloat vertices[16] = {x0, y1, 0, bottom, x1, y1, 1, bottom, x0, y0, 0, top, x1, y0, 1, top};
    glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices);
    glVertexAttribPointer(kTexcoordAttribute, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices + 2);
    // The vertex array lives on the stack, which is enough because GL reads client memory during
    // this call.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace platform::ui

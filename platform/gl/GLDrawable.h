#pragma once
// Where a GL view draws: a colour buffer of the view's size in pixels that the window's
// compositor places like any other view's picture.
//
// GLES2 cannot give a renderbuffer storage that a texture shares, so the drawable owns an RGBA8
// texture instead and attaches it as colour attachment 0 of the framebuffer the owner has
// bound. The owner binds its framebuffer and calls allocateStorage where it would have
// allocated its renderbuffer, reads its backing size from width()/height(), and presents.
//
// A drawable with a painter draws lazily: present() only records that a new picture is due,
// and the painter draws it when the compositor needs it, either into the drawable's own
// storage (content(), for compositing like any other picture) or straight into the window's
// framebuffer (paintInto, when the picture covers the window), so a full-window picture costs
// one drawing pass instead of two. Without a painter the owner draws into the storage itself
// before presenting. Either way contents are not retained between presents in any promised
// way: the whole picture is drawn each time.
//
// The texture lives in the window's shared context; that context must be current when
// allocateStorage, content and paintInto are called. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gl/GLDeleters.h"

namespace platform::gl {

class GLContext;

// A drawable's picture as a texture: what the compositor draws over the view's bounds.
struct GLContent {
    uint32_t texture = 0;  // GL texture name in the window's context
    int width = 0;         // pixels
    int height = 0;        // pixels
    bool flipped = false;  // row 0 is the bottom row (GL framebuffer order)
};

// Where a painter draws: a viewport of the bound-to-be framebuffer, in its pixels with GL's
// origin at the bottom left. The viewport has the drawable's size; it may reach past the
// framebuffer's edges.
struct GLTarget {
    uint32_t framebuffer = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class GLDrawable {
public:
    // Draws the current picture into a target: binds target.framebuffer, sets the viewport to
    // the target's rectangle and draws every pixel of it. Blending is off and the scissor, if
    // on, is the caller's.
    using Painter = std::function<void(const GLTarget&)>;

    GLDrawable();
    ~GLDrawable();
    GLDrawable(const GLDrawable&) = delete;
    GLDrawable& operator=(const GLDrawable&) = delete;

    // Gives the framebuffer bound to GL_FRAMEBUFFER a colour attachment 0 of width × height
    // RGBA8 pixels, replacing earlier storage (a same-size call keeps the texture). False when
    // the sizes are not positive, no context is current, or GL reports an error.
    bool allocateStorage(int width, int height);

    int width() const { return _width; }    // pixels, 0 before storage exists
    int height() const { return _height; }  // pixels

    void setPainter(Painter painter) { _painter = std::move(painter); }
    // Called after every present (the window composites again).
    void setPresentObserver(std::function<void()> observer) { _presentObserver = std::move(observer); }

    // The picture last drawn (or, with a painter, due) becomes what the drawable shows.
    void present();
    // Whether there is a picture to show: a present since storage was allocated.
    bool hasPicture() const { return _presented && _texture; }
    // The picture as a texture, painted into the storage first when a painter's picture is
    // due; nullptr without a picture.
    const GLContent* content();
    // With a painter, draws the picture straight into `target` (the window's framebuffer):
    // false, drawing nothing, without a painter or a picture.
    bool paintInto(const GLTarget& target);
    // How many times present() has shown a picture: what a view drew, for diagnostics.
    uint64_t presentCount() const { return _presentCount; }

    // A drawable with a painter (set before storage is allocated) starts with one texel of
    // storage, which grows to the full size when content() first needs it; after this many
    // direct paints in a row it shrinks again.
    static constexpr uint32_t kPaintsBeforeParking = 25;
    bool isParked() const { return _parked; }

private:
    void releaseTexture();
    // Specifies the texture's image anew at that size, keeping the caller's texture binding.
    void specifyStorage(int width, int height);

    std::weak_ptr<GLContext> _context;
    GLTexture _texture;
    uint32_t _framebuffer = 0;  // the owner's framebuffer that the storage is attached to
    int _width = 0;
    int _height = 0;
    GLContent _content;
    bool _presented = false;
    bool _stale = false;  // a painter's picture is due in the storage
    bool _parked = false;  // the storage is one texel while paints go straight to the window
    uint32_t _paintsInARow = 0;
    uint64_t _presentCount = 0;
    Painter _painter;
    std::function<void()> _presentObserver;
};

// Something whose picture lives in a drawable and that knows its size in pixels: a GL view.
class GLDrawableHost {
public:
    virtual GLDrawable& drawable() = 0;
    virtual void drawablePixelSize(int& width, int& height) const = 0;

protected:
    ~GLDrawableHost() = default;
};

}  // namespace platform::gl

#pragma once
// Where a GL view draws: a colour buffer of the view's size in pixels that the window's
// compositor places like any other view's picture.
//
// GLES2 cannot give a renderbuffer storage that a texture shares, so the drawable owns an RGBA8
// texture instead and attaches it as colour attachment 0 of the framebuffer the view has
// bound. A GL view therefore binds its framebuffer and calls allocateStorage (or
// renderbufferStorage with itself) where it would have allocated its renderbuffer, attaches
// no renderbuffer of its own, reads its backing size from width()/height(), renders, and calls
// present(). Its glContent() override returns content().
//
// The texture lives in the window's shared context (GLContext::create()); that context must be
// current when allocateStorage is called. Contents are not retained between presents in any
// promised way: draw the whole frame each time.
//
// Main thread only.

#include <cstdint>
#include <memory>

#include "platform/gl/GLDeleters.h"
#include "platform/ui/View.h"

namespace platform::gl {

class GLContext;

class GLDrawable {
public:
    GLDrawable();
    ~GLDrawable();
    GLDrawable(const GLDrawable&) = delete;
    GLDrawable& operator=(const GLDrawable&) = delete;

    // The view's bounds in pixels (points × its window's pixel scale; the key window's when
    // the view is in none), each at least 1.
    static void pixelSizeOf(const ui::View& view, int& width, int& height);

    // allocateStorage with the owner view's size in pixels.
    bool renderbufferStorage(const ui::View& layerOwner);
    // Gives the framebuffer bound to GL_FRAMEBUFFER a colour attachment 0 of width × height
    // RGBA8 pixels, replacing earlier storage (a same-size call keeps the texture). False when
    // the sizes are not positive, no context is current, or GL reports an error.
    bool allocateStorage(int width, int height);

    int width() const { return _width; }    // pixels, 0 before storage exists
    int height() const { return _height; }  // pixels

    // The colour buffer's current contents become the view's picture: content() answers them
    // and the window composites again.
    void present();
    // What the view shows: nullptr until the first present after storage was allocated.
    const ui::GLContent* content() const { return _presented ? &_content : nullptr; }
    // How many times present() has shown a picture: what a view drew, for diagnostics.
    uint64_t presentCount() const { return _presentCount; }

private:
    void releaseTexture();

    std::weak_ptr<GLContext> _context;
    GLTexture _texture;
    int _width = 0;
    int _height = 0;
    ui::GLContent _content;
    bool _presented = false;
    uint64_t _presentCount = 0;
};

}  // namespace platform::gl

#include "platform/gl/GLDrawable.h"

#include "platform/gl/GLContext.h"

namespace platform::gl {

GLDrawable::GLDrawable() = default;

GLDrawable::~GLDrawable() { releaseTexture(); }

void GLDrawable::releaseTexture() { releaseInContext(_context.lock(), _texture); }

bool GLDrawable::allocateStorage(int width, int height) {
    auto context = GLContext::current();
    if (width <= 0 || height <= 0 || !context) return false;
    if (context != _context.lock()) {
        releaseTexture();
        GLContext::setCurrent(context);
        _context = context;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!_texture) _texture = generateTexture();
    GLint previousTexture = 0, framebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glBindTexture(GL_TEXTURE_2D, _texture.get());
    // With a painter the picture may never need the storage (it is painted straight into the
    // window), so the storage starts as one texel and grows when content() needs it.
    const bool park = static_cast<bool>(_painter);
    if (width != _width || height != _height || (_parked && !park)) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, park ? 1 : width, park ? 1 : height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        _parked = park;
        // The compositor draws the picture one texel per pixel, where nearest sampling gives
        // the same result as linear for less work on a software renderer.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _texture.get(), 0);
    if (glGetError() != GL_NO_ERROR) {
        _texture.reset();
        _width = _height = 0;
        _presented = false;
        return false;
    }
    _framebuffer = static_cast<uint32_t>(framebuffer);
    _width = width;
    _height = height;
    _paintsInARow = 0;
    return true;
}

void GLDrawable::specifyStorage(int width, int height) {
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glBindTexture(GL_TEXTURE_2D, _texture.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
}

void GLDrawable::present() {
    if (!_texture) return;
    // Rendered with GL's y axis up, so the framebuffer's row 0 is the picture's bottom row.
    _content = GLContent{_texture.get(), _width, _height, true};
    _presented = true;
    _stale = static_cast<bool>(_painter);
    ++_presentCount;
    if (_presentObserver) _presentObserver();
}

const GLContent* GLDrawable::content() {
    if (!hasPicture()) return nullptr;
    _paintsInARow = 0;
    if (_parked) {
        specifyStorage(_width, _height);
        _parked = false;
        _stale = true;
    }
    if (_stale) {
        // The storage is a plain target of its own: no scissor or blending of the caller's.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        _painter(GLTarget{_framebuffer, 0, 0, _width, _height});
        _stale = false;
    }
    return &_content;
}

bool GLDrawable::paintInto(const GLTarget& target) {
    if (!_painter || !hasPicture()) return false;
    _painter(target);
    // A picture painted straight into the window for a while needs no storage of its own:
    // keep one texel (a full-window texture is megabytes) until it is composited again.
    if (!_parked && ++_paintsInARow >= kPaintsBeforeParking) {
        specifyStorage(1, 1);
        _parked = true;
    }
    return true;
}

}  // namespace platform::gl

#include "platform/gl/GLDrawable.h"

#include <algorithm>
#include <cmath>

#include "platform/gl/GLContext.h"
#include "platform/ui/SceneChanges.h"
#include "platform/ui/Window.h"

namespace platform::gl {

GLDrawable::GLDrawable() = default;

GLDrawable::~GLDrawable() { releaseTexture(); }

void GLDrawable::releaseTexture() {
    if (!_texture) return;
    // The name belongs to the window's context; if that is gone, so is the texture.
    auto context = _context.lock();
    if (context && GLContext::setCurrent(context)) {
        _texture.reset();
    } else {
        _texture.release();
    }
}

void GLDrawable::pixelSizeOf(const ui::View& view, int& width, int& height) {
    const ui::Window* window = view.window();
    if (!window) window = ui::Window::keyWindow();
    const double scale = window ? window->pixelScale() : 1.0;
    const ui::Rect bounds = view.bounds();
    width = std::max(1, static_cast<int>(std::ceil(bounds.width() * scale)));
    height = std::max(1, static_cast<int>(std::ceil(bounds.height() * scale)));
}

bool GLDrawable::renderbufferStorage(const ui::View& layerOwner) {
    int width = 0, height = 0;
    pixelSizeOf(layerOwner, width, height);
    return allocateStorage(width, height);
}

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
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glBindTexture(GL_TEXTURE_2D, _texture.get());
    if (width != _width || height != _height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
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
    _width = width;
    _height = height;
    return true;
}

void GLDrawable::present() {
    if (!_texture) return;
    // Rendered with GL's y axis up, so the framebuffer's row 0 is the picture's bottom row.
    _content = ui::GLContent{_texture.get(), _width, _height, true};
    _presented = true;
    ++_presentCount;
    ui::setNeedsComposite();
}

}  // namespace platform::gl

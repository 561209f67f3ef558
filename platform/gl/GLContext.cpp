/*
 * Wraps an SDL OpenGL context and records, through weak references, which one belongs to the
 * window and which is current. Creating the window's context sets both records, and the create
 * functions then hand out that same object instead of making another. Invalidation deletes the
 * native context and may come before the destructor. The records do not keep a context alive, so
 * users must hold the shared pointer.
 */
#include "platform/gl/GLContext.h"

#include <SDL2/SDL.h>

#include "platform/foundation/ConsoleLog.h"
#include "platform/gl/GLDrawable.h"

namespace platform::gl {
namespace {

// Main thread only.
std::weak_ptr<GLContext> windowContext;
std::weak_ptr<GLContext> currentContext;

}  // namespace

// Takes over the native context, which invalidate deletes; the window is only borrowed.
GLContext::GLContext(SDL_Window* window, void* native) : _window(window), _native(native) {}

GLContext::~GLContext() { invalidate(); }

std::shared_ptr<GLContext> GLContext::create() {
    auto context = windowContext.lock();
    return context && context->isValid() ? context : nullptr;
}

std::shared_ptr<GLContext> GLContext::create(RenderingAPI api) {
    return api == RenderingAPI::OpenGLES2 ? create() : nullptr;
}

bool GLContext::renderbufferStorage(GLenum target, GLDrawableHost& host) {
    // GL commands act on the current context, so a request made through any other one is refused.
    if (target != GL_RENDERBUFFER || !isValid() || current().get() != this) return false;
    int width = 0, height = 0;
    host.drawablePixelSize(width, height);
    return host.drawable().allocateStorage(width, height);
}

bool GLContext::presentRenderbuffer(GLenum target, GLDrawableHost& host) {
    if (target != GL_RENDERBUFFER || host.drawable().width() == 0) return false;
    host.drawable().present();
    return true;
}

bool GLContext::setCurrent(const std::shared_ptr<GLContext>& context) {
    if (!context) {
        // SDL needs a window to release a context; if the previous one is gone or invalid, only
        // the record is cleared.
        if (auto previous = currentContext.lock(); previous && previous->isValid()) {
            SDL_GL_MakeCurrent(previous->_window, nullptr);
        }
        currentContext.reset();
        return true;
    }
    if (!context->isValid()) return false;
    // SDL skips the driver call when the context is already current.
    if (SDL_GL_MakeCurrent(context->_window, context->_native) != 0) return false;
    // Recorded only after SDL succeeds, so a failed switch leaves the former record in place.
    currentContext = context;
    return true;
}

std::shared_ptr<GLContext> GLContext::current() {
    auto context = currentContext.lock();
    return context && context->isValid() ? context : nullptr;
}

std::shared_ptr<GLContext> GLContext::createForWindow(SDL_Window* window) {
    SDL_GLContext native = SDL_GL_CreateContext(window);
    if (!native) {
        consoleLog("GL context: %s", SDL_GetError());
        return nullptr;
    }
    auto context = std::make_shared<GLContext>(window, native);
    windowContext = context;
    // SDL makes a newly created context current, so no separate call is needed.
    currentContext = context;
    return context;
}

void GLContext::invalidate() {
    // Makes a second call harmless, such as the destructor's after an explicit invalidate.
    if (!_native) return;
    if (SDL_GL_GetCurrentContext() == _native) SDL_GL_MakeCurrent(_window, nullptr);
    SDL_GL_DeleteContext(_native);
    _native = nullptr;
    _window = nullptr;
}

}  // namespace platform::gl

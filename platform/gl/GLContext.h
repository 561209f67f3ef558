#pragma once
// The OpenGL ES 2.0 context that GL views draw with. There is one GL context per window and
// every GL user (the window's compositor, movie views) shares it: create() hands out the key
// window's context rather than a new one, so textures a view renders into can be composited
// directly. A context object outlives its window safely: once the window is gone, it is
// invalid and making it current fails.
//
// Main thread only (GL is used on the main thread alone).

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>

struct SDL_Window;

namespace platform::gl {

class GLDrawableHost;

// The rendering API a context is asked for; only OpenGL ES 2.0 is offered.
enum class RenderingAPI : int { OpenGLES2 = 2 };

class GLContext {
public:
    // The key window's OpenGL ES 2.0 context, or nullptr when no window has one.
    static std::shared_ptr<GLContext> create();
    // The same for an explicitly named API: nullptr for anything but OpenGL ES 2.0.
    static std::shared_ptr<GLContext> create(RenderingAPI api);

    // Makes the context current on this thread; nullptr releases the current one. False when
    // the context is no longer valid or the driver refuses.
    static bool setCurrent(const std::shared_ptr<GLContext>& context);
    // The context last made current through setCurrent (or by the compositor), or nullptr.
    static std::shared_ptr<GLContext> current();

    bool isValid() const { return _native != nullptr; }

    // Gives the framebuffer bound to GL_FRAMEBUFFER colour storage of the host's size in
    // pixels, taken from its drawable (re-allocated when the size changed). This context
    // must be current. `target` must be GL_RENDERBUFFER. False on failure.
    bool renderbufferStorage(GLenum target, GLDrawableHost& host);
    // The host's drawable shows what was last rendered into its storage (or, with a painter,
    // what the painter draws next). False when there is no storage yet or `target` is not
    // GL_RENDERBUFFER.
    bool presentRenderbuffer(GLenum target, GLDrawableHost& host);

    // --- for Window
    // A new ES 2.0 context for an SDL window created with SDL_WINDOW_OPENGL, current on return;
    // it becomes what create() hands out. nullptr (with a log line) on failure.
    static std::shared_ptr<GLContext> createForWindow(SDL_Window* window);
    // The window is about to be destroyed: the native context goes now.
    void invalidate();

    GLContext(SDL_Window* window, void* native);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

private:
    SDL_Window* _window;
    void* _native;  // SDL_GLContext
};

// Deletes a handle's GL name in the context that owns it, made current for that; when the
// context is gone the name went with it and the handle just lets go.
template <typename Handle>
void releaseInContext(const std::shared_ptr<GLContext>& context, Handle& handle) {
    if (!handle) return;
    if (context && GLContext::setCurrent(context)) {
        handle.reset();
    } else {
        handle.release();
    }
}

}  // namespace platform::gl

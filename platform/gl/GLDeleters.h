#pragma once
// Owning handles for GL object names (textures, framebuffers, renderbuffers, programs,
// shaders). A handle deletes its name in whatever context is current when it goes away, so
// the owner makes its context current first (GLContext::setCurrent) when that matters.
// Main thread only, like all GL use here.

#include <GLES2/gl2.h>

#include <utility>

namespace platform::gl {

namespace detail {
inline void deleteTexture(GLuint name) { glDeleteTextures(1, &name); }
inline void deleteFramebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
inline void deleteRenderbuffer(GLuint name) { glDeleteRenderbuffers(1, &name); }
inline void deleteProgram(GLuint name) { glDeleteProgram(name); }
inline void deleteShader(GLuint name) { glDeleteShader(name); }
}  // namespace detail

// Move-only owner of one GL name; 0 means none.
template <void (*Delete)(GLuint)>
class GLHandle {
public:
    GLHandle() = default;
    explicit GLHandle(GLuint name) : _name(name) {}
    ~GLHandle() { reset(); }
    GLHandle(GLHandle&& other) noexcept : _name(other.release()) {}
    GLHandle& operator=(GLHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    GLHandle(const GLHandle&) = delete;
    GLHandle& operator=(const GLHandle&) = delete;

    GLuint get() const { return _name; }
    explicit operator bool() const { return _name != 0; }
    GLuint release() { return std::exchange(_name, 0u); }
    void reset(GLuint name = 0) {
        const GLuint old = std::exchange(_name, name);
        if (old != 0) Delete(old);
    }

private:
    GLuint _name = 0;
};

using GLTexture = GLHandle<&detail::deleteTexture>;
using GLFramebuffer = GLHandle<&detail::deleteFramebuffer>;
using GLRenderbuffer = GLHandle<&detail::deleteRenderbuffer>;
using GLProgram = GLHandle<&detail::deleteProgram>;
using GLShader = GLHandle<&detail::deleteShader>;

inline GLTexture generateTexture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    return GLTexture(name);
}

inline GLFramebuffer generateFramebuffer() {
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    return GLFramebuffer(name);
}

inline GLRenderbuffer generateRenderbuffer() {
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    return GLRenderbuffer(name);
}

}  // namespace platform::gl

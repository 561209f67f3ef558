/*
 * Compiles one shader of the given type in the current context and returns an owned GL name on
 * success or, on failure, whatever log the compiler left.
 */
#include "platform/gl/GLShader.h"

namespace platform::gl {

ShaderCompilation compileShader(GLenum type, const char* source) {
    ShaderCompilation result;
    const GLuint name = glCreateShader(type);
    if (name == 0 || name == GL_INVALID_ENUM) return result;
    result.created = true;
    // Owned from here on, so the early return after a failed compile deletes the name.
    GLShader shader(name);
    glShaderSource(name, 1, &source, nullptr);
    glCompileShader(name);
    GLint ok = GL_FALSE;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (ok == GL_FALSE) {
        GLint length = 0;
        glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
        // The length counts the terminating NUL, so 1 means an empty log.
        if (length > 1) {
            result.infoLog.resize(static_cast<size_t>(length));
            glGetShaderInfoLog(name, length, nullptr, result.infoLog.data());
            result.infoLog.resize(static_cast<size_t>(length) - 1);  // the terminating NUL
        }
        return result;
    }
    result.shader = std::move(shader);
    return result;
}

}  // namespace platform::gl

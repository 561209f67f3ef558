#pragma once
// Shader compilation shared by every GL user (the compositor, the movie view). Main thread,
// with the window's context current.

#include <GLES2/gl2.h>

#include <string>

#include "platform/gl/GLDeleters.h"

namespace platform::gl {

struct ShaderCompilation {
    GLShader shader;       // empty when creation or compilation failed
    bool created = false;  // false: GL gave no shader name (or an invalid type)
    std::string infoLog;   // the compiler's messages when compilation failed
};

ShaderCompilation compileShader(GLenum type, const char* source);

}  // namespace platform::gl

#include "qvplayer/QvMovieGLRenderer.h"

#include <cstddef>

#include "platform/gl/GLContext.h"

namespace qvplayer {
namespace {

constexpr const char* kRGBFragmentShader =
    "varying highp vec2 v_texcoord; uniform sampler2D s_texture; void main() { gl_FragColor = "
    "texture2D(s_texture, v_texcoord); }";

// The two chroma planes travel in one two-channel texture (blue difference in luminance,
// red difference in alpha): one interpolated fetch for both instead of one each, the
// costliest step on a software rasterizer, with the same arithmetic as three planes.
constexpr const char* kYUVFragmentShader =
    "varying highp vec2 v_texcoord; uniform sampler2D s_texture_y; uniform sampler2D s_texture_uv; "
    "void main() { highp float y = texture2D(s_texture_y, v_texcoord).r; highp vec4 uv = "
    "texture2D(s_texture_uv, v_texcoord); highp float u = uv.r - 0.5; highp float v = uv.a - 0.5; "
    "highp float r = y + 1.402 * v; highp float g = y - 0.344 * u - 0.714 * v; highp float b = y + "
    "1.772 * u; gl_FragColor = vec4(r,g,b,1.0); }";

// Uploads tightly packed rows into the texture, bound on the active unit; the texture is
// specified anew (with its sampling) only when the picture's size changed.
void uploadTexture(QvMovieGLTexture& target, GLenum format, GLsizei width, GLsizei height, const uint8_t* pixels) {
    if (!target.texture) target.texture = platform::gl::generateTexture();
    glBindTexture(GL_TEXTURE_2D, target.texture.get());
    if (width == target.width && height == target.height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format,
                 GL_UNSIGNED_BYTE, pixels);
    target.filter = 0;
    target.setFilter(GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    target.width = width;
    target.height = height;
}

// Nearest sampling for a picture drawn one texel per pixel, linear otherwise.
void applyPixelExact(QvMovieGLTexture& target, bool exact) {
    if (!target.texture) return;
    glBindTexture(GL_TEXTURE_2D, target.texture.get());
    target.setFilter(exact ? GL_NEAREST : GL_LINEAR);
}

// Lets the texture go (see releaseInContext); a later upload specifies a new one from scratch.
void releaseTexture(QvMovieGLTexture& target, const std::shared_ptr<platform::gl::GLContext>& context) {
    platform::gl::releaseInContext(context, target.texture);
    target = QvMovieGLTexture{};
}

// True when `data` holds at least width × height × bytesPerPixel bytes of a non-empty picture.
bool holds(const DataRef& data, size_t width, size_t height, size_t bytesPerPixel) {
    return width > 0 && height > 0 && data && data->length() >= width * height * bytesPerPixel;
}

}  // namespace

void QvMovieGLTexture::setFilter(GLint wanted) {
    if (filter == wanted) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, wanted);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, wanted);
    filter = wanted;
}

// --- RGB

QvVideoFormat QvMovieGLRenderer_RGB::format() const { return QvVideoFormatRGB; }

bool QvMovieGLRenderer_RGB::isValid() const { return static_cast<bool>(_texture.texture); }

const char* QvMovieGLRenderer_RGB::fragmentShader() const { return kRGBFragmentShader; }

void QvMovieGLRenderer_RGB::resolveUniforms(GLuint program) {
    _uniformSampler = glGetUniformLocation(program, "s_texture");
}

bool QvMovieGLRenderer_RGB::setFrame(const QvVideoFrame& frame) {
    const auto* rgbFrame = dynamic_cast<const QvVideoFrameRGB*>(&frame);
    if (!rgbFrame) return false;
    const size_t width = rgbFrame->width(), height = rgbFrame->height();
    if (!holds(rgbFrame->rgb(), width, height, 3)) return false;

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uploadTexture(_texture, GL_RGB, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                  rgbFrame->rgb()->bytes());
    return true;
}

bool QvMovieGLRenderer_RGB::prepareRender() {
    if (!_texture.texture) return false;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _texture.texture.get());
    glUniform1i(_uniformSampler, 0);
    return true;
}

void QvMovieGLRenderer_RGB::setPixelExact(bool exact) { applyPixelExact(_texture, exact); }

void QvMovieGLRenderer_RGB::releaseTextures(const std::shared_ptr<platform::gl::GLContext>& context) {
    releaseTexture(_texture, context);
}

// --- YUV

QvVideoFormat QvMovieGLRenderer_YUV::format() const { return QvVideoFormatYUV; }

bool QvMovieGLRenderer_YUV::isValid() const { return static_cast<bool>(_textures[0].texture); }

const char* QvMovieGLRenderer_YUV::fragmentShader() const { return kYUVFragmentShader; }

void QvMovieGLRenderer_YUV::resolveUniforms(GLuint program) {
    _uniformSamplers[0] = glGetUniformLocation(program, "s_texture_y");
    _uniformSamplers[1] = glGetUniformLocation(program, "s_texture_uv");
}

bool QvMovieGLRenderer_YUV::setFrame(const QvVideoFrame& frame) {
    const auto* yuvFrame = dynamic_cast<const QvVideoFrameYUV*>(&frame);
    if (!yuvFrame) return false;
    const size_t width = yuvFrame->width(), height = yuvFrame->height();
    // Chroma planes are half size, rounded down; a 1-pixel-wide picture has empty chroma
    // planes, which GL takes as a 0-sized texture.
    const size_t chromaWidth = width / 2, chromaHeight = height / 2;
    const size_t chromaSize = chromaWidth * chromaHeight;
    const bool chromaHeld = chromaSize == 0 || (holds(yuvFrame->chromaB(), chromaWidth, chromaHeight, 1) &&
                                                holds(yuvFrame->chromaR(), chromaWidth, chromaHeight, 1));
    if (!holds(yuvFrame->luma(), width, height, 1) || !chromaHeld) return false;

    _interleavedChroma.resize(chromaSize * 2);
    if (chromaSize > 0) {
        const uint8_t* blue = yuvFrame->chromaB()->bytes();
        const uint8_t* red = yuvFrame->chromaR()->bytes();
        uint8_t* out = _interleavedChroma.data();
        for (size_t i = 0; i < chromaSize; ++i) {
            out[2 * i] = blue[i];
            out[2 * i + 1] = red[i];
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uploadTexture(_textures[0], GL_LUMINANCE, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                  yuvFrame->luma()->bytes());
    uploadTexture(_textures[1], GL_LUMINANCE_ALPHA, static_cast<GLsizei>(chromaWidth),
                  static_cast<GLsizei>(chromaHeight), chromaSize > 0 ? _interleavedChroma.data() : nullptr);
    return true;
}

bool QvMovieGLRenderer_YUV::prepareRender() {
    if (!_textures[0].texture) return false;
    for (GLint i = 0; i < 2; ++i) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, _textures[static_cast<size_t>(i)].texture.get());
        glUniform1i(_uniformSamplers[static_cast<size_t>(i)], i);
    }
    return true;
}

void QvMovieGLRenderer_YUV::setPixelExact(bool exact) { applyPixelExact(_textures[0], exact); }

void QvMovieGLRenderer_YUV::releaseTextures(const std::shared_ptr<platform::gl::GLContext>& context) {
    for (QvMovieGLTexture& texture : _textures) releaseTexture(texture, context);
}

}  // namespace qvplayer

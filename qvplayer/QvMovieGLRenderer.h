#pragma once
// How a video frame's pixels become GL textures and which fragment shader turns those textures
// into colour. QvMovieGLView owns one renderer, fixed when the view is made: RGB frames go
// through one packed texture, planar 4:2:0 frames through a luma and a two-channel chroma
// texture with the colour conversion in the shader.
//
// Main thread only, with the view's context current. The owner gives the textures back with
// releaseTextures before the renderer goes away, so that they are deleted in their own context.

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl/GLDeleters.h"
#include "qvplayer/QvMovieFrame.h"

namespace platform::gl {
class GLContext;
}

namespace qvplayer {

// A texture with the size it was last specified at: a picture of the same size only replaces
// the texels, so the driver keeps its storage instead of allocating it anew for every frame.
struct QvMovieGLTexture {
    platform::gl::GLTexture texture;
    GLsizei width = -1;
    GLsizei height = -1;
    GLint filter = 0;  // the sampling set last, 0 before any

    // Sets the bound texture's sampling when it differs from what it was set to.
    void setFilter(GLint wanted);
};

class QvMovieGLRenderer {
public:
    virtual ~QvMovieGLRenderer() = default;

    // The layout of the frames this renderer draws; frames of the other layout are not its own.
    virtual QvVideoFormat format() const = 0;
    // True once the renderer holds textures, i.e. it has taken at least one frame.
    virtual bool isValid() const = 0;
    // Source text of the fragment shader that samples this renderer's textures.
    virtual const char* fragmentShader() const = 0;
    // Looks up the sampler uniforms in the linked program.
    virtual void resolveUniforms(GLuint program) = 0;
    // Uploads the frame's pixels, replacing the textures' contents; true when it did. A frame
    // of another layout, with no pixels, or whose buffers are shorter than its size demands is
    // not uploaded: the textures keep the previous picture.
    virtual bool setFrame(const QvVideoFrame& frame) = 0;
    // Binds the textures to texture units and sets the samplers; false without textures.
    virtual bool prepareRender() = 0;
    // Whether the next drawing maps the picture's pixels one to one onto whole target pixels.
    // Full-size textures may then be sampled nearest, which gives exactly what linear sampling
    // gives at texel centres for a fraction of a software rasterizer's work.
    virtual void setPixelExact(bool) {}
    // Deletes the textures in `context` (made current), or lets their names go when that
    // context is gone and took them along (platform::gl::releaseInContext).
    virtual void releaseTextures(const std::shared_ptr<platform::gl::GLContext>& context) = 0;
};

// Packed 24-bit RGB frames in one GL_RGB texture.
class QvMovieGLRenderer_RGB final : public QvMovieGLRenderer {
public:
    QvVideoFormat format() const override;
    bool isValid() const override;
    const char* fragmentShader() const override;
    void resolveUniforms(GLuint program) override;
    bool setFrame(const QvVideoFrame& frame) override;
    bool prepareRender() override;
    void setPixelExact(bool exact) override;
    void releaseTextures(const std::shared_ptr<platform::gl::GLContext>& context) override;

private:
    GLint _uniformSampler = -1;
    QvMovieGLTexture _texture;
};

// Planar YUV 4:2:0 frames in two textures: luma (GL_LUMINANCE) and both chroma planes side by
// side in one GL_LUMINANCE_ALPHA texture (blue difference, red difference).
class QvMovieGLRenderer_YUV final : public QvMovieGLRenderer {
public:
    QvVideoFormat format() const override;
    bool isValid() const override;
    const char* fragmentShader() const override;
    void resolveUniforms(GLuint program) override;
    bool setFrame(const QvVideoFrame& frame) override;
    bool prepareRender() override;
    // Luma only: the chroma planes are half size and always need interpolating.
    void setPixelExact(bool exact) override;
    void releaseTextures(const std::shared_ptr<platform::gl::GLContext>& context) override;

private:
    std::array<GLint, 2> _uniformSamplers{-1, -1};
    std::array<QvMovieGLTexture, 2> _textures;
    std::vector<uint8_t> _interleavedChroma;  // reused from frame to frame
};

}  // namespace qvplayer

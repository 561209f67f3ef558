#include "qvplayer/QvMovieGLView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/ConsoleLog.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLShader.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLRenderer.h"

namespace qvplayer {

using platform::consoleLog;
using platform::gl::GLContext;
using platform::ui::ContentMode;

namespace {

constexpr const char* kVertexShader =
    "attribute vec4 position; attribute vec2 texcoord; uniform mat4 modelViewProjectionMatrix; "
    "varying vec2 v_texcoord; void main() { gl_Position = modelViewProjectionMatrix * position; "
    "v_texcoord = texcoord.xy; }";

constexpr GLuint kAttributeVertex = 0;
constexpr GLuint kAttributeTexcoord = 1;

// Row 0 of a frame sits at t = 0, drawn at the top of the quad.
constexpr GLfloat kTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// Orthographic projection for left -1, right 1, bottom -1, top 1, near -1, far 1 (column order).
constexpr GLfloat kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

bool validateProgram(GLuint program) {
    glValidateProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    return status != GL_FALSE;
}

// One shader of the view's program, or none (logged with the compiler's messages).
platform::gl::GLShader loadShader(GLenum type, const char* source) {
    platform::gl::ShaderCompilation compiled = platform::gl::compileShader(type, source);
    if (!compiled.created) {
        consoleLog("Failed to create shader %d", static_cast<int>(type));
    } else if (!compiled.shader) {
        consoleLog("Failed to compile shader:\n");
        if (!compiled.infoLog.empty()) consoleLog("%s", compiled.infoLog.c_str());
    }
    return std::move(compiled.shader);
}

const char* formatName(QvVideoFormat format) { return format == QvVideoFormatYUV ? "YUV" : "RGB"; }

}  // namespace

QvMovieGLView::QvMovieGLView(const platform::ui::Rect& frame) : GLView(frame) {}

std::shared_ptr<QvMovieGLView> QvMovieGLView::initWithFrame(const platform::ui::Rect& frame,
                                                            std::shared_ptr<QvMovieDecoder> decoder,
                                                            RendererFactory rendererFactory) {
    // The one question the view asks the decoder, before decoding starts; the decoder is not
    // kept, so nothing here can read it while the decoding queue closes or replaces it.
    const bool yuv = decoder && decoder->setupVideoFrameFormat(QvVideoFormatYUV);
    decoder.reset();
    auto view = std::make_shared<QvMovieGLView>(frame);
    if (!view->setUp(yuv ? QvVideoFormatYUV : QvVideoFormatRGB, rendererFactory)) {
        return nullptr;  // the destructor releases what was made
    }
    return view;
}

bool QvMovieGLView::setUp(QvVideoFormat format, const RendererFactory& rendererFactory) {
    const bool yuv = format == QvVideoFormatYUV;
    if (rendererFactory) {
        _renderer = rendererFactory(format);
    } else if (yuv) {
        _renderer = std::make_shared<QvMovieGLRenderer_YUV>();
    } else {
        _renderer = std::make_shared<QvMovieGLRenderer_RGB>();
    }
    consoleLog(yuv ? "OK use YUV GL renderer" : "OK use RGB GL renderer");
    if (!_renderer) return false;

    setOpaque(true);
    setDrawableProperties({.retainedBacking = false, .colorFormat = platform::ui::ColorFormat::RGBA8});

    _context = GLContext::create(platform::gl::RenderingAPI::OpenGLES2);
    if (!_context || !GLContext::setCurrent(_context)) {
        consoleLog("failed to setup EAGLContext");
        return false;
    }
    // Errors left over from other drawing in the shared context are not ours to report.
    while (glGetError() != GL_NO_ERROR) {
    }

    // Drawing happens when the window composites (see paint), into the window itself when the
    // picture covers it; set before the storage so that the storage can wait until needed.
    drawable().setPainter([this](const platform::gl::GLTarget& target) { paint(target); });
    _framebuffer = platform::gl::generateFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
    // The drawable's colour storage becomes colour attachment 0 of the bound framebuffer.
    _context->renderbufferStorage(GL_RENDERBUFFER, *this);
    readBackingSize();

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        consoleLog("failed to make complete framebuffer object %x", status);
        return false;
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        consoleLog("failed to setup GL %x", error);
        return false;
    }
    if (!loadShaders()) return false;

    _vertices = {-1, -1, 1, -1, -1, 1, 1, 1};
    consoleLog("OK setup GL");
    return true;
}

QvMovieGLView::~QvMovieGLView() {
    // Names belong to the window's context; when that is gone they went with it.
    platform::gl::releaseInContext(_context, _framebuffer);
    platform::gl::releaseInContext(_context, _program);
    if (_renderer) _renderer->releaseTextures(_context);
    _renderer.reset();
    if (_context && GLContext::current() == _context) GLContext::setCurrent(nullptr);
    _context.reset();
}

void QvMovieGLView::readBackingSize() {
    _backingWidth = drawable().width();
    _backingHeight = drawable().height();
}

bool QvMovieGLView::loadShaders() {
    _program.reset(glCreateProgram());
    const GLuint program = _program.get();
    bool result = false;
    // The program keeps its shaders while attached: the handles may drop them on leaving.
    const platform::gl::GLShader vertexShader = loadShader(GL_VERTEX_SHADER, kVertexShader);
    platform::gl::GLShader fragmentShader;
    if (vertexShader) fragmentShader = loadShader(GL_FRAGMENT_SHADER, _renderer->fragmentShader());
    if (vertexShader && fragmentShader) {
        glAttachShader(program, vertexShader.get());
        glAttachShader(program, fragmentShader.get());
        glBindAttribLocation(program, kAttributeVertex, "position");
        glBindAttribLocation(program, kAttributeTexcoord, "texcoord");
        glLinkProgram(program);

        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked == GL_FALSE) {
            consoleLog("Failed to link program %d", static_cast<int>(program));
        } else {
            result = validateProgram(program);
            if (!result) consoleLog("Failed to validate program %d", static_cast<int>(program));
            _uniformMatrix = glGetUniformLocation(program, "modelViewProjectionMatrix");
            _renderer->resolveUniforms(program);
        }
    }
    if (result) {
        consoleLog("OK setup GL programm");
    } else {
        _program.reset();
    }
    return result;
}

QvMovieGLVertices QvMovieGLView::fittedVertices(float fw, float fh, float bw, float bh,
                                                ContentMode mode) {
    if (!(fw > 0 && fh > 0 && bw > 0 && bh > 0)) return {-1, -1, 1, -1, -1, 1, 1, 1};
    const float dW = bw / fw;
    const float dH = bh / fh;
    const float d = mode == ContentMode::AspectFit ? std::min(dH, dW) : std::max(dH, dW);
    const float w = fw * d / bw;
    const float h = fh * d / bh;
    return {-w, -h, w, -h, -w, h, w, h};
}

void QvMovieGLView::updateVertices() {
    _vertices = fittedVertices(_fittedFrameWidth, _fittedFrameHeight, static_cast<float>(_backingWidth),
                               static_cast<float>(_backingHeight), contentMode());
}

void QvMovieGLView::layoutSubviews() {
    if (!_context || !GLContext::setCurrent(_context)) return;
    // The storage attaches to whichever framebuffer is bound, so bind ours first.
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
    _context->renderbufferStorage(GL_RENDERBUFFER, *this);
    readBackingSize();
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        consoleLog("OK setup GL framebuffer %d:%d", _backingWidth, _backingHeight);
    } else {
        consoleLog("failed to make complete framebuffer object %x", status);
    }
    updateVertices();
    render(nullptr);
}

void QvMovieGLView::setContentMode(ContentMode mode) {
    GLView::setContentMode(mode);
    updateVertices();
    if (_renderer && _renderer->isValid()) render(nullptr);
}

void QvMovieGLView::render(const QvVideoFrame* frame) {
    if (!_context || !GLContext::setCurrent(_context)) return;
    if (frame && frame->format() != _renderer->format()) {
        // The program samples the textures in the renderer's layout alone; a frame in the other
        // one (from a decoder that was not asked for it) would show as garbage.
        if (!_loggedFormatMismatch) {
            consoleLog("QvMovieGLView: skipping %s frames, the renderer draws %s", formatName(frame->format()),
                       formatName(_renderer->format()));
            _loggedFormatMismatch = true;
        }
        return;
    }
    if (frame && _renderer->setFrame(*frame)) {
        const auto width = static_cast<float>(frame->width()), height = static_cast<float>(frame->height());
        if (width != _fittedFrameWidth || height != _fittedFrameHeight) {
            _fittedFrameWidth = width;
            _fittedFrameHeight = height;
            updateVertices();
        }
    }
    _context->presentRenderbuffer(GL_RENDERBUFFER, *this);
}

bool QvMovieGLView::pixelExact(const platform::gl::GLTarget& target) const {
    // The size of the picture held, which the quad was fitted for.
    const double fw = _fittedFrameWidth, fh = _fittedFrameHeight;
    if (fw <= 0 || fh <= 0) return false;
    // The quad's size and lower left corner in target pixels.
    const double width = (_vertices[2] - _vertices[0]) / 2 * target.width;
    const double height = (_vertices[5] - _vertices[1]) / 2 * target.height;
    const double left = (_vertices[0] + 1) / 2 * target.width;
    const double bottom = (_vertices[1] + 1) / 2 * target.height;
    auto same = [](double a, double b) { return std::abs(a - b) < 1e-3; };
    return same(width, fw) && same(height, fh) && same(left, std::round(left)) && same(bottom, std::round(bottom));
}

void QvMovieGLView::paint(const platform::gl::GLTarget& target) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(target.x, target.y, target.width, target.height);
    glUseProgram(_program.get());
    _renderer->setPixelExact(pixelExact(target));
    const bool ready = _renderer->prepareRender();
    // Black shows only beside a picture that leaves bars (or before the first picture).
    const bool covers = ready && _vertices[0] <= -1 && _vertices[1] <= -1 && _vertices[6] >= 1 && _vertices[7] >= 1;
    if (!covers) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (ready) {
        glUniformMatrix4fv(_uniformMatrix, 1, GL_FALSE, kProjection);
        glVertexAttribPointer(kAttributeVertex, 2, GL_FLOAT, GL_FALSE, 0, _vertices.data());
        glEnableVertexAttribArray(kAttributeVertex);
        glVertexAttribPointer(kAttributeTexcoord, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
        glEnableVertexAttribArray(kAttributeTexcoord);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
}

}  // namespace qvplayer

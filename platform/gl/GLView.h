#pragma once
// A view whose layer is a GL drawable: a view that draws its picture with OpenGL ES 2.0 into a
// colour buffer of its own size in pixels, which the window's compositor places in the tree
// like any other view's picture.
//
// A GL view renders with the window's context (GLContext::create()): it binds a framebuffer of
// its own, asks the context for the drawable's storage (GLContext::renderbufferStorage), draws,
// and presents (GLContext::presentRenderbuffer). Main thread only.

#include "platform/gl/GLDrawable.h"
#include "platform/ui/View.h"

namespace platform::gl {

enum class ColorFormat {
    RGBA8,  // 8 bits per channel; the only format the drawable offers
};

struct DrawableProperties {
    bool retainedBacking = false;  // contents need not survive a present
    ColorFormat colorFormat = ColorFormat::RGBA8;
};

class GLView : public ui::View {
public:
    explicit GLView(const ui::Rect& frame = ui::Rect());

    std::string className() const override { return "GLView"; }
    const ui::GLContent* glContent() const override { return _drawable.content(); }

    // Contents are never retained between presents (each frame is drawn whole), so a request
    // for retained backing is recorded but changes nothing.
    const DrawableProperties& drawableProperties() const { return _properties; }
    void setDrawableProperties(const DrawableProperties& properties) { _properties = properties; }

    GLDrawable& drawable() { return _drawable; }
    const GLDrawable& drawable() const { return _drawable; }

private:
    GLDrawable _drawable;
    DrawableProperties _properties;
};

}  // namespace platform::gl

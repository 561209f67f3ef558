#pragma once
// A view whose layer is a GL drawable: a view that draws its picture with OpenGL ES 2.0 into a
// colour buffer of its own size in pixels, which the window's compositor places in the tree
// like any other view's picture (or, when its picture covers the window, has drawn straight
// into the window; see GLDrawable).
//
// A GL view renders with the window's context (GLContext::create()): it binds a framebuffer of
// its own, asks the context for the drawable's storage (GLContext::renderbufferStorage), draws
// or hands its drawable a painter, and presents (GLContext::presentRenderbuffer). Main thread
// only.

#include "platform/gl/GLDrawable.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class ColorFormat {
    RGBA8,  // 8 bits per channel; the only format the drawable offers
};

struct DrawableProperties {
    bool retainedBacking = false;  // contents need not survive a present
    ColorFormat colorFormat = ColorFormat::RGBA8;
};

class GLView : public View, public gl::GLDrawableHost {
public:
    explicit GLView(const Rect& frame = Rect());

    std::string className() const override { return "GLView"; }
    gl::GLDrawable* glDrawable() override { return &_drawable; }

    // Contents are never retained between presents (each frame is drawn whole), so a request
    // for retained backing is recorded but changes nothing.
    const DrawableProperties& drawableProperties() const { return _properties; }
    void setDrawableProperties(const DrawableProperties& properties) { _properties = properties; }

    gl::GLDrawable& drawable() override { return _drawable; }
    const gl::GLDrawable& drawable() const { return _drawable; }
    // The view's bounds in pixels (points × its window's pixel scale; the key window's when
    // the view is in none), each at least 1.
    void drawablePixelSize(int& width, int& height) const override;
    static void pixelSizeOf(const View& view, int& width, int& height);

private:
    gl::GLDrawable _drawable;
    DrawableProperties _properties;
};

}  // namespace platform::ui

/*
 * Ties a view's GL drawable to the window: the present observer requests a composite, and the
 * pixel size comes from bounds and scale.
 */
#include "platform/ui/GLView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/SceneChanges.h"
#include "platform/ui/Window.h"

namespace platform::ui {

GLView::GLView(const Rect& frame) : View(frame) {
    _drawable.setPresentObserver([] { setNeedsComposite(); });
}

void GLView::drawablePixelSize(int& width, int& height) const { pixelSizeOf(*this, width, height); }

void GLView::pixelSizeOf(const View& view, int& width, int& height) {
    const Window* window = view.window();
    if (!window) window = Window::keyWindow();
    const double scale = window ? window->pixelScale() : 1.0;
    const Rect bounds = view.bounds();
    // Rounded up so that a partly covered pixel has storage: 100.5 points at scale 1.5 are 150.75,
    // so 151.
    width = std::max(1, static_cast<int>(std::ceil(bounds.width() * scale)));
    height = std::max(1, static_cast<int>(std::ceil(bounds.height() * scale)));
}

}  // namespace platform::ui

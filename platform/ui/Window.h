#pragma once
// The application's window: an SDL window with an OpenGL ES 2.0 context, a root view that
// fills it and overlays (modal presentations, alerts) drawn above the root view in the order
// added. Sizes are in points; pixelScale() converts to the drawable's pixels. The window's
// title is "Doriva TV".
//
// The run loop (Application) lays out and composites every window when something changed. On
// a real display the picture is drawn into the window's back buffer and swapped; under SDL's
// offscreen driver, whose surface keeps its first size, it is drawn into a framebuffer of the
// window's own that follows resizes, and nothing is swapped.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

struct SDL_Window;
union SDL_Event;

namespace platform {
class Image;
}
namespace platform::gl {
class GLContext;
}

namespace platform::ui {

class Compositor;
class View;

class Window {
public:
    // Opens a resizable window of `size` points and becomes the key window if there is none.
    // Initialises SDL's video subsystem if needed. Check isValid(): without a display or GL,
    // views still work but nothing is drawn.
    explicit Window(Size size = Size{1024, 768});
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    static Window* keyWindow();
    // Every open window, oldest first (the run loop composites each).
    static const std::vector<Window*>& allWindows();
    void makeKeyAndVisible();
    bool isValid() const;

    Size size() const { return _size; }  // points
    // Drawable pixels per point (1 on ordinary displays).
    double pixelScale() const { return _pixelScale; }
    Rect bounds() const { return Rect(0, 0, _size.width, _size.height); }
    // The area given to the application: the whole window (the desktop has no status bar).
    Rect applicationFrame() const { return bounds(); }
    // Asks for a new size; the views follow when the window system confirms it (at once for
    // the offscreen driver, through the run loop's event handling on a display).
    void setSize(Size size);
    void setTitle(const std::string& title);
    // The desktop's full screen: the window covers its display without decorations, and its
    // views follow the new size. False when the window system refuses.
    bool isFullscreen() const { return _fullscreen; }
    bool setFullscreen(bool fullscreen);

    std::shared_ptr<View> rootView() const { return _rootView; }
    // The root view gets the application frame and follows the window's size; its subviews
    // follow it by their autoresizing masks.
    void setRootView(std::shared_ptr<View> view);

    // Overlays cover the whole window (their frame is set to the bounds, on add and on every
    // resize) and, while present, take every touch, the last added first.
    void addOverlay(std::shared_ptr<View> overlay);
    void removeOverlay(const View* overlay);
    const std::vector<std::shared_ptr<View>>& overlays() const { return _overlays; }

    // The view a touch at this window point goes to: the topmost visible overlay's hit (which
    // may be none: an overlay swallows touches it does not hit), else the root view's.
    View* hitTest(Point inWindow);

    // The view that hears keys and text first (before the root view controller), or nullptr;
    // while an overlay (a presented screen) covers it, it keeps the focus but hears nothing.
    // A focused view that has left the window or is hidden (itself or an ancestor) loses
    // focus when next asked for, and at every layout pass of the run loop.
    std::shared_ptr<View> focusedView();
    // Makes `view` the focused view, telling the old and the new one (focusChanged); nullptr
    // clears. A view that cannot become focused, or is not shown in this window, is refused:
    // false, and the focus stays where it was.
    bool setFocusedView(std::shared_ptr<View> view);
    // The focused view while nothing covers it (no overlay shown, or it lies under the
    // topmost shown overlay), else nullptr: what hears the keys first.
    std::shared_ptr<View> focusedViewInFront();
    // Whether the view is in this window's tree (under the root view or an overlay) with no
    // hidden view from it up to its root.
    bool shows(const View& view) const;

    // The focus ring: drawn in focusRingColor() around the focused view's indicator
    // (View::focusIndicatorView) while the keyboard is in use. A mouse button, a finger or
    // the wheel hides it and the next key shows it again; the focus itself stays. Hidden
    // until the first key.
    bool isFocusRingShown() const { return _focusRingShown; }
    void setFocusRingShown(bool shown);
    // The view the ring is drawn around now: the indicator of focusedViewInFront() while the
    // ring is shown and the indicator is shown; else nullptr.
    View* focusRingView();
    static constexpr double kFocusRingWidth = 3;  // points, inside the indicator's bounds
    static Color focusRingColor() { return Color::rgba(0.16, 0.60, 1.0); }  // the tint, as a selected tab's

    // Runs pending layout of the root view and the overlays; drops a focus that has gone.
    void layoutIfNeeded();
    // Draws the views and shows the result.
    void composite();
    // Composites and reads the picture back: drawable pixels, top row first, opaque.
    std::shared_ptr<Image> snapshot();
    // snapshot() as a PNG file; false when the window has no picture or the file can't be written.
    bool saveScreenshot(const std::string& path);

    Compositor* compositor() { return _compositor.get(); }
    const std::shared_ptr<gl::GLContext>& glContext() const { return _glContext; }

    // --- for the run loop's event handling
    uint32_t sdlWindowId() const { return _windowId; }
    static Window* fromSdlWindowId(uint32_t id);
    // The window system changed the window's size (or pixel scale): follow it.
    void updateSize();

private:
    static int watchInput(void* window, SDL_Event* event);
    void attachView(View& view);
    void detachView(View& view);
    bool drawFrame();  // composites into the target; false when there is nothing to draw with
    bool prepareOffscreenTarget();

    SDL_Window* _window = nullptr;
    uint32_t _windowId = 0;
    bool _ownsVideoSubsystem = false;
    std::shared_ptr<gl::GLContext> _glContext;
    std::unique_ptr<Compositor> _compositor;
    Size _size;
    double _pixelScale = 1;
    bool _fullscreen = false;
    Size _windowedSize;  // points, the size to return to from full screen
    int _pixelWidth = 0;
    int _pixelHeight = 0;
    struct OffscreenTarget;
    bool _drawsOffscreen = false;  // SDL's offscreen driver: draw into _offscreen
    std::unique_ptr<OffscreenTarget> _offscreen;
    std::shared_ptr<View> _rootView;
    std::vector<std::shared_ptr<View>> _overlays;
    std::weak_ptr<View> _focusedView;
    bool _focusRingShown = false;
    bool _watchesInput = false;  // an SDL event watch follows keys and pointers for the ring
};

}  // namespace platform::ui

/*
 * Wraps an SDL window and its OpenGL ES 2 context around a root view and a stack of overlays.
 * Sizes flow from SDL through updateSize into the views' frames, changes request a composite, and
 * drawFrame hands the views to the compositor from back to front, for the screen as well as for
 * snapshots. Focus is held weakly and checked against what the window shows when it is asked for.
 * The list of open windows and the key window are shared by all Window objects, so they belong to
 * the main thread.
 */
#include "platform/ui/Window.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/foundation/ConsoleLog.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLDeleters.h"
#include "platform/ui/CairoDeleters.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Image.h"
#include "platform/ui/SceneChanges.h"
#include "platform/ui/View.h"

namespace platform::ui {
namespace {

const char* const kWindowTitle = "Doriva TV";

// Main thread only.
std::vector<Window*> openWindows;
// The first window opened becomes key. When the key window closes, the latest opened of the rest
// takes over.
Window* currentKeyWindow = nullptr;

}  // namespace

// Width and height are those of the last successful setup, 0 before it, and tell
// prepareOffscreenTarget when the texture has to be sized anew.
struct Window::OffscreenTarget {
    gl::GLFramebuffer framebuffer;
    gl::GLTexture texture;
    int width = 0;
    int height = 0;
};

Window::Window(Size size) : _size(size) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        consoleLog("window: no video: %s", SDL_GetError());
        // Without video the object stays out of openWindows and watches no input, and isValid() is
        // false.
        return;
    }
    // SDL counts subsystem users, so the destructor quits video only if this window started it.
    _ownsVideoSubsystem = true;
    // The attributes must come before SDL_CreateWindow, which uses them to choose the window's
    // pixel format.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A size below 1, such as 0.5, would truncate to 0, so each side is raised to at least 1.
    _window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               std::max(1, static_cast<int>(size.width)), std::max(1, static_cast<int>(size.height)),
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!_window) {
        consoleLog("window: %s", SDL_GetError());
    } else {
        _windowId = SDL_GetWindowID(_window);
        _glContext = gl::GLContext::createForWindow(_window);
        const char* driver = SDL_GetCurrentVideoDriver();
        // Under SDL's offscreen driver frames go into a framebuffer of our own and are not
        // swapped.
        _drawsOffscreen = driver && std::strcmp(driver, "offscreen") == 0;
        if (_glContext) {
            // Tear-free when a display shows us; ignored where there is nothing to sync with.
            SDL_GL_SetSwapInterval(1);
            _compositor = std::make_unique<Compositor>(_glContext);
        }
    }
    openWindows.push_back(this);
    if (!currentKeyWindow) currentKeyWindow = this;
    // The ring follows the input as it arrives, in its order, whoever handles it afterwards.
    SDL_AddEventWatch(&Window::watchInput, this);
    _watchesInput = true;
    updateSize();
}

// Keys show the focus ring, while clicks, the wheel and touches hide it. SDL ignores the return
// value of an event watch.
int Window::watchInput(void* window, SDL_Event* event) {
    // Watches also run on threads that post wake-up events: only input is looked at, and input
    // is posted on the main thread.
    bool shown = false;
    uint32_t windowId = 0;
    switch (event->type) {
    case SDL_KEYDOWN:
        shown = true;
        windowId = event->key.windowID;
        break;
    case SDL_MOUSEBUTTONDOWN:
        windowId = event->button.windowID;
        break;
    case SDL_MOUSEWHEEL:
        windowId = event->wheel.windowID;
        break;
    case SDL_FINGERDOWN:
        windowId = event->tfinger.windowID;
        break;
    default:
        return 1;
    }
    auto* self = static_cast<Window*>(window);
    // Every window has its own watch and sees the input of all windows, so only the one the event
    // belongs to acts. Input with an unknown window id counts for the key window.
    Window* target = fromSdlWindowId(windowId);
    if (!target) target = keyWindow();
    if (target == self) self->setFocusRingShown(shown);
    return 1;
}

void Window::setFocusRingShown(bool shown) {
    if (shown == _focusRingShown) return;
    _focusRingShown = shown;
    setNeedsComposite();
}

Window::~Window() {
    // Goes first, so that no input event reaches a window that is partly torn down.
    if (_watchesInput) SDL_DelEventWatch(&Window::watchInput, this);
    // The exchange empties _focusedView before the view is told, so view code that asks for the
    // focus finds none.
    if (auto focused = std::exchange(_focusedView, {}).lock()) focused->focusChanged(false);
    // Others may keep these views alive, so their raw window pointers must be cleared.
    if (_rootView) detachView(*_rootView);
    for (const auto& overlay : _overlays) detachView(*overlay);
    if (_offscreen) {
        // GL objects need a living context: the offscreen target and the compositor go first, then
        // the context, then the SDL window it was made for.
        gl::releaseInContext(_glContext, _offscreen->framebuffer);
        gl::releaseInContext(_glContext, _offscreen->texture);
    }
    _compositor.reset();
    if (_glContext) _glContext->invalidate();
    if (_window) SDL_DestroyWindow(_window);
    openWindows.erase(std::remove(openWindows.begin(), openWindows.end(), this), openWindows.end());
    if (currentKeyWindow == this) currentKeyWindow = openWindows.empty() ? nullptr : openWindows.back();
    if (_ownsVideoSubsystem) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Window* Window::keyWindow() { return currentKeyWindow; }

const std::vector<Window*>& Window::allWindows() { return openWindows; }

Window* Window::fromSdlWindowId(uint32_t id) {
    for (Window* window : openWindows) {
        if (window->_windowId == id) return window;
    }
    return nullptr;
}

void Window::makeKeyAndVisible() {
    currentKeyWindow = this;
    if (_window) SDL_ShowWindow(_window);
    setNeedsComposite();
}

bool Window::isValid() const { return _window && _compositor && _compositor->isValid(); }

void Window::setSize(Size size) {
    if (!_window) {
        // Without an SDL window the requested size is simply taken; otherwise updateSize reads
        // back the size SDL reports, which may differ from the request.
        _size = size;
        updateSize();
        return;
    }
    SDL_SetWindowSize(_window, std::max(1, static_cast<int>(size.width)), std::max(1, static_cast<int>(size.height)));
    updateSize();
}

bool Window::setFullscreen(bool fullscreen) {
    if (fullscreen == _fullscreen) return true;
    if (!_window) return false;
    // Saved before the switch, because updateSize overwrites _size with the fullscreen size.
    if (fullscreen) _windowedSize = _size;
    // On failure _fullscreen keeps its old value, so a later call tries again.
    if (SDL_SetWindowFullscreen(_window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
    _fullscreen = fullscreen;
    // Without a window manager nobody gives the window its old size back.
    if (!fullscreen) {
        SDL_SetWindowSize(_window, static_cast<int>(_windowedSize.width), static_cast<int>(_windowedSize.height));
    }
    updateSize();
    return true;
}

void Window::setTitle(const std::string& title) {
    if (_window) SDL_SetWindowTitle(_window, title.c_str());
}

void Window::updateSize() {
    if (_window) {
        int width = 0, height = 0, pixelWidth = 0, pixelHeight = 0;
        SDL_GetWindowSize(_window, &width, &height);
        SDL_GL_GetDrawableSize(_window, &pixelWidth, &pixelHeight);
        _size = Size{double(width), double(height)};
        _pixelWidth = pixelWidth;
        _pixelHeight = pixelHeight;
        // Pixels per window unit: a window 1024 wide with a drawable 2048 wide gives 2.0. A zero
        // width gives 1, which avoids a division by zero.
        _pixelScale = width > 0 && pixelWidth > 0 ? double(pixelWidth) / width : 1.0;
    } else {
        _pixelWidth = static_cast<int>(_size.width);
        _pixelHeight = static_cast<int>(_size.height);
        _pixelScale = 1;
    }
    // The root view gets the application frame, while overlays cover the whole window.
    if (_rootView) _rootView->setFrame(applicationFrame());
    for (const auto& overlay : _overlays) overlay->setFrame(bounds());
    setNeedsComposite();
}

void Window::attachView(View& view) {
    // The pointer changes before the notification, so view code that runs in it sees the new
    // window; detachView keeps the same order.
    view._window = this;
    view.notifyWindowChanged();
}

void Window::detachView(View& view) {
    view._window = nullptr;
    view.notifyWindowChanged();
}

void Window::setRootView(std::shared_ptr<View> view) {
    if (view == _rootView) return;
    // A view attached to a window must be the top of its tree, since shows() climbs to the top and
    // reads the window pointer there.
    if (view) view->removeFromSuperview();
    // The new view is in place before the old one is detached, so code run by the detach sees the
    // window already changed.
    auto old = std::exchange(_rootView, std::move(view));
    if (old) detachView(*old);
    if (_rootView) {
        _rootView->setFrame(applicationFrame());
        attachView(*_rootView);
    }
    setNeedsComposite();
}

void Window::addOverlay(std::shared_ptr<View> overlay) {
    if (!overlay || overlay == _rootView) return;
    // Adding an overlay that is already there moves it to the top instead of listing it twice.
    removeOverlay(overlay.get());
    overlay->removeFromSuperview();
    overlay->setFrame(bounds());
    _overlays.push_back(overlay);
    attachView(*overlay);
    setNeedsComposite();
}

void Window::removeOverlay(const View* overlay) {
    auto found = std::find_if(_overlays.begin(), _overlays.end(), [&](const auto& v) { return v.get() == overlay; });
    if (found == _overlays.end()) return;
    auto keepAlive = *found;  // detaching may run view code; erase first so it sees a consistent window
    _overlays.erase(found);
    detachView(*keepAlive);
    setNeedsComposite();
}

View* Window::hitTest(Point inWindow) {
    for (auto it = _overlays.rbegin(); it != _overlays.rend(); ++it) {
        View& overlay = **it;
        // The topmost visible overlay settles the hit even when it returns null, so touches do not
        // fall through to what lies beneath.
        if (overlay.isHidden()) continue;
        // Converts to the view's own coordinates: with a frame origin of (0, 20), the point (50,
        // 60) becomes (50, 40).
        return overlay.hitTest(Point{inWindow.x - overlay.frame().x(), inWindow.y - overlay.frame().y()});
    }
    if (!_rootView) return nullptr;
    return _rootView->hitTest(Point{inWindow.x - _rootView->frame().x(), inWindow.y - _rootView->frame().y()});
}

// A hidden view anywhere on the way up hides the one asked about. The loop stops at the top view,
// which is then checked itself.
bool Window::shows(const View& view) const {
    const View* root = &view;
    for (; root->superview(); root = root->superview()) {
        if (root->isHidden()) return false;
    }
    return !root->isHidden() && root->_window == this;
}

// Has a side effect: a focused view that was hidden or taken out of the window since loses the
// focus here. The focus is cleared before focusChanged, so a nested call from that callback finds
// none and returns.
std::shared_ptr<View> Window::focusedView() {
    auto focused = _focusedView.lock();
    if (!focused || shows(*focused)) return focused;
    _focusedView.reset();
    setNeedsComposite();
    focused->focusChanged(false);
    return nullptr;
}

std::shared_ptr<View> Window::focusedViewInFront() {
    auto focused = focusedView();
    if (!focused) return nullptr;
    const View* root = focused.get();
    while (root->superview()) root = root->superview();
    // The topmost visible overlay decides: focus in any other tree is remembered but does not
    // count as in front. With no visible overlay the focused view stands.
    for (auto overlay = _overlays.rbegin(); overlay != _overlays.rend(); ++overlay) {
        if (!(*overlay)->isHidden()) return overlay->get() == root ? focused : nullptr;
    }
    return focused;
}

View* Window::focusRingView() {
    if (!_focusRingShown) return nullptr;
    auto focused = focusedViewInFront();
    // The focused view may name another view to carry the ring, and that one must be shown as
    // well.
    View* indicator = focused ? focused->focusIndicatorView() : nullptr;
    return indicator && shows(*indicator) ? indicator : nullptr;
}

// A null view clears the focus. A view that cannot take the focus or is not shown is refused, and
// the current focus stays.
bool Window::setFocusedView(std::shared_ptr<View> view) {
    if (view && (!view->canBecomeFocused() || !shows(*view))) return false;
    auto old = _focusedView.lock();
    if (old == view) return true;
    _focusedView = view;
    setNeedsComposite();
    if (old) old->focusChanged(false);
    // The old view may have moved the focus on while it was told.
    if (view && _focusedView.lock() == view) view->focusChanged(true);
    // False when a callback moved the focus elsewhere in the meantime.
    return _focusedView.lock() == view;
}

void Window::layoutIfNeeded() {
    // Called for its side effect, so that a view no longer shown loses the focus before layout.
    focusedView();
    if (_rootView) _rootView->layoutIfNeeded();
    // Layout may run view code that adds or removes overlays, so the loop works on a copy that
    // also keeps them alive.
    for (const auto& overlay : std::vector<std::shared_ptr<View>>(_overlays)) overlay->layoutIfNeeded();
}

bool Window::prepareOffscreenTarget() {
    if (!_offscreen) _offscreen = std::make_unique<OffscreenTarget>();
    OffscreenTarget& target = *_offscreen;
    // The target is reused while the pixel size stays the same; after a resize the same texture
    // gets new storage.
    if (target.framebuffer && target.width == _pixelWidth && target.height == _pixelHeight) return true;
    if (!target.framebuffer) target.framebuffer = gl::generateFramebuffer();
    if (!target.texture) target.texture = gl::generateTexture();
    glBindTexture(GL_TEXTURE_2D, target.texture.get());
    // A null pointer allocates storage without uploading anything.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, _pixelWidth, _pixelHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, which this texture does not have.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture.get(), 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        consoleLog("window: offscreen framebuffer incomplete %x", status);
        // Dropped entirely, so the next frame starts from nothing instead of reusing an incomplete
        // target.
        _offscreen.reset();
        return false;
    }
    // Recorded only after the completeness check, so a failed setup is not taken for a finished
    // one.
    target.width = _pixelWidth;
    target.height = _pixelHeight;
    return true;
}

bool Window::drawFrame() {
    // False means that nothing was drawn; callers must then neither swap nor read pixels. A window
    // without pixels is such a case.
    if (!isValid() || _pixelWidth <= 0 || _pixelHeight <= 0) return false;
    if (!gl::GLContext::setCurrent(_glContext)) return false;
    // Framebuffer 0 is the window's own back buffer.
    GLuint framebuffer = 0;
    if (_drawsOffscreen) {
        if (!prepareOffscreenTarget()) return false;
        framebuffer = _offscreen->framebuffer.get();
    }
    std::vector<View*> roots;
    roots.reserve(_overlays.size() + 1);
    // The order is back to front: the root view first, then the overlays with the latest on top.
    if (_rootView) roots.push_back(_rootView.get());
    for (const auto& overlay : _overlays) roots.push_back(overlay.get());
    _compositor->composite(roots, framebuffer, _pixelWidth, _pixelHeight, _pixelScale, focusRingView());
    return true;
}

void Window::composite() {
    if (drawFrame() && !_drawsOffscreen) SDL_GL_SwapWindow(_window);
}

std::shared_ptr<Image> Window::snapshot() {
    if (!drawFrame()) return nullptr;
    const int width = _pixelWidth, height = _pixelHeight;
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    // A row is width times 4 bytes, already a multiple of 4, so GL adds no padding between rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Read before the swap, after which the back buffer's contents are undefined.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (!_drawsOffscreen) SDL_GL_SwapWindow(_window);

    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        // GL's row 0 is the bottom of the picture.
        const unsigned char* src = rgba.data() + static_cast<size_t>(height - 1 - y) * width * 4;
        // Cairo's rows may be longer than width times 4 bytes, so destination rows step by the
        // stride.
        auto* dst = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x, src += 4) {
            // Cairo's ARGB32 is a native 32-bit value with alpha in the top byte: the bytes 10 20
            // 30 (hex) become 0xFF102030. Alpha is forced to opaque, so the colours need no
            // premultiplying.
            dst[x] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[2]);
        }
    }
    // Cairo has to be told about pixels written behind its back.
    cairo_surface_mark_dirty(surface.get());
    return std::make_shared<Image>(surface.release());
}

// False both when no frame could be captured and when the PNG could not be written.
bool Window::saveScreenshot(const std::string& path) {
    auto image = snapshot();
    if (!image) return false;
    return cairo_surface_write_to_png(image->surface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace platform::ui

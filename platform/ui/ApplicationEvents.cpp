// Application: the window system's events turned into touches, keys, resizes and notifications.
#include <SDL2/SDL.h>

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventRouter.h"
#include "platform/ui/SceneChanges.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

namespace platform::ui {
namespace {

// Finger taps closer than this in time and place count as one multiple tap (SDL counts
// mouse clicks itself).
constexpr double kMultipleTapInterval = 0.35;  // seconds
constexpr double kMultipleTapDistance = 20;    // points

// The window a key or text event belongs to: its own, else the key window.
Window* eventWindow(uint32_t windowId) {
    Window* window = Window::fromSdlWindowId(windowId);
    return window ? window : Window::keyWindow();
}

// The alert shown in front (the last added), which takes the keys as it takes the touches.
AlertView* frontAlert(const Window& window) {
    const auto& overlays = window.overlays();
    for (auto overlay = overlays.rbegin(); overlay != overlays.rend(); ++overlay) {
        if (auto* alert = dynamic_cast<AlertView*>(overlay->get()); alert && !alert->isHidden()) return alert;
    }
    return nullptr;
}

// The window's focused view when nothing covers it. A screen presented over it takes the keys
// meanwhile; the view keeps the focus for when that screen goes.
std::shared_ptr<View> focusedViewInFront(Window& window) {
    auto focused = window.focusedView();
    if (!focused) return nullptr;
    const View* root = focused.get();
    while (root->superview()) root = root->superview();
    const auto& overlays = window.overlays();
    for (auto overlay = overlays.rbegin(); overlay != overlays.rend(); ++overlay) {
        if (!(*overlay)->isHidden()) return overlay->get() == root ? focused : nullptr;
    }
    return focused;
}

// The input method's composition goes to the focused view only: screens hear committed text.
void deliverComposition(const SDL_TextEditingEvent& edit) {
    Window* window = eventWindow(edit.windowID);
    if (!window || frontAlert(*window)) return;
    if (auto focused = focusedViewInFront(*window)) focused->textEditing(edit.text, edit.start);
}

}  // namespace

void Application::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        _quit = true;
        break;
    case SDL_APP_WILLENTERBACKGROUND:
        postWillResignActive();
        break;
    case SDL_APP_DIDENTERBACKGROUND:
        setInBackground(true);
        break;
    case SDL_APP_WILLENTERFOREGROUND:
        setInBackground(false);
        break;
    case SDL_APP_LOWMEMORY:
        postMemoryWarning();
        break;
    case SDL_WINDOWEVENT: {
        Window* window = Window::fromSdlWindowId(event.window.windowID);
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
            if (window) window->updateSize();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            setNeedsComposite();
            break;
        case SDL_WINDOWEVENT_RESTORED:
            setInBackground(false);
            setNeedsComposite();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            postWillResignActive();
            setInBackground(true);
            break;
        default:
            break;
        }
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        handleMouseButton(event, event.type == SDL_MOUSEBUTTONDOWN);
        break;
    case SDL_MOUSEMOTION:
        // Touch screens also produce mouse events; their finger events are used instead.
        if (event.motion.which == SDL_TOUCH_MOUSEID || !_mouseDown) break;
        deliverTouch(event.motion.windowID, TouchPhase::Moved, Point{double(event.motion.x), double(event.motion.y)}, 1);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        handleFinger(event);
        break;
    case SDL_MOUSEWHEEL:
        handleMouseWheel(event);
        break;
    case SDL_KEYDOWN:
        handleKey(event);
        break;
    case SDL_TEXTINPUT:
        handleText(event);
        break;
    case SDL_TEXTEDITING:
        deliverComposition(event.edit);
        break;
    default:
        break;  // the wake event only ends the wait
    }
}

void Application::handleKey(const SDL_Event& event) {
    const Uint16 mod = event.key.keysym.mod;
    const KeyPress key{SDL_GetKeyName(event.key.keysym.sym), event.key.repeat != 0, (mod & KMOD_SHIFT) != 0,
                       (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0};
    if (_keyHandler && !key.repeat) _keyHandler(key.name);
    Window* window = eventWindow(event.key.windowID);
    if (!window) return;
    if (AlertView* alert = frontAlert(*window)) {
        alert->keyPressed(key);
        return;
    }
    // The focused view first (a text field); what it leaves goes to the screen in front.
    if (auto focused = focusedViewInFront(*window); focused && focused->keyPressed(key)) return;
    if (auto root = rootViewController(*window)) root->keyPressed(key);
}

void Application::handleText(const SDL_Event& event) {
    Window* window = eventWindow(event.text.windowID);
    if (!window) return;
    // An alert in front has no field to type into.
    if (frontAlert(*window)) return;
    if (auto focused = focusedViewInFront(*window); focused && focused->textInput(event.text.text)) return;
    if (auto root = rootViewController(*window)) root->textInput(event.text.text);
}

void Application::handleMouseButton(const SDL_Event& event, bool down) {
    const SDL_MouseButtonEvent& button = event.button;
    if (button.which == SDL_TOUCH_MOUSEID || button.button != SDL_BUTTON_LEFT) return;
    if (down) {
        _mouseDown = true;
        deliverTouch(button.windowID, TouchPhase::Began, Point{double(button.x), double(button.y)},
                     std::max<int>(1, button.clicks));
    } else if (_mouseDown) {
        _mouseDown = false;
        deliverTouch(button.windowID, TouchPhase::Ended, Point{double(button.x), double(button.y)},
                     std::max<int>(1, button.clicks));
    }
}

void Application::handleFinger(const SDL_Event& event) {
    const SDL_TouchFingerEvent& finger = event.tfinger;
    Window* window = Window::fromSdlWindowId(finger.windowID);
    if (!window) window = Window::keyWindow();
    if (!window) return;
    // Finger positions come normalised to the window.
    const double x = finger.x * window->size().width;
    const double y = finger.y * window->size().height;
    const double now = Clock::shared()->now();
    if (event.type == SDL_FINGERDOWN) {
        if (_fingerId >= 0) return;  // one finger at a time
        _fingerId = finger.fingerId;
        const bool again = _lastFingerUpTime >= 0 && now - _lastFingerUpTime <= kMultipleTapInterval &&
                           std::hypot(x - _lastFingerUpX, y - _lastFingerUpY) <= kMultipleTapDistance;
        _fingerTapCount = again ? _fingerTapCount + 1 : 1;
        deliverTouch(window->sdlWindowId(), TouchPhase::Began, Point{x, y}, _fingerTapCount);
        return;
    }
    if (finger.fingerId != _fingerId) return;
    if (event.type == SDL_FINGERMOTION) {
        deliverTouch(window->sdlWindowId(), TouchPhase::Moved, Point{x, y}, _fingerTapCount);
        return;
    }
    _fingerId = -1;
    _lastFingerUpTime = now;
    _lastFingerUpX = x;
    _lastFingerUpY = y;
    deliverTouch(window->sdlWindowId(), TouchPhase::Ended, Point{x, y}, _fingerTapCount);
}

void Application::handleMouseWheel(const SDL_Event& event) {
    const SDL_MouseWheelEvent& wheel = event.wheel;
    if (wheel.which == SDL_TOUCH_MOUSEID) return;
    Window* window = Window::fromSdlWindowId(wheel.windowID);
    if (!window) window = Window::keyWindow();
    if (!window) return;
    // Positive y: the wheel turned away from the user. Natural-scrolling setups report it
    // flipped; undo that so that the content follows the same rule everywhere.
    double notches = wheel.preciseY;
    double sideways = wheel.preciseX;
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        notches = -notches;
        sideways = -sideways;
    }
    // With Shift held the wheel scrolls sideways, as desktop applications have it: turned
    // towards the user, the content on the right comes into view.
    if (SDL_GetModState() & KMOD_SHIFT) {
        sideways -= notches;
        notches = 0;
    }
    const Point location{double(wheel.mouseX), double(wheel.mouseY)};
    if (notches != 0) routeScrollWheel(*window, location, notches);
    if (sideways != 0) routeScrollWheelSideways(*window, location, sideways);
}

void Application::deliverTouch(uint32_t windowId, TouchPhase phase, Point location, int tapCount) {
    Window* window = Window::fromSdlWindowId(windowId);
    if (!window) window = Window::keyWindow();
    if (!window) return;
    Touch touch;
    touch.phase = phase;
    touch.locationInWindow = location;
    touch.timestamp = Clock::shared()->now();
    touch.tapCount = tapCount;
    routeTouch(*window, touch);
}

}  // namespace platform::ui

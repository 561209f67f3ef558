/*
 * Drives the application from a script: it pushes synthetic SDL events, runs the main loop until
 * the current instant is quiet, and reads the result back as JSON, a screenshot or a text search.
 * Unless the real clock is asked for, time is virtual and moves only in advance, which jumps from
 * one timer deadline or animation frame to the next. Input methods queue their events and then
 * call step, so the events have been through the loop when they return. A null _clock marks
 * real-clock mode, which step and advance both test.
 */
#include "platform/ui/TestDriver.h"

#include <vector>

#include "platform/foundation/JsonString.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

constexpr double kAnimationFrameInterval = 1.0 / 60;  // seconds
constexpr double kTapHold = 0.05;                      // seconds between down and up
// Shorter than TapGestureRecognizer's kMultipleTapInterval of 0.3 seconds, so a recognizer waiting
// for a second tap has not given up yet.
constexpr double kDoubleTapGap = 0.1;                  // seconds between the two taps
// step() gives up on an instant after this many rounds: something re-posts itself forever.
constexpr int kMaxRoundsPerStep = 10000;

void appendNumber(std::string& out, double value) {
    // JSON has no notation for infinity or NaN, so they are written as 0. The shortest form that
    // to_chars produces for a double fits easily in 32 bytes and does not depend on the locale.
    if (!std::isfinite(value)) value = 0;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendString(std::string& out, const std::string& text) { out += jsonString(text); }

// Whether the view shows the window's focus: the focused view's indicator (a table's focused
// row), or the focused view itself while its indicator is off the screen.
bool showsFocus(Window& window, const View& view) {
    auto focused = window.focusedView();
    if (!focused) return false;
    const View* indicator = focused->focusIndicatorView();
    return (indicator ? indicator : focused.get()) == &view;
}

// Writes one object per view and recurses into the subviews. Hidden views are included, unlike in
// collectShowing; the text, image and focused keys appear only when there is something to report.
void appendView(std::string& out, const View& view) {
    out += "{\"class\": ";
    appendString(out, view.className());
    const Rect& f = view.frame();
    out += ", \"frame\": [";
    appendNumber(out, f.x());
    out += ", ";
    appendNumber(out, f.y());
    out += ", ";
    appendNumber(out, f.width());
    out += ", ";
    appendNumber(out, f.height());
    out += "], \"hidden\": ";
    out += view.isHidden() ? "true" : "false";
    out += ", \"alpha\": ";
    appendNumber(out, view.alpha());
    if (const std::string text = view.dumpText(); !text.empty()) {
        out += ", \"text\": ";
        appendString(out, text);
    }
    if (const std::string image = view.dumpImage(); !image.empty()) {
        out += ", \"image\": ";
        appendString(out, image);
    }
    if (Window* window = view.window(); window && showsFocus(*window, view)) out += ", \"focused\": true";
    for (const auto& [key, value] : view.dumpProperties()) {
        out += ", ";
        appendString(out, key);
        out += ": ";
        appendString(out, value);
    }
    out += ", \"subviews\": [";
    bool first = true;
    for (const auto& subview : view.subviews()) {
        if (!first) out += ", ";
        first = false;
        appendView(out, *subview);
    }
    out += "]}";
}

// The visible views under `view` (itself included) that show `text`, in drawing order.
void collectShowing(const View& view, const std::string& text, std::vector<const View*>& found) {
    // A hidden or fully transparent view ends the search for its whole branch, since its subviews
    // cannot be seen either.
    if (view.isHidden() || view.alpha() <= 0) return;
    if (view.dumpText() == text) found.push_back(&view);
    for (const auto& subview : view.subviews()) collectShowing(*subview, text, found);
}

// The views of the window showing `text`, the root's first, then each overlay's, bottom to top.
std::vector<const View*> viewsShowing(Window& window, const std::string& text) {
    std::vector<const View*> found;
    if (auto root = window.rootView()) collectShowing(*root, text, found);
    for (const auto& overlay : window.overlays()) collectShowing(*overlay, text, found);
    return found;
}

bool takePrefix(std::string& text, std::string_view prefix) {
    // A bare "Ctrl+" is no prefix: "+" may be the key itself ("Ctrl++").
    if (text.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is lowered, so the prefix has to be passed in lower case. The cast is
        // needed because tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    text.erase(0, prefix.size());
    return true;
}

}  // namespace

// Repeats until a round strips nothing, so modifiers may come in any order. "Shift+Ctrl+A" loses
// "Shift+" in the first round and "Ctrl+" in the second, leaving "A"; the key name keeps its case.
KeyPress parseKeyPress(const std::string& text) {
    KeyPress key;
    key.name = text;
    for (bool found = true; found;) {
        found = false;
        if (takePrefix(key.name, "ctrl+")) found = key.ctrl = true;
        if (takePrefix(key.name, "shift+")) found = key.shift = true;
        if (takePrefix(key.name, "alt+")) found = key.alt = true;
    }
    return key;
}

std::string dumpViewTree(const View& view) {
    std::string out;
    appendView(out, view);
    return out;
}

TestDriver::TestDriver(TestDriverOptions options) {
    // SDL reads these variables when its subsystems initialise, so they are set before the
    // application starts. The final 0 keeps a driver already named in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Saved in real-clock mode too, so that the destructor can restore it without asking which
    // mode was used.
    _previousClock = Clock::shared();
    if (!options.realClock) {
        _clock = std::make_shared<VirtualClock>(options.startTime);
        Clock::setShared(_clock);
    }
    Application& app = Application::shared();
    // Remembers whether this driver did the starting; the destructor leaves an application that
    // was already running alone.
    if (!app.isStarted()) _startedApplication = app.start();
    if (options.createWindow) {
        _window = std::make_shared<Window>(options.windowSize);
        _window->makeKeyAndVisible();
    }
}

TestDriver::~TestDriver() {
    // The driver lets go of its window while the application still runs, and the clock is put back
    // last, so stopping still sees the driver's time.
    _window.reset();
    if (_startedApplication) Application::shared().stop();
    Clock::setShared(_previousClock);
}

void TestDriver::launch(const std::function<void()>& didFinishLaunching) {
    if (didFinishLaunching) didFinishLaunching();
    // The callback may have made its own key window; a default one is created only if it did not.
    if (!Window::keyWindow()) {
        _window = std::make_shared<Window>();
        _window->makeKeyAndVisible();
    }
    step();
}

Application& TestDriver::application() { return Application::shared(); }

Window& TestDriver::window() {
    Window* key = Window::keyWindow();
    if (!key) {
        // Replacing _window releases the one the driver held before, so a reference from an
        // earlier call may no longer be valid.
        _window = std::make_shared<Window>();
        _window->makeKeyAndVisible();
        key = _window.get();
    }
    return *key;
}

double TestDriver::now() const { return Clock::shared()->now(); }

void TestDriver::step() {
    Application& app = Application::shared();
    // With the real clock time moves while the step runs, and timers that come due meanwhile
    // (a player's tick, a poll) would keep it going for good: it ends after one frame's time.
    const double realDeadline = _clock ? 0 : now() + kAnimationFrameInterval;
    for (int round = 0; round < kMaxRoundsPerStep; ++round) {
        // Work handled in one round may post more for the same instant, hence the loop. The check
        // below polls with a zero wait and peeks at SDL's queue without removing events.
        app.runOnce();
        if (!_clock && now() >= realDeadline) break;
        // Anything still ready at this instant (posted by what just ran, or due now)?
        if (!RunLoop::main().waitForWork(0) && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) break;
    }
    if (Animator::shared().isAnimating()) {
        // A frame still ahead is kept, so extra steps do not postpone it. If an animation is first
        // seen at 2.0, the frame is due at about 2.0167; a touch at 2.01 leaves that alone, and a
        // step at or after it schedules the next one. A negative value means no frame is pending.
        if (_nextAnimationFrame < 0 || _nextAnimationFrame <= now()) _nextAnimationFrame = now() + kAnimationFrameInterval;
    } else {
        _nextAnimationFrame = -1;
    }
}

void TestDriver::advance(double seconds) {
    if (!_clock) {
        const double target = now() + std::max(0.0, seconds);
        step();
        while (now() < target) {
            // The wait is bounded by the time left, and the loop checks the clock again because
            // work may end the wait early.
            Application::shared().waitForWork(target - now());
            step();
        }
        return;
    }
    const double target = _clock->now() + std::max(0.0, seconds);
    // Settles the present instant first, which also sets _nextAnimationFrame before the loop reads
    // it.
    step();
    for (;;) {
        // One second past the target stands for nothing due. With only an animation running,
        // advance(0.04) from 0 stops at about 0.0167 and 0.0333; the next frame, at 0.05, lies
        // beyond the target, so the loop ends and the clock is set to 0.04.
        double next = target + 1;
        if (auto deadline = RunLoop::main().nextTimerDeadline()) next = *deadline;
        if (_nextAnimationFrame >= 0) next = std::min(next, _nextAnimationFrame);
        if (next > target) break;
        // An overdue timer has a deadline before now; the maximum keeps the clock from running
        // backwards.
        _clock->set(std::max(next, _clock->now()));
        step();
    }
    _clock->set(target);
    step();
}

void TestDriver::pushMouseButton(Point point, bool down, int clicks) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window().sdlWindowId();
    event.button.which = 0;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    // SDL stores the click count in a byte, so 300 becomes 255 instead of wrapping, and 0 becomes
    // 1.
    event.button.clicks = static_cast<Uint8>(std::clamp(clicks, 1, 255));
    event.button.x = static_cast<Sint32>(std::lround(point.x));
    event.button.y = static_cast<Sint32>(std::lround(point.y));
    SDL_PushEvent(&event);
}

void TestDriver::touchDown(Point point, int tapCount) {
    pushMouseButton(point, true, tapCount);
    step();
}

void TestDriver::touchMove(Point point) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = window().sdlWindowId();
    event.motion.which = 0;
    // Marks the left button as held, which makes the motion a drag and not a hover.
    event.motion.state = SDL_BUTTON_LMASK;
    event.motion.x = static_cast<Sint32>(std::lround(point.x));
    event.motion.y = static_cast<Sint32>(std::lround(point.y));
    SDL_PushEvent(&event);
    step();
}

void TestDriver::touchUp(Point point, int tapCount) {
    pushMouseButton(point, false, tapCount);
    step();
}

void TestDriver::tap(Point point) {
    touchDown(point, 1);
    advance(kTapHold);
    touchUp(point, 1);
}

// On the virtual clock the touches go down at 0, up at 0.05, down at 0.15 and up at 0.20. The
// second tap states its count of 2 itself, since pushed events do not pass through SDL's own click
// counting.
void TestDriver::doubleTap(Point point) {
    tap(point);
    advance(kDoubleTapGap);
    touchDown(point, 2);
    advance(kTapHold);
    touchUp(point, 2);
}

void TestDriver::pan(Point from, Point to, double duration, int steps) {
    // At least one step, as the count is a divisor below. A pan from x 0 to 100 over 0.2 seconds
    // in 4 steps moves to 25, 50, 75 and 100 at intervals of 0.05; the release follows the last
    // move without a pause.
    steps = std::max(1, steps);
    touchDown(from, 1);
    for (int i = 1; i <= steps; ++i) {
        advance(duration / steps);
        const double t = static_cast<double>(i) / steps;
        touchMove(Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    touchUp(to, 1);
}

void TestDriver::scrollWheel(Point point, double notches, double sideways) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = window().sdlWindowId();
    event.wheel.which = 0;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    // The precise fields keep fractions that the whole-number ones lose: 0.4 notches rounds to 0
    // in y but stays 0.4 in preciseY.
    event.wheel.preciseY = static_cast<float>(notches);
    event.wheel.y = static_cast<Sint32>(std::lround(notches));
    event.wheel.preciseX = static_cast<float>(sideways);
    event.wheel.x = static_cast<Sint32>(std::lround(sideways));
    event.wheel.mouseX = static_cast<Sint32>(std::lround(point.x));
    event.wheel.mouseY = static_cast<Sint32>(std::lround(point.y));
    SDL_PushEvent(&event);
    step();
}

bool TestDriver::key(const std::string& keyName) {
    const KeyPress press = parseKeyPress(keyName);
    const SDL_Keycode code = SDL_GetKeyFromName(press.name.c_str());
    // An unknown key name returns before anything is queued.
    if (code == SDLK_UNKNOWN) return false;
    const Uint16 mod = (press.ctrl ? KMOD_LCTRL : 0) | (press.shift ? KMOD_LSHIFT : 0) | (press.alt ? KMOD_LALT : 0);
    // Press and release are queued together and handled by a single step. Modifiers travel only in
    // the mod field; no key events of their own are sent for them.
    for (const bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = window().sdlWindowId();
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = code;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(code);
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
    step();
    return true;
}

void TestDriver::type(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        // One UTF-8 character an event; a stray byte goes alone.
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Keeps a sequence cut off at the end of the text from counting past it.
        length = std::min(length, text.size() - i);
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = window().sdlWindowId();
        // At most four bytes are copied into a zeroed event, so the text stays null-terminated.
        text.copy(event.text.text, length, i);
        SDL_PushEvent(&event);
        i += length;
    }
    step();
}

void TestDriver::resize(Size size) {
    window().setSize(size);
    step();
}

std::shared_ptr<Image> TestDriver::screenshot() {
    step();
    return window().snapshot();
}

bool TestDriver::tapText(const std::string& text) {
    step();
    const auto found = viewsShowing(window(), text);
    if (found.empty()) return false;
    // The last match is the one drawn last, so a view in an overlay wins over one in the root.
    const View& view = *found.back();
    const Rect& bounds = view.bounds();
    // The centre is taken from the bounds' own origin, which need not be zero in a scrolled view.
    // It is computed before tap runs the application, which could destroy the view that the
    // unowned pointer refers to.
    tap(view.convertPointToView({bounds.x() + bounds.width() / 2, bounds.y() + bounds.height() / 2}, nullptr));
    return true;
}

bool TestDriver::showsText(const std::string& text) {
    step();
    return !viewsShowing(window(), text).empty();
}

bool TestDriver::saveScreenshot(const std::string& path) {
    step();
    return window().saveScreenshot(path);
}

std::string TestDriver::dumpTree() {
    // Stepping comes before the window is looked up, because handling events can change which
    // window is key.
    step();
    Window& w = window();
    std::string out = "{\"window\": {\"size\": [";
    appendNumber(out, w.size().width);
    out += ", ";
    appendNumber(out, w.size().height);
    out += "], \"scale\": ";
    appendNumber(out, w.pixelScale());
    out += "}, \"root\": ";
    if (auto root = w.rootView()) {
        appendView(out, *root);
    } else {
        out += "null";
    }
    out += ", \"overlays\": [";
    bool first = true;
    for (const auto& overlay : w.overlays()) {
        if (!first) out += ", ";
        first = false;
        appendView(out, *overlay);
    }
    out += "]}\n";
    return out;
}

}  // namespace platform::ui

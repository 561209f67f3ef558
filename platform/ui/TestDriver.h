#pragma once
// Runs the application headless and drives it the way a user and a clock would: for the UI
// test suites and the application's --drive option.
//
// The driver uses SDL's offscreen video driver and dummy audio driver unless the environment
// names others, starts the Application, installs a VirtualClock as the shared clock (unless
// asked for the real one) and opens a window. Time moves only through advance(): timers,
// delayed dispatch and animation frames run in deadline order in virtual time, and every step
// lays out and composites like the real loop. Touches and keys are injected as SDL events, so
// they take the same road as real input (mouse events → touches → routeTouch).
//
// Main thread only. One driver at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/KeyPress.h"

namespace platform {
class Clock;
class Image;
class VirtualClock;
}  // namespace platform

namespace platform::ui {

class Application;
class View;
class Window;

struct TestDriverOptions {
    bool realClock = false;          // use the system clock: advance() then waits in real time
    double startTime = 1000;         // seconds, the virtual clock's first reading
    bool createWindow = true;        // false: launch() code opens the window
    Size windowSize{1024, 768};      // points
};

class TestDriver {
public:
    explicit TestDriver(TestDriverOptions options = {});
    // Closes the driver's window, stops the application and puts the previous clock back.
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    // Runs the application's launch code, opens a window if it opened none, and steps once.
    void launch(const std::function<void()>& didFinishLaunching);

    Application& application();
    // The key window; the driver's own unless the launch code made another key.
    Window& window();
    // The virtual clock, or nullptr with the real one.
    VirtualClock* clock() { return _clock.get(); }
    double now() const;

    // Everything due at the current instant: events, tasks, timers, animation frame, layout,
    // composite (repeated until nothing more is ready at this instant).
    void step();
    // Moves time on by `seconds`, stopping at every timer deadline and animation frame (60
    // per second while something animates) on the way, in order.
    void advance(double seconds);

    // Touches at window points. tap: down, 50 ms, up. doubleTap: two taps 100 ms apart, the
    // second with tapCount 2. pan: down at `from`, then `steps` moves along the straight line
    // spread over `duration` seconds, then up at `to` at the time of the last move.
    void tap(Point point);
    void doubleTap(Point point);
    void pan(Point from, Point to, double duration, int steps = 10);
    // Low-level touch injection (SDL mouse events): down / move / up.
    void touchDown(Point point, int tapCount = 1);
    void touchMove(Point point);
    void touchUp(Point point, int tapCount = 1);
    // Turns the mouse wheel over a window point by `notches` (positive: away from the user,
    // towards the top of the content), then steps.
    void scrollWheel(Point point, double notches, double sideways = 0);
    // Presses and releases a key by SDL key name ("Space", "Escape", "Left", "A"), after
    // any of the modifier prefixes "Ctrl+", "Shift+" and "Alt+" ("Ctrl+A", "Shift+Left"),
    // which it holds during the press; false for a name SDL does not know.
    bool key(const std::string& keyName);
    // Types the text as a keyboard does: one text-input event a character, then steps.
    void type(const std::string& text);

    // Taps the centre of the topmost visible view that shows exactly `text` (a label, a
    // button's title, a cell's text, a text field's text); false when no visible view shows it.
    bool tapText(const std::string& text);
    // Whether a visible view shows exactly `text` (after a step).
    bool showsText(const std::string& text);

    // Resizes the window (points) and steps, so layout follows.
    void resize(Size size);

    // Composites and reads back the window (drawable pixels, top row first).
    std::shared_ptr<Image> screenshot();
    bool saveScreenshot(const std::string& path);

    // The view tree as JSON:
    //   {"window": {"size": [w, h], "scale": s},
    //    "root": VIEW or null,
    //    "overlays": [VIEW, ...]}           (bottom to top)
    // where VIEW is {"class", "frame": [x, y, w, h] (in its superview), "hidden", "alpha",
    // "text" (omitted when empty), "image" (omitted when empty), "focused": true (on the view that
    // shows the window's focus only: the focused view, or the part of it the keys act on, such
    // as a table's focused row), the view's own further members (a table cell's "accessory": "none" |
    // "disclosure" | "checkmark", a text field's "placeholder"), "subviews": [VIEW, ...]}.
    std::string dumpTree();

private:
    void pushMouseButton(Point point, bool down, int clicks);

    std::shared_ptr<Clock> _previousClock;
    std::shared_ptr<VirtualClock> _clock;
    bool _startedApplication = false;
    std::shared_ptr<Window> _window;
    double _nextAnimationFrame = -1;  // virtual seconds, -1 when nothing animates
};

// The tree dump of one view (the VIEW object described above).
std::string dumpViewTree(const View& view);

// "Ctrl+Shift+Left" as the key's name ("Left") and the modifiers its prefixes hold (any
// order, any case); a name without prefixes comes back as it is.
KeyPress parseKeyPress(const std::string& text);

}  // namespace platform::ui

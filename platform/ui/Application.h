#pragma once
// The application object and its run loop. One main thread handles the window system's
// events, the main dispatch queue and delayed dispatch (RunLoop::main()), animations
// (Animator::shared().step), layout of every window and compositing, which happens only when
// something visible changed (takeNeedsComposite) or an animation runs. With nothing to do it
// sleeps until the next timer deadline, an event, or a post from another thread (the RunLoop's
// wake handler wakes it).
//
// Notifications, posted on the main thread through NotificationCenter::defaultCenter():
//  - ApplicationWillResignActiveNotification: the window was minimised, or SDL says the
//    application will enter the background. Losing keyboard focus to another window does not
//    count: the picture is still in view then.
//  - ApplicationDidReceiveMemoryWarningNotification: SIGUSR1, the kernel's memory-pressure
//    trigger (/proc/pressure/memory, where the kernel has it) or SDL's low-memory event.
//
// Main thread only, except where a comment says otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/ApplicationNotifications.h"

#include "platform/ui/Touch.h"

union SDL_Event;

namespace platform::ui {

class Window;
class ApplicationMemoryWatcher;

using platform::ApplicationDidEnterBackgroundNotification;
using platform::ApplicationDidReceiveMemoryWarningNotification;
using platform::ApplicationWillEnterForegroundNotification;
using platform::ApplicationWillResignActiveNotification;

class Application {
public:
    static Application& shared();

    // start(), then didFinishLaunching (which builds the window), then the loop until
    // terminate() or the window system asks to quit; then the main run loop shuts down and
    // stop() runs. Returns the process exit status: 0, or 1 when SDL could not start.
    int run(std::function<void()> didFinishLaunching);
    // Ends run() after the current iteration. Any thread.
    void terminate();

    // --- stepping without run(), for tests and the test driver
    // Initialises SDL (video), binds the main run loop to this thread, installs the wake
    // handler, the SIGUSR1 handler and the memory-pressure watcher, and applies the idle timer
    // setting. Idempotent; false when SDL fails.
    bool start();
    // Undoes start(). Windows should be closed first.
    void stop();
    bool isStarted() const { return _started; }
    // One iteration: events, main-queue tasks and due timers, animation step, layout,
    // composite if needed. Never waits.
    void runOnce();
    // Sleeps until an event, a post from any thread, a due timer (real clock only) or
    // maxSeconds of real time. Returns whether something woke it before the time ran out.
    bool waitForWork(double maxSeconds);

    // --- idle timer: when disabled, the screensaver and display blanking are held off
    bool isIdleTimerDisabled() const { return _idleTimerDisabled; }
    void setIdleTimerDisabled(bool disabled);

    // Opens the URL in the desktop's handler; false when it has no scheme or nothing takes it.
    bool openURL(const std::string& url);
    // Replaces the desktop's handler for openURL (tests, the test driver); an empty function
    // puts the desktop's back. The opener sees only URLs that have a scheme.
    using URLOpener = std::function<bool(const std::string& url)>;
    void setURLOpener(URLOpener opener) { _urlOpener = std::move(opener); }

    Window* keyWindow();

    // The desktop has no status bar: the setting is only remembered.
    bool statusBarHidden() const { return _statusBarHidden; }
    void setStatusBarHidden(bool hidden) { _statusBarHidden = hidden; }

    // Keys pressed in the window, by SDL's key name ("Space", "Escape", "A", ...), auto-repeats
    // left out. An observer: the key still goes to the screen in front (an alert shown over the
    // window, else the window's focused view, then, when that leaves it, the root view
    // controller, ViewController::keyPressed).
    void setKeyHandler(std::function<void(const std::string& keyName)> handler) { _keyHandler = std::move(handler); }

    // Number of frames composited since start (all windows); for tests and benchmarks.
    uint64_t compositeCount() const { return _composites; }

private:
    Application();
    ~Application();

    void handleEvent(const SDL_Event& event);  // ApplicationEvents.cpp
    void handleKey(const SDL_Event& event);
    void handleText(const SDL_Event& event);
    void handleMouseButton(const SDL_Event& event, bool down);
    void handleFinger(const SDL_Event& event);
    void handleMouseWheel(const SDL_Event& event);
    void deliverTouch(uint32_t windowId, TouchPhase phase, Point location, int tapCount);
    void pumpEvents();
    // Seconds of real time until work is due (negative: none due, wait for events only).
    double timeUntilWork() const;
    void applyIdleTimer();
    void postMemoryWarning();
    void postWillResignActive();
    // Background and foreground, each told once per change.
    void setInBackground(bool inBackground);

    bool _started = false;
    bool _ownsSdl = false;
    bool _useSdlWait = false;  // the video driver wakes SDL_WaitEvent* itself (X11, Wayland)
    bool _idleTimerDisabled = false;
    bool _statusBarHidden = false;
    bool _animating = false;
    double _lastFrameTime = 0;  // shared-clock seconds of the last animation frame
    uint64_t _composites = 0;
    uint32_t _wakeEventType = 0;
    std::function<void(const std::string&)> _keyHandler;
    URLOpener _urlOpener;
    std::unique_ptr<ApplicationMemoryWatcher> _memoryWatcher;
    // Touch sequence from the mouse or the first finger (only one is followed at a time).
    bool _mouseDown = false;
    int64_t _fingerId = -1;
    double _lastFingerUpTime = -1;
    double _lastFingerUpX = 0;
    double _lastFingerUpY = 0;
    int _fingerTapCount = 0;
    // --- atomic: set from any thread
    std::atomic<bool> _quit{false};
    bool _inBackground = false;  // main thread
};

}  // namespace platform::ui

#include "platform/ui/Application.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/ApplicationMemoryWatcher.h"
#include "platform/ui/SceneChanges.h"
#include "platform/ui/Window.h"

namespace platform::ui {


namespace {

constexpr double kAnimationFrameInterval = 1.0 / 60;  // seconds
// Without a driver that wakes SDL's wait, input and quit requests are looked at this often.
constexpr double kHeadlessEventInterval = 0.25;  // seconds
constexpr uint32_t kSdlSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

// The video subsystem and the GL library stay loaded for the rest of the process once the
// application has started: unloading Mesa's driver (which SDL does when the last GL window
// closes) loses a little memory each time and makes the next window pay for a reload.
void keepVideoLoaded() {
    static bool kept = false;
    if (kept) return;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    kept = true;
    SDL_GL_LoadLibrary(nullptr);
}

bool isRealClock() { return dynamic_cast<const SystemClock*>(Clock::shared().get()) != nullptr; }

// In a Wayland session the window is a native Wayland one: SDL 2.26 would otherwise take X11
// (XWayland) first. SDL reads the hint as a list and takes the first driver that starts, so X11
// remains when the compositor will not have us. A driver named in SDL_VIDEODRIVER stays the
// user's choice; an empty one means "the display's", but SDL prefers even an empty environment
// variable to a hint: hence the override. The choice is made once, as the video subsystem then
// stays loaded (keepVideoLoaded).
void chooseVideoDriver() {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return;
    const char* named = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((named && *named) || !wayland || !*wayland) return;
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "wayland,x11", SDL_HINT_OVERRIDE);
}

// Once a process, so that a run's log tells which window system it drew on.
void logVideoDriver() {
    static bool logged = false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (logged || !driver) return;
    logged = true;
    consoleLog("video driver: %s", driver);
}

}  // namespace

Application& Application::shared() {
    // Never destroyed: workers may still wake the loop while the process exits.
    static Application* application = new Application;
    return *application;
}

Application::Application() = default;
Application::~Application() = default;

bool Application::start() {
    if (_started) return true;
    chooseVideoDriver();
    if (SDL_InitSubSystem(kSdlSubsystems) != 0) {
        consoleLog("application: SDL does not start: %s", SDL_GetError());
        return false;
    }
    _ownsSdl = true;
    _started = true;
    keepVideoLoaded();
    logVideoDriver();
    _quit = false;
    RunLoop::main().bindToCurrentThread();

    // X11 and Wayland wake SDL_WaitEventTimeout when another thread pushes an event; the other
    // drivers would make SDL poll every millisecond, so there the loop sleeps in the main
    // RunLoop's own wait instead.
    const char* driver = SDL_GetCurrentVideoDriver();
    _useSdlWait = driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if (_useSdlWait) {
        _wakeEventType = SDL_RegisterEvents(1);
        const uint32_t type = _wakeEventType;
        RunLoop::main().setWakeHandler([type] {
            SDL_Event event{};
            event.type = type;
            SDL_PushEvent(&event);
        });
    }
    _memoryWatcher = std::make_unique<ApplicationMemoryWatcher>([] {
        mainQueue()->async([] { Application::shared().postMemoryWarning(); });
    });
    applyIdleTimer();
    setNeedsComposite();
    return true;
}

void Application::stop() {
    if (!_started) return;
    _memoryWatcher.reset();
    RunLoop::main().setWakeHandler(nullptr);
    _started = false;
    _animating = false;
    _mouseDown = false;
    _fingerId = -1;
    if (_ownsSdl) SDL_QuitSubSystem(kSdlSubsystems);
    _ownsSdl = false;
}

int Application::run(std::function<void()> didFinishLaunching) {
    if (!start()) return 1;
    if (didFinishLaunching) didFinishLaunching();
    while (!_quit) {
        runOnce();
        if (_quit) break;
        const double wait = timeUntilWork();
        waitForWork(wait < 0 ? std::numeric_limits<double>::infinity() : wait);
    }
    RunLoop::main().shutdown();
    stop();
    return 0;
}

void Application::terminate() {
    _quit = true;
    if (_useSdlWait) {
        SDL_Event event{};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    } else {
        RunLoop::main().post([] {});
    }
}

void Application::runOnce() {
    pumpEvents();
    RunLoop::main().runPending();

    Animator& animator = Animator::shared();
    const bool wasAnimating = animator.isAnimating();
    if (wasAnimating) {
        _lastFrameTime = Clock::shared()->now();
        _animating = animator.step(_lastFrameTime);
    } else {
        _animating = false;
    }

    const auto& windows = Window::allWindows();
    for (Window* window : std::vector<Window*>(windows)) window->layoutIfNeeded();
    if (takeNeedsComposite() || wasAnimating) {
        for (Window* window : std::vector<Window*>(windows)) {
            window->composite();
            ++_composites;
        }
    }
}

void Application::pumpEvents() {
    if (!_started) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
}

double Application::timeUntilWork() const {
    double wait = -1;
    auto consider = [&](double seconds) { wait = wait < 0 ? std::max(0.0, seconds) : std::min(wait, std::max(0.0, seconds)); };
    const double now = Clock::shared()->now();
    if (_animating || Animator::shared().isAnimating()) consider(_lastFrameTime + kAnimationFrameInterval - now);
    // A virtual clock's deadlines are not moments of real time: only a post or an event wakes.
    if (isRealClock()) {
        if (auto deadline = RunLoop::main().nextTimerDeadline()) consider(*deadline - now);
    }
    return wait;
}

bool Application::waitForWork(double maxSeconds) {
    if (!_started) return false;
    if (!_useSdlWait) {
        // Offscreen and other drivers that cannot wake SDL's wait: sleep on the run loop.
        const double wait = std::min(std::max(0.0, maxSeconds), kHeadlessEventInterval);
        const bool woken = RunLoop::main().waitForWork(wait);
        return woken || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    int timeoutMs = -1;
    if (std::isfinite(maxSeconds)) {
        timeoutMs = static_cast<int>(std::clamp(std::ceil(std::max(0.0, maxSeconds) * 1000), 0.0, 1e9));
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeoutMs) == 0) return false;
    handleEvent(event);
    return true;
}

void Application::setIdleTimerDisabled(bool disabled) {
    _idleTimerDisabled = disabled;
    applyIdleTimer();
}

void Application::applyIdleTimer() {
    if (!_started) return;
    // SDL holds the screensaver off unless told otherwise.
    if (_idleTimerDisabled) {
        SDL_DisableScreenSaver();
    } else {
        SDL_EnableScreenSaver();
    }
}

bool Application::openURL(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (_urlOpener) return _urlOpener(url);
    return SDL_OpenURL(url.c_str()) == 0;
}

Window* Application::keyWindow() { return Window::keyWindow(); }

void Application::postMemoryWarning() {
    NotificationCenter::defaultCenter().post(ApplicationDidReceiveMemoryWarningNotification);
}

void Application::postWillResignActive() {
    NotificationCenter::defaultCenter().post(ApplicationWillResignActiveNotification);
}

void Application::setInBackground(bool inBackground) {
    if (inBackground == _inBackground) return;
    _inBackground = inBackground;
    NotificationCenter::defaultCenter().post(inBackground ? ApplicationDidEnterBackgroundNotification
                                                          : ApplicationWillEnterForegroundNotification);
}

}  // namespace platform::ui

#pragma once
// Private to Application: turns SIGUSR1 and the kernel's memory-pressure trigger into calls of
// one callback on a small thread of its own. The signal handler only writes a byte to a pipe;
// the thread sleeps in poll() on that pipe, on /proc/pressure/memory (when the kernel offers
// it and lets us arm a trigger; otherwise it is silently left out) and on a stop event.
//
// Construct and destroy on the main thread; at most one exists at a time (it owns SIGUSR1).
// The callback runs on the watcher thread.

#include <signal.h>

#include <functional>
#include <thread>

namespace platform::ui {

class ApplicationMemoryWatcher {
public:
    explicit ApplicationMemoryWatcher(std::function<void()> onPressure);
    // Stops the thread and gives SIGUSR1 its previous disposition back.
    ~ApplicationMemoryWatcher();
    ApplicationMemoryWatcher(const ApplicationMemoryWatcher&) = delete;
    ApplicationMemoryWatcher& operator=(const ApplicationMemoryWatcher&) = delete;

private:
    void watch();

    std::function<void()> _onPressure;
    int _signalRead = -1;
    int _signalWrite = -1;
    int _stopFd = -1;
    int _pressureFd = -1;  // owned by the thread once it runs
    bool _handlerInstalled = false;
    struct sigaction _previousAction {};
    std::thread _thread;
};

}  // namespace platform::ui

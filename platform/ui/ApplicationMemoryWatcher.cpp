/*
 * Merges two sources of memory warnings, a signal and a kernel trigger, into one callback. The
 * constructor opens the descriptors and installs the handler before starting the thread that loops
 * in watch(). The destructor restores the signal, wakes and joins the thread, and closes the
 * descriptors last because the thread polls them until it ends.
 */
#include "platform/ui/ApplicationMemoryWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform::ui {
namespace {

// A stall of 150 ms of memory waiting within 2 s (the window unprivileged processes may use).
const char* const kPressureTrigger = "some 150000 2000000";

// The pipe end the signal handler writes to; -1 while no watcher exists.
std::atomic<int> signalPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free fd");

extern "C" void onMemorySignal(int) {
    // The signal can land between a failed call and its errno check, and write() may change errno.
    const int savedErrno = errno;
    const int fd = signalPipeWrite.load();
    if (fd >= 0) {
        const char byte = 'm';
        // Non-blocking: with the pipe full a wake-up is already pending.
        [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

int openPressureTrigger() {
    const int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The terminating null is sent too: 19 characters make 20 bytes, and a shorter write counts as
    // failure.
    const size_t length = std::strlen(kPressureTrigger) + 1;
    if (::write(fd, kPressureTrigger, length) != static_cast<ssize_t>(length)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void drain(int fd) {
    char buffer[64];
    // The pipe is non-blocking, so read() fails once it is empty; a burst of signals becomes one
    // warning.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

ApplicationMemoryWatcher::ApplicationMemoryWatcher(std::function<void()> onPressure)
    : _onPressure(std::move(onPressure)) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        _signalRead = fds[0];
        _signalWrite = fds[1];
    }
    _stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    _pressureFd = openPressureTrigger();
    if (_signalWrite >= 0) {
        // Set before sigaction(), so that the handler's first run already finds the pipe.
        signalPipeWrite.store(_signalWrite);
        struct sigaction action {};
        action.sa_handler = onMemorySignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        _handlerInstalled = ::sigaction(SIGUSR1, &action, &_previousAction) == 0;
    }
    // Without the eventfd nothing could end the thread's endless poll, so none is started.
    if (_stopFd >= 0) _thread = std::thread([this] { watch(); });
}

ApplicationMemoryWatcher::~ApplicationMemoryWatcher() {
    if (_handlerInstalled) ::sigaction(SIGUSR1, &_previousAction, nullptr);
    signalPipeWrite.store(-1);
    if (_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(_stopFd, &one, sizeof one);
        _thread.join();
    }
    for (int fd : {_signalRead, _signalWrite, _stopFd, _pressureFd}) {
        if (fd >= 0) ::close(fd);
    }
}

void ApplicationMemoryWatcher::watch() {
    for (;;) {
        // Rebuilt each round because _pressureFd can become -1 below; poll() ignores a negative
        // descriptor, such as a missing pipe.
        pollfd fds[3] = {{_stopFd, POLLIN, 0}, {_signalRead, POLLIN, 0}, {_pressureFd, POLLPRI, 0}};
        const nfds_t count = _pressureFd >= 0 ? 3 : 2;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            // SA_RESTART does not cover poll(), so an interrupted wait is retried here.
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        bool warn = false;
        if (fds[1].revents & POLLIN) {
            drain(_signalRead);
            warn = true;
        }
        if (count == 3) {
            if (fds[2].revents & (POLLERR | POLLNVAL)) {
                // The trigger went away (cgroup removed, say): stop watching it.
                ::close(_pressureFd);
                // Keeps the destructor from closing the same number again.
                _pressureFd = -1;
            } else if (fds[2].revents & POLLPRI) {
                warn = true;
            }
        }
        if (warn && _onPressure) _onPressure();
    }
}

}  // namespace platform::ui

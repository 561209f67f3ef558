#pragma once
// The main thread's loop core, free of any windowing library: the main queue's pending tasks
// and the timers of delayed dispatch. An event loop (SDL's, or a tool's) drives it:
//
//     for (;;) {
//         handle events;                       // may post tasks and add timers
//         loop.runPending();
//         sleep until an event, a wake call or nextTimerDeadline();
//     }
//
// Threads: post, addTimer, cancelTimer, setWakeHandler, nextTimerDeadline, shutdown and
// isShutDown may be called from any thread. runPending, waitForWork, bindToCurrentThread,
// resetForTesting and advanceVirtualTime belong to the main thread.
//
// Time: timer deadlines are read from Clock::shared(). Under a VirtualClock nothing waits for a
// virtual deadline in real time: a timer fires only when the clock has been moved past its
// deadline and runPending is called (advanceVirtualTime does both, in deadline order).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace platform {

class VirtualClock;

using TimerId = std::uint64_t;  // 0 is never a timer

class RunLoop {
public:
    using Task = std::function<void()>;

    static RunLoop& main();

    // The calling thread becomes the main thread. Until a thread binds, the process's initial
    // thread is the main thread.
    void bindToCurrentThread();
    bool isBoundThread() const;

    // Queues a task for the main thread; tasks run in posting order. After shutdown the task is
    // destroyed at once, on the calling thread, without running.
    void post(Task task);

    // Runs the task on the main thread once Clock::shared() reaches now + delay (a negative
    // delay counts as 0). Equal deadlines run in the order they were added. Returns 0 (and
    // drops the task) after shutdown.
    TimerId addTimer(double delaySeconds, Task task);
    // True if the timer was still waiting and is now removed; false once it has started to run,
    // was cancelled before, or never existed.
    bool cancelTimer(TimerId id);

    // Runs the tasks that were pending when the call began, in order, then the timers that
    // existed when it began and are due once those tasks are done, earliest deadline first.
    // Work added meanwhile (including a timer re-adding itself with no delay) waits for the next
    // call, so work that keeps re-posting itself cannot starve the caller's event handling.
    // Returns how many tasks and timers ran.
    std::size_t runPending();

    // The earliest timer deadline in Clock::shared() seconds, if any timer waits. Compute the
    // loop's sleep from it after the iteration's own work: the main thread adds timers only
    // while it is awake, so timers it adds never call the wake handler.
    std::optional<double> nextTimerDeadline() const;

    // Called on the posting thread, outside any lock, when a task is posted from any thread or
    // a timer that becomes the earliest is added from another thread, so that a sleeping loop
    // wakes (the SDL loop pushes a user event). Calls are coalesced: after one call the next
    // comes only once runPending has started again. A handler being replaced may still be
    // called once by a racing post.
    void setWakeHandler(std::function<void()> handler);

    // For loops without an event library (tools, tests): blocks until a task is pending, a timer
    // is due or timeoutSeconds of real time pass. With the system clock it also wakes at the
    // earliest deadline; with any other clock it never waits for a deadline (only a due timer
    // or a post ends the wait). Returns whether work is ready; false at once after shutdown.
    bool waitForWork(double timeoutSeconds);

    // The loop stops for good: pending tasks and timers are destroyed unrun (a worker blocked in
    // a synchronous dispatch to the main queue returns false), and later posts are dropped.
    // Call it when the application's loop ends, before the main thread stops pumping.
    void shutdown();
    bool isShutDown() const;

    // Drops pending tasks and timers, clears the wake handler and shutdown, and unbinds the
    // main thread (the process's initial thread is main again). For test fixtures only.
    void resetForTesting();

private:
    RunLoop() = default;

    struct Timer {
        double deadline;
        Task task;
    };

    // --- atomic
    std::atomic<bool> _bound{false};
    std::atomic<std::thread::id> _thread{};

    mutable std::mutex _mutex;
    std::condition_variable _workArrived;
    // --- protected by _mutex
    std::deque<Task> _tasks;
    std::set<std::pair<double, TimerId>> _timerOrder;  // (deadline, id): ids grow, so ties keep order
    std::map<TimerId, Timer> _timers;
    TimerId _nextTimerId = 1;
    std::uint64_t _generation = 0;  // bumped when pending work is dropped
    bool _shutDown = false;
    bool _wakeRequested = false;
    std::function<void()> _wakeHandler;
};

// Test helper: moves the installed virtual clock (it must be Clock::shared()) forward by
// seconds, stopping at each timer deadline on the way in order and running the main loop there
// until nothing more is due at that instant; a self-rescheduling timer therefore fires at each
// of its deadlines. Ends with the clock at start + seconds. Returns how much work ran.
std::size_t advanceVirtualTime(VirtualClock& clock, double seconds);

}  // namespace platform

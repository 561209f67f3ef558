/*
 * Keeps a queue of tasks and a set of timers that any thread may fill and the main thread empties.
 * Adding work stores it under one mutex, then signals the condition variable and, when needed, the
 * wake handler. Each run takes a snapshot of what is pending and executes it with the mutex
 * released, so tasks may call back into the loop. Shutdown drops what is left and bumps a
 * generation number that stops a run in progress. The virtual-time helper at the end drives the
 * same loop from one deadline to the next.
 */
#include "platform/foundation/RunLoop.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>

#include "platform/foundation/Clock.h"

namespace platform {
namespace {

// advanceVirtualTime gives up on an instant after this many rounds of work: something keeps
// re-posting itself without letting time move, and the test should fail, not hang.
constexpr int kMaxRoundsPerInstant = 100000;

}  // namespace

RunLoop& RunLoop::main() {
    // Never destroyed: workers may still post while static destructors run at exit.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

void RunLoop::bindToCurrentThread() {
    // The id is stored before the flag, so a thread that sees the flag set also sees the id.
    _thread.store(std::this_thread::get_id());
    _bound.store(true);
}

bool RunLoop::isBoundThread() const {
    if (_bound.load()) return _thread.load() == std::this_thread::get_id();
    return ::gettid() == ::getpid();  // the process's initial thread
}

void RunLoop::post(Task task) {
    // Copied under the lock but called after it, so the handler may itself post or replace the
    // handler.
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_shutDown) {
            _tasks.push_back(std::move(task));
            // Three posts between two runs call the handler once, on the first of them.
            if (!_wakeRequested) {
                _wakeRequested = true;
                wake = _wakeHandler;
            }
        }
    }
    // A dropped task is destroyed here, outside the lock: its captures may post or take locks.
    task = nullptr;
    _workArrived.notify_all();
    if (wake) wake();
}

TimerId RunLoop::addTimer(double delaySeconds, Task task) {
    // NaN is treated as no delay, because a NaN deadline has no place in the ordered set.
    const double delay = std::isnan(delaySeconds) ? 0.0 : std::max(0.0, delaySeconds);
    const double deadline = Clock::shared()->now() + delay;
    const bool fromMain = isBoundThread();
    TimerId id = 0;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_shutDown) {
            id = _nextTimerId++;
            const auto key = std::make_pair(deadline, id);
            // The id breaks ties: (5.0, 7) is not less than (5.0, 3), so a timer that merely
            // equals the earliest deadline needs no wake.
            const bool earliest = _timerOrder.empty() || key < *_timerOrder.begin();
            _timerOrder.insert(key);
            _timers.emplace(id, Timer{deadline, std::move(task)});
            if (earliest && !fromMain && !_wakeRequested) {
                _wakeRequested = true;
                wake = _wakeHandler;
            }
        }
    }
    task = nullptr;
    _workArrived.notify_all();
    if (wake) wake();
    return id;
}

bool RunLoop::cancelTimer(TimerId id) {
    // Outlives the lock below, so destroying the task's captures cannot deadlock if they use the
    // loop.
    Task dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _timers.find(id);
        if (it == _timers.end()) return false;
        // The stored deadline rebuilds the exact key in the ordered set. Both containers must lose
        // the timer together, since runPending looks up each ordered id without checking that it
        // exists.
        _timerOrder.erase({it->second.deadline, id});
        dropped = std::move(it->second.task);
        _timers.erase(it);
    }
    return true;
}

std::size_t RunLoop::runPending() {
    assert(isBoundThread());
    std::size_t taskBudget = 0;
    std::uint64_t generation = 0;
    TimerId timerBound = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        taskBudget = _tasks.size();
        generation = _generation;
        timerBound = _nextTimerId;
        // Cleared before any task runs, so that work posted during this run can request a fresh
        // wake.
        _wakeRequested = false;
    }

    std::size_t ran = 0;
    for (; taskBudget > 0; --taskBudget) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // A task may shut the loop down or reset it. The changed generation then ends this
            // run, even if new tasks have been queued since.
            if (_generation != generation || _tasks.empty()) break;
            task = std::move(_tasks.front());
            _tasks.pop_front();
        }
        task();
        ++ran;
    }

    // Read once, after the tasks: time that they used up can make timers due, but time used by the
    // timers themselves cannot.
    const double now = Clock::shared()->now();
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_generation != generation) break;
            // The earliest timer that existed when the call began; a newer one never delays it.
            auto it = _timerOrder.begin();
            while (it != _timerOrder.end() && it->first <= now && it->second >= timerBound) ++it;
            // Newer timers were skipped above. With a bound of 8 and now at 3.0, due keys (1.0, 9)
            // and (2.0, 4) lead to timer 4 running and timer 9 staying for the next call.
            if (it == _timerOrder.end() || it->first > now) break;
            auto timer = _timers.find(it->second);
            task = std::move(timer->second.task);
            // Removed before it runs, so cancelTimer called from inside the task returns false.
            _timers.erase(timer);
            _timerOrder.erase(it);
        }
        task();
        ++ran;
    }
    return ran;
}

std::optional<double> RunLoop::nextTimerDeadline() const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_timerOrder.empty()) return std::nullopt;
    return _timerOrder.begin()->first;
}

void RunLoop::setWakeHandler(std::function<void()> handler) {
    // Declared before the lock so that the replaced handler is destroyed after the unlock.
    std::function<void()> old;
    std::lock_guard<std::mutex> lock(_mutex);
    old = std::exchange(_wakeHandler, std::move(handler));
    // A wake already requested from the old handler must not silence the new one.
    _wakeRequested = false;
}

bool RunLoop::waitForWork(double timeoutSeconds) {
    using std::chrono::steady_clock;
    const auto clock = Clock::shared();
    // Only the system clock's deadlines are real moments worth waking for.
    const bool realTime = dynamic_cast<const SystemClock*>(clock.get()) != nullptr;
    const auto giveUp = steady_clock::now() +
        std::chrono::duration_cast<steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));

    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_shutDown) return false;
        if (!_tasks.empty()) return true;
        auto wakeAt = giveUp;
        if (!_timerOrder.empty()) {
            const double untilDue = _timerOrder.begin()->first - clock->now();
            if (untilDue <= 0) return true;
            if (realTime) {
                wakeAt = std::min(wakeAt, steady_clock::now() +
                    std::chrono::duration_cast<steady_clock::duration>(
                        std::chrono::duration<double>(untilDue)));
            }
        }
        // Tested after tasks and due timers, so a timeout of 0 or less still reports work that is
        // ready.
        if (steady_clock::now() >= giveUp) return false;
        // Waking proves nothing by itself: the wake may be spurious or the timer cancelled, so the
        // loop checks everything again.
        _workArrived.wait_until(lock, wakeAt);
    }
}

void RunLoop::shutdown() {
    std::deque<Task> tasks;
    std::map<TimerId, Timer> timers;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _shutDown = true;
        ++_generation;
        // Swapped out rather than cleared, because destroying a task can run code that posts and
        // would need this mutex.
        tasks.swap(_tasks);
        timers.swap(_timers);
        _timerOrder.clear();
    }
    _workArrived.notify_all();
    // tasks and timers are destroyed here, unlocked, which releases synchronous waiters.
}

bool RunLoop::isShutDown() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _shutDown;
}

void RunLoop::resetForTesting() {
    shutdown();
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _shutDown = false;
        _wakeRequested = false;
        handler = std::move(_wakeHandler);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        _wakeHandler = nullptr;
    }
    _bound.store(false);
}

namespace {

// Runs the main loop at the current instant until nothing more is ready. False when it had to
// give up (work that re-posts itself forever at one instant).
bool drainInstant(RunLoop& loop, std::size_t& ran) {
    for (int round = 0; round < kMaxRoundsPerInstant; ++round) {
        // One call leaves work added during it for the next, so only a round that runs nothing
        // shows that the instant is finished.
        const std::size_t n = loop.runPending();
        if (n == 0) return true;
        ran += n;
    }
    return false;
}

}  // namespace

std::size_t advanceVirtualTime(VirtualClock& clock, double seconds) {
    assert(Clock::shared().get() == &clock);
    RunLoop& loop = RunLoop::main();
    const double target = clock.now() + std::max(0.0, seconds);
    std::size_t ran = 0;
    // Work that is ready now runs before the clock moves, so it sees the starting time.
    if (!drainInstant(loop, ran)) return ran;
    for (;;) {
        const auto next = loop.nextTimerDeadline();
        if (!next || *next > target) break;
        const std::size_t before = ran;
        const bool moved = *next > clock.now();
        // Going from 0 by 1.0 with a timer that re-adds itself every 0.4 stops at 0.4 and 0.8,
        // then ends at 1.0 with two firings.
        if (moved) clock.set(*next);
        if (!drainInstant(loop, ran)) return ran;
        // Without this exit, a due timer that does not run would make the loop spin.
        if (!moved && ran == before) break;  // nothing ran and time stood still
    }
    clock.set(target);
    drainInstant(loop, ran);
    return ran;
}

}  // namespace platform

#pragma once
// Dispatch queues: the main queue (drained by the main run loop, see RunLoop.h), a global
// concurrent queue, labelled serial queues, delayed dispatch to the main queue and once-only
// initialisation. Queues are held by std::shared_ptr.
//
// Threads: every function here may be called from any thread unless its comment says otherwise.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace platform {

using DispatchTask = std::function<void()>;

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Queues the task and returns at once.
    virtual void async(DispatchTask task) = 0;

    // Runs the task on this queue and returns once it has run. Called from a task of this queue
    // (or, for the main queue, on the main thread) it runs the task inline instead of waiting for
    // itself; on the global queue it always runs inline on the caller. Returns false when the
    // task was dropped unrun: the main loop has shut down (before or while waiting). Two serial
    // queues that sync into each other deadlock, as everywhere; don't.
    virtual bool sync(DispatchTask task);

    // Whether the calling thread is running this queue's work right now (for asserts).
    virtual bool isCurrent() const = 0;

    const std::string& label() const { return _label; }

protected:
    explicit DispatchQueue(std::string label) : _label(std::move(label)) {}

private:
    const std::string _label;
};

// The main thread's queue, label "main". Tasks run on the main thread in posting order when
// the main loop drains it (RunLoop::runPending).
std::shared_ptr<DispatchQueue> mainQueue();

// The global concurrent queue of default priority: a fixed pool of 2 to 4 threads, label
// "global". Tasks start in posting order but run side by side.
std::shared_ptr<DispatchQueue> globalQueue();

// A serial queue: tasks run one at a time, in posting order, on a thread of its own. Dropping
// the last reference does not cancel anything: tasks already queued still run (so a task that
// holds its owner weakly may find the owner gone), then the thread ends. Dropping the last
// reference from inside one of the queue's own tasks is fine; nothing waits for the thread.
std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label);

// Whether the caller is on the main thread (RunLoop::main's bound thread).
bool isMainThread();

// Runs fn on the main thread and waits for it; inline when called on the main thread. Returns
// false, without running fn, when the main loop is or gets shut down before fn's turn. A loop
// that stops pumping without RunLoop::shutdown leaves the caller waiting for good.
bool dispatchSyncMain(DispatchTask fn);

// Runs fn on the main queue once Clock::shared() has moved `seconds` on (0 for negative).
// Returns an id for cancelDispatchAfter (0 after the main loop has shut down).
TimerId dispatchAfter(double seconds, DispatchTask fn);
// True if the delayed task had not started yet and now never will.
bool cancelDispatchAfter(TimerId id);

// Once-only initialisation; std::call_once with the name the rest of the code uses.
template <typename Fn>
void dispatchOnce(std::once_flag& flag, Fn&& fn) {
    std::call_once(flag, std::forward<Fn>(fn));
}

}  // namespace platform

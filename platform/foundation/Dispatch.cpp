#include "platform/foundation/Dispatch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <thread>

namespace platform {
namespace {

// The queue whose work the current worker thread runs (identity only, never dereferenced).
thread_local const void* tCurrentQueue = nullptr;

void nameThread(const std::string& label) {
    // Shows the queue in debuggers and top; the kernel keeps 15 characters.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

// What a synchronous caller waits on. The task's wrapper owns a Guard; if the wrapper is
// destroyed without running (the main loop shut down), the guard still releases the caller.
struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable finished;
    // --- protected by mutex
    bool done = false;
    bool ran = false;

    void finish(bool didRun) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) return;
        done = true;
        ran = didRun;
        finished.notify_all();
    }
};

struct SyncGuard {
    explicit SyncGuard(std::shared_ptr<SyncWaiter> w) : waiter(std::move(w)) {}
    ~SyncGuard() { waiter->finish(false); }
    std::shared_ptr<SyncWaiter> waiter;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("main") {}
    void async(DispatchTask task) override { RunLoop::main().post(std::move(task)); }
    bool isCurrent() const override { return isMainThread(); }
};

class GlobalQueue final : public DispatchQueue {
public:
    explicit GlobalQueue(unsigned threadCount) : DispatchQueue("global") {
        // Detached: the queue is never destroyed, so its workers never have to be joined.
        for (unsigned i = 0; i < threadCount; ++i) std::thread([this] { work(); }).detach();
    }

    void async(DispatchTask task) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _tasks.push_back(std::move(task));
        }
        _taskArrived.notify_one();
    }

    // Waiting for a pool thread would deadlock once every pool thread waits like this; running
    // on the caller is indistinguishable for a concurrent queue.
    bool sync(DispatchTask task) override {
        task();
        return true;
    }

    bool isCurrent() const override { return tCurrentQueue == this; }

private:
    void work() {
        tCurrentQueue = this;
        nameThread(label());
        for (;;) {
            DispatchTask task;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _taskArrived.wait(lock, [this] { return !_tasks.empty(); });
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            task();
        }
    }

    std::mutex _mutex;
    std::condition_variable _taskArrived;
    // --- protected by _mutex
    std::deque<DispatchTask> _tasks;
};

// Shared between a serial queue's handle and its worker thread, so the thread can finish the
// queued work after the handle is gone.
struct SerialState {
    explicit SerialState(std::string l) : label(std::move(l)) {}
    const std::string label;
    std::mutex mutex;
    std::condition_variable changed;
    // --- protected by mutex
    std::deque<DispatchTask> tasks;
    bool threadStarted = false;
    bool released = false;  // the handle is gone: end the thread once the tasks are done
};

// Serial workers end on their own once their queue's handle is gone. They stay joinable so that
// the process, when it exits, waits a moment for the ones ending: a thread still tearing itself
// down while the process exits trips the leak checker. Workers whose queue is still held only
// wait for work; they are let go.
class SerialWorkers {
public:
    static SerialWorkers& shared() {
        // Never destroyed: workers report to it until the process ends.
        static SerialWorkers* const workers = [] {
            auto* created = new SerialWorkers;
            std::atexit([] { shared().joinEndingAtExit(); });
            return created;
        }();
        return *workers;
    }

    void start(void (*work)(std::shared_ptr<SerialState>), std::shared_ptr<SerialState> state) {
        std::lock_guard<std::mutex> lock(_mutex);
        joinEndedLocked();
        Worker& worker = _workers.emplace_back();
        worker.state = state;
        worker.thread = std::thread(work, std::move(state));
    }

    // Called by a worker as its last step, holding no queue's lock.
    void ended(const SerialState* state) {
        std::lock_guard<std::mutex> lock(_mutex);
        for (Worker& worker : _workers) {
            if (worker.state.get() == state) worker.ended = true;
        }
        _changed.notify_all();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<SerialState> state;
        bool ended = false;
    };

    void joinEndedLocked() {
        for (auto it = _workers.begin(); it != _workers.end();) {
            if (!it->ended) {
                ++it;
                continue;
            }
            it->thread.join();
            it = _workers.erase(it);
        }
    }

    static bool isReleased(SerialState& state);

    void joinEndingAtExit() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(2), [this] {
            return std::all_of(_workers.begin(), _workers.end(),
                               [](const Worker& w) { return w.ended || !isReleased(*w.state); });
        });
        joinEndedLocked();
        for (Worker& worker : _workers) worker.thread.detach();
        _workers.clear();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    // --- protected by _mutex
    std::list<Worker> _workers;
};

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label)
        : DispatchQueue(label), _state(std::make_shared<SerialState>(std::move(label))) {}

    // Never joins: this may run on the worker itself, inside one of the queue's tasks.
    ~SerialQueue() override {
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->released = true;
        }
        _state->changed.notify_all();
    }

    void async(DispatchTask task) override {
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->tasks.push_back(std::move(task));
            start = !std::exchange(_state->threadStarted, true);
        }
        if (start) {
            SerialWorkers::shared().start(&SerialQueue::work, _state);
        } else {
            _state->changed.notify_all();
        }
    }

    bool isCurrent() const override { return tCurrentQueue == _state.get(); }

private:
    static void work(std::shared_ptr<SerialState> state) {
        tCurrentQueue = state.get();
        nameThread(state->label);
        runTasks(*state);
        SerialWorkers::shared().ended(state.get());
    }

    static void runTasks(SerialState& state) {
        std::unique_lock<std::mutex> lock(state.mutex);
        for (;;) {
            state.changed.wait(lock, [&] { return !state.tasks.empty() || state.released; });
            if (state.tasks.empty()) return;
            DispatchTask task = std::move(state.tasks.front());
            state.tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // captures die here, unlocked and before the next task starts
            lock.lock();
        }
    }

    const std::shared_ptr<SerialState> _state;
};

bool SerialWorkers::isReleased(SerialState& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.released;
}

}  // namespace

bool DispatchQueue::sync(DispatchTask task) {
    if (isCurrent()) {
        task();
        return true;
    }
    auto waiter = std::make_shared<SyncWaiter>();
    // The guard lives only inside the wrapper, so dropping the wrapper releases us.
    async([guard = std::make_shared<SyncGuard>(waiter), &task] {
        task();
        guard->waiter->finish(true);
    });
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->finished.wait(lock, [&] { return waiter->done; });
    return waiter->ran;
}

std::shared_ptr<DispatchQueue> mainQueue() {
    static const auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> globalQueue() {
    // Never destroyed: its detached workers use it until the process ends.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<GlobalQueue>(
        std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
    return *queue;
}

std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

bool isMainThread() {
    return RunLoop::main().isBoundThread();
}

bool dispatchSyncMain(DispatchTask fn) {
    return mainQueue()->sync(std::move(fn));
}

TimerId dispatchAfter(double seconds, DispatchTask fn) {
    return RunLoop::main().addTimer(seconds, std::move(fn));
}

bool cancelDispatchAfter(TimerId id) {
    return RunLoop::main().cancelTimer(id);
}

}  // namespace platform

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace {

using namespace platform;
using std::chrono::steady_clock;

// Real-time bound of every wait here: a broken queue fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

// Counts down to zero; waiters give up at the deadline. Shared through shared_ptr so that a
// task outliving a failed test still touches live memory.
class Latch {
public:
    explicit Latch(int count) : _count(count) {}
    void countDown() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_count > 0 && --_count == 0) _zero.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        return _zero.wait_for(lock, kDeadline, [this] { return _count == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _zero;
    int _count;
};

// Counts down a latch when the thread that set it ends, to see that a queue's thread is gone.
struct ThreadExitSignal {
    std::shared_ptr<Latch> latch;
    ~ThreadExitSignal() {
        if (latch) latch->countDown();
    }
};
thread_local ThreadExitSignal tThreadExit;

// Runs fn on a new thread; the future has the result. The thread is detached so a test whose
// worker stays blocked fails at its future's deadline rather than hanging in a join.
template <typename Fn>
auto onWorker(Fn fn) {
    using Result = decltype(fn());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    std::thread([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }).detach();
    return future;
}

// --- Serial and global queues ----------------------------------------------------------------

TEST(SerialQueue, KeepsEachSendersOrderAndNeverOverlaps) {
    constexpr int kSenders = 4;
    constexpr int kTasksPerSender = 400;
    auto queue = makeSerialQueue("test.order");
    struct Record {
        // Slots claimed atomically, so overlapping tasks show up as a failure, not a corrupt heap.
        std::vector<std::pair<int, int>> ran = std::vector<std::pair<int, int>>(kSenders * kTasksPerSender);
        std::atomic<size_t> count{0};
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> offQueue{false};
    };
    auto record = std::make_shared<Record>();
    auto done = std::make_shared<Latch>(kSenders * kTasksPerSender);
    DispatchQueue* raw = queue.get();

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([=] {
            for (int i = 0; i < kTasksPerSender; ++i) {
                raw->async([=] {
                    if (record->inside.fetch_add(1) != 0) record->overlapped = true;
                    if (!raw->isCurrent()) record->offQueue = true;
                    record->ran[record->count++] = {s, i};
                    record->inside.fetch_sub(1);
                    done->countDown();
                });
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(done->wait());

    EXPECT_FALSE(record->overlapped);
    EXPECT_FALSE(record->offQueue);
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->label(), "test.order");
    ASSERT_EQ(record->count.load(), size_t(kSenders * kTasksPerSender));
    std::vector<int> next(kSenders, 0);
    for (const auto& [sender, index] : record->ran) {
        EXPECT_EQ(index, next[sender]) << "sender " << sender;
        next[sender] = index + 1;
    }
}

TEST(SerialQueue, QueuedTasksRunAfterTheLastReferenceIsDroppedThenTheThreadEnds) {
    auto gate = std::make_shared<Latch>(1);
    auto ran = std::make_shared<Latch>(5);
    auto threadEnded = std::make_shared<Latch>(1);
    std::weak_ptr<DispatchQueue> weak;
    {
        auto queue = makeSerialQueue("test.dropped");
        weak = queue;
        queue->async([gate, threadEnded] {
            tThreadExit.latch = threadEnded;
            gate->wait();
        });
        for (int i = 0; i < 5; ++i) queue->async([ran] { ran->countDown(); });
    }
    EXPECT_TRUE(weak.expired());
    gate->countDown();
    EXPECT_TRUE(ran->wait());
    EXPECT_TRUE(threadEnded->wait());
}

TEST(SerialQueue, DroppingTheLastReferenceInsideItsOwnTaskIsSafe) {
    auto queue = makeSerialQueue("test.self");
    auto slot = std::make_shared<std::shared_ptr<DispatchQueue>>();
    auto gate = std::make_shared<Latch>(1);
    auto done = std::make_shared<Latch>(2);
    auto threadEnded = std::make_shared<Latch>(1);
    queue->async([slot, gate, done, threadEnded] {
        tThreadExit.latch = threadEnded;
        gate->wait();
        slot->reset();  // destroys the queue on its own thread, mid-task
        done->countDown();
    });
    queue->async([done] { done->countDown(); });
    *slot = std::move(queue);  // from here the first task holds the only reference
    gate->countDown();
    EXPECT_TRUE(done->wait());
    EXPECT_TRUE(threadEnded->wait());
}

// A queue dropped just before the process exits still finishes its work: the exit waits for
// its thread instead of tearing the process down under it.
TEST(SerialQueueDeathTest, ExitWaitsForTheWorkOfADroppedQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto queue = makeSerialQueue("test.exiting");
            queue->async([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::fputs("work finished\n", stderr);
            });
            queue.reset();
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "work finished");
}

TEST(SerialQueue, SyncRunsOnTheQueueAndInlineFromItsOwnTask) {
    auto queue = makeSerialQueue("test.sync");
    DispatchQueue* raw = queue.get();
    bool onQueue = false;
    EXPECT_TRUE(queue->sync([&] { onQueue = raw->isCurrent(); }));
    EXPECT_TRUE(onQueue);

    // Waiting for itself would deadlock; the nested task must run before sync returns.
    auto nested = std::make_shared<Latch>(1);
    queue->async([raw, nested] {
        bool inner = false;
        if (raw->sync([&] { inner = true; }) && inner) nested->countDown();
    });
    EXPECT_TRUE(nested->wait());
}

TEST(GlobalQueue, RunsTasksSideBySide) {
    // Each task waits for the other to start: only a queue with two threads lets both finish.
    auto arrived = std::make_shared<Latch>(2);
    auto finished = std::make_shared<Latch>(2);
    auto onGlobal = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i) {
        globalQueue()->async([arrived, finished, onGlobal] {
            if (globalQueue()->isCurrent()) ++*onGlobal;
            arrived->countDown();
            if (arrived->wait()) finished->countDown();
        });
    }
    EXPECT_TRUE(finished->wait());
    EXPECT_EQ(onGlobal->load(), 2);
    EXPECT_FALSE(globalQueue()->isCurrent());
}

// --- The main queue and its run loop ----------------------------------------------------------

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setShared(_clock);
        RunLoop::main().resetForTesting();
        RunLoop::main().bindToCurrentThread();
    }
    void TearDown() override {
        RunLoop::main().resetForTesting();
        Clock::setShared(nullptr);
    }

    // Pumps the main loop like a tool's loop until done() holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto giveUp = steady_clock::now() + kDeadline;
        while (!done()) {
            if (steady_clock::now() >= giveUp) return false;
            RunLoop::main().waitForWork(0.05);
            RunLoop::main().runPending();
        }
        return true;
    }

    double now() const { return _clock->now(); }

    std::shared_ptr<VirtualClock> _clock = std::make_shared<VirtualClock>(1000.0);
};

TEST_F(MainLoop, TasksFromSeveralThreadsRunOnTheMainThreadInEachSendersOrder) {
    constexpr int kSenders = 3;
    constexpr int kTasksPerSender = 200;
    std::vector<std::pair<int, int>> ran;  // main thread only
    bool allOnMain = true;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kTasksPerSender; ++i) {
                mainQueue()->async([&, s, i] {
                    allOnMain = allOnMain && isMainThread() && mainQueue()->isCurrent();
                    ran.emplace_back(s, i);
                });
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == size_t(kSenders * kTasksPerSender); }));
    EXPECT_TRUE(allOnMain);
    std::vector<int> next(kSenders, 0);
    for (const auto& [sender, index] : ran) {
        EXPECT_EQ(index, next[sender]) << "sender " << sender;
        next[sender] = index + 1;
    }
}

TEST_F(MainLoop, WorkAddedWhileRunningWaitsForTheNextCall) {
    int reposts = 0;
    std::function<void()> repost = [&] {
        ++reposts;
        mainQueue()->async(repost);
        dispatchAfter(0, [] {});
    };
    mainQueue()->async(repost);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        // The task and the zero-delay timer added by the previous call; never the new ones.
        EXPECT_EQ(RunLoop::main().runPending(), call == 1 ? 1u : 2u);
        EXPECT_EQ(reposts, call);
    }
}

TEST_F(MainLoop, DispatchAfterRunsByDeadlineThenPostingOrderAndSkipsCancelled) {
    struct Row {
        const char* name;
        double delay;  // seconds
        bool cancel;
    };
    const Row rows[] = {
        {"c", 0.3, false}, {"a", 0.1, false}, {"b1", 0.2, false}, {"x", 0.15, true},
        {"b2", 0.2, false}, {"zero", 0.0, false}, {"negative", -1.0, false}, {"y", 0.05, true},
    };
    const double start = now();
    std::vector<std::pair<std::string, double>> ran;
    std::vector<TimerId> cancelled;
    for (const Row& row : rows) {
        const TimerId id = dispatchAfter(row.delay, [&ran, this, name = row.name] {
            ran.emplace_back(name, now());
        });
        ASSERT_NE(id, 0u);
        if (row.cancel) cancelled.push_back(id);
    }
    for (TimerId id : cancelled) EXPECT_TRUE(cancelDispatchAfter(id));
    for (TimerId id : cancelled) EXPECT_FALSE(cancelDispatchAfter(id));
    ASSERT_TRUE(RunLoop::main().nextTimerDeadline().has_value());
    EXPECT_DOUBLE_EQ(*RunLoop::main().nextTimerDeadline(), start);

    EXPECT_EQ(RunLoop::main().runPending(), 2u);  // only the two due now
    _clock->advance(0.09);
    EXPECT_EQ(RunLoop::main().runPending(), 0u);  // "a" is not due before its deadline
    advanceVirtualTime(*_clock, 1.0);

    const std::vector<std::pair<std::string, double>> expected = {
        {"zero", start}, {"negative", start}, {"a", start + 0.1},
        {"b1", start + 0.2}, {"b2", start + 0.2}, {"c", start + 0.3},
    };
    ASSERT_EQ(ran.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(ran[i].first, expected[i].first);
        EXPECT_NEAR(ran[i].second, expected[i].second, 1e-9);
    }
    EXPECT_NEAR(now(), start + 0.09 + 1.0, 1e-9);
    EXPECT_FALSE(RunLoop::main().nextTimerDeadline().has_value());
}

TEST_F(MainLoop, SelfReschedulingTimerFiresAtEachDeadline) {
    constexpr double kInterval = 0.04;  // seconds
    const double start = now();
    std::vector<double> ticks;
    std::vector<double> followUps;  // main-queue tasks posted by each tick
    std::function<void()> tick = [&] {
        ticks.push_back(now());
        mainQueue()->async([&] { followUps.push_back(now()); });
        dispatchAfter(kInterval, tick);
    };
    dispatchAfter(0.1, tick);

    advanceVirtualTime(*_clock, 0.5);

    ASSERT_EQ(ticks.size(), 11u);  // 0.10, 0.14, ... 0.50
    ASSERT_EQ(followUps.size(), ticks.size());
    for (size_t k = 0; k < ticks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(ticks[k], start + 0.1 + kInterval * double(k), 1e-9);
        EXPECT_DOUBLE_EQ(followUps[k], ticks[k]);  // before time moved on
    }
    ASSERT_TRUE(RunLoop::main().nextTimerDeadline().has_value());
    EXPECT_NEAR(*RunLoop::main().nextTimerDeadline(), start + 0.54, 1e-9);
}

TEST_F(MainLoop, SyncFromAWorkerRunsOnTheMainThreadAndInlineOnIt) {
    int value = 0;  // written on the main thread only, read by the worker after sync returns
    auto result = onWorker([&] {
        bool onMain = false;
        const bool ran = dispatchSyncMain([&] {
            onMain = isMainThread();
            value = 42;
        });
        return ran && onMain && value == 42;
    });
    ASSERT_TRUE(pumpUntil([&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(result.get());

    bool inlineRan = false;
    EXPECT_TRUE(dispatchSyncMain([&] { inlineRan = true; }));
    EXPECT_TRUE(inlineRan);
}

TEST_F(MainLoop, ShutdownReleasesSyncWaitersAndDropsLaterWork) {
    auto ranWhileWaiting = std::make_shared<std::atomic<bool>>(false);
    auto blocked = onWorker([ranWhileWaiting] {
        return dispatchSyncMain([ranWhileWaiting] { *ranWhileWaiting = true; });
    });
    ASSERT_TRUE(RunLoop::main().waitForWork(std::chrono::duration<double>(kDeadline).count()));
    auto timerCapture = std::make_shared<int>(0);
    dispatchAfter(1.0, [timerCapture] {});
    RunLoop::main().shutdown();

    ASSERT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(*ranWhileWaiting);
    EXPECT_EQ(timerCapture.use_count(), 1);  // the dropped timer released its captures

    auto late = onWorker([] { return dispatchSyncMain([] {}); });
    ASSERT_EQ(late.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(late.get());
    auto captured = std::make_shared<int>(0);
    mainQueue()->async([captured] {});
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(dispatchAfter(0.1, [] {}), 0u);
    EXPECT_FALSE(RunLoop::main().waitForWork(kDeadline.count()));
    EXPECT_EQ(RunLoop::main().runPending(), 0u);
}

TEST_F(MainLoop, WakeHandlerIsCalledOncePerBatchFromOtherThreads) {
    std::atomic<int> wakes{0};
    RunLoop::main().setWakeHandler([&] { ++wakes; });
    auto postThreeAndTimer = [] {
        return onWorker([] {
            for (int i = 0; i < 3; ++i) mainQueue()->async([] {});
            return true;
        });
    };
    ASSERT_EQ(postThreeAndTimer().wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(RunLoop::main().runPending(), 3u);

    // A worker's timer that becomes the earliest must wake a sleeping loop...
    ASSERT_EQ(onWorker([] { return dispatchAfter(1.0, [] {}); }).wait_for(kDeadline),
              std::future_status::ready);
    EXPECT_EQ(wakes, 2);
    RunLoop::main().runPending();
    // ...one that is not the earliest, or one the awake main thread adds, need not.
    ASSERT_EQ(onWorker([] { return dispatchAfter(2.0, [] {}); }).wait_for(kDeadline),
              std::future_status::ready);
    dispatchAfter(0.5, [] {});
    EXPECT_EQ(wakes, 2);
    ASSERT_EQ(postThreeAndTimer().wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(wakes, 3);
}

TEST_F(MainLoop, WaitForWorkNeverWaitsForAVirtualDeadline) {
    EXPECT_FALSE(RunLoop::main().waitForWork(0));
    dispatchAfter(0.5, [] {});
    // The virtual deadline is 0.5 s away but no real time will bring it closer.
    EXPECT_FALSE(RunLoop::main().waitForWork(0.02));
    _clock->advance(0.5);
    EXPECT_TRUE(RunLoop::main().waitForWork(kDeadline.count()));

    // A post from another thread ends a long wait.
    RunLoop::main().runPending();
    auto poster = onWorker([] {
        mainQueue()->async([] {});
        return true;
    });
    EXPECT_TRUE(RunLoop::main().waitForWork(kDeadline.count()));
    EXPECT_EQ(poster.wait_for(kDeadline), std::future_status::ready);
}

TEST_F(MainLoop, MainThreadIsTheBoundThreadOrElseTheInitialOne) {
    auto onWorkerIsMain = onWorker([] { return isMainThread(); });
    ASSERT_EQ(onWorkerIsMain.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(onWorkerIsMain.get());
    EXPECT_TRUE(isMainThread());

    auto bound = onWorker([] {
        RunLoop::main().bindToCurrentThread();
        return isMainThread();
    });
    ASSERT_EQ(bound.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(bound.get());
    EXPECT_FALSE(isMainThread());
    EXPECT_FALSE(mainQueue()->isCurrent());

    RunLoop::main().resetForTesting();  // GoogleTest runs tests on the initial thread
    EXPECT_TRUE(isMainThread());
}

}  // namespace

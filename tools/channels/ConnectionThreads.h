#pragma once
// Runs each accepted connection on a thread of its own, so that an endless stream, a slow
// reader or a client that never reads cannot hold up the others, as a fixed pool would once
// its threads were all taken. Beyond kMaxConnections the accepting thread waits for one to
// end. The server's accepting thread calls enqueue; shutdown waits for every connection.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace channels {

class ConnectionThreads final : public httplib::TaskQueue {
public:
    static constexpr size_t kMaxConnections = 256;

    // Runs on the accepting thread whenever it has waited a while for a connection. Set
    // before the server starts.
    void setIdleAction(std::function<void()> action) { _idleAction = std::move(action); }

    void enqueue(std::function<void()> connection) override;
    void shutdown() override;
    void on_idle() override;

private:
    std::function<void()> _idleAction;

    // --- protected by _mutex
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    size_t _running = 0;
};

}  // namespace channels

#include "tools/channels/ConnectionThreads.h"

#include <thread>

namespace channels {

void ConnectionThreads::enqueue(std::function<void()> connection) {
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _running < kMaxConnections; });
        ++_running;
    }
    std::thread([this, connection = std::move(connection)] {
        connection();
        // Last touch of this object by the thread: shutdown cannot return before it.
        std::lock_guard lock(_mutex);
        --_running;
        _changed.notify_all();
    }).detach();
}

void ConnectionThreads::shutdown() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _running == 0; });
}

void ConnectionThreads::on_idle() {
    if (_idleAction) _idleAction();
}

}  // namespace channels

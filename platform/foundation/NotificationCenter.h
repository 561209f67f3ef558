#pragma once
// Notifications by name: observers register a callback for a name, posters call every observer
// of that name synchronously, on the posting thread, in registration order. Names are string
// constants declared next to whoever posts them.
//
// Threads: every method may be called from any thread. A callback runs on the thread that
// posts; an observer removed from another thread while a post is under way may still be called
// once by that post (removal from the posting thread itself, e.g. by an earlier callback, is
// exact). Callbacks may add and remove observers and post; no lock is held while they run.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

struct Notification {
    std::string name;
    std::map<std::string, std::any> userInfo;
};

using NotificationCallback = std::function<void(const Notification&)>;
using ObserverToken = std::uint64_t;  // 0 is never an observer

class NotificationCenter {
public:
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // `owner` only groups observers for removeObservers (usually `this` of the observing
    // object); it is never dereferenced and may be null.
    ObserverToken addObserver(const std::string& name, const void* owner, NotificationCallback callback);
    // Unknown or already removed tokens are ignored.
    void removeObserver(ObserverToken token);
    // Removes every observer registered with this owner.
    void removeObservers(const void* owner);

    // Calls the observers of `name` that are registered when the post begins and are still
    // registered when their turn comes; observers added during the post wait for the next one.
    void post(const std::string& name, std::map<std::string, std::any> userInfo = {});

private:
    struct Observer {
        std::string name;
        const void* owner;
        std::shared_ptr<const NotificationCallback> callback;
    };

    mutable std::mutex _mutex;
    // --- protected by _mutex
    std::map<ObserverToken, Observer> _observers;  // tokens grow, so this is registration order
    ObserverToken _nextToken = 1;
};

}  // namespace platform

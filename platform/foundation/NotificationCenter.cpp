/*
 * Delivers named notifications synchronously to callbacks kept in a map ordered by token. Posting
 * collects the matching tokens under the mutex, then looks each one up again and calls it with the
 * mutex released. Adding, removing and nested posting from a callback therefore work on the same
 * map without deadlock.
 */
#include "platform/foundation/NotificationCenter.h"

#include <utility>
#include <vector>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be removed by objects that die during static destruction.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* owner,
                                              NotificationCallback callback) {
    // Shared ownership lets post keep a callback alive while it runs, even if that callback
    // removes its own observer.
    auto shared = std::make_shared<const NotificationCallback>(std::move(callback));
    std::lock_guard<std::mutex> lock(_mutex);
    const ObserverToken token = _nextToken++;
    _observers.emplace(token, Observer{name, owner, std::move(shared)});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<const NotificationCallback> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _observers.find(token);
    if (it == _observers.end()) return;
    dropped = std::move(it->second.callback);
    _observers.erase(it);
}

void NotificationCenter::removeObservers(const void* owner) {
    // Declared before the lock guard, so it is destroyed after it: a captured object whose
    // destructor calls back into this center would otherwise lock the mutex twice.
    std::vector<std::shared_ptr<const NotificationCallback>> dropped;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _observers.begin(); it != _observers.end();) {
        if (it->second.owner == owner) {
            dropped.push_back(std::move(it->second.callback));
            it = _observers.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationCenter::post(const std::string& name, std::map<std::string, std::any> userInfo) {
    // Tokens stay meaningful when callbacks change the map between two calls, where stored
    // iterators could dangle.
    std::vector<ObserverToken> tokens;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& [token, observer] : _observers) {
            if (observer.name == name) tokens.push_back(token);
        }
    }
    const Notification notification{name, std::move(userInfo)};
    for (const ObserverToken token : tokens) {
        std::shared_ptr<const NotificationCallback> callback;
        {
            // Looked up at its turn, so an observer removed by an earlier callback is skipped.
            std::lock_guard<std::mutex> lock(_mutex);
            auto it = _observers.find(token);
            if (it == _observers.end()) continue;
            callback = it->second.callback;
        }
        (*callback)(notification);
    }
}

}  // namespace platform

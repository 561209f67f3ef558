/*
 * Keeps the sound level in an atomic and tells a map of listeners when it changes. set() stores
 * the value on the calling thread; notify() then runs on the main thread, so the map needs no
 * lock.
 */
#include "platform/audio/OutputLevel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace platform {

OutputLevel& OutputLevel::shared() {
    static OutputLevel level;
    return level;
}

void OutputLevel::set(float level) {
    level = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    // After set(0.6) and then set(0) this still holds 0.6.
    if (level > 0) _audibleLevel = level;
    if (_level.exchange(level) == level) return;
    if (isMainThread()) {
        notify();
    } else {
        mainQueue()->async([this] { notify(); });  // the shared level lives for the process
    }
}

OutputLevel::Token OutputLevel::addListener(Listener listener) {
    const Token token = _nextToken++;
    _listeners.emplace(token, std::move(listener));
    return token;
}

void OutputLevel::removeListener(Token token) { _listeners.erase(token); }

void OutputLevel::notify() {
    // Listeners may add or remove listeners while they run.
    std::vector<Listener> listeners;
    for (const auto& [token, listener] : _listeners) listeners.push_back(listener);
    // Read now, so a queued call reports the latest level.
    const float current = level();
    for (const Listener& listener : listeners) listener(current);
}

}  // namespace platform

#pragma once
// Small helpers shared by the player's source files.

#include <memory>
#include <string>

#include "platform/foundation/Dispatch.h"

namespace qvplayer {

// "<ClassName: 0x...>", how the player names objects in its log lines.
std::string describe(const void* object, const char* className);

// Drops a strong reference taken from a weak one on a background queue. The last reference to
// the player must go on the main thread (its views and GL objects live there), so off the main
// thread the reference is handed to the main queue to be dropped.
template <typename T>
void releaseOnMainThread(std::shared_ptr<T>& object) {
    if (!object) return;
    if (platform::isMainThread()) {
        object.reset();
        return;
    }
    platform::mainQueue()->async([held = std::move(object)]() mutable { held.reset(); });
}

}  // namespace qvplayer

#include "platform/net/Reachability.h"

#include <gio/gio.h>

namespace platform {
namespace {

std::shared_ptr<Reachability>& sharedSlot() {
    static std::shared_ptr<Reachability> slot;
    return slot;
}

}  // namespace

Reachability& Reachability::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<NetworkMonitorReachability>();
    return *slot;
}

void Reachability::setShared(std::shared_ptr<Reachability> reachability) { sharedSlot() = std::move(reachability); }

bool NetworkMonitorReachability::isInternetReachable() {
    // The default monitor is a process-wide singleton that GIO keeps; not ours to free.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return monitor && g_network_monitor_get_network_available(monitor);
}

}  // namespace platform

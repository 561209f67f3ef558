/*
 * Answers whether the internet can be reached, through one replaceable shared object, and whether
 * a URL points at this machine. The shared object is made on first use unless one was set before,
 * and its default form asks GIO's network monitor.
 */
#include "platform/net/Reachability.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

std::shared_ptr<Reachability>& sharedSlot() {
    static std::shared_ptr<Reachability> slot;
    return slot;
}

}  // namespace

// The slot owns the object: setShared drops the slot's hold, so don't keep this reference across a
// replacement. After a null is set, the next call makes the default again.
Reachability& Reachability::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<NetworkMonitorReachability>();
    return *slot;
}

void Reachability::setShared(std::shared_ptr<Reachability> reachability) { sharedSlot() = std::move(reachability); }

bool NetworkMonitorReachability::isInternetReachable() {
    if (_serviceIsLocal) return true;
    // The default monitor is a process-wide singleton that GIO keeps; not ours to free.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return monitor && g_network_monitor_get_network_available(monitor);
}

bool isLoopbackURL(const std::string& url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return false;
    std::string authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Drops user information before the host; what follows the last "@" counts.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        // For "[::1]:80" the bracket closes at 4, so 3 characters from 1 give "::1".
        host = authority.substr(1, authority.find(']') == std::string::npos ? std::string::npos : authority.find(']') - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "::1") return true;
    // 127.a.b.c, all four parts decimal.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    size_t begin = 0;
    // Includes the end position, so "127.0.0." yields an empty last part and is refused.
    while (begin <= host.size()) {
        const size_t end = std::min(host.find('.', begin), host.size());
        const std::string part = host.substr(begin, end - begin);
        // At most three digits get to stoi, so it can't overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        begin = end + 1;
    }
    return parts == 4;
}

}  // namespace platform

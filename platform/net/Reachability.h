#pragma once
// Network reachability: whether the internet in general is reachable now (a default route),
// without sending anything. The desktop's answer comes from GIO's network monitor; tests set
// a fixed answer through the same interface.
//
// Main thread only.

#include <memory>
#include <string>

namespace platform {

class Reachability {
public:
    virtual ~Reachability() = default;
    virtual bool isInternetReachable() = 0;

    // The monitor screens ask; by default the desktop's.
    static Reachability& shared();
    // nullptr puts the desktop's back.
    static void setShared(std::shared_ptr<Reachability> reachability);
};

// The desktop's: GIO's GNetworkMonitor ("network available" means a default route). When the
// service the application talks to runs on this machine (a loopback address), no route is
// needed to reach it: a machine without internet still plays its local channels.
class NetworkMonitorReachability : public Reachability {
public:
    explicit NetworkMonitorReachability(bool serviceIsLocal = false) : _serviceIsLocal(serviceIsLocal) {}
    bool isInternetReachable() override;

private:
    bool _serviceIsLocal;
};

// Whether an http(s) URL names this machine: localhost, 127.0.0.0/8 or [::1].
bool isLoopbackURL(const std::string& url);

// A fixed answer that tests change at will.
class FixedReachability : public Reachability {
public:
    explicit FixedReachability(bool reachable) : _reachable(reachable) {}
    bool isInternetReachable() override { return _reachable; }
    void setReachable(bool reachable) { _reachable = reachable; }

private:
    bool _reachable;
};

}  // namespace platform

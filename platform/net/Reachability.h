#pragma once
// Network reachability: whether the internet in general is reachable now (a default route),
// without sending anything. The desktop's answer comes from GIO's network monitor; tests set
// a fixed answer through the same interface.
//
// Main thread only.

#include <memory>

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

// The desktop's: GIO's GNetworkMonitor ("network available" means a default route).
class NetworkMonitorReachability : public Reachability {
public:
    bool isInternetReachable() override;
};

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

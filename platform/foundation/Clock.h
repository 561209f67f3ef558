#pragma once
// The one clock that the system reads. Production uses the monotonic system clock; tests
// install a VirtualClock and move time by hand, so time-dependent code runs deterministically.

#include <atomic>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed origin; never goes backwards. Any thread.
    virtual double now() const = 0;

    // The process-wide clock. setShared(nullptr) restores the system clock.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    double now() const override;
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double start = 0.0) : _now(start) {}
    double now() const override { return _now.load(); }
    void advance(double seconds) { _now.store(_now.load() + seconds); }
    void set(double seconds) { _now.store(seconds); }

private:
    std::atomic<double> _now;
};

}  // namespace platform

#pragma once
// The one clock that the system reads. Production uses the monotonic system clock; tests
// install a VirtualClock and move time by hand, so time-dependent code runs deterministically.
// Beside the monotonic time it tells the wall time (the programme guide's times, the date a
// list was fetched); in a VirtualClock both move together.

#include <atomic>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed origin; never goes backwards. Any thread.
    virtual double now() const = 0;
    // Seconds since the Unix epoch (UTC). May jump when the system's time is set. Any thread.
    virtual double wallNow() const = 0;

    // The process-wide clock. setShared(nullptr) restores the system clock.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double wallNow() const override;
};

class VirtualClock final : public Clock {
public:
    // The wall time at `start` is `wallStart` (by default 2026-06-01 12:00 UTC).
    static constexpr double kDefaultWallStart = 1780315200.0;
    explicit VirtualClock(double start = 0.0, double wallStart = kDefaultWallStart)
        : _now(start), _wallOffset(wallStart - start) {}
    double now() const override { return _now.load(); }
    double wallNow() const override { return _now.load() + _wallOffset.load(); }
    void advance(double seconds) { _now.store(_now.load() + seconds); }
    void set(double seconds) { _now.store(seconds); }
    // Sets the wall time now; the monotonic time stays.
    void setWall(double epochSeconds) { _wallOffset.store(epochSeconds - _now.load()); }

private:
    std::atomic<double> _now;
    std::atomic<double> _wallOffset;
};

}  // namespace platform

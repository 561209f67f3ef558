#pragma once
// QvOutputClock: when the device will play the first frame of each request, on the shared
// clock, without the jitter of the render thread's wake-ups. A device asks for frames at its
// own steady pace; a request is answered on time or late, never early. So the pace is the
// earliest moment seen for each frame count: a request that comes earlier than the pace re-bases
// it at once, one that comes later moves it only slowly (a device whose clock runs slower than
// ours) or, when far later, at once (the device stalled and lost its place).
//
// Threads: restart on any thread; requestStart on the render thread only.

#include <atomic>
#include <cstdint>

namespace qvplayer {

class QvOutputClock {
public:
    // A request this much later than the pace is a stall, seconds.
    static constexpr double kStall = 0.015;
    // How fast the pace follows requests that come consistently later: a fraction of the time
    // requested.
    static constexpr double kCreep = 0.02;

    // The device starts again (play after a pause or a seek): the pace is learnt anew.
    void restart() { _restart = true; }

    // The moment the first frame of a request of `frames` at `samplingRate`, asked for at `now`,
    // is taken by the device.
    double requestStart(double now, uint32_t frames, double samplingRate);

private:
    std::atomic<bool> _restart{true};
    // --- render thread
    double _epoch = 0;    // when frame 0 was taken
    double _frames = 0;   // frames asked for since then
    double _samplingRate = 0;
};

}  // namespace qvplayer

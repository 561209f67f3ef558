/*
 * Predicts each request's start as an epoch plus the frames counted since, and shifts the epoch as
 * requests come early, late or stalled.
 */
#include "qvplayer/QvOutputClock.h"

#include <algorithm>

namespace qvplayer {

double QvOutputClock::requestStart(double now, uint32_t frames, double samplingRate) {
    if (_restart.exchange(false) || samplingRate != _samplingRate || samplingRate <= 0) {
        _samplingRate = samplingRate;
        _epoch = now;
        _frames = 0;
    }
    if (_samplingRate > 0) {
        const double paced = _epoch + _frames / _samplingRate;
        const double late = now - paced;
        if (late < 0 || late > kStall) {
            _epoch += late;  // earlier than the pace, or a stall: re-based on this request
        } else {
            // For 480 frames at 48000 Hz the epoch moves by at most 0.02 * 0.01 = 0.0002 s.
            _epoch += std::min(late, kCreep * frames / _samplingRate);
        }
    }
    const double start = _samplingRate > 0 ? _epoch + _frames / _samplingRate : now;
    _frames += frames;
    return start;
}

}  // namespace qvplayer

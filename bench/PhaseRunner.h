#pragma once
// Runs one measured phase of the benchmark in a child process, so that the peak memory it
// reports is the phase's own and not what earlier phases left behind.

#include <cstdint>
#include <functional>

namespace bench {

struct PhaseResult {
    bool ok = false;
    double seconds = 0;        // decoding time, opening excluded
    int64_t videoFrames = 0;
    int64_t audioFrames = 0;
    int64_t peakKiB = -1;      // VmHWM of the process that ran the phase; -1 unknown
};

// Peak resident set size of this process (VmHWM), KiB; -1 when unknown.
int64_t peakResidentKiB();

// The phase's result with peakKiB filled in. Falls back to running in this process when
// a child cannot be made.
PhaseResult runIsolated(const std::function<PhaseResult()>& phase);

}  // namespace bench

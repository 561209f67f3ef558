#pragma once
// Plays MPEG transport stream files, taken in order as one loop, as one endless stream: every
// further pass over the loop has its timestamps (PCR, PTS, DTS) moved on by the loop's
// duration and its continuity counters carried on, so a receiver sees one continuous broadcast
// rather than a jump back at every wrap. The files are read once to count packets; after that
// each pass only rewrites header fields of the bytes on their way out. Immutable once
// analysed; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace channels {

inline constexpr size_t kTsPacketSize = 188;  // bytes

class TsLoop {
public:
    // Nothing when a file is missing or not whole transport-stream packets. `duration` is one
    // pass, in seconds: where the timeline of the next pass begins.
    static std::optional<TsLoop> analyse(const std::vector<std::string>& paths, double duration);

    // Bytes of one pass.
    uint64_t size() const { return _size; }

    // Rewrites whole packets read from the files to go out in pass `pass` (0 is the first,
    // which goes out as it is).
    void adjust(uint8_t* bytes, size_t length, uint64_t pass) const;

private:
    uint64_t _size = 0;
    uint64_t _passTicks = 0;                // 90 kHz ticks per pass
    uint8_t _payloadPacketsPerPass[8192] = {};  // per PID, modulo 16
};

}  // namespace channels

#pragma once
// A live HLS channel made of a finite, looped set of segments: the media playlist shows a
// sliding window of the most recent segments, as if the loop had been on the air since a
// fixed origin of the clock. Every segment has an absolute sequence number that grows with
// the clock and names it in the playlist ("SEQUENCE.ts"): the server answers it with file
// sequence % count of the loop, in pass sequence / count. Where the loop wraps, the segment
// carries a discontinuity. Immutable after construction; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"

namespace channels {

struct HlsSegment {
    std::string uri;  // relative to the playlist: the file of the segment
    double duration;  // seconds
};

// The segments of a finished (VOD) media playlist such as ffmpeg writes; nothing when the
// text has none.
std::optional<std::vector<HlsSegment>> parseMediaPlaylist(const std::string& text);

// The clock the service airs by: seconds since the Unix epoch at start, then counted on the
// monotonic clock, so that it never goes back while the service runs.
class AiringClock final : public platform::Clock {
public:
    AiringClock();
    double now() const override;
    double wallNow() const override { return now(); }  // it counts from the epoch already

private:
    double _epochAtStart;  // seconds since the Unix epoch
    double _steadyAtStart; // seconds of the monotonic clock
};

// One entry of the window.
struct LiveEntry {
    uint64_t sequence;   // absolute media sequence number
    size_t segment;      // index into the looped segments
    bool discontinuity;  // first segment of a new pass of the loop
};

class LivePlaylist {
public:
    static constexpr size_t kWindowSegments = 6;

    // `segments` must not be empty; `clock` gives the airing time, 0 being the origin at
    // which the loop began its first pass.
    LivePlaylist(std::vector<HlsSegment> segments, std::shared_ptr<platform::Clock> clock);

    // The window at the clock's time: up to kWindowSegments entries ending with the one on
    // the air, oldest first (fewer only in the first seconds after the origin).
    std::vector<LiveEntry> window() const;
    // Discontinuities before the first entry of the window.
    uint64_t discontinuitySequence(uint64_t firstSequence) const;

    // The playlist text for the clock's time; segment URIs are `prefix` + their name (relative
    // to the playlist when the prefix is empty).
    std::string text(const std::string& prefix = {}) const;

    const std::vector<HlsSegment>& segments() const { return _segments; }

    // The playlist's name for a sequence number, and back; nothing for other names.
    static std::string segmentName(uint64_t sequence);
    static std::optional<uint64_t> sequenceOf(const std::string& name);

private:
    std::vector<HlsSegment> _segments;
    std::vector<double> _starts;  // seconds into the loop at which each segment starts
    double _loopDuration;         // seconds
    int _targetDuration;          // seconds, whole
    std::shared_ptr<platform::Clock> _clock;
};

}  // namespace channels

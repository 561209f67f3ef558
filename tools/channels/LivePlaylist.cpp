/*
 * Reads a finished HLS playlist into segments and replays them as an endless live one, worked out
 * from the clock at each call. The constructor sums the durations into start offsets; window()
 * turns the clock's time into a pass and a place in the loop, and these into sequence numbers;
 * text() writes them out under names that sequenceOf() reads back. No position is stored, so calls
 * at different times agree on a segment's number.
 */
#include "tools/channels/LivePlaylist.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/foundation/CommandLine.h"

namespace channels {

// Each URI needs an #EXTINF of its own before it; one without a positive duration makes the whole
// text refused, not just that segment. Other tags are skipped.
std::optional<std::vector<HlsSegment>> parseMediaPlaylist(const std::string& text) {
    std::vector<HlsSegment> segments;
    std::optional<double> duration;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("#EXTINF:")) {
            // In "#EXTINF:2.000000," the comma is at index 16, so 16 - 8 = 8 characters are taken.
            // With no comma the rest of the line is the value.
            const std::string value = line.substr(8, line.find(',') == std::string::npos ? std::string::npos
                                                                                         : line.find(',') - 8);
            duration = platform::parseNumber(value);
        } else if (!line.empty() && line[0] != '#') {
            if (!duration || *duration <= 0) return std::nullopt;
            segments.push_back({line, *duration});
            // Keeps one duration from serving two URIs.
            duration.reset();
        }
    }
    if (segments.empty()) return std::nullopt;
    return segments;
}

AiringClock::AiringClock()
    : _epochAtStart(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()),
      _steadyAtStart(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()) {}

double AiringClock::now() const {
    const double steady = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Only the monotonic clock moves the result, so setting the system time while the service runs
    // does not shift what is on the air.
    return _epochAtStart + (steady - _steadyAtStart);
}

LivePlaylist::LivePlaylist(std::vector<HlsSegment> segments, std::shared_ptr<platform::Clock> clock)
    : _segments(std::move(segments)), _loopDuration(0), _targetDuration(1), _clock(std::move(clock)) {
    for (const HlsSegment& segment : _segments) {
        // Stored before the duration is added: three segments of 2 s start at 0, 2 and 4, and the
        // loop lasts 6.
        _starts.push_back(_loopDuration);
        _loopDuration += segment.duration;
        // Rounded to the nearest second, as HLS compares durations with the target: 2.4 counts as
        // 2 and 2.5 as 3. It never falls below the initial 1.
        _targetDuration = std::max(_targetDuration, static_cast<int>(std::lround(segment.duration)));
    }
}

// With three segments of 2 s at time 15, pass is 2 and intoLoop 3, so segment 1 is on the air and
// last is 2 * 3 + 1 = 7. The window is 2 to 7, with discontinuities at 3 and 6.
std::vector<LiveEntry> LivePlaylist::window() const {
    // A time before the origin counts as the origin; a negative one could not become an unsigned
    // pass.
    const double now = std::max(0.0, _clock->now());
    const size_t count = _segments.size();
    const auto pass = static_cast<uint64_t>(std::floor(now / _loopDuration));
    const double intoLoop = now - static_cast<double>(pass) * _loopDuration;
    // The segment on the air: the last one that started at or before this point of the loop.
    const auto after = std::upper_bound(_starts.begin(), _starts.end(), intoLoop);
    const size_t onAir = after == _starts.begin() ? 0 : static_cast<size_t>(after - _starts.begin()) - 1;
    const uint64_t last = pass * count + onAir;
    // Compared before subtracting, since the numbers are unsigned: with last at 3, the window
    // starts at 0 and has four entries.
    const uint64_t first = last + 1 >= kWindowSegments ? last + 1 - kWindowSegments : 0;
    std::vector<LiveEntry> entries;
    for (uint64_t sequence = first; sequence <= last; ++sequence) {
        const size_t segment = static_cast<size_t>(sequence % count);
        entries.push_back({sequence, segment, segment == 0 && sequence > 0});
    }
    return entries;
}

// With a loop of three, first entry 4 gives 1, for the wrap at 3. First entry 3 gives 0, because
// its own discontinuity is still shown in the window.
uint64_t LivePlaylist::discontinuitySequence(uint64_t firstSequence) const {
    // Segments 0 .. first-1 carry a discontinuity at every multiple of the loop's length but 0.
    return firstSequence == 0 ? 0 : (firstSequence - 1) / _segments.size();
}

std::string LivePlaylist::text(const std::string& prefix) const {
    // Read once, so that the header and the entries describe the same moment. The window always
    // holds the segment on the air, so front() is valid.
    const std::vector<LiveEntry> entries = window();
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
    text += "#EXT-X-TARGETDURATION:" + std::to_string(_targetDuration) + "\n";
    text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(entries.front().sequence) + "\n";
    text += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(discontinuitySequence(entries.front().sequence)) + "\n";
    for (const LiveEntry& entry : entries) {
        if (entry.discontinuity) text += "#EXT-X-DISCONTINUITY\n";
        char extinf[48];
        std::snprintf(extinf, sizeof extinf, "#EXTINF:%.6f,\n", _segments[entry.segment].duration);
        text += extinf;
        text += prefix + segmentName(entry.sequence) + "\n";
    }
    return text;
}

std::string LivePlaylist::segmentName(uint64_t sequence) {
    return std::to_string(sequence) + ".ts";
}

std::optional<uint64_t> LivePlaylist::sequenceOf(const std::string& name) {
    // Up to 19 digits always fit 64 bits.
    if (name.size() < 4 || name.size() > 22 || !name.ends_with(".ts")) return std::nullopt;
    uint64_t sequence = 0;
    // Stops short of ".ts". Leading zeros pass, so "007.ts" gives 7.
    for (size_t i = 0; i + 3 < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        sequence = sequence * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return sequence;
}

}  // namespace channels

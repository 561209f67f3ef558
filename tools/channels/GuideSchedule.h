#pragma once
// What the sample service's channels air, and when. Each channel's day is laid out from
// midnight UTC in programmes of 15 minutes to 2 hours on 15-minute boundaries, each one chosen
// by a hash of the channel and the slot it starts in from a small table of shows of the
// channel's kind. Nothing is stored: asked at any time, the schedule puts the same programme
// at the same hour, so guides made at different hours agree where they overlap. Pure; any
// thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/channels/ChannelCatalog.h"

namespace channels {

inline constexpr int64_t kSlotSeconds = 15 * 60;

struct Show {
    const char* title;
    const char* spanishTitle;   // nullptr: the title is English only
    const char* description;    // nullptr: none (fillers)
    const char* categories[2];  // the second may be nullptr
    int shortest;               // minutes, a multiple of 15
    int longest;                // minutes, a multiple of 15, at most 120
    bool series;                // numbered episodes
};

struct ScheduledProgramme {
    int64_t start;         // seconds since the epoch, UTC
    int64_t stop;          // seconds since the epoch, UTC
    const Show* show;
    const char* subTitle;  // nullptr: none
    int season;            // with episode, for series only; 0 otherwise
    int episode;
};

// The programmes of `channel` that overlap [from, to), in order, and after them the first one
// that starts at or after `to`.
std::vector<ScheduledProgramme> channelSchedule(const SampleChannel& channel, int64_t from, int64_t to);

// The channel's name in languages other than English, as {language, name}; mostly none.
std::vector<std::pair<std::string, std::string>> otherDisplayNames(const SampleChannel& channel);

}  // namespace channels

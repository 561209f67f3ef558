#pragma once
// doriva-tv --list-channels: the channels the application would list, printed for scripts and
// to check a playlist the way the application reads it.
//
// Without a source: every enabled playlist of the library in order, each from its last good
// list, or fetched now when it has none (the build's endpoint is always fetched, as at
// start). With a source: that playlist alone, read now; one that cannot be read is an error.
//
// Lines: the channel's name, or with `json` one object a line with the keys provider, id,
// name, number, url, groups, logo, userAgent, referrer, catchup ({mode, source, days} or
// null), favourite, and now and next: the programme on at the listing's time and the one
// after, each {title, start, stop} with times in ISO 8601 UTC (stop null when the guide gives
// none), or null. The guides read are those of the playlists listed (the build endpoint's for
// it) and those given; the listing's time decides which programmes are kept.
//
// Blocks the calling thread for the fetches.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace app {

namespace library {
class Library;
}

struct ListingGuide {
    std::vector<std::string> sources;  // guides beside the playlists' own
    std::optional<int64_t> at;         // seconds since the epoch; default now
};

// 0, or 1 with the reason on `err` when the source cannot be read.
int listChannels(library::Library& library, const std::optional<std::string>& source, bool json, std::ostream& out,
                 std::ostream& err, const ListingGuide& guide = {});

}  // namespace app

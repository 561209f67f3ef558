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
// null) and favourite. Texts the channel lacks are null.
//
// Blocks the calling thread for the fetches.

#include <iosfwd>
#include <optional>
#include <string>

namespace app {

namespace library {
class Library;
}

// 0, or 1 with the reason on `err` when the source cannot be read.
int listChannels(library::Library& library, const std::optional<std::string>& source, bool json, std::ostream& out,
                 std::ostream& err);

}  // namespace app

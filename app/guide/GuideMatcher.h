#pragma once
// Which guide channel is a playlist's channel, tried in this order:
//   1. tvg-id (a JSON list's channelId) equal to the guide's channel id, ignoring case;
//   2. equal once a feed suffix ("@SD", "@HD", ...) is taken off either side;
//   3. a <display-name> equal to tvg-name, then 4. to the channel's name, with case and
//      accents ignored and spaces and "_" taken as equal.
// When several guide channels share a key (two ids equal without their feeds, a display name
// used twice), the first in the guide's order wins.
// A playlist's tvg-shift (decimal hours) moves its channel's programmes when shown.
//
// No state beyond the indexes built at construction; any thread once built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/guide/Programme.h"

namespace app::guide {

// What of a playlist channel is matched against a guide.
struct ChannelGuideKeys {
    std::string guideId;    // tvg-id / channelId; empty for none
    std::string guideName;  // tvg-name; empty for none
    std::string name;       // the channel's name
};

// The id without its feed suffix ("Das.Erste.de@HD" -> "das.erste.de"), lower case (ASCII
// letters only: ids are ASCII in practice). The suffix is what follows the last '@', when
// something precedes it.
std::string guideIdWithoutFeed(std::string_view id);
// A name as compared: lower case, accents removed, "_" and runs of spaces as one space, trimmed.
std::string foldGuideName(std::string_view name);
// tvg-shift as seconds ("2", "+1.5", "-0.5", "2,5"); 0 when empty or unreadable or absurd
// (beyond ±24 hours).
int64_t guideShiftSeconds(std::string_view shift);

// The listed channels' keys, for deciding while reading a guide which of its channels to keep.
class ListedChannelKeys {
public:
    explicit ListedChannelKeys(const std::vector<ChannelGuideKeys>& channels);
    // Whether any listed channel would match this guide channel (by id, or by a display name).
    bool matchesAny(const GuideChannel& channel) const;
    bool empty() const { return _ids.empty() && _names.empty(); }
    // Whether every key of `other` is among these: a guide read for these keeps all that
    // `other` would.
    bool includes(const ListedChannelKeys& other) const;

private:
    std::unordered_set<std::string> _ids;         // lower-cased, without feed suffix (covers rule 1)
    std::unordered_set<std::string> _names;       // folded tvg-names and names
};

// A guide's channels indexed, for finding a listed channel's guide channel.
class GuideChannelIndex {
public:
    explicit GuideChannelIndex(const std::vector<GuideChannel>& channels);
    // The guide channel id for the channel, by the rules above in their order; nothing when
    // none matches.
    std::optional<std::string> match(const ChannelGuideKeys& keys) const;

private:
    std::unordered_map<std::string, std::string> _byId;        // lower-cased id -> id
    std::unordered_map<std::string, std::string> _byBareId;    // without feed -> id
    std::unordered_map<std::string, std::string> _byName;      // folded display name -> id
};

}  // namespace app::guide

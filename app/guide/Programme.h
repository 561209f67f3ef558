#pragma once
// What a programme guide says: its channels and their programmes, as XMLTV gives them. Times
// are seconds since the epoch, UTC, as the guide wrote them (a playlist's tvg-shift is applied
// when shown, not here).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app::guide {

struct GuideChannel {
    std::string id;                         // the guide's channel id, as written
    std::vector<std::string> displayNames;  // in the guide's order, every language
    std::string icon;
    bool operator==(const GuideChannel&) const = default;
};

struct Programme {
    std::string channel;             // the guide's channel id
    int64_t start = 0;
    std::optional<int64_t> stop;     // none: it runs until the next programme of its channel
    std::string title;
    std::string subTitle;
    std::string description;
    std::vector<std::string> categories;
    std::string episode;             // episode-num, the first one given
    std::string icon;
    std::string rating;
    std::string catchupId;           // the programme's catchup-id attribute
    bool operator==(const Programme&) const = default;
};

}  // namespace app::guide

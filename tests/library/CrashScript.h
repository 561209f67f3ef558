#pragma once
// What library_crash_writer does, generation after generation, and what the library must hold
// after it: the writer runs the steps, the crash test replays them to know every state the
// library may be left in by a kill (all of generation g, plus the first k steps of g + 1).
//
// One generation, each step one call and so one transaction:
//   1. saveChannels: a list of countFor(g) channels named "g<g>-<i>", guides {"gen:<g>"}, at g;
//   2. setFavourite of "fav-<g % 7>", on or off by turns;
//   3. addRecent of "rec-<g % 40>";
//   4. every fifth generation adds a provider "extra-<g>"; two later, deletes the oldest extra;
//   5. setSetting("generation", g), last, so it names the last whole generation.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/library/Library.h"

namespace doriva::test::crash {

inline constexpr int kStepsPerGeneration = 5;
inline const char* const kProviderName = "crash";

inline int64_t countFor(int64_t generation) { return 2000 + (generation % 5) * 500; }

inline std::string channelName(int64_t generation, int64_t index) {
    return "g" + std::to_string(generation) + "-" + std::to_string(index);
}

inline app::ChannelList channelsFor(int64_t generation) {
    app::ChannelList list;
    for (int64_t i = 0; i < countFor(generation); ++i) {
        auto channel = std::make_shared<app::Channel>();
        channel->setChannelName(channelName(generation, i));
        channel->setChannelUrl("http://127.0.0.1/live/" + std::to_string(i) + ".m3u8");
        channel->setChannelGroups({"Group " + std::to_string(i % 9)});
        list.push_back(std::move(channel));
    }
    return list;
}

inline std::string favouriteFor(int64_t generation) { return "fav-" + std::to_string(generation % 7); }
inline bool favouriteOn(int64_t generation) { return (generation / 7) % 2 == 0; }
inline std::string recentFor(int64_t generation) { return "rec-" + std::to_string(generation % 40); }
inline bool addsExtra(int64_t generation) { return generation % 5 == 0; }
inline bool deletesExtra(int64_t generation) { return generation % 5 == 2; }
inline std::string extraName(int64_t generation) { return "extra-" + std::to_string(generation); }

// What the library shows of the script's work.
struct Snapshot {
    int64_t channelGeneration = 0;  // 0: no list saved yet
    std::vector<std::string> favourites;
    std::vector<std::string> recents;
    std::vector<std::string> extras;
    int64_t generation = 0;
    bool operator==(const Snapshot&) const = default;
};

// The state after all of generation `whole` and the first `steps` steps of the next.
inline Snapshot expectedAfter(int64_t whole, int steps) {
    Snapshot state;
    for (int64_t g = 1; g <= whole + 1; ++g) {
        int limit = g <= whole ? kStepsPerGeneration : steps;
        if (limit >= 1) state.channelGeneration = g;
        if (limit >= 2) {
            auto& list = state.favourites;
            auto found = std::find(list.begin(), list.end(), favouriteFor(g));
            if (favouriteOn(g) && found == list.end()) list.push_back(favouriteFor(g));
            if (!favouriteOn(g) && found != list.end()) list.erase(found);
        }
        if (limit >= 3) {
            auto& list = state.recents;
            std::erase(list, recentFor(g));
            list.insert(list.begin(), recentFor(g));
            if (list.size() > app::library::Library::kMaxRecents) list.resize(app::library::Library::kMaxRecents);
        }
        if (limit >= 4) {
            if (addsExtra(g)) state.extras.push_back(extraName(g));
            if (deletesExtra(g) && !state.extras.empty()) state.extras.erase(state.extras.begin());
        }
        if (limit >= 5) state.generation = g;
    }
    return state;
}

}  // namespace doriva::test::crash

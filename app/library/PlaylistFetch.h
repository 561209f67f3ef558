#pragma once
// Fetching one provider's channels, on any thread, with the reason in words when it fails.
//
// An added playlist is read by its content: a text that starts with #EXTM3U is an M3U playlist
// (M3uPlaylist.h), a JSON array of objects a JSON channel list; anything else (an HTML page,
// binary data, a JSON object) is not a playlist, and nothing comes back.
//
// The build's endpoint keeps its own rules (ChannelListProvider.h): an endpoint that cannot
// be reached gives an empty list, an answer of the wrong shape the built-in list.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Channel.h"

namespace app {

struct PlaylistFetchResult {
    std::optional<ChannelList> channels;     // set when the fetch gave a list (maybe empty)
    std::vector<std::string> guideAddresses;  // from the playlist's header
    std::string error;                        // in words; set when the address failed
    // An Xtream provider's account as its login told (JSON, Provider::account); empty when
    // the login was not accepted or for a playlist.
    std::string account;
};

struct PlaylistRequest {
    std::string address;    // http(s) URL, file: URL or path; the server of an Xtream provider
    std::string userAgent;  // empty: the default
    const std::atomic<bool>* cancel = nullptr;
    // An Xtream Codes provider: its user name and password (for this request only, never kept).
    bool xtream = false;
    std::string userName;
    std::string password;
};

// An Xtream request is read through its API (XtreamClient.h), anything else as a playlist.
PlaylistFetchResult fetchPlaylist(const PlaylistRequest& request);
PlaylistFetchResult fetchEndpoint(const PlaylistRequest& request);

// The built-in list from the resources "ChannelList" and "ChannelUrl": one channel per name,
// with the URL at the same position; empty without the names.
struct BuiltInChannelList {
    std::optional<std::vector<std::string>> names;
    std::optional<std::vector<std::string>> urls;
    ChannelList channels;
};
BuiltInChannelList builtInChannelList();

// "No channels", "1 channel", "1,234 channels".
std::string channelCountText(size_t count);
// When a list was fetched, in local time: "16 December 2026 08:15".
std::string fetchDateText(int64_t secondsSinceEpoch);

}  // namespace app

#pragma once
// Fetches the channel list from the channel-list endpoint: one blocking HTTP GET (HttpGet.h),
// or the file when the endpoint is a local path or a file: URL. An answer that starts with
// #EXTM3U is an M3U playlist (M3uPlaylist.h); any other is read as UTF-8 JSON, and walked all
// or nothing:
//   - no body (no network, refused, timed out, over the size limit), bytes that are not
//     UTF-8, text that is not JSON, a top-level scalar, [] or {}: an empty list;
//   - an array of objects: one channel per object, in order, from the string members "id",
//     "channelName", "channelHomepage", "channelLogo" and "channelUrl" (others are ignored);
//   - an array with an element that is not an object, or an object with members: throws
//     ChannelListFormatError and no list comes back.
// A member that is a number or a boolean is carried as its JSON text ("id": 7 gives "7"); null,
// an array or an object counts as missing.
//
// No state; any thread, blocking it for the whole exchange.

#include <stdexcept>
#include <string>

#include "app/Channel.h"

namespace app {

class ChannelListFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ChannelListProvider {
public:
    // The endpoint of the application's settings.
    ChannelListProvider();
    explicit ChannelListProvider(std::string endpoint) : _endpoint(std::move(endpoint)) {}

    ChannelList getChannels() const;

    // The walk alone, on a body already fetched (std::nullopt: no body).
    static ChannelList channelsFromBody(const std::optional<std::string>& body);
    // An answer from `location` (the endpoint), M3U or JSON by its content.
    static ChannelList channelsFromAnswer(const std::optional<std::string>& body, const std::string& location);

    // The bytes at an http(s) URL, a file: URL or a local path; nothing when they cannot be
    // read or pass `maxBytes` (with `prefixOnly`, the first `maxBytes` instead).
    static constexpr size_t kMaxListSize = 64 * 1024 * 1024;
    static std::optional<std::string> fetch(const std::string& location, size_t maxBytes = kMaxListSize,
                                            bool prefixOnly = false);

private:
    std::string _endpoint;
};

}  // namespace app

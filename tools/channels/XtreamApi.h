#pragma once
// The service's Xtream Codes endpoint, as texts: what player_api.php answers (the account, the
// live categories and streams), the start of a timeshift request, and request targets with
// the password masked for the log. Answers are written the way such servers write them, with
// some numbers as strings. Pure; any thread.
//
//   /player_api.php?username=U&password=P[&action=get_live_categories|get_live_streams]
//   /live/U/P/STREAM_ID.m3u8
//   /timeshift/U/P/MINUTES/YYYY-MM-DD:HH-MM/STREAM_ID.m3u8    (UTC, the server's time zone)
//   /xmltv.php?username=U&password=P

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/channels/ChannelCatalog.h"
#include "tools/channels/MediaRecipes.h"

namespace channels {

// The one account the endpoint knows.
struct XtreamCredentials {
    std::string userName;
    std::string password;
};

inline constexpr const char* kXtreamApiPath = "/player_api.php";
inline constexpr const char* kXtreamGuidePath = "/xmltv.php";
// The body of a refused login.
inline constexpr const char* kXtreamRefusal = "{\"user_info\":{\"auth\":0}}";
inline constexpr int64_t kXtreamAccountDays = 30;  // the account expires this long after now
inline constexpr const char* kXtreamAdded = "1766000000";  // when every stream was "added"

// A channel offered as a live stream: the HLS live ones, numbered from 1 in list order.
struct XtreamStream {
    int id;  // stream_id, and num
    const SampleChannel* channel;
    std::optional<ArchiveChannel> archive;  // the channel's catch-up, if it has one
};
const std::vector<XtreamStream>& xtreamStreams();
// The stream of a stream_id as written in a path ("3"); nothing for others.
const XtreamStream* findXtreamStream(const std::string& id);

// player_api.php without an action: user_info (the password echoed, as servers do) and
// server_info for the host of `base` ("http://HOST[:PORT]") at `now` (unix seconds).
std::string xtreamAccountJson(const XtreamCredentials& credentials, const std::string& base, int64_t now);
// get_live_categories: the groups of the streams, in list order, numbered from "1".
std::string xtreamCategoriesJson();
// get_live_streams: one object per stream, logos at `base`.
std::string xtreamStreamsJson(const std::string& base);

// "YYYY-MM-DD:HH-MM" in UTC as unix seconds; nothing for anything else.
std::optional<int64_t> parseTimeshiftStart(const std::string& text);

// A request target as the log may show it: the password of /live/U/P/..., /timeshift/U/P/...
// and of a password= query parameter (any case) replaced by "***".
std::string maskedRequestTarget(const std::string& target);

}  // namespace channels

#pragma once
// Extended M3U playlists as channel lists. A text that starts with "#EXTM3U" (after an
// optional UTF-8 byte-order mark) is one; each entry
//
//     #EXTINF:-1 tvg-id="a" tvg-name="A" tvg-logo="http://l/a.png" group-title="News",A One
//     #EXTVLCOPT:http-user-agent=Agent/1.0        (optional, also http-referrer=)
//     http://host/a.m3u8
//
// becomes a Channel: channelId from tvg-id or else the entry's zero-based position,
// channelName the display name after the first comma outside quotes, or else tvg-name, or else
// the URL line; channelLogo from tvg-logo; channelUrl the URL line, resolved against the
// playlist's own location when relative. A URL line without #EXTINF is a channel too. Comments,
// blank lines, CR LF line ends and unknown tags are passed over; a line that cannot be a URL
// (control characters, bytes that are not UTF-8, a relative reference that does not resolve)
// is skipped with the entry it ends.
//
// An HLS playlist (it has #EXT-X-TARGETDURATION or #EXT-X-STREAM-INF) is a stream, not a
// list: it gives one channel that plays the playlist itself.
//
// No state; any thread.

#include <string>
#include <string_view>

#include "app/Channel.h"

namespace app {

// Whether the bytes are an extended M3U playlist (of channels or an HLS one).
bool isM3uPlaylist(std::string_view text);
// Whether the playlist is an HLS playlist rather than a channel list.
bool isHlsPlaylist(std::string_view text);

// `location` is where the playlist came from: an http(s) URL, or a local file's path.
ChannelList channelsFromM3u(std::string_view text, const std::string& location);

}  // namespace app

#pragma once
// Extended M3U playlists as channel lists. A text that starts with "#EXTM3U" (after an
// optional UTF-8 byte-order mark) is one; each entry
//
//     #EXTINF:-1 tvg-id="a" tvg-name="A" tvg-logo="logos/a.png" group-title="News;Local",A One
//     #EXTGRP:Favourites                          (optional: one more group)
//     #EXTVLCOPT:http-user-agent=Agent/1.0        (optional, also http-referrer= or
//                                                  http-referer=, http-origin=)
//     http://host/a.m3u8|Referer=http%3A%2F%2Fr%2F (optional "|Key=value&..." request headers)
//
// becomes a Channel:
// - channelId from tvg-id or else the entry's zero-based position; channelGuideId tvg-id;
// - channelName the display name after the first comma outside quotes, or else tvg-name, or
//   else the URL as written;
// - channelUrl the URL line without its "|" suffix, resolved against the playlist's own
//   location when relative; channelLogo tvg-logo, relative ones resolved the same way except
//   that a path from the root ("/logo.png") stays as written;
// - channelNumber tvg-chno; channelGuideShift tvg-shift, or else the shift of the #EXTM3U
//   header before the entry;
// - channelGroups the ";"-separated names of group-title, then those of #EXTGRP lines, trimmed,
//   empty ones dropped, in order, without repeats;
// - channelCatchup catchup, catchup-source and catchup-days as written; the legacy timeshift
//   (or else tvg-rec) gives the days when catchup-days is absent, and the mode "default" when
//   catchup is; none of these attributes, no catch-up;
// - channelUserAgent, channelReferrer, channelOrigin from #EXTVLCOPT lines given before or
//   after #EXTINF, or from the URL's "|" suffix (keys User-Agent, Referer or Referrer, Origin
//   in any case, values percent-decoded, other keys ignored). The suffix is written on the
//   very URL, so it wins over #EXTVLCOPT. A value with control characters is dropped: it
//   would add a header line of its own.
//
// Attribute keys are read in any case; values are quoted or unquoted (up to a blank or a comma).
// Lines may be indented; a further #EXTM3U line (playlists put end to end) is a header, not an
// entry. The addresses of guides come from x-tvg-url and url-tvg of every header, each a
// comma-separated list. A URL line without #EXTINF is a channel too. Comments, blank lines,
// #KODIPROP and other unknown tags, CR LF line ends are passed over; a URL line that cannot be a
// URL (control characters, bytes that are not UTF-8, a relative reference that does not
// resolve) is skipped with the entry it ends. Texts that are not UTF-8 count as missing.
//
// An HLS playlist (it has #EXT-X-TARGETDURATION or #EXT-X-STREAM-INF) is a stream, not a
// list: it gives one channel that plays the playlist itself, and no guides.
//
// The reading is linear in the text, whatever its lines hold. No state; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "app/Channel.h"

namespace app {

struct M3uPlaylistContents {
    ChannelList channels;
    // The guides the headers name (XMLTV addresses, as written), in order, without repeats.
    std::vector<std::string> guideAddresses;
};

// Whether the bytes are an extended M3U playlist (of channels or an HLS one).
bool isM3uPlaylist(std::string_view text);
// Whether the playlist is an HLS playlist rather than a channel list.
bool isHlsPlaylist(std::string_view text);

// `location` is where the playlist came from: an http(s) URL, or a local file's path. Nothing
// when the text is not an M3U playlist.
M3uPlaylistContents readM3uPlaylist(std::string_view text, const std::string& location);
// The channels of readM3uPlaylist alone.
ChannelList channelsFromM3u(std::string_view text, const std::string& location);

}  // namespace app

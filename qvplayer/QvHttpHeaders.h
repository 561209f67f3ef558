#pragma once
// The HTTP identity a channel asks its requests to carry: a user agent and a referrer. Given
// to the player as string parameters, applied by the decoder as FFmpeg's "user_agent" and
// "referer" options when it opens the input; FFmpeg's HTTP and HLS readers pass them on to
// every request the input makes (playlists, segments, keys).
//
// A value holding a line break or another control character is dropped: it would add header
// lines of its own to the request.

#include <map>
#include <string>
#include <variant>

struct AVDictionary;

namespace qvplayer {

extern const std::string QvMovieParameterHttpUserAgent;  // string
extern const std::string QvMovieParameterHttpReferrer;   // string

struct QvHttpHeaders {
    std::string userAgent;  // empty: FFmpeg's own
    std::string referrer;   // empty: none

    // From a player's parameters (the same map as QvMovieParameters).
    static QvHttpHeaders fromParameters(const std::map<std::string, std::variant<double, bool, std::string>>& parameters);
    void applyTo(AVDictionary** options) const;
};

}  // namespace qvplayer

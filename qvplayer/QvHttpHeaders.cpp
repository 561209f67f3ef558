/*
 * Picks the user agent and referrer out of the player's parameters and hands them to FFmpeg as
 * open options, an empty string meaning "not set" from the lookup through to the dictionary.
 */
#include "qvplayer/QvHttpHeaders.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace qvplayer {

const std::string QvMovieParameterHttpUserAgent = "QvMovieParameterHttpUserAgent";
const std::string QvMovieParameterHttpReferrer = "QvMovieParameterHttpReferrer";

namespace {

std::string headerValue(const std::map<std::string, std::variant<double, bool, std::string>>& parameters,
                        const std::string& key) {
    // A missing key and a value that is a number or a boolean both end as the empty string.
    const auto found = parameters.find(key);
    if (found == parameters.end()) return std::string();
    const auto* text = std::get_if<std::string>(&found->second);
    if (!text) return std::string();
    for (const char c : *text) {
        // Without the cast, bytes of UTF-8 text are negative where char is signed and would count
        // as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string();
    }
    return *text;
}

}  // namespace

QvHttpHeaders QvHttpHeaders::fromParameters(
    const std::map<std::string, std::variant<double, bool, std::string>>& parameters) {
    return {headerValue(parameters, QvMovieParameterHttpUserAgent), headerValue(parameters, QvMovieParameterHttpReferrer)};
}

void QvHttpHeaders::applyTo(AVDictionary** options) const {
    if (!userAgent.empty()) av_dict_set(options, "user_agent", userAgent.c_str(), 0);
    if (!referrer.empty()) av_dict_set(options, "referer", referrer.c_str(), 0);
}

}  // namespace qvplayer

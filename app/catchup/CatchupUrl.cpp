/*
 * Turns a channel's address and its catchup attributes into the address that plays a past
 * programme. catchupUrl first checks that the channel has an archive and the times are in range,
 * then lets the mode choose: expand a template, add a query, or rebuild the path in the Flussonic
 * or Xtream form. isCatchupPlayable adds the time window and runs catchupUrl itself, so both agree
 * on what can be built. Anything unreadable on the way gives nullopt, not a partly built address.
 */
#include "app/catchup/CatchupUrl.h"

#include <glib.h>
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/foundation/CivilTime.h"

namespace app::catchup {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Times outside years 0000-9999 are not a programme's: refusing them keeps every sum below
// far from overflow and every date four digits long.
constexpr int64_t kEarliestTime = -62167219200;  // seconds: 0000-01-01T00:00:00Z
constexpr int64_t kLatestTime = 253402300799;    // seconds: 9999-12-31T23:59:59Z
// Wider than any time zone; a larger offset is a misread answer.
constexpr int64_t kLargestUtcOffset = 2 * kSecondsPerDay;  // seconds

// flussonic picks its form from the last path segment; flussonicTs forces the transport stream
// form whatever that segment is.
enum class Mode { unsupported, standard, append, shift, flussonic, flussonicTs, xtream };

// ASCII only and independent of the process's locale, unlike tolower.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    // The size test comes first: without it the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Letter case and outer spaces do not matter, so " Default " is the standard mode. An empty mode
// is unsupported here; the overload for ChannelCatchup handles an empty mode that comes with a
// source.
Mode modeOf(std::string_view mode) {
    mode = trimmed(mode);
    if (equalsIgnoringCase(mode, "default")) return Mode::standard;
    if (equalsIgnoringCase(mode, "append")) return Mode::append;
    if (equalsIgnoringCase(mode, "shift")) return Mode::shift;
    if (equalsIgnoringCase(mode, "flussonic") || equalsIgnoringCase(mode, "flussonic-hls") ||
        equalsIgnoringCase(mode, "fs")) {
        return Mode::flussonic;
    }
    if (equalsIgnoringCase(mode, "flussonic-ts")) return Mode::flussonicTs;
    if (equalsIgnoringCase(mode, "xc")) return Mode::xtream;
    return Mode::unsupported;
}

// The whole text must be the number: "7d", "+7", an empty text and a value beyond 64 bits give
// nothing. "-1" is read, so callers check the sign themselves.
std::optional<int64_t> integerOf(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isSaneTime(int64_t time) { return time >= kEarliestTime && time <= kLatestTime; }

// Checks ranges only. That stop follows start is for isCatchupPlayable and xtreamUrl to check.
bool isSane(const CatchupRequest& request) {
    return isSaneTime(request.start) && isSaneTime(request.stop) && isSaneTime(request.now) &&
           request.serverUtcOffset >= -kLargestUtcOffset && request.serverUtcOffset <= kLargestUtcOffset;
}

std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Unreserved characters stay; everything else is escaped, so the id cannot add a path, a query
// or a fragment.
std::string percentEncoded(const std::string& text) {
    // The escaped copy belongs to the caller and is released with g_free. FALSE escapes non-ASCII
    // bytes as well; "a/b?c" becomes "a%2Fb%3Fc".
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE), g_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

// The strftime conversions a format may use, one letter each. Letters that are modifiers ('E',
// 'O') or not conversions are refused, and so are 'n' and 't': a URL holds no newline or tab.
bool isConversion(char letter) {
    return std::string_view("aAbBcCdDeFgGhHIjklmMpPrRsSTuUVwWxXyYzZ").find(letter) != std::string_view::npos;
}

// FORMAT of {utc:FORMAT}: each ASCII letter a conversion of the time in UTC, anything else
// as written. In the C locale, whatever the process set: a URL's month names are English.
std::optional<std::string> formatted(int64_t time, std::string_view format) {
    // Made once and kept for the life of the process. If it cannot be made, strftime below uses
    // the process's own locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const time_t seconds = static_cast<time_t>(time);
    struct tm fields {};
    if (!gmtime_r(&seconds, &fields)) return std::nullopt;
    std::string text;
    // "Y-m-d" at time 0 gives "1970-01-01". A letter cannot be written literally: the T in
    // "Y-m-dTH:M" becomes a whole time such as 00:00:00, and one refused letter refuses the whole
    // format.
    for (const char c : format) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            text += c;
        } else if (!isConversion(c)) {
            return std::nullopt;
        } else if (c == 's') {
            text += std::to_string(time);  // glibc's %s would read the time as local
        } else {
            const char conversion[] = {'%', c, '\0'};
            // Holds one conversion at a time; the long one, %c, takes 24 characters in the C
            // locale.
            char part[64];
            const size_t length = cLocale ? strftime_l(part, sizeof part, conversion, &fields, cLocale)
                                          : strftime(part, sizeof part, conversion, &fields);
            text.append(part, length);
        }
    }
    return text;
}

// The value of one placeholder, NAME or NAME:ARGUMENT, or nothing when it is not one.
std::optional<std::string> placeholderValue(std::string_view name, std::optional<std::string_view> argument,
                                            bool dollar, const CatchupRequest& request) {
    // A time, alone in seconds or formatted.
    std::optional<int64_t> time;
    // These three names work both as "{...}" and as "${...}".
    if (name == "start" || name == "end" || name == "timestamp") {
        time = name == "start" ? request.start : name == "end" ? request.stop : request.now;
    } else if (dollar) {
        return std::nullopt;  // "${...}" only for the three above
    } else if (name == "utc") {
        time = request.start;
    } else if (name == "utcend") {
        time = request.stop;
    } else if (name == "lutc" || name == "now") {
        time = request.now;
    }
    // With a start of 3600, "{utc}" gives "3600" and "{utc:H:M}" gives "01:00". An empty format,
    // "{utc:}", gives an empty text.
    if (time) return argument ? formatted(*time, *argument) : std::optional(std::to_string(*time));

    // Seconds divided by a positive number.
    if (name == "duration" || name == "offset") {
        // With start 1000 and stop 4600, "{duration}" is 3600 and "{duration:60}" is 60. The
        // division drops the remainder: 3599 seconds in minutes is 59.
        const int64_t seconds = name == "duration" ? request.stop - request.start : request.now - request.start;
        int64_t divisor = 1;
        if (argument) {
            const auto number = integerOf(*argument);
            if (!number || *number <= 0) return std::nullopt;
            divisor = *number;
        }
        return std::to_string(seconds / divisor);
    }

    // The names below take no argument, so "{Y:x}" is refused.
    if (argument) return std::nullopt;
    if (name == "catchup-id") return percentEncoded(request.catchupId);
    // The parts of the start time, without the server's offset. Case matters: m is the month, M
    // the minute.
    if (name.size() == 1 && std::string_view("YmdHMS").find(name[0]) != std::string_view::npos) {
        const platform::CivilTime start = platform::civilTimeFromSeconds(request.start);
        switch (name[0]) {
            case 'Y': {
                char year[8];
                std::snprintf(year, sizeof year, "%04d", static_cast<int>(start.date.year));
                return std::string(year);
            }
            case 'm': return twoDigits(start.date.month);
            case 'd': return twoDigits(start.date.day);
            case 'H': return twoDigits(start.hour);
            case 'M': return twoDigits(start.minute);
            default: return twoDigits(start.second);
        }
    }
    return std::nullopt;
}

// "scheme://authority/a/b/c?query#fragment" as the part before the path, the path's segments
// and what follows the path (empty or starting with '?' or '#').
struct UrlParts {
    // Views into the address given to partsOf, which must outlive the parts.
    std::string_view origin;
    std::vector<std::string_view> segments;
    std::string_view rest;
};

std::optional<UrlParts> partsOf(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == 0 || schemeEnd == std::string_view::npos) return std::nullopt;
    const size_t restStart = std::min(url.find_first_of("?#"), url.size());
    const size_t pathStart = url.find('/', schemeEnd + 3);
    if (pathStart == std::string_view::npos || pathStart > restStart || pathStart == schemeEnd + 3) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.origin = url.substr(0, pathStart);
    parts.rest = url.substr(restStart);
    std::string_view path = url.substr(pathStart + 1, restStart - pathStart - 1);
    while (true) {
        const size_t slash = path.find('/');
        parts.segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Puts back the origin and the first `count` segments, without a closing slash. `count` must not
// exceed the number of segments; 0 gives the origin alone.
std::string joined(const UrlParts& parts, size_t count) {
    std::string url(parts.origin);
    for (size_t i = 0; i < count; ++i) {
        url += '/';
        url += parts.segments[i];
    }
    return url;
}

// ".../NAME.m3u8" -> ".../NAME-START-DURATION.m3u8", ".../mpegts" -> ".../timeshift_abs-START.ts".
std::optional<std::string> flussonicUrl(const std::string& channelUrl, bool transportStream,
                                        const CatchupRequest& request) {
    const auto parts = partsOf(channelUrl);
    if (!parts) return std::nullopt;
    const std::string_view last = parts->segments.back();
    const size_t kept = parts->segments.size() - 1;
    constexpr std::string_view playlist = ".m3u8";
    std::string url;
    if (transportStream || last == "mpegts") {
        if (last.empty()) return std::nullopt;
        url = joined(*parts, kept) + "/timeshift_abs-" + std::to_string(request.start) + ".ts";
    } else if (endsWithIgnoringCase(last, playlist) && last.size() > playlist.size()) {
        url = joined(*parts, kept) + '/' + std::string(last.substr(0, last.size() - playlist.size())) + '-' +
              std::to_string(request.start) + '-' + std::to_string(request.stop - request.start) +
              std::string(last.substr(last.size() - playlist.size()));
    } else {
        return std::nullopt;
    }
    return url + std::string(parts->rest);
}

// "SERVER/live/USER/PASS/ID.EXT" (or without "live/") ->
// "SERVER/timeshift/USER/PASS/MINUTES/YYYY-MM-DD:HH-MM/ID.EXT", the date in the server's time.
std::optional<std::string> xtreamUrl(const std::string& channelUrl, const CatchupRequest& request) {
    const auto parts = partsOf(channelUrl);
    // User, password and file are counted from the end, so a server address may have a path of its
    // own in front of them.
    if (!parts || parts->segments.size() < 3) return std::nullopt;
    const auto& segments = parts->segments;
    const size_t count = segments.size();
    const std::string_view user = segments[count - 3];
    const std::string_view password = segments[count - 2];
    const std::string_view file = segments[count - 1];
    const std::string_view id = file.substr(0, file.find('.'));
    const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (user.empty() || password.empty() || !digits) return std::nullopt;
    const int64_t duration = request.stop - request.start;
    if (duration <= 0) return std::nullopt;
    // Rounded up so that the end is not cut off: 3600 seconds give 60 minutes, 3601 give 61.
    const int64_t minutes = (duration + 59) / 60;
    const bool live = count >= 4 && segments[count - 4] == "live";
    // The offset is added before the split into date and time, so the day can change too: 23:30
    // UTC with an offset of 3600 is 00:30 on the next day.
    const platform::CivilTime start = platform::civilTimeFromSeconds(request.start + request.serverUtcOffset);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d:%02d-%02d", static_cast<int>(start.date.year), start.date.month,
                  start.date.day, start.hour, start.minute);
    // Only a playlist keeps its extension; any other, or none, becomes ".ts".
    const bool playlist = endsWithIgnoringCase(file, ".m3u8");
    std::string url = joined(*parts, count - (live ? 4 : 3));
    url += "/timeshift/";
    url += user;
    url += '/';
    url += password;
    url += '/' + std::to_string(minutes) + '/' + date + '/';
    url += id;
    url += playlist ? ".m3u8" : ".ts";
    return url + std::string(parts->rest);
}

// A catchup-source without a catchup mode is the default mode, as playlists in the wild mean it.
Mode modeOf(const ChannelCatchup& catchup) {
    if (trimmed(catchup.mode).empty() && !trimmed(catchup.source).empty()) return Mode::standard;
    return modeOf(catchup.mode);
}

}  // namespace

// 0 means no catchup: no attributes, an unknown mode, or days of zero or less. Days that are
// missing, unreadable or too large for an int give the default instead, so "7" is 7 and "week" is
// kDefaultCatchupDays.
int catchupDays(const Channel& channel) {
    const auto& catchup = channel.channelCatchup();
    if (!catchup || modeOf(*catchup) == Mode::unsupported) return 0;
    const auto days = integerOf(trimmed(catchup->days));
    if (!days || *days > std::numeric_limits<int>::max()) return kDefaultCatchupDays;
    return *days > 0 ? static_cast<int>(*days) : 0;
}

bool isCatchupPlayable(const Channel& channel, const CatchupRequest& request) {
    const int days = catchupDays(channel);
    if (days <= 0 || !isSane(request)) return false;
    // Widened to 64 bits before multiplying, as the days may be as large as an int holds. Seven
    // days reach back 604800 seconds, and a start exactly there still counts.
    const int64_t archiveStart = request.now - static_cast<int64_t>(days) * kSecondsPerDay;
    // The stop may lie in the future, so a programme still running can be played from its start.
    // The address is built and dropped, just to know that it can be.
    return request.start < request.now && request.start >= archiveStart && request.stop > request.start &&
           catchupUrl(channel, request).has_value();
}

std::optional<std::string> catchupUrl(const Channel& channel, const CatchupRequest& request) {
    if (catchupDays(channel) <= 0 || !isSane(request)) return std::nullopt;
    // More than zero catchup days means that the attributes are present, so they can be
    // dereferenced.
    const ChannelCatchup& catchup = *channel.channelCatchup();
    const std::string url = channel.channelUrl().value_or("");
    const Mode mode = modeOf(catchup);
    // The source is the whole address here, so this comes before the check for an empty channel
    // address, which it does not need.
    if (mode == Mode::standard && !catchup.source.empty()) return expandTemplate(catchup.source, request);
    if (url.empty()) return std::nullopt;
    switch (mode) {
        case Mode::standard:
            // Without a source, a channel URL that holds placeholders is its own template.
            if (url.find('{') == std::string::npos) return std::nullopt;
            return expandTemplate(url, request);
        case Mode::append: {
            if (catchup.source.empty()) return std::nullopt;
            // Only the source is expanded; the channel's address goes in front as it stands,
            // braces included.
            const auto suffix = expandTemplate(catchup.source, request);
            if (!suffix) return std::nullopt;
            return url + *suffix;
        }
        case Mode::shift:
            return url + (url.find('?') == std::string::npos ? "?" : "&") + "utc=" + std::to_string(request.start) +
                   "&lutc=" + std::to_string(request.now);
        case Mode::flussonic: return flussonicUrl(url, false, request);
        case Mode::flussonicTs: return flussonicUrl(url, true, request);
        case Mode::xtream: return xtreamUrl(url, request);
        case Mode::unsupported: break;
    }
    return std::nullopt;
}

// Copies the text and replaces each placeholder, all or nothing: with start 1000 and stop 4600,
// "a{start}b${end}" gives "a1000b4600", while an unknown name, a stray "}" or an unclosed "{"
// gives nullopt. A "$" without a brace after it is copied.
std::optional<std::string> expandTemplate(const std::string& text, const CatchupRequest& request) {
    if (!isSane(request)) return std::nullopt;
    std::string expanded;
    expanded.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool dollar = c == '$' && i + 1 < text.size() && text[i + 1] == '{';
        if (c == '}') return std::nullopt;
        if (c != '{' && !dollar) {
            expanded += c;
            ++i;
            continue;
        }
        // Each placeholder is read once up to its brace, so a template costs its length.
        const size_t open = dollar ? i + 1 : i;
        // Looking for either brace makes a nested "{" end the search and be refused.
        const size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string::npos || text[close] != '}') return std::nullopt;
        const std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
        // Only the first colon separates, so "{utc:H:M}" has the argument "H:M".
        const size_t colon = body.find(':');
        const std::optional<std::string_view> argument =
            colon == std::string_view::npos ? std::nullopt : std::optional(body.substr(colon + 1));
        const auto value = placeholderValue(body.substr(0, colon), argument, dollar, request);
        if (!value) return std::nullopt;
        expanded += *value;
        // Continues after the brace in the original text, so an inserted value is not searched for
        // placeholders.
        i = close + 1;
    }
    return expanded;
}

}  // namespace app::catchup

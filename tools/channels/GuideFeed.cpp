/*
 * Builds the XMLTV guide for one hour and the validators that let a client skip fetching it again.
 * guideVersion rounds the wall time down to the hour and derives the ETag and date from it,
 * clientHoldsGuide compares those with the request's headers, and guideXml writes the document for
 * that same hour, which gzipped can then compress. The hour is the link between them: the document
 * must be made from version.hour, or the validators would describe another guide. The only shared
 * data are constants.
 */
#include "tools/channels/GuideFeed.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "tools/channels/ChannelCatalog.h"
#include "tools/channels/GuideSchedule.h"

namespace channels {
namespace {

constexpr int64_t kHourSeconds = 60 * 60;
constexpr int64_t kDaySeconds = 24 * kHourSeconds;
// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January). HTTP dates need these English names
// whatever the locale, which strftime would not promise.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm utc(int64_t seconds) {
    const time_t time = static_cast<time_t>(seconds);
    std::tm fields{};
    // gmtime_r fills the caller's own struct, while gmtime may use a buffer shared between
    // threads.
    gmtime_r(&time, &fields);
    return fields;
}

std::string xmltvTime(int64_t seconds) {
    const std::tm t = utc(seconds);
    char text[80];  // wider than any date can be, so nothing is ever cut
    // Noon on 1 June 2026 gives "20260601120000 +0000"; the offset is constant because the fields
    // are in UTC.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d +0000", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// For text and attribute values alike.
void appendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
}

// Only text is escaped. The attributes go out as they are, so they must start with a space and
// hold values that are already fit for XML.
void appendElement(std::string& out, const char* indent, const char* name, const char* attributes,
                   const std::string& text) {
    out += indent;
    out += '<';
    out += name;
    out += attributes;
    out += '>';
    appendEscaped(out, text);
    out += "</";
    out += name;
    out += ">\n";
}

void appendChannel(std::string& out, const std::string& base, const SampleChannel& channel) {
    const auto others = otherDisplayNames(channel);
    out += "  <channel id=\"";
    appendEscaped(out, channel.id);
    out += "\">\n";
    // The main name gets a language mark only when names in other languages follow, to tell it
    // apart from them.
    appendElement(out, "    ", "display-name", others.empty() ? "" : " lang=\"en\"", channel.name);
    for (const auto& [language, name] : others) {
        appendElement(out, "    ", "display-name", (" lang=\"" + language + "\"").c_str(), name);
    }
    out += "    <icon src=\"";
    appendEscaped(out, channelLogoUrl(base, channel));
    out += "\"/>\n  </channel>\n";
}

// The schedule entry gives the times and episode, the show it points to gives the texts. Null
// texts and null category slots are left out, so no empty elements are written.
void appendProgramme(std::string& out, const SampleChannel& channel, const ScheduledProgramme& programme,
                     bool withStop) {
    const Show& show = *programme.show;
    out += "  <programme start=\"" + xmltvTime(programme.start) + "\"";
    if (withStop) out += " stop=\"" + xmltvTime(programme.stop) + "\"";
    out += " channel=\"";
    appendEscaped(out, channel.id);
    out += "\">\n";
    appendElement(out, "    ", "title", " lang=\"en\"", show.title);
    if (show.spanishTitle != nullptr) appendElement(out, "    ", "title", " lang=\"es\"", show.spanishTitle);
    if (programme.subTitle != nullptr) appendElement(out, "    ", "sub-title", " lang=\"en\"", programme.subTitle);
    if (show.description != nullptr) appendElement(out, "    ", "desc", " lang=\"en\"", show.description);
    for (const char* category : show.categories) {
        if (category != nullptr) appendElement(out, "    ", "category", " lang=\"en\"", category);
    }
    // A season of 0 or less means there is no episode number to write; season 2, episode 5 becomes
    // "S2 E5".
    if (programme.season > 0) {
        appendElement(out, "    ", "episode-num", " system=\"onscreen\"",
                      "S" + std::to_string(programme.season) + " E" + std::to_string(programme.episode));
    }
    out += "  </programme>\n";
}

// FNV-1a, 32 bits: enough to tell the hosts a guide was made for apart in an ETag.
uint32_t shortHash(const std::string& text) {
    uint32_t hash = 2166136261u;
    // The cast matters where char is signed: a byte above 127 would be sign-extended and change
    // the upper bits of the hash. The multiplication wraps at 32 bits by design of the algorithm.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The opaque part of an entity tag, for If-None-Match's weak comparison.
std::string opaqueTag(const std::string& tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

GuideVersion guideVersion(double wallNow, const std::string& base, GuideEncoding encoding) {
    // Rounds down to the start of the hour: 7300.5 gives 2 * 3600 = 7200. Every request within one
    // hour therefore gets the same version.
    const int64_t hour = static_cast<int64_t>(std::floor(wallNow / kHourSeconds)) * kHourSeconds;
    char tag[64];
    // The tag joins all that makes two answers differ: the hour, the base address in the icon
    // links, and the encoding, as in W/"guide-7200-" followed by eight hex digits and, for gzip,
    // "-gz".
    std::snprintf(tag, sizeof tag, "W/\"guide-%lld-%08x%s\"", static_cast<long long>(hour), shortHash(base),
                  encoding == GuideEncoding::Gzip ? "-gz" : "");
    return {hour, tag, httpDate(hour)};
}

bool clientHoldsGuide(const GuideVersion& version, const std::optional<std::string>& ifNoneMatch,
                      const std::optional<std::string>& ifModifiedSince) {
    if (ifNoneMatch) {
        const std::string ours = opaqueTag(version.etag);
        size_t at = 0;
        // Walks the comma-separated list. A missing comma is taken as the end of the text, so the
        // last step sets at to size + 1 and ends the loop. Empty items, as in "a,,b" or after a
        // trailing comma, match nothing.
        while (at <= ifNoneMatch->size()) {
            const size_t comma = std::min(ifNoneMatch->find(',', at), ifNoneMatch->size());
            const std::string tag = trimmed(ifNoneMatch->substr(at, comma - at));
            // Dropping W/ on both sides makes the comparison weak, so a client that sends the tag
            // back without the prefix still matches.
            if (tag == "*" || (!tag.empty() && opaqueTag(tag) == ours)) return true;
            at = comma + 1;
        }
        // Returns even when nothing matched, so that If-Modified-Since cannot overrule a tag that
        // differs.
        return false;
    }
    if (ifModifiedSince) {
        const auto since = parseHttpDate(*ifModifiedSince);
        // A date equal to the hour counts as held, since that is the very value sent as
        // Last-Modified.
        return since && version.hour <= *since;
    }
    return false;
}

std::string guideXml(const std::string& base, int64_t hour) {
    const int64_t from = hour - kGuideDaysBefore * kDaySeconds;
    // The extra hour moves the start of the 8 days to the end of the current hour: the window runs
    // from hour - 604800 to hour + 694800 seconds.
    const int64_t to = hour + kHourSeconds + kGuideDaysAfter * kDaySeconds;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"doriva-channels\" "
                      "source-info-url=\"";
    appendEscaped(out, base + "/");
    out += "\">\n";
    // All channels are written before the first programme, the order the XMLTV format asks for,
    // hence two passes over the same list.
    for (const SampleChannel& channel : sampleChannels()) appendChannel(out, base, channel);
    for (const SampleChannel& channel : sampleChannels()) {
        const std::vector<ScheduledProgramme> programmes = channelSchedule(channel, from, to);
        for (size_t i = 0; i < programmes.size(); ++i) {
            // False only for the channel's last programme. Writing i + 1 < size avoids size() - 1,
            // which would wrap for an empty list.
            appendProgramme(out, channel, programmes[i], i + 1 < programmes.size());
        }
    }
    out += "</tv>\n";
    return out;
}

std::string gzipped(const std::string& bytes) {
    // Zeroed fields tell zlib to use its own allocation functions.
    z_stream stream{};
    // 15 window bits, +16 for a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // The bound is asked for after deflateInit2, so it accounts for the gzip wrapper. With that
    // much room, one deflate call with Z_FINISH can complete the stream and no output loop is
    // needed.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    // The cast only satisfies zlib's older non-const field type; deflate reads the input and does
    // not write to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // An empty result means failure. It cannot be mistaken for compressed empty input, because a
    // gzip file has at least its header and trailer.
    return result == Z_STREAM_END ? out : std::string();
}

std::string httpDate(int64_t seconds) {
    const std::tm t = utc(seconds);
    char text[80];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[t.tm_wday], t.tm_mday,
                  kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::optional<int64_t> parseHttpDate(const std::string& text) {
    char weekday[4] = {};
    char month[4] = {};
    char zone[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n is not counted by sscanf, so a full match returns 8 although nine values are passed. used
    // stays 0 when the match stops early, and comparing it with the text's size refuses anything
    // after the zone.
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday, &day, month, &year,
                    &hour, &minute, &second, zone, &used) != 8 ||
        static_cast<size_t>(used) != text.size() || std::strcmp(zone, "GMT") != 0) {
        return std::nullopt;
    }
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0) monthIndex = i;
    }
    // Second 60 is let through for leap seconds; timegm carries it into the next minute. The
    // weekday is read but not compared with the date.
    if (monthIndex < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 60) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = monthIndex;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The fields are in GMT, so timegm is needed; mktime would read them in the machine's local
    // time zone.
    return static_cast<int64_t>(timegm(&fields));
}

}  // namespace channels

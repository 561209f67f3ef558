#pragma once
// The service's programme guide as XMLTV, plain or gzip-compressed, made afresh for each
// request from the wall time of the service's clock (GuideSchedule says what airs when). A
// guide covers the programmes from 7 days before the hour it is made in to 8 days after the
// end of that hour; the last one of each channel is written without stop, as guides do for a
// programme whose end they do not know yet. So a guide changes only with the hour, which is
// what its validators (Last-Modified, ETag) tell. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace channels {

inline constexpr int64_t kGuideDaysBefore = 7;
inline constexpr int64_t kGuideDaysAfter = 8;

enum class GuideEncoding {
    Xml,
    Gzip,
};

// What the guide made at a wall time is, for conditional requests.
struct GuideVersion {
    int64_t hour;              // seconds since the epoch: the start of the hour
    std::string etag;          // weak: the server's library may gzip the XML on its way
    std::string lastModified;  // the hour, as an HTTP date
};

// `base` is part of it: the guide's icon addresses are made from it.
GuideVersion guideVersion(double wallNow, const std::string& base, GuideEncoding encoding);

// Whether a client that sent these headers (nothing: not sent) holds `version` already and
// gets 304. If-None-Match, when sent, decides alone; a date that cannot be read is no match.
bool clientHoldsGuide(const GuideVersion& version, const std::optional<std::string>& ifNoneMatch,
                      const std::optional<std::string>& ifModifiedSince);

// The XMLTV document of the service's channels for `hour` (see above), icons at `base`.
std::string guideXml(const std::string& base, int64_t hour);

// `bytes` as a gzip file (deflate with a gzip header).
std::string gzipped(const std::string& bytes);

// An HTTP date ("Mon, 01 Jun 2026 12:00:00 GMT"), and back; nothing for a text that is not one.
std::string httpDate(int64_t seconds);
std::optional<int64_t> parseHttpDate(const std::string& text);

}  // namespace channels

#pragma once
// Reads an XMLTV guide as a stream (libxml2's xmlTextReader over a ByteStream), handing each
// channel and programme to a sink as it is read: memory stays bounded whatever the guide's size.
//
// - Entities are never substituted, DTDs never loaded, nothing fetched from the network: a
//   guide is outside input.
// - Times: YYYYMMDDhhmmss or any leading part of it, then an optional +hhmm/-hhmm offset (none
//   means UTC). A programme with a time that cannot be read, or a stop not after its start, is
//   skipped.
// - A programme without stop ends where the next programme of its channel starts (the next
//   in the file); the last one of its channel keeps no stop.
// - Texts that come in several languages: the one whose lang matches the preferred language,
//   else the first. Texts are cut at sane lengths.
// - Kept: programmes of channels that keepChannel accepts (asked once per channel id: with the
//   guide's <channel> entry when one came before, else with the id alone), overlapping the
//   window [windowStart, windowEnd). One without stop counts as running at most a day.
//   At most 100000 channel ids are remembered; programmes of further ids are skipped.
// - Faults (not XML, truncated, corrupt compression): what was read so far has reached the
//   sink (after a syntax error mid-guide, all but what libxml2 had parsed ahead, under a
//   kilobyte); the result says why it stopped.
//
// Any thread; the sink is called on the reading thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/guide/Programme.h"
#include "platform/io/ByteStream.h"

namespace app::guide {

class XmltvSink {
public:
    virtual ~XmltvSink() = default;
    virtual void channel(const GuideChannel& channel) = 0;  // only channels kept
    virtual void programme(Programme&& programme) = 0;
};

struct XmltvReadOptions {
    int64_t windowStart = INT64_MIN;
    int64_t windowEnd = INT64_MAX;
    std::string language;  // e.g. "de" (the user's locale); empty: the first of each text
    // Whether a guide channel's programmes are wanted; null keeps every channel.
    std::function<bool(const GuideChannel&)> keepChannel;
    // When set, reading stops soon after it turns true (a failure, "cancelled").
    const std::atomic<bool>* cancel = nullptr;
};

struct XmltvReadResult {
    bool complete = false;      // the whole document was read
    std::string error;          // why not, for the user
    size_t channels = 0;        // kept
    size_t programmes = 0;      // handed to the sink
    size_t skipped = 0;         // unreadable, outside the window or of channels not kept
};

XmltvReadResult readXmltv(platform::io::ByteStream& input, const XmltvReadOptions& options, XmltvSink& sink);

// An XMLTV time as seconds since the epoch, UTC; nothing when it cannot be read.
std::optional<int64_t> parseXmltvTime(std::string_view text);

}  // namespace app::guide

#pragma once
// Where a past programme of a channel plays from: the channel's catch-up attributes (the M3U
// attributes catchup, catchup-source, catchup-days, or an Xtream Codes stream's archive) and
// the programme's times make the URL of its recording on the provider's archive.
//
// Modes:
//   default        the catchup-source template, expanded, replaces the channel's URL;
//   append         the template, expanded, is appended to the channel's URL;
//   shift          "?utc={utc}&lutc={lutc}" appended ("&..." when the URL has a query);
//   flussonic, flussonic-hls, flussonic-ts, fs
//                  the archive forms of a Flussonic-style URL: ".../NAME.m3u8" (index, video,
//                  mono, ...) becomes ".../NAME-{utc}-{duration}.m3u8"; ".../mpegts" (and
//                  flussonic-ts) ".../timeshift_abs-{utc}.ts";
//   xc             an Xtream Codes stream ("SERVER/live/USER/PASS/ID.EXT", or without "live/")
//                  becomes "SERVER/timeshift/USER/PASS/MINUTES/YYYY-MM-DD:HH-MM/ID.EXT":
//                  MINUTES the programme's length rounded up, the date its start in the
//                  server's time, EXT "m3u8" when the stream's was, else "ts". A masked
//                  password ("***") stays as it is, to be completed when the stream opens.
// Template placeholders, all in UTC: {utc} {start} ${start} the programme's start in unix
// seconds; {utcend} {end} ${end} its stop; {lutc} {now} {timestamp} ${timestamp} now;
// {duration} its length in seconds, {duration:N} divided by N; {offset} now - start in
// seconds, {offset:N} divided by N; {Y} {m} {d} {H} {M} {S} the start's fields, zero-padded;
// {catchup-id} percent-encoded (only unreserved characters stay), so that it cannot change
// the URL's shape; and {utc:FORMAT}, {start:FORMAT}, {utcend:FORMAT}, {end:FORMAT},
// {lutc:FORMAT}, {now:FORMAT}, {timestamp:FORMAT} with strftime letters written without '%'
// ("{utc:Y-m-d:H-M-S}"), in the C locale, 's' for unix seconds, other characters as written.
//
// An unknown mode, a malformed template (an unknown placeholder, a brace left open or closed
// alone, N not a positive integer, a letter that is no conversion or 'n'/'t') or a URL of the
// wrong form gives nothing: the programme is then not offered as playable. Times outside years
// 0000-9999 give nothing too. Linear in the template's length whatever it holds. Pure; any
// thread.

#include <cstdint>
#include <optional>
#include <string>

#include "app/Channel.h"

namespace app::catchup {

// The days of archive when the playlist names catch-up but not how many days.
constexpr int kDefaultCatchupDays = 1;

struct CatchupRequest {
    int64_t start = 0;       // the programme's start, unix seconds (UTC)
    int64_t stop = 0;        // its stop
    int64_t now = 0;         // the time now
    std::string catchupId;   // the guide's catchup-id of the programme, may be empty
    // Seconds east of UTC of the server's clock, for the xc form's date (an Xtream server
    // reads it in its own time zone); 0 elsewhere.
    int64_t serverUtcOffset = 0;
};

// Days of archive the channel announces (catchup-days, else kDefaultCatchupDays); 0 when it
// has no catch-up or a mode that is not supported.
int catchupDays(const Channel& channel);

// A programme can be played from the archive: the channel has catch-up, the programme started
// before now and not longer ago than the archive's days, and a URL can be made for it.
bool isCatchupPlayable(const Channel& channel, const CatchupRequest& request);

// The URL, or nothing (see above).
std::optional<std::string> catchupUrl(const Channel& channel, const CatchupRequest& request);

// A template expanded for the request, or nothing when it is malformed.
std::optional<std::string> expandTemplate(const std::string& text, const CatchupRequest& request);

}  // namespace app::catchup

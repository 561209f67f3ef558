/*
 * Turns the player's arguments into a PlayerCommandLine, or into one message saying why they
 * cannot be used. The option table checks each value by itself as platform::parseCommandLine meets
 * it; parsePlayerCommandLine then checks which options may stand together, once all of them are
 * known. The usage text is written out by hand beside the table, so an option added or changed in
 * one has to be changed in the other. The time functions at the end convert between ISO 8601 text
 * and a count of seconds; the --at option reads its value through them. Nothing is kept between
 * calls but the constant table.
 */
#include "app/PlayerCommandLine.h"

#include <climits>
#include <cstdio>

#include "app/Settings.h"
#include "platform/foundation/CivilTime.h"
#include "platform/foundation/CommandLine.h"

namespace app {
namespace {

// An inclusive limit for each side, checked on the parsed integers before they become doubles.
constexpr double kMaxWindowSide = 16384;  // points

using platform::parseInteger;

// "WxH" in whole points.
bool parseSize(const std::string& text, PlayerCommandLine& options) {
    // The split is at the first lower-case x, so "1024X768" has no separator and is refused.
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const auto width = parseInteger(text.substr(0, x));
    // x + 1 is at most the text's length, which substr accepts: "1024x" hands on an empty height
    // instead of throwing.
    const auto height = parseInteger(text.substr(x + 1));
    // Both sides are checked before either is stored, so a refused size leaves the options as they
    // were.
    if (!width || !height || *width < 1 || *height < 1 || *width > kMaxWindowSide || *height > kMaxWindowSide) {
        return false;
    }
    options.width = static_cast<double>(*width);
    options.height = static_cast<double>(*height);
    return true;
}

// The first list holds the options that take a value: each handler stores it and returns nullopt,
// or returns the message for the user. The second list holds plain switches as pointers to the
// bool they set, which is how --help and -h share one field. The table is built on the first call
// and shared from then on, so the handlers must capture nothing and write only to the options
// passed in.
const platform::CommandLineTable<PlayerCommandLine>& optionTable() {
    static const platform::CommandLineTable<PlayerCommandLine> table = {{
        {"--play",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             // playURL is a plain string whose emptiness means "not given" in the later checks, so
             // an empty value must not get through here.
             if (text.empty()) return "--play needs a URL or a path";
             o.playURL = text;
             return std::nullopt;
         }},
        {"--channels",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (!isChannelListLocation(text)) {
                 return "--channels needs an http or https URL or a file, not '" + text + "'";
             }
             o.channelsURL = text;
             return std::nullopt;
         }},
        {"--ads",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (text == "off") {
                 // "off" is stored as a present but empty string, which keeps it apart from an
                 // option that was never given. The check against --play therefore counts "--ads
                 // off" as given too.
                 o.adServer = std::string();
                 return std::nullopt;
             }
             if (!isWebURL(text)) return "--ads needs an http or https URL or off, not '" + text + "'";
             o.adServer = text;
             return std::nullopt;
         }},
        {"--audio-file",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (text.empty()) return "--audio-file needs a path";
             o.audioFile = text;
             return std::nullopt;
         }},
        {"--size",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (!parseSize(text, o)) return "--size is WIDTHxHEIGHT in points, like 1024x768, not '" + text + "'";
             return std::nullopt;
         }},
        {"--drive",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (text.empty()) return "--drive needs a script file or -";
             o.driveScript = text;
             return std::nullopt;
         }},
        {"--data-dir",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (text.empty()) return "--data-dir needs a folder";
             o.dataDir = text;
             return std::nullopt;
         }},
        {"--guide",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (!isChannelListLocation(text)) {
                 return "--guide needs an http or https URL or a file, not '" + text + "'";
             }
             // Adds to the list where the other handlers overwrite, so several guides add up in
             // the order given.
             o.guides.push_back(text);
             return std::nullopt;
         }},
        {"--at",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             // Assigned before it is checked: a failed parse leaves the optional empty, and that
             // is what the next line tests.
             o.at = parseIsoTime(text);
             if (!o.at) return "--at needs a date and time like 2026-12-16T20:30:00Z, not '" + text + "'";
             return std::nullopt;
         }},
        {"--subtitle",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             const auto value = parseInteger(text);
             // The range is checked on the wide integer, before the cast to 32 bits could cut it.
             // 0 is a valid stream, so absence is told by the empty optional and not by a special
             // number.
             if (!value || *value < 0 || *value > INT32_MAX) {
                 return "--subtitle needs a subtitle stream number >= 0, not '" + text + "'";
             }
             o.subtitleStream = static_cast<int32_t>(*value);
             return std::nullopt;
         }},
    }, {
        {"--headless", &PlayerCommandLine::headless},
        {"--no-audio-file", &PlayerCommandLine::noAudioFile},
        {"--exit-at-end", &PlayerCommandLine::exitAtEnd},
        {"--timings", &PlayerCommandLine::timings},
        {"--list-channels", &PlayerCommandLine::listChannels},
        {"--json", &PlayerCommandLine::json},
        {"--help", &PlayerCommandLine::help},
        {"-h", &PlayerCommandLine::help},
    }};
    return table;
}

}  // namespace

// On success the result holds the options and an empty message; on failure no options and the
// message. The checks run in order and the first that fails is the one reported.
PlayerCommandLineResult parsePlayerCommandLine(const std::vector<std::string>& args) {
    PlayerCommandLine options;
    std::vector<std::string> operands;
    if (auto error = platform::parseCommandLine(args, optionTable(), options, operands)) return {std::nullopt, *error};
    if (operands.size() > 1) return {std::nullopt, "unexpected argument '" + operands[1] + "' (one URL or file at most)"};
    // Help comes before the combination checks, so "--help --json" still shows the help, while a
    // bad option value or a second operand has already been reported as an error.
    if (options.help) return {options, {}};
    if (!operands.empty()) {
        if (operands[0].empty()) return {std::nullopt, "the URL or file to open is empty"};
        if (!options.playURL.empty() || options.channelsURL) {
            return {std::nullopt, "a URL or file to open goes without --play and --channels"};
        }
        options.target = operands[0];
    }
    if (options.json && !options.listChannels) return {std::nullopt, "--json goes with --list-channels"};
    if (options.at && !options.listChannels) return {std::nullopt, "--at goes with --list-channels"};
    // A bare operand is let through with --guide, as it may turn out to be a channel playlist;
    // only --play settles that there is no channel list.
    if (!options.guides.empty() && !options.playURL.empty()) {
        return {std::nullopt, "--guide goes with the channel list, not with --play"};
    }
    if (options.listChannels && (!options.playURL.empty() || options.driveScript)) {
        return {std::nullopt, "--list-channels goes without --play and --drive"};
    }
    // A bare operand counts as something to play here, since it may be a media file.
    if (options.playURL.empty() && !options.target && (options.subtitleStream || options.exitAtEnd)) {
        return {std::nullopt, "--subtitle and --exit-at-end go with --play"};
    }
    // With a bare operand, --channels was refused above, but --ads passes: the operand may open as
    // a channel list.
    if (!options.playURL.empty() && (options.channelsURL || options.adServer)) {
        return {std::nullopt, "--channels and --ads go with the channel list, not with --play"};
    }
    if ((options.audioFile || options.noAudioFile) && !options.headless) {
        return {std::nullopt, "--audio-file and --no-audio-file go with --headless"};
    }
    // Reached only with --headless; without it, giving both options is reported as the missing
    // --headless.
    if (options.audioFile && options.noAudioFile) {
        return {std::nullopt, "--audio-file and --no-audio-file exclude each other"};
    }
    return {options, {}};
}

std::string playerUsageText(const std::string& program) {
    return "usage: " + program + " [--channels URL_OR_FILE] [--ads URL|off] [options]\n"
           "       " + program + " --list-channels [URL_OR_FILE] [--json] [--guide URL_OR_FILE]... [--at TIME]\n"
           "       " + program + " URL_OR_FILE [options]\n"
           "       " + program + " --play URL [options]\n"
           "Without --play: the application, with the channels of the playlists kept in its\n"
           "library (the build's endpoint first; JSON or M3U) and its About tab. With --play: one\n"
           "player on a media file or stream URL; Done ends the program. With URL_OR_FILE: an M3U\n"
           "playlist of channels opens as the channel list for that run, anything else plays as\n"
           "with --play.\n"
           "\n"
           "  --channels URL_OR_FILE  the channel list for this run only, instead of the\n"
           "                      library's playlists (DORIVA_TV_CHANNELS replaces the build's\n"
           "                      endpoint instead)\n"
           "  --ads URL|off       the house-ad server for the banner over the player, or no ads\n"
           "  --play URL          the file path or URL to play, without the channel list\n"
           "  --data-dir DIR      keep the library (playlists, favourites, recent channels) in\n"
           "                      DIR instead of $XDG_DATA_HOME/doriva-tv (also DORIVA_TV_DATA_DIR)\n"
           "  --list-channels     print the channels the application would list (all enabled\n"
           "                      playlists, or only URL_OR_FILE), one a line, and end; exit\n"
           "                      status 1 when URL_OR_FILE cannot be read\n"
           "  --json              with --list-channels: one JSON object a line (provider, id,\n"
           "                      name, number, url, groups, logo, userAgent, referrer,\n"
           "                      catchup, favourite, now, next)\n"
           "  --guide URL_OR_FILE a programme guide (XMLTV, plain, gzip or xz) for this run,\n"
           "                      beside the playlists' own; may be given several times\n"
           "  --at TIME           with --list-channels: the programmes on at TIME (ISO 8601,\n"
           "                      like 2026-12-16T20:30:00Z; default now)\n"
           "  --size WxH          window size in points (default 1024x768)\n"
           "  --headless          no display: SDL's offscreen video driver, and the disk audio\n"
           "                      driver writing the sound as raw samples to a file\n"
           "  --audio-file PATH   headless: where the sound goes (default: a temporary file,\n"
           "                      named on standard error)\n"
           "  --no-audio-file     headless: discard the sound (dummy audio driver)\n"
           "  --drive FILE|-      run a test-driver script (one command a line: wait SECONDS,\n"
           "                      waitfor SECONDS TEXT, tap X Y, tapon TEXT, doubletap X Y,\n"
           "                      pan X1 Y1 X2 Y2 SECONDS, key NAME, type TEXT, dump,\n"
           "                      shot FILE.png, quit; # comments); the program ends with the\n"
           "                      script\n"
           "  --subtitle N        with --play (or a media URL_OR_FILE): show subtitle stream N\n"
           "                      (0 = the first) once the stream is open\n"
           "  --exit-at-end       with --play: end the program when playback stops at the end\n"
           "                      of the stream\n"
           "  --timings           with --play: print on standard error when the first picture\n"
           "                      was presented and when the player left buffering, counted\n"
           "                      from its creation; at the end, the pictures presented and\n"
           "                      the window composites. With the channel list: for each\n"
           "                      channel played, its first picture counted from the tap or key,\n"
           "                      and at the end the pictures the player on screen presented\n"
           "  --help              this text\n"
           "\n"
           "Exit status: 0 done, 1 failure (no window, a failed script), 2 usage error.\n";
}

namespace {

// Reads exactly `count` decimal digits at `at`, with no sign or blanks. `at` moves only on
// success, but `value` may hold a partial number after a failure, so callers give up at once. For
// "2026" it grows 2, 20, 202, 2026.
bool readDigits(const std::string& text, size_t& at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

}  // namespace

// Takes a date alone (midnight), or a date and time parted by T or a space, with optional seconds
// and an optional Z or offset. Without a zone the time counts as UTC. Fractions of a second are
// refused.
std::optional<int64_t> parseIsoTime(const std::string& text) {
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each `at >= text.size()` stands before the `text[at++]` it guards; the short-circuit order
    // keeps a cut-off text such as "2026-12" from being read past its end.
    if (!readDigits(text, at, 4, year) || at >= text.size() || text[at++] != '-' || !readDigits(text, at, 2, month) ||
        at >= text.size() || text[at++] != '-' || !readDigits(text, at, 2, day))
        return std::nullopt;
    // The month is checked first so that daysInMonth is asked only about months 1 to 12. The year
    // matters for February: 2026-02-29 is refused, 2028-02-29 is not.
    if (month < 1 || month > 12 || day < 1 || day > platform::daysInMonth(year, month)) return std::nullopt;
    int64_t offset = 0;
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
        ++at;
        if (!readDigits(text, at, 2, hour) || at >= text.size() || text[at++] != ':' || !readDigits(text, at, 2, minute))
            return std::nullopt;
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!readDigits(text, at, 2, second)) return std::nullopt;
        }
        // Second 60 is let in for leap seconds; the sum below carries it over, so 23:59:60 equals
        // 00:00:00 of the next day.
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
        if (at < text.size()) {
            if (text[at] == 'Z' && at + 1 == text.size()) {
                ++at;
            } else if (text[at] == '+' || text[at] == '-') {
                const int sign = text[at++] == '-' ? -1 : 1;
                int offsetHours = 0, offsetMinutes = 0;
                if (!readDigits(text, at, 2, offsetHours)) return std::nullopt;
                // The colon is optional: "+02:00" and "+0200" both give 7200 seconds.
                if (at < text.size() && text[at] == ':') ++at;
                if (!readDigits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
                offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
            }
            // Catches whatever is left after the zone, and also a character that starts no zone at
            // all, such as the "." of "20:30:00.5".
            if (at != text.size()) return std::nullopt;
        }
    }
    // The offset is subtracted because local time runs ahead of UTC by it: 20:30 at +02:00 is
    // 73800 - 7200 = 66600 seconds into the day, 18:30 UTC.
    return platform::daysFromCivil({year, month, day}) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string isoTimeText(int64_t seconds) {
    const platform::CivilTime time = platform::civilTimeFromSeconds(seconds);
    char text[96];
    // The year is cast to match %lld whatever its own integer type. %04 pads short years but does
    // not cut long ones; a four-digit year gives text in a form that parseIsoTime accepts.
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(time.date.year),
                  time.date.month, time.date.day, time.hour, time.minute, time.second);
    return text;
}

}  // namespace app

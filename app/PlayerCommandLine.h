#pragma once
// Command line of doriva-tv: the application (channel list and About), or with --play one
// player on one URL. Pure parsing, no side effects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct PlayerCommandLine {
    std::string playURL;                     // empty: the application with its tabs
    std::optional<std::string> channelsURL;  // the channel-list endpoint (URL or file) instead of the build's
    // The one positional argument: a media URL or file to play, or a playlist to open as the
    // channel list, told apart by its content once the program runs.
    std::optional<std::string> target;
    std::optional<std::string> adServer;     // the ad server instead of the build's; "" for none
    bool headless = false;
    std::optional<std::string> audioFile;  // headless: where the disk audio driver writes
    bool noAudioFile = false;              // headless: the dummy audio driver instead
    double width = 1024;                   // points
    double height = 768;                   // points
    std::optional<std::string> driveScript;  // a file, or "-" for standard input
    std::optional<int32_t> subtitleStream;   // position in the decoder's subtitle streams
    bool exitAtEnd = false;
    bool timings = false;
    bool help = false;
    // Where the user's library lives instead of $XDG_DATA_HOME/doriva-tv (also
    // DORIVA_TV_DATA_DIR).
    std::optional<std::string> dataDir;
    // Print the channels the application would list (of `target` alone when given) and end.
    bool listChannels = false;
    bool json = false;  // with listChannels: one JSON object a line
    // Programme guides for this run (--guide, repeatable): URLs, file: URLs or files.
    std::vector<std::string> guides;
    // With listChannels: the time (seconds since the epoch) whose programmes are listed, and
    // around which the guide is kept; default now.
    std::optional<int64_t> at;
};

// An ISO 8601 date and time ("2026-12-16T20:30:00Z", "2026-12-16T21:30+01:00",
// "2026-12-16 20:30", "2026-12-16"; without an offset, UTC) as seconds since the epoch.
std::optional<int64_t> parseIsoTime(const std::string& text);
// Seconds since the epoch as ISO 8601 in UTC ("2026-12-16T20:30:00Z").
std::string isoTimeText(int64_t seconds);

struct PlayerCommandLineResult {
    std::optional<PlayerCommandLine> options;  // set when the command line is valid
    std::string error;                         // why it is not, otherwise
};

// args excludes the program name.
PlayerCommandLineResult parsePlayerCommandLine(const std::vector<std::string>& args);

std::string playerUsageText(const std::string& program);

}  // namespace app

#include "app/PlayerCommandLine.h"

#include <climits>

#include "app/Settings.h"
#include "platform/foundation/CommandLine.h"

namespace app {
namespace {

constexpr double kMaxWindowSide = 16384;  // points

using platform::parseInteger;

// "WxH" in whole points.
bool parseSize(const std::string& text, PlayerCommandLine& options) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const auto width = parseInteger(text.substr(0, x));
    const auto height = parseInteger(text.substr(x + 1));
    if (!width || !height || *width < 1 || *height < 1 || *width > kMaxWindowSide || *height > kMaxWindowSide) {
        return false;
    }
    options.width = static_cast<double>(*width);
    options.height = static_cast<double>(*height);
    return true;
}

const platform::CommandLineTable<PlayerCommandLine>& optionTable() {
    static const platform::CommandLineTable<PlayerCommandLine> table = {{
        {"--play",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (text.empty()) return "--play needs a URL or a path";
             o.playURL = text;
             return std::nullopt;
         }},
        {"--channels",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (!isWebURL(text)) return "--channels needs an http or https URL, not '" + text + "'";
             o.channelsURL = text;
             return std::nullopt;
         }},
        {"--ads",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             if (text == "off") {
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
        {"--subtitle",
         [](PlayerCommandLine& o, const std::string& text) -> std::optional<std::string> {
             const auto value = parseInteger(text);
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
        {"--help", &PlayerCommandLine::help},
        {"-h", &PlayerCommandLine::help},
    }};
    return table;
}

}  // namespace

PlayerCommandLineResult parsePlayerCommandLine(const std::vector<std::string>& args) {
    PlayerCommandLine options;
    std::vector<std::string> operands;
    if (auto error = platform::parseCommandLine(args, optionTable(), options, operands)) return {std::nullopt, *error};
    if (!operands.empty()) {
        return {std::nullopt, "unexpected argument '" + operands[0] + "' (give the URL with --play)"};
    }
    if (options.help) return {options, {}};
    if (options.playURL.empty() && (options.subtitleStream || options.exitAtEnd || options.timings)) {
        return {std::nullopt, "--subtitle, --exit-at-end and --timings go with --play"};
    }
    if (!options.playURL.empty() && (options.channelsURL || options.adServer)) {
        return {std::nullopt, "--channels and --ads go with the channel list, not with --play"};
    }
    if ((options.audioFile || options.noAudioFile) && !options.headless) {
        return {std::nullopt, "--audio-file and --no-audio-file go with --headless"};
    }
    if (options.audioFile && options.noAudioFile) {
        return {std::nullopt, "--audio-file and --no-audio-file exclude each other"};
    }
    return {options, {}};
}

std::string playerUsageText(const std::string& program) {
    return "usage: " + program + " [--channels URL] [--ads URL|off] [options]\n"
           "       " + program + " --play URL [options]\n"
           "Without --play: the application, with its channel list (fetched from the channel-list\n"
           "endpoint) and its About tab. With --play: one player on a media file or stream URL;\n"
           "Done ends the program.\n"
           "\n"
           "  --channels URL      the channel-list endpoint (default: the build's, or the\n"
           "                      environment variable DORIVA_TV_CHANNELS when set)\n"
           "  --ads URL|off       the house-ad server for the banner over the player, or no ads\n"
           "  --play URL          the file path or URL to play, without the channel list\n"
           "  --size WxH          window size in points (default 1024x768)\n"
           "  --headless          no display: SDL's offscreen video driver, and the disk audio\n"
           "                      driver writing the sound as raw samples to a file\n"
           "  --audio-file PATH   headless: where the sound goes (default: a temporary file,\n"
           "                      named on standard error)\n"
           "  --no-audio-file     headless: discard the sound (dummy audio driver)\n"
           "  --drive FILE|-      run a test-driver script (one command a line: wait SECONDS,\n"
           "                      tap X Y, doubletap X Y, pan X1 Y1 X2 Y2 SECONDS, key NAME,\n"
           "                      dump, shot FILE.png, quit; # comments); the program ends\n"
           "                      with the script\n"
           "  --subtitle N        with --play: show subtitle stream N (0 = the first) once the\n"
           "                      stream is open\n"
           "  --exit-at-end       with --play: end the program when playback stops at the end\n"
           "                      of the stream\n"
           "  --timings           with --play: print on standard error when the first picture\n"
           "                      was presented and when the player left buffering, counted\n"
           "                      from its creation; at the end, the pictures presented and\n"
           "                      the window composites\n"
           "  --help              this text\n"
           "\n"
           "Exit status: 0 done, 1 failure (no window, a failed script), 2 usage error.\n";
}

}  // namespace app

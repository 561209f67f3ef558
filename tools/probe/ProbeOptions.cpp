/*
 * Turns command-line words into a ProbeOptions or an error text. The option table ties each option
 * to a setter, which checks and stores its value, or to a bool field; parseOptions runs the words
 * through it and then requires a single path. Options left out stay unset, so the caller can fill
 * in the defaults at the end of the file, which depend on whether the input is a network one.
 */
#include "tools/probe/ProbeOptions.h"

#include <climits>
#include <cmath>

#include "platform/foundation/CommandLine.h"

namespace probe {
namespace {

constexpr float kFileMinDuration = 0.1f;   // seconds
constexpr double kNetworkTimeout = 30.0;   // seconds

using platform::parseInteger;
using platform::parseNumber;
using ValueSetter = platform::CommandLineTable<ProbeOptions>::ValueSetter;

// Builds a setter that returns nothing on success and the message on failure. It keeps the name as
// a bare pointer, so callers must pass text that outlives the table, as the string literals below
// do. Zero is accepted.
ValueSetter nonNegative(const char* name, std::function<void(ProbeOptions&, double)> store) {
    return [name, store](ProbeOptions& options, const std::string& text) -> std::optional<std::string> {
        const auto value = parseNumber(text);
        if (!value || *value < 0) {
            return std::string(name) + " needs a number of seconds >= 0, not '" + text + "'";
        }
        store(options, *value);
        return std::nullopt;
    };
}

// The pointer to member lets one setter serve both --audio and --subtitle. Only the number's range
// is checked here, since the streams are unknown until the input is open; main compares the audio
// position with the stream count then.
ValueSetter streamPosition(const char* name, std::optional<int32_t> ProbeOptions::*field) {
    return [name, field](ProbeOptions& options, const std::string& text) -> std::optional<std::string> {
        const auto value = parseInteger(text);
        // The range is tested before the cast narrows the value, so 2147483648 is refused instead
        // of turning into another position.
        if (!value || *value < -1 || *value > INT32_MAX) {
            return std::string(name) + " needs a stream position >= -1, not '" + text + "'";
        }
        options.*field = static_cast<int32_t>(*value);
        return std::nullopt;
    };
}

// Built on the first call and shared by later ones. The first list holds the options that take a
// value, the second the flags that stand alone.
const platform::CommandLineTable<ProbeOptions>& optionTable() {
    static const platform::CommandLineTable<ProbeOptions> table = {{
        {"--decode", nonNegative("--decode", [](ProbeOptions& o, double v) { o.decodeSeconds = v; })},
        {"--min", nonNegative("--min", [](ProbeOptions& o, double v) { o.minDuration = static_cast<float>(v); })},
        {"--seek", nonNegative("--seek", [](ProbeOptions& o, double v) { o.seek = static_cast<float>(v); })},
        {"--timeout", nonNegative("--timeout", [](ProbeOptions& o, double v) { o.timeout = v; })},
        {"--audio", streamPosition("--audio", &ProbeOptions::audio)},
        {"--subtitle", streamPosition("--subtitle", &ProbeOptions::subtitle)},
        {"--format",
         [](ProbeOptions& o, const std::string& text) -> std::optional<std::string> {
             // The match is exact, so "RGB" is refused.
             if (text == "yuv") {
                 o.format = qvplayer::QvVideoFormatYUV;
             } else if (text == "rgb") {
                 o.format = qvplayer::QvVideoFormatRGB;
             } else {
                 return "--format is yuv or rgb, not '" + text + "'";
             }
             return std::nullopt;
         }},
        {"--rate",
         [](ProbeOptions& o, const std::string& text) -> std::optional<std::string> {
             const auto value = parseNumber(text);
             if (!value || *value <= 0) {
                 return "--rate needs a sampling rate in Hz > 0, not '" + text + "'";
             }
             o.rate = *value;
             return std::nullopt;
         }},
        {"--channels",
         [](ProbeOptions& o, const std::string& text) -> std::optional<std::string> {
             const auto value = parseInteger(text);
             // Tested before the cast to unsigned, which would turn -1 into 4294967295.
             if (!value || *value < 1 || *value > 64) {
                 return "--channels needs a channel count from 1 to 64, not '" + text + "'";
             }
             o.channels = static_cast<uint32_t>(*value);
             return std::nullopt;
         }},
    }, {
        {"--json", &ProbeOptions::json},
        {"--batches", &ProbeOptions::batches},
        {"--md5", &ProbeOptions::md5},
        {"--no-deinterlace", &ProbeOptions::noDeinterlace},
        {"--help", &ProbeOptions::help},
        {"-h", &ProbeOptions::help},
    }};
    return table;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
    ProbeOptions options;
    std::vector<std::string> paths;
    if (auto error = platform::parseCommandLine(args, optionTable(), options, paths)) return {std::nullopt, *error};
    // Help is settled before the paths are counted, so "--help" works without an input. The path
    // is left unset in that case.
    if (options.help) {
        return {options, {}};
    }
    if (paths.empty()) {
        return {std::nullopt, "no input given"};
    }
    if (paths.size() > 1) {
        return {std::nullopt, "one input only, got '" + paths[0] + "' and '" + paths[1] + "'"};
    }
    options.path = paths[0];
    return {options, {}};
}

// The defaults for --min and --timeout are written out by hand here and must change together with
// kFileMinDuration and kNetworkTimeout.
std::string usageText(const std::string& program) {
    return "usage: " + program + " [options] PATH_OR_URL\n"
           "Opens the input with the player's decoder and tells what it found.\n"
           "  --json             one JSON object per line on standard output\n"
           "  --decode SECONDS   decode until the position has advanced SECONDS or the input ends\n"
           "  --min D            minimum seconds per decodeFrames call (0.1 files, 0 network)\n"
           "  --batches          one line per decodeFrames call\n"
           "  --md5              MD5 of each frame's bytes\n"
           "  --format yuv|rgb   picture layout to ask for (default yuv)\n"
           "  --seek S           seek to S seconds before decoding\n"
           "  --audio K          audio stream position to select (-1 off)\n"
           "  --subtitle K       subtitle stream position to select (-1 off)\n"
           "  --rate HZ          audio output sampling rate (default 44100)\n"
           "  --channels N       audio output channels (default 2)\n"
           "  --no-deinterlace   leave interlaced pictures as they are\n"
           "  --timeout S        give up S seconds after opening began (30 network, 0 never)\n"
           "Exit status: 0 opened, 1 not opened, 2 usage error.\n";
}

bool isNetworkPath(const std::string& path) {
    const auto colon = path.find(':');
    return colon != std::string::npos && path.compare(0, colon, "file") != 0;
}

// Used only when --min is absent, so an explicit "--min 0" on a file stays 0 and does not become
// 0.1.
float defaultMinDuration(bool network) {
    return network ? 0.0f : kFileMinDuration;
}

// Zero stands for no limit: main sets the interrupt callback, and the watchdog starts its thread,
// only for a timeout above 0.
double defaultTimeout(bool network) {
    return network ? kNetworkTimeout : 0.0;
}

}  // namespace probe

/*
 * Turns the argument list into a ChannelsOptions or one error text, and holds the usage text. The
 * table pairs each option that takes a value with a function that checks and stores it, and each
 * flag with the bool member it sets. parseChannelsOptions runs the shared command line parser over
 * that table, then applies the rules that concern the line as a whole. The caller gets either
 * options or an error, so half-filled options never leave this code.
 */
#include "tools/channels/ChannelsOptions.h"

#include "platform/foundation/CommandLine.h"

namespace channels {
namespace {

// The table is built on the first call and shared afterwards. A value function returns nothing
// when it has stored the value, or the message to show when it refuses it, in which case the field
// keeps what it had.
const platform::CommandLineTable<ChannelsOptions>& optionTable() {
    static const platform::CommandLineTable<ChannelsOptions> table = {{
        {"--bind",
         [](ChannelsOptions& o, const std::string& text) -> std::optional<std::string> {
             if (text.empty()) return std::string("--bind needs an address");
             o.address = text;
             return std::nullopt;
         }},
        {"--port",
         [](ChannelsOptions& o, const std::string& text) -> std::optional<std::string> {
             const auto value = platform::parseInteger(text);
             // The range is checked before the cast to int, so a huge number is refused and not
             // cut down to some valid port: 65535 passes, 65536 does not. 0 is allowed and asks
             // for any free port.
             if (!value || *value < 0 || *value > 65535) {
                 return "--port needs a port number from 0 to 65535, not '" + text + "'";
             }
             o.port = static_cast<int>(*value);
             return std::nullopt;
         }},
        {"--cache",
         [](ChannelsOptions& o, const std::string& text) -> std::optional<std::string> {
             // An empty folder is refused because an empty cache field already means the default
             // folder; --cache with an empty value would otherwise silently select it.
             if (text.empty()) return std::string("--cache needs a folder");
             o.cache = text;
             return std::nullopt;
         }},
        {"--xtream-user",
         [](ChannelsOptions& o, const std::string& text) -> std::optional<std::string> {
             // Empty means "no account" in ChannelsOptions, so an empty user or password given
             // explicitly must be an error and not a quiet way to turn the endpoint off.
             if (text.empty()) return std::string("--xtream-user needs a user name");
             o.xtreamUser = text;
             return std::nullopt;
         }},
        {"--xtream-password",
         [](ChannelsOptions& o, const std::string& text) -> std::optional<std::string> {
             if (text.empty()) return std::string("--xtream-password needs a password");
             o.xtreamPassword = text;
             return std::nullopt;
         }},
    }, {
        {"--small", &ChannelsOptions::small},
        {"--list", &ChannelsOptions::list},
        {"--quiet", &ChannelsOptions::quiet},
        {"--help", &ChannelsOptions::help},
        {"-h", &ChannelsOptions::help},
    }};
    return table;
}

}  // namespace

ChannelsParseResult parseChannelsOptions(const std::vector<std::string>& args) {
    ChannelsOptions options;
    std::vector<std::string> operands;
    if (auto error = platform::parseCommandLine(args, optionTable(), options, operands)) return {std::nullopt, *error};
    // No operands are taken; only the first stray one is named in the message.
    if (!operands.empty()) return {std::nullopt, "unexpected argument '" + operands[0] + "'"};
    // The two emptiness tests differ exactly when one of the pair is missing. Both set or both
    // empty passes, which lets main look at the user alone.
    if (options.xtreamUser.empty() != options.xtreamPassword.empty()) {
        return {std::nullopt, "--xtream-user and --xtream-password go together"};
    }
    return {options, {}};
}

// The defaults are spelled out in this text and not taken from kDefaultAddress and kDefaultPort,
// so a change to those constants must be repeated here.
std::string channelsUsage(const std::string& program) {
    return "usage: " + program + " [--bind ADDR] [--port N] [--cache DIR] [--small] [--list] [--quiet]\n"
           "       [--xtream-user USER --xtream-password PASS]\n"
           "Serves the Doriva TV sample channels: the channel list at /dorivatv, live HLS with 24 hours of\n"
           "catch-up, a seekable film, live radio, an endless broadcast relay and a dead channel, plus the\n"
           "home page and house ads.\n"
           "  --bind ADDR   address to listen on (default 127.0.0.1; 0.0.0.0 for every network)\n"
           "  --port N      port to listen on (default 8730; 0 any free one)\n"
           "  --cache DIR   where the media are made, once (default $XDG_CACHE_HOME/doriva-tv/channels)\n"
           "  --small       tiny media, made in seconds (for tests)\n"
           "  --list        print the channel URLs and end\n"
           "  --quiet       no line per request\n"
           "  --xtream-user USER, --xtream-password PASS\n"
           "                also an Xtream Codes endpoint (/player_api.php) for this one account\n"
           "The media are made with the ffmpeg tool the first time and whenever their recipe changes;\n"
           "catch-up segments when first asked for, the last 300 kept in the cache.\n"
           "SIGINT or SIGTERM ends the service. Exit status: 0 ended, 1 failure, 2 usage error.\n";
}

}  // namespace channels

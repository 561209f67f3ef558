#pragma once
// Command line of doriva-channels.

#include <optional>
#include <string>
#include <vector>

namespace channels {

inline constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr int kDefaultPort = 8730;

struct ChannelsOptions {
    std::string address = kDefaultAddress;
    int port = kDefaultPort;
    std::string cache;  // empty: the default cache folder
    // The one account of the Xtream Codes endpoint; both empty: no endpoint.
    std::string xtreamUser;
    std::string xtreamPassword;
    bool small = false;
    bool list = false;
    bool quiet = false;
    bool help = false;
};

struct ChannelsParseResult {
    std::optional<ChannelsOptions> options;  // set when the command line is valid
    std::string error;                       // why it is not, otherwise
};

// args excludes the program name.
ChannelsParseResult parseChannelsOptions(const std::vector<std::string>& args);

std::string channelsUsage(const std::string& program);

}  // namespace channels

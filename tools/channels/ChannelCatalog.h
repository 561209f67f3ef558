#pragma once
// What the service offers, as texts: the channel list in the application's JSON format, the
// home page and the house ad. URLs are absolute for the host a request came to. Pure; any
// thread.

#include <optional>
#include <string>
#include <vector>

namespace channels {

struct SampleChannel {
    std::string id;
    std::string name;
    std::string path;     // of the stream on this service
    std::string purpose;  // one sentence for the home page and --list
};

// The channels, in the order the list shows them.
const std::vector<SampleChannel>& sampleChannels();

// Paths the service answers.
inline constexpr const char* kChannelListPath = "/dorivatv";
inline constexpr const char* kAdsPath = "/ads";
inline constexpr const char* kHouseAdImagePath = "/ads/house-ad.png";
inline constexpr const char* kLogosPath = "/logos/";  // + "logo-ID.png"

// "http://HOST" from a Host header when it is a plain host name or address with an optional
// port; nothing for anything else (the caller then names its own address).
std::optional<std::string> baseFromHost(const std::string& host);
// "http://ADDRESS:PORT" for an address the service listens on; an unspecified address
// (0.0.0.0, ::) becomes the loopback one, IPv6 addresses get brackets.
std::string baseFromAddress(const std::string& address, int port);

// A JSON array of objects with the members "id", "channelName", "channelHomepage",
// "channelLogo" and "channelUrl", all strings.
std::string channelListJson(const std::string& base);

// {"image": URL, "link": URL}.
std::string houseAdJson(const std::string& base);

std::string homePage(const std::string& base);

}  // namespace channels

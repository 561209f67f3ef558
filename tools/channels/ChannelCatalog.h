#pragma once
// What the service offers, as texts: the channel list in the application's JSON format and as
// an M3U playlist, the home page and the house ad. URLs are absolute for the host a request
// came to. Pure; any thread.

#include <optional>
#include <string>
#include <vector>

namespace channels {

// What a channel carries: its group in the M3U playlist and the kind of programmes its guide
// shows.
enum class ChannelKind {
    Test,
    Film,
    Radio,
    News,
    General,
};

struct SampleChannel {
    std::string id;       // also its id in the guide and its tvg-id
    std::string name;
    std::string path;     // of the stream on this service
    std::string purpose;  // one sentence for the home page and --list
    ChannelKind kind;
};

// The channels, in the order the list shows them.
const std::vector<SampleChannel>& sampleChannels();
// The channel with this id; nothing for others.
const SampleChannel* findChannel(const std::string& id);

// Paths the service answers.
inline constexpr const char* kChannelListPath = "/dorivatv";
inline constexpr const char* kAdsPath = "/ads";
inline constexpr const char* kHouseAdImagePath = "/ads/house-ad.png";
inline constexpr const char* kLogosPath = "/logos/";  // + "logo-ID.png"
inline constexpr const char* kPlaylistPath = "/channels.m3u";
inline constexpr const char* kGuidePath = "/guide.xml";
inline constexpr const char* kCompressedGuidePath = "/guide.xml.gz";

// "http://HOST" from a Host header when it is a plain host name or address with an optional
// port; nothing for anything else (the caller then names its own address).
std::optional<std::string> baseFromHost(const std::string& host);
// "http://ADDRESS:PORT" for an address the service listens on; an unspecified address
// (0.0.0.0, ::) becomes the loopback one, IPv6 addresses get brackets.
std::string baseFromAddress(const std::string& address, int port);

// The group-title of a kind of channel: "Test", "Films", "Radio", "News", "Entertainment".
std::string groupTitle(ChannelKind kind);
std::string channelLogoUrl(const std::string& base, const SampleChannel& channel);

// A JSON array of objects with the members "id", "channelId" (the guide's id, the same),
// "channelName", "channelHomepage", "channelLogo" and "channelUrl", all strings.
std::string channelListJson(const std::string& base);

// The same channels as an extended M3U playlist that names the compressed guide (x-tvg-url);
// tvg-chno counts from 1 in list order. The test card and the radio announce their catch-up
// (CatchupArchive.h): catchup="shift" on the test card's live URL, catchup="default" with a
// catchup-source on the radio.
std::string channelListM3u(const std::string& base);

// {"image": URL, "link": URL}.
std::string houseAdJson(const std::string& base);

std::string homePage(const std::string& base);

}  // namespace channels

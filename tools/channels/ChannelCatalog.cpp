/*
 * Holds the fixed list of sample channels and renders it as a JSON list, an M3U playlist and a
 * home page, beside a small JSON house ad. The renderers put a base in front of each path to make
 * full URLs; baseFromHost and baseFromAddress produce such a base, with scheme and host but no
 * slash at the end. The three listings walk sampleChannels in the same order, so a change to that
 * table shows in all of them. Nothing here changes after the table is built.
 */
#include "tools/channels/ChannelCatalog.h"

#include <nlohmann/json.hpp>

#include "tools/channels/CatchupArchive.h"
#include "tools/channels/MediaRecipes.h"

namespace channels {
namespace {

// Fit for text and for attributes in double quotes; single quotes pass unchanged, so it does not
// suit attributes quoted with them. Working character by character keeps the ampersands it writes
// from being escaped again: "a&<" becomes "a&amp;&lt;".
std::string escapeHtml(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Covers names, IPv4 addresses, ports and bracketed IPv6 addresses. Quotes, commas, spaces and
// slashes are left out, which lets a base made from such a host go into the M3U text unescaped.
// Only single characters are judged, not whether they form a proper host together.
bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '[' || c == ']';
}

// The M3U attributes of the channels with catch-up: the test card takes the times on its live
// URL, the radio names a playlist of its archive beside it.
std::string catchupAttributes(const std::string& base, const SampleChannel& channel) {
    // The attributes begin with a space because the caller appends them straight after the closing
    // quote of group-title.
    const std::string days = " catchup-days=\"" + std::to_string(kArchiveDays) + "\"";
    if (channel.id == kTestCardId) return " catchup=\"shift\"" + days;
    if (channel.id == kRadioId) {
        // Keeps the path up to and including its last slash: "/live/radio/index.m3u8" gives
        // "/live/radio/", to which the archive playlist's name is added. The braces in the query
        // are left for the player to fill in with the programme's times.
        const std::string folder = channel.path.substr(0, channel.path.rfind('/') + 1);
        return " catchup=\"default\" catchup-source=\"" + base + folder + kArchivePlaylistName +
               "?start={utc}&end={utcend}\"" + days;
    }
    return {};
}

}  // namespace

const std::vector<SampleChannel>& sampleChannels() {
    // Built once, on the first call, and constant from then on, so references and pointers to its
    // entries stay valid while the program runs. The position sets the channel number in the M3U
    // list: an entry put in the middle renumbers those after it.
    static const std::vector<SampleChannel> channels = {
        {kTestCardId, "Doriva Test Card", "/live/test-card/index.m3u8",
         "Live HLS, 1280x720 at 25 fps, H.264 and AAC stereo: a moving test picture with the channel's name "
         "and a running clock, so a viewer sees that it is live.",
         ChannelKind::Test},
        {kFilmClubId, "Film Club", "/film/film-club.mkv",
         "A ten-minute Matroska file over HTTP with byte ranges (seekable), two audio streams (English and "
         "Spanish, different tones), subtitles in English (SRT) and Spanish (ASS) and a title: the stream "
         "information table and stream switching have something to show.",
         ChannelKind::Film},
        {kRadioId, "Doriva Radio", "/live/radio/index.m3u8",
         "Live audio-only HLS (AAC): the player shows its music icon.", ChannelKind::Radio},
        {kNightNewsId, "Night News", "/news/night-news.ts",
         "720x576 interlaced 25 fps H.264 and MP2 in MPEG-TS, sent as one endless HTTP body that loops, the way "
         "IPTV gateways relay broadcast channels: deinterlacing and a stream with no duration.",
         ChannelKind::News},
        {kSyncTestId, "Doriva Sync Test", "/live/sync-test/index.m3u8",
         "Live HLS, 1280x720 at 25 fps, H.264 and AAC stereo: black, with one white picture and a 40 ms beep "
         "of 1 kHz at the same instant every whole second, so a viewer sees whether sound and picture play in "
         "step.",
         ChannelKind::Test},
        {kOffAirId, "Off Air", "/off-air/index.m3u8",
         "A stream that answers 404: how a dead channel fails.", ChannelKind::General},
    };
    return channels;
}

// Ids must match exactly, including case. The pointer is to the shared table, so the caller must
// not free it, and an unknown id gives null.
const SampleChannel* findChannel(const std::string& id) {
    for (const SampleChannel& channel : sampleChannels()) {
        if (channel.id == id) return &channel;
    }
    return nullptr;
}

std::optional<std::string> baseFromHost(const std::string& host) {
    if (host.empty() || host.size() > 255) return std::nullopt;
    for (const char c : host) {
        if (!isHostCharacter(c)) return std::nullopt;
    }
    return "http://" + host;
}

std::string baseFromAddress(const std::string& address, int port) {
    std::string host = address;
    // A wildcard address says where to listen and is no address for a client to connect to, so the
    // loopback address of the same family takes its place.
    if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port);
}

std::string groupTitle(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Test: return "Test";
        case ChannelKind::Film: return "Films";
        case ChannelKind::Radio: return "Radio";
        case ChannelKind::News: return "News";
        case ChannelKind::General: return "Entertainment";
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind lacks a title.
    return "Entertainment";
}

std::string channelLogoUrl(const std::string& base, const SampleChannel& channel) {
    return base + kLogosPath + logoImageName(channel.id);
}

std::string channelListJson(const std::string& base) {
    // An ordered_json keeps the keys as written below, where plain json would sort them. Starting
    // from array() makes an empty list print as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SampleChannel& channel : sampleChannels()) {
        // The fragment in channelHomepage is the id that homePage gives the channel's entry, so
        // the two must stay the same.
        list.push_back({
            {"id", channel.id},
            {"channelId", channel.id},
            {"channelName", channel.name},
            {"channelHomepage", base + "/#" + channel.id},
            {"channelLogo", channelLogoUrl(base, channel)},
            {"channelUrl", base + channel.path},
        });
    }
    return list.dump(2) + "\n";
}

// Names and URLs here hold no quotes, commas or line ends, so they go in as they are.
std::string channelListM3u(const std::string& base) {
    std::string text = "#EXTM3U x-tvg-url=\"" + base + kCompressedGuidePath + "\"\n";
    int number = 0;
    for (const SampleChannel& channel : sampleChannels()) {
        // The duration of -1 marks a stream of no stated length. Numbers start at 1 because the
        // counter is raised before use. All attributes must come before the comma, as what follows
        // it is the name that players show.
        text += "#EXTINF:-1 tvg-id=\"" + channel.id + "\" tvg-chno=\"" + std::to_string(++number) +
                "\" tvg-name=\"" + channel.name + "\" tvg-logo=\"" + channelLogoUrl(base, channel) +
                "\" group-title=\"" + groupTitle(channel.kind) + "\"" + catchupAttributes(base, channel) + "," +
                channel.name + "\n" + base + channel.path + "\n";
    }
    return text;
}

std::string houseAdJson(const std::string& base) {
    // A list of pairs that each begin with a string becomes a JSON object, and dump without an
    // indent writes it on one line.
    const nlohmann::ordered_json ad = {{"image", base + kHouseAdImagePath}, {"link", base + "/"}};
    return ad.dump() + "\n";
}

std::string homePage(const std::string& base) {
    // The base is escaped at each use, but the path constants go in as they are, so they must hold
    // no characters special to HTML.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Doriva TV</title>\n"
        "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em;line-height:1.4}"
        "h1{color:#1f4e8c}dt{font-weight:bold;margin-top:1em}</style>\n</head>\n<body>\n"
        "<h1>Doriva TV</h1>\n"
        "<p>Doriva TV plays live television channels: pick one from the list and it plays, with its sound "
        "streams and subtitles a tap away.</p>\n"
        "<p>This is <code>doriva-channels</code>, the sample channel service that comes with Doriva TV. Its "
        "channel list is at <a href=\"" + escapeHtml(base) + kChannelListPath + "\">" + kChannelListPath +
        "</a>, as an M3U playlist at <a href=\"" + escapeHtml(base) + kPlaylistPath + "\">" + kPlaylistPath +
        "</a>, and its programme guide at <a href=\"" + escapeHtml(base) + kGuidePath + "\">" + kGuidePath +
        "</a>.</p>\n<dl>\n";
    for (const SampleChannel& channel : sampleChannels()) {
        // Every field from the table is escaped, so a name or purpose may hold an ampersand or
        // quotes without breaking the page.
        page += "<dt id=\"" + escapeHtml(channel.id) + "\"><a href=\"" + escapeHtml(base + channel.path) + "\">" +
                escapeHtml(channel.name) + "</a></dt>\n<dd>" + escapeHtml(channel.purpose) + "</dd>\n";
    }
    page += "</dl>\n</body>\n</html>\n";
    return page;
}

}  // namespace channels

#include "app/M3uPlaylist.h"

#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"

namespace app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "#EXTM3U";

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

// Calls `line` with each line, its end (LF or CR LF) and surrounding blanks removed, until it
// returns false.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& line) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view current = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line(trimmed(current))) return;
    }
}

bool isHlsTag(std::string_view line) {
    return line.starts_with("#EXT-X-TARGETDURATION") || line.starts_with("#EXT-X-STREAM-INF");
}

// Texts shown or handed on must be UTF-8; anything else counts as missing.
Channel::Text text(std::string_view bytes) {
    if (bytes.empty() || !platform::isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
}

bool hasScheme(std::string_view reference) {
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) return false;
    for (size_t i = 1; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool isUrlLine(std::string_view line) {
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return platform::isValidUTF8(line);
}

// The URL line as the player is to get it: absolute as it stands, relative ones resolved
// against the playlist's URL or its file's folder.
std::optional<std::string> resolve(std::string_view line, const std::string& location) {
    if (!isUrlLine(line)) return std::nullopt;
    const std::string reference(line);
    // A file path may hold spaces; a URL may not.
    const bool spaces = reference.find_first_of(" \t") != std::string::npos;
    if (hasScheme(reference)) return spaces ? std::nullopt : std::optional(reference);
    if (location.empty()) return std::nullopt;
    if (hasScheme(location)) return spaces ? std::nullopt : platform::resolveURL(location, reference);
    if (reference.starts_with('/')) return reference;
    return (std::filesystem::path(location).parent_path() / reference).lexically_normal().string();
}

struct Entry {
    Channel::Text id;
    Channel::Text name;
    Channel::Text tvgName;
    Channel::Text logo;
    Channel::Text userAgent;
    Channel::Text referrer;
};

// `#EXTINF:<duration> key="value" key=value ...,<display name>`: the attributes end at the
// first comma outside quotes.
void readInfo(std::string_view info, Entry& entry) {
    // Options given before the #EXTINF line still belong to the entry.
    entry.id = entry.name = entry.tvgName = entry.logo = std::nullopt;
    size_t i = 0;
    while (i < info.size() && info[i] != ' ' && info[i] != '\t' && info[i] != ',') ++i;  // the duration
    while (i < info.size()) {
        const char c = info[i];
        if (c == ',') {
            entry.name = text(trimmed(info.substr(i + 1)));
            return;
        }
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        const size_t keyStart = i;
        while (i < info.size() && info[i] != '=' && info[i] != ' ' && info[i] != '\t' && info[i] != ',') ++i;
        const std::string_view key = info.substr(keyStart, i - keyStart);
        if (i >= info.size() || info[i] != '=') continue;  // a bare word: nothing to read
        ++i;
        std::string_view value;
        if (i < info.size() && info[i] == '"') {
            const size_t close = info.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? info.size() : close;
            value = info.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? info.size() : close + 1;
        } else {
            const size_t valueStart = i;
            while (i < info.size() && info[i] != ' ' && info[i] != '\t' && info[i] != ',') ++i;
            value = info.substr(valueStart, i - valueStart);
        }
        value = trimmed(value);
        if (key == "tvg-id") {
            entry.id = text(value);
        } else if (key == "tvg-name") {
            entry.tvgName = text(value);
        } else if (key == "tvg-logo") {
            entry.logo = text(value);
        }
    }
}

void readOption(std::string_view option, Entry& entry) {
    constexpr std::string_view kUserAgent = "http-user-agent=";
    constexpr std::string_view kReferrer = "http-referrer=";
    option = trimmed(option);
    if (option.starts_with(kUserAgent)) entry.userAgent = text(trimmed(option.substr(kUserAgent.size())));
    if (option.starts_with(kReferrer)) entry.referrer = text(trimmed(option.substr(kReferrer.size())));
}

std::string lastPathComponent(const std::string& location) {
    std::string path = location.substr(0, location.find_first_of("?#"));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() ? location : last;
}

ChannelList hlsChannel(const std::string& location) {
    ChannelList channels;
    auto channel = std::make_shared<Channel>();
    channel->setChannelId("0");
    channel->setChannelName(text(lastPathComponent(location)));
    channel->setChannelUrl(text(location));
    channels.push_back(std::move(channel));
    return channels;
}

}  // namespace

bool isM3uPlaylist(std::string_view text) { return withoutByteOrderMark(text).starts_with(kHeader); }

bool isHlsPlaylist(std::string_view text) {
    if (!isM3uPlaylist(text)) return false;
    bool hls = false;
    forEachLine(text, [&](std::string_view line) {
        hls = isHlsTag(line);
        return !hls;
    });
    return hls;
}

ChannelList channelsFromM3u(std::string_view playlist, const std::string& location) {
    ChannelList channels;
    if (!isM3uPlaylist(playlist)) return channels;
    bool hls = false;
    Entry entry;
    forEachLine(withoutByteOrderMark(playlist), [&](std::string_view line) {
        if (line.empty()) return true;
        if (line.front() == '#') {
            if (isHlsTag(line)) {
                hls = true;
                return false;
            }
            if (line.starts_with("#EXTINF:")) readInfo(line.substr(8), entry);
            if (line.starts_with("#EXTVLCOPT:")) readOption(line.substr(11), entry);
            return true;
        }
        auto url = resolve(line, location);
        if (url) {
            auto channel = std::make_shared<Channel>();
            channel->setChannelId(entry.id ? std::move(entry.id) : std::to_string(channels.size()));
            channel->setChannelName(entry.name ? std::move(entry.name) : entry.tvgName ? std::move(entry.tvgName) : text(line));
            channel->setChannelLogo(std::move(entry.logo));
            channel->setChannelUrl(std::move(url));
            channel->setChannelUserAgent(std::move(entry.userAgent));
            channel->setChannelReferrer(std::move(entry.referrer));
            channels.push_back(std::move(channel));
        }
        entry = Entry{};
        return true;
    });
    if (hls) return hlsChannel(location);
    return channels;
}

}  // namespace app

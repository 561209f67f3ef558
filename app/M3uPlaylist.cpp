#include "app/M3uPlaylist.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "app/ChannelGroupsPool.h"
#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"

namespace app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "#EXTM3U";
// Up to this many groups on one entry, repeats are found by looking through the ones kept; a
// longer (hostile) list goes through a set so that the line stays linear.
constexpr size_t kFewGroups = 16;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// ASCII only, without the locale: keys and tags are ASCII, and this runs for every attribute.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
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

// "#EXTM3U" alone or with attributes; not some longer tag.
bool isHeaderLine(std::string_view line) {
    return line.starts_with(kHeader) && (line.size() == kHeader.size() || isBlank(line[kHeader.size()]));
}

// Texts shown or handed on must be UTF-8; anything else counts as missing.
Channel::Text text(std::string_view bytes) {
    if (bytes.empty() || !platform::isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
}

// A value that goes into an HTTP request header: a line break or another control character
// would start a header of its own.
Channel::Text headerValue(std::string_view bytes) {
    for (const char c : bytes) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
    }
    return text(bytes);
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

// A reference as the player is to get it: absolute as it stands, relative ones resolved
// against the playlist's URL or its file's folder.
std::optional<std::string> resolve(std::string_view line, const std::string& location) {
    if (line.empty() || !isUrlLine(line)) return std::nullopt;
    const std::string reference(line);
    // A file path may hold spaces; a URL may not.
    const bool spaces = reference.find_first_of(" \t") != std::string::npos;
    if (hasScheme(reference)) return spaces ? std::nullopt : std::optional(reference);
    if (location.empty()) return std::nullopt;
    if (hasScheme(location)) return spaces ? std::nullopt : platform::resolveURL(location, reference);
    if (reference.starts_with('/')) return reference;
    return (std::filesystem::path(location).parent_path() / reference).lexically_normal().string();
}

// Logos are resolved like URL lines, but a path from the root has always been kept as written,
// and one that does not resolve is kept too: a logo is only ever looked up, never played.
Channel::Text logoOf(std::string_view logo, const std::string& location) {
    if (logo.empty()) return std::nullopt;
    const bool fromRoot = logo.starts_with('/') && !logo.starts_with("//");
    if (!hasScheme(logo) && !fromRoot) {
        if (auto resolved = resolve(logo, location)) return resolved;
    }
    return text(logo);
}

// What the lines of one entry say. Views into the playlist, empty for missing: nothing is copied
// until the entry's URL line makes it a channel.
struct Entry {
    // Set by #EXTINF.
    std::string_view id;
    std::string_view name;
    std::string_view tvgName;
    std::string_view logo;
    std::string_view number;
    std::string_view shift;
    std::string_view catchupMode;
    std::string_view catchupSource;
    std::string_view catchupDays;
    std::string_view timeshift;
    std::string_view recordingDays;  // tvg-rec
    std::vector<std::string_view> titleGroups;
    // Set by the lines around it.
    std::vector<std::string_view> extraGroups;  // #EXTGRP
    std::string_view userAgent;
    std::string_view referrer;
    std::string_view origin;

    // Options and #EXTGRP given before the #EXTINF line still belong to the entry.
    void clearInfo() {
        id = name = tvgName = logo = number = shift = std::string_view();
        catchupMode = catchupSource = catchupDays = timeshift = recordingDays = std::string_view();
        titleGroups.clear();
    }
    // Keeps the vectors' room for the next entry.
    void clear() {
        clearInfo();
        extraGroups.clear();
        userAgent = referrer = origin = std::string_view();
    }
};

enum class AttributeEnd { atComma, atLineEnd };

// `key="value" key=value ...`: calls `attribute(key, value)` for each, values trimmed. With
// AttributeEnd::atComma the attributes end at the first comma outside quotes, whose position
// comes back (npos when there is none). An unclosed quote runs to the end of the line; a key
// without "=" is passed over.
template <typename Visit>
size_t forEachAttribute(std::string_view line, AttributeEnd end, Visit&& attribute) {
    const bool commaEnds = end == AttributeEnd::atComma;
    const auto endsWord = [&](char c) { return isBlank(c) || (commaEnds && c == ','); };
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (commaEnds && c == ',') return i;
        if (isBlank(c)) {
            ++i;
            continue;
        }
        const size_t keyStart = i;
        while (i < line.size() && line[i] != '=' && !endsWord(line[i])) ++i;
        const std::string_view key = line.substr(keyStart, i - keyStart);
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        std::string_view value;
        if (i < line.size() && line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            const size_t valueEnd = close == std::string_view::npos ? line.size() : close;
            value = line.substr(i + 1, valueEnd - i - 1);
            i = close == std::string_view::npos ? line.size() : close + 1;
        } else {
            const size_t valueStart = i;
            while (i < line.size() && !endsWord(line[i])) ++i;
            value = line.substr(valueStart, i - valueStart);
        }
        attribute(key, trimmed(value));
    }
    return std::string_view::npos;
}

// Calls `part` with each trimmed, non-empty part of `list` between separators.
template <typename Visit>
void forEachPart(std::string_view list, char separator, Visit&& part) {
    while (true) {
        const size_t next = list.find(separator);
        const std::string_view current = trimmed(list.substr(0, next));
        if (!current.empty()) part(current);
        if (next == std::string_view::npos) return;
        list.remove_prefix(next + 1);
    }
}

// `#EXTINF:<duration> key="value" key=value ...,<display name>`.
void readInfo(std::string_view info, Entry& entry) {
    entry.clearInfo();
    size_t i = 0;
    while (i < info.size() && !isBlank(info[i]) && info[i] != ',') ++i;  // the duration
    info.remove_prefix(i);
    const size_t comma = forEachAttribute(info, AttributeEnd::atComma, [&](std::string_view key, std::string_view value) {
        if (equalsIgnoringCase(key, "tvg-id")) {
            entry.id = value;
        } else if (equalsIgnoringCase(key, "tvg-name")) {
            entry.tvgName = value;
        } else if (equalsIgnoringCase(key, "tvg-logo")) {
            entry.logo = value;
        } else if (equalsIgnoringCase(key, "tvg-chno")) {
            entry.number = value;
        } else if (equalsIgnoringCase(key, "tvg-shift")) {
            entry.shift = value;
        } else if (equalsIgnoringCase(key, "group-title")) {
            entry.titleGroups.clear();
            forEachPart(value, ';', [&](std::string_view group) { entry.titleGroups.push_back(group); });
        } else if (equalsIgnoringCase(key, "catchup")) {
            entry.catchupMode = value;
        } else if (equalsIgnoringCase(key, "catchup-source")) {
            entry.catchupSource = value;
        } else if (equalsIgnoringCase(key, "catchup-days")) {
            entry.catchupDays = value;
        } else if (equalsIgnoringCase(key, "timeshift")) {
            entry.timeshift = value;
        } else if (equalsIgnoringCase(key, "tvg-rec")) {
            entry.recordingDays = value;
        }
    });
    if (comma != std::string_view::npos) entry.name = trimmed(info.substr(comma + 1));
}

// `#EXTVLCOPT:http-user-agent=...` and the like; other options are the player's own business.
void readOption(std::string_view option, Entry& entry) {
    option = trimmed(option);
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = trimmed(option.substr(0, equals));
    const std::string_view value = trimmed(option.substr(equals + 1));
    if (equalsIgnoringCase(key, "http-user-agent")) {
        entry.userAgent = value;
    } else if (equalsIgnoringCase(key, "http-referrer") || equalsIgnoringCase(key, "http-referer")) {
        entry.referrer = value;
    } else if (equalsIgnoringCase(key, "http-origin")) {
        entry.origin = value;
    }
}

// What the headers say about the whole playlist.
struct Header {
    std::vector<std::string> guideAddresses;
    std::unordered_set<std::string_view> knownAddresses;  // views into the playlist
    std::string_view shift;                                // for the entries after the header

    // `#EXTM3U x-tvg-url="a,b" url-tvg=c tvg-shift=2`: commas separate addresses here, they do
    // not end the attributes.
    void read(std::string_view line) {
        shift = std::string_view();
        forEachAttribute(line.substr(kHeader.size()), AttributeEnd::atLineEnd, [&](std::string_view key, std::string_view value) {
            if (equalsIgnoringCase(key, "x-tvg-url") || equalsIgnoringCase(key, "url-tvg")) {
                forEachPart(value, ',', [&](std::string_view address) {
                    if (platform::isValidUTF8(address) && knownAddresses.insert(address).second) {
                        guideAddresses.emplace_back(address);
                    }
                });
            } else if (equalsIgnoringCase(key, "tvg-shift")) {
                shift = value;
            }
        });
    }
};

// The request headers of a URL line's "|User-Agent=...&Referer=..." suffix.
struct UrlSuffix {
    Channel::Text userAgent;
    Channel::Text referrer;
    Channel::Text origin;
};

// The URL line without its suffix; the suffix's headers into `suffix`.
std::string_view splitUrlLine(std::string_view line, UrlSuffix& suffix) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) return line;
    forEachPart(line.substr(bar + 1), '&', [&](std::string_view pair) {
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = trimmed(pair.substr(0, equals));
        Channel::Text* header = nullptr;
        if (equalsIgnoringCase(key, "User-Agent")) {
            header = &suffix.userAgent;
        } else if (equalsIgnoringCase(key, "Referer") || equalsIgnoringCase(key, "Referrer")) {
            header = &suffix.referrer;
        } else if (equalsIgnoringCase(key, "Origin")) {
            header = &suffix.origin;
        }
        if (header) *header = headerValue(trimmed(platform::percentDecode(std::string(pair.substr(equals + 1)))));
    });
    return trimmed(line.substr(0, bar));
}

std::vector<std::string> groupsOf(const Entry& entry) {
    std::vector<std::string> groups;
    const size_t count = entry.titleGroups.size() + entry.extraGroups.size();
    if (count == 0) return groups;
    groups.reserve(count);
    std::optional<std::unordered_set<std::string_view>> seen;
    if (count > kFewGroups) seen.emplace(count);
    for (const auto* list : {&entry.titleGroups, &entry.extraGroups}) {
        for (const std::string_view group : *list) {
            if (!platform::isValidUTF8(group)) continue;
            const bool repeated = seen ? !seen->insert(group).second
                                       : std::find(groups.begin(), groups.end(), group) != groups.end();
            if (!repeated) groups.emplace_back(group);
        }
    }
    return groups;
}

std::optional<ChannelCatchup> catchupOf(const Entry& entry) {
    auto mode = text(entry.catchupMode);
    auto source = text(entry.catchupSource);
    auto days = text(entry.catchupDays);
    auto legacyDays = text(entry.timeshift);
    if (!legacyDays) legacyDays = text(entry.recordingDays);
    if (!mode && !source && !days && !legacyDays) return std::nullopt;
    ChannelCatchup catchup;
    catchup.mode = mode ? std::move(*mode) : legacyDays ? "default" : "";
    catchup.source = source.value_or("");
    catchup.days = days ? std::move(*days) : legacyDays.value_or("");
    return catchup;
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

M3uPlaylistContents readM3uPlaylist(std::string_view playlist, const std::string& location) {
    M3uPlaylistContents contents;
    if (!isM3uPlaylist(playlist)) return contents;
    ChannelList& channels = contents.channels;
    bool hls = false;
    Header header;
    Entry entry;
    ChannelGroupsPool groupsPool;
    forEachLine(withoutByteOrderMark(playlist), [&](std::string_view line) {
        if (line.empty()) return true;
        if (line.front() == '#') {
            if (isHlsTag(line)) {
                hls = true;
                return false;
            }
            if (line.starts_with("#EXTINF:")) {
                readInfo(line.substr(8), entry);
            } else if (line.starts_with("#EXTVLCOPT:")) {
                readOption(line.substr(11), entry);
            } else if (line.starts_with("#EXTGRP:")) {
                if (const auto group = trimmed(line.substr(8)); !group.empty()) entry.extraGroups.push_back(group);
            } else if (isHeaderLine(line)) {
                header.read(line);
            }
            return true;
        }
        UrlSuffix suffix;
        const std::string_view reference = splitUrlLine(line, suffix);
        if (auto url = resolve(reference, location)) {
            auto channel = std::make_shared<Channel>();
            Channel::Text guideId = text(entry.id);
            channel->setChannelId(guideId ? guideId : std::to_string(channels.size()));
            // Empty, not missing, without tvg-id: the position above is no name for the guide.
            channel->setChannelGuideId(guideId ? std::move(guideId) : Channel::Text(std::string()));
            Channel::Text name = text(entry.name);
            if (!name) name = text(entry.tvgName);
            channel->setChannelName(name ? std::move(name) : text(reference));
            channel->setChannelLogo(logoOf(entry.logo, location));
            channel->setChannelUrl(std::move(url));
            channel->setChannelUserAgent(suffix.userAgent ? std::move(suffix.userAgent) : headerValue(entry.userAgent));
            channel->setChannelReferrer(suffix.referrer ? std::move(suffix.referrer) : headerValue(entry.referrer));
            channel->setChannelOrigin(suffix.origin ? std::move(suffix.origin) : headerValue(entry.origin));
            channel->setChannelNumber(text(entry.number));
            channel->setChannelGuideName(text(entry.tvgName));
            channel->setChannelGuideShift(text(entry.shift.empty() ? header.shift : entry.shift));
            channel->setChannelGroups(groupsPool.intern(groupsOf(entry)));
            channel->setChannelCatchup(catchupOf(entry));
            channels.push_back(std::move(channel));
        }
        entry.clear();
        return true;
    });
    if (hls) return {hlsChannel(location), {}};
    contents.guideAddresses = std::move(header.guideAddresses);
    return contents;
}

ChannelList channelsFromM3u(std::string_view playlist, const std::string& location) {
    return readM3uPlaylist(playlist, location).channels;
}

}  // namespace app

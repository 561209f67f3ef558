/*
 * Turns one request into channels, guide addresses or an error in words. Added playlists and
 * Xtream logins go through fetchPlaylist, which refuses content it cannot recognise, while
 * fetchEndpoint accepts more and falls back to the built-in list. Both get plain addresses through
 * fetchBytes, which chooses between HTTP and a file, and both test for M3U before trying JSON. The
 * two text helpers at the end only format a count and a time for display.
 */
#include "app/library/PlaylistFetch.h"

#include <ctime>

#include "app/ChannelListProvider.h"
#include "app/M3uPlaylist.h"
#include "app/Settings.h"
#include "app/xtream/XtreamAccountText.h"
#include "app/xtream/XtreamClient.h"
#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"
#include "platform/net/PropertyList.h"

namespace app {
namespace {

// Either body is set and error is empty, or body is empty and error holds a non-empty sentence;
// the callers test body alone.
struct FetchedBytes {
    std::optional<std::string> body;
    std::string error;
};

// The endpoint's answers are read whatever their status; a playlist's error page is an error.
FetchedBytes fetchBytes(const PlaylistRequest& request, bool refuseErrorStatus) {
    const std::string& address = request.address;
    if (isWebURL(address)) {
        platform::HttpGetOptions options;
        options.maxBodySize = ChannelListProvider::kMaxListSize;
        options.cancel = request.cancel;
        options.userAgent = request.userAgent;
        platform::HttpGetResult result = platform::httpGetWithResult(address, options, refuseErrorStatus);
        if (result.body) return {std::move(result.body), std::string()};
        // A failure without words of its own gets a general sentence, because fetchPlaylist passes
        // this text on as its only sign of failure.
        return {std::nullopt, result.error.empty() ? "The address cannot be reached." : result.error};
    }
    if (!isChannelListLocation(address)) return {std::nullopt, "The address is not an http or https URL or a file."};
    auto body = ChannelListProvider::fetch(address);
    if (body) return {std::move(body), std::string()};
    return {std::nullopt, "The file cannot be read (missing, not a regular file, or larger than 64 MB)."};
}

// Whether the bytes look like text at all: a playlist never holds NUL bytes.
bool looksBinary(const std::string& body) { return body.find('\0') != std::string::npos; }

}  // namespace

// Tests run from the most certain to the least: Xtream flag, NUL bytes, M3U header, then JSON. On
// each refusal channels stays unset, which tells a failed fetch from a list that is merely empty.
PlaylistFetchResult fetchPlaylist(const PlaylistRequest& request) {
    PlaylistFetchResult result;
    if (request.xtream) {
        xtream::XtreamLogin login{request.address, request.userName, request.password, request.userAgent, request.cancel};
        auto fetched = xtream::fetchXtream(login, static_cast<int64_t>(std::time(nullptr)));
        // The account is copied whether or not channels came with it, so an accepted login is
        // reported even beside an error.
        if (fetched.account) result.account = xtream::accountJson(*fetched.account);
        result.channels = std::move(fetched.channels);
        result.guideAddresses = std::move(fetched.guideAddresses);
        result.error = std::move(fetched.error);
        return result;
    }
    auto fetched = fetchBytes(request, true);
    if (!fetched.body) {
        result.error = std::move(fetched.error);
        return result;
    }
    const std::string& body = *fetched.body;
    // This comes before the M3U test, so a body with a proper header but a NUL byte further on is
    // refused too.
    if (looksBinary(body)) {
        result.error = "The answer is not a playlist (binary data).";
        return result;
    }
    if (isM3uPlaylist(body)) {
        auto contents = readM3uPlaylist(body, request.address);
        result.channels = std::move(contents.channels);
        result.guideAddresses = std::move(contents.guideAddresses);
        return result;
    }
    // Only a JSON array is a JSON channel list: a page that merely holds a "[" must never pass
    // for an empty list and replace the one kept.
    const auto json = platform::readJSON(body);
    if (!json) {
        result.error = "The answer is not a playlist (neither M3U nor a JSON channel list).";
        return result;
    }
    try {
        // Thrown only to reach the catch below, so that a JSON object and an array
        // channelsFromBody rejects end in the same message.
        if (!json->is_array()) throw ChannelListFormatError("not an array");
        result.channels = ChannelListProvider::channelsFromBody(body);
    } catch (const ChannelListFormatError&) {
        result.error = "The answer is not a playlist (JSON of another shape).";
    }
    return result;
}

// Shares the M3U branch with fetchPlaylist but has neither its NUL test nor its array test:
// everything that is not M3U, a missing body included, goes to channelsFromBody.
PlaylistFetchResult fetchEndpoint(const PlaylistRequest& request) {
    PlaylistFetchResult result;
    auto fetched = fetchBytes(request, false);
    // The error stays in the result although channels is filled below, so a caller can receive
    // both and must not take a set list as proof of success.
    if (!fetched.body) result.error = fetched.error;
    try {
        if (fetched.body && isM3uPlaylist(*fetched.body)) {
            auto contents = readM3uPlaylist(*fetched.body, request.address);
            result.channels = std::move(contents.channels);
            result.guideAddresses = std::move(contents.guideAddresses);
        } else {
            result.channels = ChannelListProvider::channelsFromBody(fetched.body);
        }
    } catch (const ChannelListFormatError&) {
        // The wrong shape is not reported in error; the caller just sees the built-in channels.
        result.channels = builtInChannelList().channels;
    }
    return result;
}

BuiltInChannelList builtInChannelList() {
    const auto read = [](const std::string& name) -> std::optional<std::vector<std::string>> {
        const auto path = platform::pathForResource(name, "plist");
        if (!path) return std::nullopt;
        return platform::readStringArrayPropertyList(*path);
    };
    BuiltInChannelList list;
    list.names = read("ChannelList");
    list.urls = read("ChannelUrl");
    if (!list.names) return list;
    for (size_t i = 0; i < list.names->size(); ++i) {
        auto channel = std::make_shared<Channel>();
        channel->setChannelId(std::to_string(i));
        channel->setChannelName((*list.names)[i]);
        // The names decide the length: with three names and two URLs, channel "2" gets no URL, and
        // surplus URLs are ignored.
        if (list.urls && i < list.urls->size()) channel->setChannelUrl((*list.urls)[i]);
        list.channels.push_back(std::move(channel));
    }
    return list;
}

std::string fetchDateText(int64_t secondsSinceEpoch) {
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    // localtime_r fills the local struct, whereas localtime would share one static buffer between
    // threads.
    localtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, " %B %Y %H:%M", &parts);
    // The day is put in front by hand because strftime's %d would pad it: the 5th gives "5 March",
    // not "05 March".
    return std::to_string(parts.tm_mday) + text;
}

std::string channelCountText(size_t count) {
    if (count == 0) return "No channels";
    std::string digits = std::to_string(count);
    // Commas go in from the right, so earlier insertions never shift the next position: 1234567
    // becomes 1234,567 at 4, then 1,234,567 at 1. The index is signed because a short number
    // starts below zero ("12" gives -1) and must skip the loop.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits + (count == 1 ? " channel" : " channels");
}

}  // namespace app

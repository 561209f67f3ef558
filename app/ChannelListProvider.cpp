/*
 * Turns the bytes found at an endpoint into a list of channels. getChannels passes the fetched
 * bytes and the endpoint to channelsFromAnswer, which picks the M3U or the JSON reader by content.
 * A failed read travels as an empty optional and ends as an empty list, while JSON of the wrong
 * shape throws, so callers can tell the two apart.
 */
#include "app/ChannelListProvider.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/M3uPlaylist.h"
#include "app/Settings.h"
#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"
#include "platform/net/UriScheme.h"

namespace app {
namespace {

Channel::Text memberText(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    if (member->is_string()) return member->get<std::string>();
    if (member->is_number() || member->is_boolean()) return member->dump();
    return std::nullopt;
}

std::shared_ptr<Channel> channelFromObject(const nlohmann::json& object) {
    auto channel = std::make_shared<Channel>();
    channel->setChannelId(memberText(object, "id"));
    channel->setChannelName(memberText(object, "channelName"));
    channel->setChannelHomepage(memberText(object, "channelHomepage"));
    channel->setChannelLogo(memberText(object, "channelLogo"));
    channel->setChannelUrl(memberText(object, "channelUrl"));
    return channel;
}

}  // namespace

ChannelListProvider::ChannelListProvider() : _endpoint(Settings::shared().channelListEndpoint) {}

ChannelList ChannelListProvider::getChannels() const { return channelsFromAnswer(fetch(_endpoint), _endpoint); }

ChannelList ChannelListProvider::channelsFromAnswer(const std::optional<std::string>& body,
                                                    const std::string& location) {
    // The content test comes first because playlist text is not JSON and would otherwise end as an
    // empty list.
    if (body && isM3uPlaylist(*body)) return channelsFromM3u(*body, location);
    return channelsFromBody(body);
}

// A prefix request for a web address also cuts the timeout to 15 seconds. Anything that is neither
// a web address nor a file: URL is taken as a local path as it stands.
std::optional<std::string> ChannelListProvider::fetch(const std::string& location, size_t maxBytes, bool prefixOnly) {
    if (isWebURL(location)) {
        platform::HttpGetOptions options;
        options.maxBodySize = maxBytes;
        options.keepPrefix = prefixOnly;
        if (prefixOnly) options.timeout = 15;
        return platform::httpGet(location, options);
    }
    std::string path = location;
    if (platform::uriScheme(location) == "file") {
        auto local = platform::localPathFromUri(location);
        if (!local) return std::nullopt;
        path = std::move(*local);
    }
    // Only a regular file: a FIFO or a device could block or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    // The error is tested before the size, since file_size returns a huge value when it fails.
    if (error || (size > maxBytes && !prefixOnly)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes(std::min<size_t>(size, maxBytes), '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) return std::nullopt;
    // Trims to what was really read, in case the file shrank after its size was taken.
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

// The list is built locally, so a bad third element throws and the two channels already read are
// dropped with it.
ChannelList ChannelListProvider::channelsFromBody(const std::optional<std::string>& body) {
    ChannelList channels;
    const auto value = platform::readJSON(body);
    if (!value) return channels;
    if (value->is_object()) {
        // An object with no members passes as an empty list; one with members, such as an error
        // answer, throws.
        if (value->empty()) return channels;
        throw ChannelListFormatError("the channel list is an object, not an array");
    }
    for (const auto& element : *value) {
        if (!element.is_object()) throw ChannelListFormatError("a channel list element is not an object");
        channels.push_back(channelFromObject(element));
    }
    return channels;
}

}  // namespace app

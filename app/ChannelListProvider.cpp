#include "app/ChannelListProvider.h"

#include "app/Settings.h"
#include "platform/net/HttpGet.h"
#include "platform/net/JsonReader.h"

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

ChannelList ChannelListProvider::getChannels() const { return channelsFromBody(platform::httpGet(_endpoint)); }

ChannelList ChannelListProvider::channelsFromBody(const std::optional<std::string>& body) {
    ChannelList channels;
    const auto value = platform::readJSON(body);
    if (!value) return channels;
    if (value->is_object()) {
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

#pragma once
// One channel of the list: five texts, each possibly missing. The list shows channelName; the
// player gets channelUrl. A plain record with no other behaviour.
//
// A channel from an M3U playlist may also name the user agent and the referrer its HTTP
// requests are to send (#EXTVLCOPT); a JSON list never sets them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

class Channel {
public:
    using Text = std::optional<std::string>;

    const Text& channelId() const { return _channelId; }
    void setChannelId(Text text) { _channelId = std::move(text); }
    const Text& channelName() const { return _channelName; }
    void setChannelName(Text text) { _channelName = std::move(text); }
    const Text& channelHomepage() const { return _channelHomepage; }
    void setChannelHomepage(Text text) { _channelHomepage = std::move(text); }
    const Text& channelLogo() const { return _channelLogo; }
    void setChannelLogo(Text text) { _channelLogo = std::move(text); }
    const Text& channelUrl() const { return _channelUrl; }
    void setChannelUrl(Text text) { _channelUrl = std::move(text); }
    const Text& channelUserAgent() const { return _channelUserAgent; }
    void setChannelUserAgent(Text text) { _channelUserAgent = std::move(text); }
    const Text& channelReferrer() const { return _channelReferrer; }
    void setChannelReferrer(Text text) { _channelReferrer = std::move(text); }

private:
    Text _channelId;
    Text _channelName;
    Text _channelHomepage;
    Text _channelLogo;
    Text _channelUrl;
    Text _channelUserAgent;
    Text _channelReferrer;
};

// In the order of its source; whoever receives one owns it.
using ChannelList = std::vector<std::shared_ptr<Channel>>;

}  // namespace app

#pragma once
// One channel of the list: five texts, each possibly missing. The list shows channelName; the
// player gets channelUrl. A plain record with no other behaviour.
//
// A channel from an M3U playlist may also name the user agent, the referrer and the origin its
// HTTP requests are to send (#EXTVLCOPT, a Kodi-style "|Key=value" suffix), its guide
// identity, name and shift (tvg-id, tvg-name, tvg-shift), its number (tvg-chno), its groups (group-title,
// #EXTGRP) and its catch-up attributes, kept as given for later use; a JSON list sets none of
// these.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The catch-up attributes of an M3U entry as written: catchup (or the legacy timeshift /
// tvg-rec, which give the mode "default" and the days), catchup-source, catchup-days.
struct ChannelCatchup {
    std::string mode;
    std::string source;
    std::string days;
    bool operator==(const ChannelCatchup&) const = default;
};

class Channel {
public:
    using Text = std::optional<std::string>;

    Channel() = default;
    Channel(const Channel& other) : _channelId(other._channelId), _channelName(other._channelName),
        _channelLogo(other._channelLogo), _channelUrl(other._channelUrl), _channelGuideId(other._channelGuideId),
        _channelGroups(other._channelGroups),
        _extras(other._extras ? std::make_unique<Extras>(*other._extras) : nullptr) {}
    Channel& operator=(const Channel& other) {
        if (this != &other) *this = Channel(other);
        return *this;
    }
    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept = default;

    const Text& channelId() const { return _channelId; }
    void setChannelId(Text text) { _channelId = std::move(text); }
    const Text& channelName() const { return _channelName; }
    void setChannelName(Text text) { _channelName = std::move(text); }
    const Text& channelHomepage() const { return extras().homepage; }
    void setChannelHomepage(Text text) { setExtra(&Extras::homepage, std::move(text)); }
    const Text& channelLogo() const { return _channelLogo; }
    void setChannelLogo(Text text) { _channelLogo = std::move(text); }
    const Text& channelUrl() const { return _channelUrl; }
    void setChannelUrl(Text text) { _channelUrl = std::move(text); }
    const Text& channelUserAgent() const { return extras().userAgent; }
    void setChannelUserAgent(Text text) { setExtra(&Extras::userAgent, std::move(text)); }
    const Text& channelReferrer() const { return extras().referrer; }
    void setChannelReferrer(Text text) { setExtra(&Extras::referrer, std::move(text)); }
    const Text& channelOrigin() const { return extras().origin; }
    void setChannelOrigin(Text text) { setExtra(&Extras::origin, std::move(text)); }

    // tvg-id as the playlist gives it (channelId falls back to the entry's position).
    const Text& channelGuideId() const { return _channelGuideId; }
    void setChannelGuideId(Text text) { _channelGuideId = std::move(text); }
    // tvg-name as the playlist gives it: the name the guide knows the channel by.
    const Text& channelGuideName() const { return extras().guideName; }
    void setChannelGuideName(Text text) { setExtra(&Extras::guideName, std::move(text)); }
    // tvg-shift: hours, as written.
    const Text& channelGuideShift() const { return extras().guideShift; }
    void setChannelGuideShift(Text text) { setExtra(&Extras::guideShift, std::move(text)); }
    // tvg-chno, as written.
    const Text& channelNumber() const { return extras().number; }
    void setChannelNumber(Text text) { setExtra(&Extras::number, std::move(text)); }
    // In playlist order, without repeats; empty for none. Channels with the same groups may
    // share one list (ChannelGroupsPool.h): a playlist has few distinct ones.
    const std::vector<std::string>& channelGroups() const {
        static const std::vector<std::string> none;
        return _channelGroups ? *_channelGroups : none;
    }
    void setChannelGroups(std::vector<std::string> groups) {
        _channelGroups = groups.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(groups));
    }
    void setChannelGroups(std::shared_ptr<const std::vector<std::string>> groups) { _channelGroups = std::move(groups); }
    const std::optional<ChannelCatchup>& channelCatchup() const { return extras().catchup; }
    void setChannelCatchup(std::optional<ChannelCatchup> catchup) { setExtra(&Extras::catchup, std::move(catchup)); }

    // What stays the same across refreshes of the playlist: the guide identity, else the URL,
    // else the name (empty when the channel has none of them). Favourites and recents are kept
    // by it.
    std::string channelIdentity() const {
        if (_channelGuideId && !_channelGuideId->empty()) return "id:" + *_channelGuideId;
        if (_channelUrl && !_channelUrl->empty()) return "url:" + *_channelUrl;
        if (_channelName && !_channelName->empty()) return "name:" + *_channelName;
        return std::string();
    }

private:
    // What most channels lack lives apart, so that a list of 100,000 stays small.
    struct Extras {
        Text homepage;
        Text userAgent;
        Text referrer;
        Text origin;
        Text guideShift;
        Text guideName;
        Text number;
        std::optional<ChannelCatchup> catchup;
    };
    const Extras& extras() const {
        static const Extras none;
        return _extras ? *_extras : none;
    }
    template <typename Field, typename Value>
    void setExtra(Field Extras::*field, Value value) {
        if (!value && !_extras) return;
        if (!_extras) _extras = std::make_unique<Extras>();
        (*_extras).*field = std::move(value);
    }

    Text _channelId;
    Text _channelName;
    Text _channelLogo;
    Text _channelUrl;
    Text _channelGuideId;
    std::shared_ptr<const std::vector<std::string>> _channelGroups;
    std::unique_ptr<Extras> _extras;
};

// In the order of its source; whoever receives one owns it.
using ChannelList = std::vector<std::shared_ptr<Channel>>;

}  // namespace app

#include "app/ChannelListing.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unordered_set>

#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "app/library/PlaylistFetch.h"
#include "app/Settings.h"

namespace app {
namespace {

nlohmann::json textOrNull(const Channel::Text& text) { return text ? nlohmann::json(*text) : nlohmann::json(nullptr); }

void printChannels(const ChannelList& channels, const std::string& provider, int64_t providerId,
                   const std::unordered_set<std::string>& favourites, bool json, std::ostream& out) {
    for (const auto& channel : channels) {
        if (!json) {
            out << channel->channelName().value_or(channel->channelUrl().value_or(std::string())) << '\n';
            continue;
        }
        nlohmann::json line = nlohmann::json::object();
        line["provider"] = provider;
        line["id"] = textOrNull(channel->channelId());
        line["name"] = textOrNull(channel->channelName());
        line["number"] = textOrNull(channel->channelNumber());
        line["url"] = textOrNull(channel->channelUrl());
        line["groups"] = channel->channelGroups();
        line["logo"] = textOrNull(channel->channelLogo());
        line["userAgent"] = textOrNull(channel->channelUserAgent());
        line["referrer"] = textOrNull(channel->channelReferrer());
        if (const auto& catchup = channel->channelCatchup()) {
            line["catchup"] = {{"mode", catchup->mode}, {"source", catchup->source}, {"days", catchup->days}};
        } else {
            line["catchup"] = nullptr;
        }
        line["favourite"] = favourites.contains(ChannelCatalogue::identityKey(providerId, channel->channelIdentity()));
        // Names from any playlist: bytes that are not UTF-8 are replaced, never fatal.
        out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int listChannels(library::Library& library, const std::optional<std::string>& source, bool json, std::ostream& out,
                 std::ostream& err) {
    std::unordered_set<std::string> favourites;
    if (source) {
        const auto result = fetchPlaylist(PlaylistRequest{*source, std::string(), nullptr});
        if (!result.channels) {
            err << *source << ": " << result.error << '\n';
            return 1;
        }
        printChannels(*result.channels, *source, 0, favourites, json, out);
        return 0;
    }
    for (const auto& favourite : library.favourites()) {
        favourites.insert(ChannelCatalogue::identityKey(favourite.providerId, favourite.identity));
    }
    for (const auto& provider : library.providers()) {
        if (!provider.enabled) continue;
        ChannelList channels;
        if (provider.isBuiltIn || !provider.lastFetched) {
            const PlaylistRequest request{provider.isBuiltIn ? Settings::shared().channelListEndpoint : provider.address,
                                          provider.userAgent, nullptr};
            auto result = provider.isBuiltIn ? fetchEndpoint(request) : fetchPlaylist(request);
            if (result.error.empty() && result.channels) {
                library.saveChannels(provider.id, *result.channels, result.guideAddresses, now());
            } else {
                library.recordFetchFailure(provider.id, result.error, now());
                err << provider.name << ": " << result.error << '\n';
            }
            if (result.channels && (result.error.empty() || provider.isBuiltIn)) channels = std::move(*result.channels);
        } else {
            channels = library.channels(provider.id);
        }
        printChannels(channels, provider.name, provider.id, favourites, json, out);
    }
    return 0;
}

}  // namespace app

/*
 * Gathers channel lists, from one given source or from the library's enabled playlists, and prints
 * them as names or as JSON lines. listChannels collects the lists and, beside them, the guide
 * addresses; when both are complete it loads the guides and hands each list to printChannels.
 * Fetching a library playlist also writes the outcome back to the library, so a listing can change
 * what is stored there. The listing time is fixed once and used by the guide and the lookups
 * alike, so now and next agree across lines.
 */
#include "app/ChannelListing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unordered_set>

#include "app/PlayerCommandLine.h"
#include "app/guide/ProgrammeGuide.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "app/library/PlaylistFetch.h"
#include "app/Settings.h"
#include "app/xtream/PasswordKeeper.h"
#include "platform/foundation/CredentialRedaction.h"
#include "platform/foundation/Clock.h"

namespace app {
namespace {

// An absent text becomes null and not a missing key, so a script can rely on the same keys in each
// line.
nlohmann::json textOrNull(const Channel::Text& text) { return text ? nlohmann::json(*text) : nlohmann::json(nullptr); }

nlohmann::json programmeOrNull(const std::optional<guide::Programme>& programme) {
    if (!programme) return nullptr;
    return {{"title", programme->title},
            {"start", isoTimeText(programme->start)},
            {"stop", programme->stop ? nlohmann::json(isoTimeText(*programme->stop)) : nlohmann::json(nullptr)}};
}

// What is listed: a playlist's name, its channels and its guides.
struct Listed {
    std::string provider;
    // Stays 0 for a source given by the caller, which has no entry in the library.
    int64_t providerId = 0;
    // Shared because the programme guide is handed the same lists that are printed afterwards.
    std::shared_ptr<const ChannelList> channels;
};

void printChannels(const ChannelList& channels, const std::string& provider, int64_t providerId,
                   const std::unordered_set<std::string>& favourites, bool json, std::ostream& out,
                   guide::ProgrammeGuide* programmeGuide, int64_t at) {
    for (const auto& channel : channels) {
        if (!json) {
            // A channel without a name is listed by its redacted URL, and one with neither gives
            // an empty line, so there is still one line per channel.
            out << channel->channelName().value_or(platform::redactCredentials(channel->channelUrl().value_or(std::string())))
                << '\n';
            continue;
        }
        nlohmann::json line = nlohmann::json::object();
        line["provider"] = provider;
        line["id"] = textOrNull(channel->channelId());
        line["name"] = textOrNull(channel->channelName());
        line["number"] = textOrNull(channel->channelNumber());
        // A URL holding a password (an Xtream playlist's) is listed without it.
        line["url"] = channel->channelUrl() ? nlohmann::json(platform::redactCredentials(*channel->channelUrl()))
                                            : nlohmann::json(nullptr);
        line["groups"] = channel->channelGroups();
        line["logo"] = textOrNull(channel->channelLogo());
        line["userAgent"] = textOrNull(channel->channelUserAgent());
        line["referrer"] = textOrNull(channel->channelReferrer());
        if (const auto& catchup = channel->channelCatchup()) {
            line["catchup"] = {{"mode", catchup->mode},
                               {"source", platform::redactCredentials(catchup->source)},
                               {"days", catchup->days}};
        } else {
            line["catchup"] = nullptr;
        }
        // The key joins provider and identity, so the same channel in another playlist is not
        // marked. For a source given by the caller the set is empty and this is false.
        line["favourite"] = favourites.contains(ChannelCatalogue::identityKey(providerId, channel->channelIdentity()));
        guide::GuideStore::NowNext programmes;
        // Without a guide both programmes stay empty and are written as null.
        if (programmeGuide) programmes = programmeGuide->nowAndNext(*channel, at);
        line["now"] = programmeOrNull(programmes.now);
        line["next"] = programmeOrNull(programmes.next);
        // Names from any playlist: bytes that are not UTF-8 are replaced, never fatal.
        out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
}

int64_t now() {
    // Rounds down before the cast, which by itself would cut towards zero: -0.5 becomes -1, not 0.
    return static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
}

}  // namespace

int listChannels(library::Library& library, const std::optional<std::string>& source, bool json, std::ostream& out,
                 std::ostream& err, const ListingGuide& guideOptions) {
    std::unordered_set<std::string> favourites;
    std::vector<Listed> listed;
    std::vector<std::string> guides;
    const auto addGuide = [&guides](const std::string& address) {
        // Keeps the first occurrence of an address and its place in the order; empty addresses are
        // dropped here, so callers need not check.
        if (!address.empty() && std::find(guides.begin(), guides.end(), address) == guides.end()) guides.push_back(address);
    };
    if (source) {
        auto result = fetchPlaylist(PlaylistRequest{*source, std::string(), nullptr});
        // Fails before anything is written to out, so a script sees either a listing or status 1
        // with empty output.
        if (!result.channels) {
            err << platform::redactCredentials(*source) << ": " << result.error << '\n';
            return 1;
        }
        for (const auto& address : result.guideAddresses) addGuide(address);
        listed.push_back({*source, 0, std::make_shared<const ChannelList>(std::move(*result.channels))});
    } else {
        for (const auto& favourite : library.favourites()) {
            favourites.insert(ChannelCatalogue::identityKey(favourite.providerId, favourite.identity));
        }
        for (const auto& provider : library.providers()) {
            if (!provider.enabled) continue;
            ChannelList channels;
            // Starts with the addresses stored at the last good fetch; a successful fetch below
            // replaces them with the fresh ones.
            std::vector<std::string> playlistGuides = provider.playlistGuideAddresses;
            PlaylistRequest request{provider.isBuiltIn ? Settings::shared().channelListEndpoint : provider.address,
                                    provider.userAgent, nullptr};
            if (provider.kind == library::ProviderKind::Xtream && !provider.isBuiltIn) {
                // Its password, where it is kept, also opens its guide.
                request.xtream = true;
                request.userName = provider.userName;
                const xtream::AccountKey key{provider.id, provider.address, provider.userName};
                // Both the keeper and the password may be absent. The request is then sent without
                // setting one, and a refusal is handled like other fetch failures below.
                if (auto keeper = xtream::PasswordKeeper::shared()) {
                    if (auto password = keeper->find(key)) request.password = std::move(*password);
                }
            }
            // A playlist with an earlier good fetch is read from the library without a download,
            // so its list can be older than the one its server now offers.
            if (provider.isBuiltIn || !provider.lastFetched) {
                auto result = provider.isBuiltIn ? fetchEndpoint(request) : fetchPlaylist(request);
                if (result.error.empty() && result.channels) {
                    // Must come before the move further down, which empties result.channels.
                    library.saveChannels(provider.id, *result.channels, result.guideAddresses, now());
                    playlistGuides = result.guideAddresses;
                } else {
                    // One playlist's failure is recorded and reported, but the loop goes on and
                    // the final status stays 0.
                    library.recordFetchFailure(provider.id, result.error, now());
                    err << provider.name << ": " << result.error << '\n';
                }
                // The built-in playlist may bring channels along with an error; those are printed
                // in this run but were not saved above. For other playlists an error leaves the
                // list empty.
                if (result.channels && (result.error.empty() || provider.isBuiltIn)) channels = std::move(*result.channels);
            } else {
                channels = library.channels(provider.id);
            }
            for (const auto& address : provider.guideAddresses) addGuide(address);
            for (const auto& address : playlistGuides) addGuide(address);
            if (provider.isBuiltIn) addGuide(Settings::shared().endpointGuideAddress());
            listed.push_back({provider.name, provider.id, std::make_shared<const ChannelList>(std::move(channels))});
        }
    }
    for (const auto& address : guideOptions.sources) addGuide(address);

    // Programmes only matter to the JSON lines; a store of this run, kept around --at.
    const int64_t at = guideOptions.at.value_or(now());
    std::shared_ptr<guide::ProgrammeGuide> programmeGuide;
    if (json && !guides.empty()) {
        // The guide's clock is pinned to the listing time. With an --at of next week, the guide
        // therefore works as if it were next week, and the lookups ask for the same moment.
        programmeGuide = std::make_shared<guide::ProgrammeGuide>(guide::ProgrammeGuide::Options{.now = [at] { return at; }});
        std::vector<std::shared_ptr<const ChannelList>> lists;
        for (const auto& entry : listed) lists.push_back(entry.channels);
        programmeGuide->setSources(guides, lists);
        // Printing asks for each channel's programmes once and never returns to it, so the
        // background work must be finished and the index reloaded before the first line.
        programmeGuide->waitForBackgroundWork();
        programmeGuide->reloadIndex();
        for (const auto& record : programmeGuide->sourceRecords()) {
            // A guide that failed is only reported; the channels are still printed.
            if (!record.error.empty()) err << platform::redactCredentials(record.address) << ": " << record.error << '\n';
        }
    }
    for (const auto& entry : listed) {
        printChannels(*entry.channels, entry.provider, entry.providerId, favourites, json, out, programmeGuide.get(), at);
    }
    return 0;
}

}  // namespace app

// The channel list's playing of programmes from a channel's archive (catch-up), and the
// passwords that Xtream channels' URLs get only when opened.

#include <cmath>
#include <memory>

#include "app/ChannelListController.h"
#include "app/ProgrammeDetailsController.h"
#include "app/catchup/CatchupUrl.h"
#include "app/xtream/CredentialVault.h"
#include "app/xtream/XtreamAccountText.h"
#include "app/xtream/XtreamClient.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/CredentialRedaction.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/net/HttpGet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr const char* kNotAvailableTitle = "Not available";
constexpr double kProbeTimeout = 20;         // seconds to hear whether the archive holds it
constexpr size_t kProbeBytes = 64 * 1024;    // enough to tell a playlist or a stream from an error

// Looks for the placeholder in the two places a URL can carry the password: as a whole path
// segment between slashes, or after "password=" in the query.
bool stillMasked(const std::string& url) {
    const std::string masked = std::string("/") + xtream::kMaskedPassword + "/";
    return url.find(masked) != std::string::npos ||
           url.find(std::string("password=") + xtream::kMaskedPassword) != std::string::npos;
}

}  // namespace

// Gives the URL to open, or nothing when the password is missing. In that case the alert is
// already up, so the caller just stops. URLs of other kinds of provider, or of an unknown one,
// come back unchanged.
std::optional<std::string> ChannelListController::openableUrl(const ChannelCatalogue::Item& item,
                                                              const std::string& url) {
    const auto* provider = _catalogue->provider(item.providerId);
    if (!provider || provider->record.kind != library::ProviderKind::Xtream) return url;
    std::string completed = xtream::CredentialVault::shared().complete(url);
    // A placeholder that survives the completion means that the vault had no password for this
    // URL.
    if (stillMasked(completed)) {
        showPasswordNeeded();
        return std::nullopt;
    }
    return completed;
}

void ChannelListController::showPasswordNeeded() {
    auto alert = std::make_shared<AlertView>(
        "Password needed",
        "The playlist's password was kept only while the application ran. Open the playlist on the Playlists "
        "screen and enter it again.",
        std::weak_ptr<AlertViewDelegate>(), platform::localizedString("Close"));
    alert->show();
}

void ChannelListController::showCatchupUnavailable(const std::string& message) {
    auto alert = std::make_shared<AlertView>(kNotAvailableTitle, message, std::weak_ptr<AlertViewDelegate>(),
                                             platform::localizedString("Close"));
    alert->show();
}

// Works in three stages: build the archive's URL here, ask the server for its first bytes on a
// background queue, then open the player or show an alert back on the main queue. It returns
// before the answer is in, so the player is not yet open when the caller goes on.
void ChannelListController::playCatchup(const ChannelCatalogue::Item& item, const guide::Programme& programme) {
    if (!item.available || !item.channel) return;
    const int64_t now = static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
    catchup::CatchupRequest request;
    request.start = programme.start;
    // A programme without an end gets an assumed length. catchupReachedEnd() uses the same rule,
    // and the two must stay alike, or the player could go live at the wrong moment.
    request.stop = programme.stop.value_or(programme.start + ProgrammeDetailsController::kOpenEndedDuration);
    request.now = now;
    request.catchupId = programme.catchupId;
    // Two versions of the request: "asked" follows the server's clock and builds the URL,
    // "request" keeps ours and decides whether the programme is playable. With our time at 1000000
    // and a server offset of 120, asked.now is 1000120 and request.now stays 1000000.
    catchup::CatchupRequest asked = request;
    if (const auto* provider = _catalogue->provider(item.providerId)) {
        // An Xtream server reads the archive's times in its own time zone, and "now" by its own
        // clock, which may differ from ours.
        if (const auto account = xtream::accountFromJson(provider->record.account)) {
            asked.serverUtcOffset = account->serverUtcOffset;
            if (account->serverTimeOffset) asked.now = now + *account->serverTimeOffset;
        }
    }
    const auto url = catchup::catchupUrl(*item.channel, asked);
    if (!url || !catchup::isCatchupPlayable(*item.channel, request)) {
        showCatchupUnavailable("The channel's archive does not hold this programme.");
        return;
    }
    // From here on the path may contain the password, which is why the log line below names the
    // channel and the start time instead.
    const auto path = openableUrl(item, *url);
    if (!path) return;
    platform::consoleLog("catch-up: %s from %lld", item.channel->channelName().value_or(std::string()).c_str(),
                         static_cast<long long>(request.start));
    // Asked first: a programme the archive no longer holds is a 404 that the user should hear
    // as such, not as a player's failure.
    const uint64_t mine = ++_catchupRequests;
    // The screen may be closed while the server is being asked, so the blocks hold it weakly. The
    // pointer has the base class's type and is cast back on the main queue.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // Worked out before leaving the main queue, so that the background block touches nothing of
    // this controller.
    const std::string agent = userAgentFor(item).value_or(std::string());
    platform::globalQueue()->async([weakSelf, mine, item, programme, path = *path, agent] {
        platform::HttpGetOptions options;
        options.timeout = kProbeTimeout;
        options.maxBodySize = kProbeBytes;
        // A programme is usually far larger than the limit, so its first part has to count as an
        // answer.
        options.keepPrefix = true;
        options.userAgent = agent;
        // Blocks its thread until the answer or the timeout, hence the background queue.
        const auto answer = platform::httpGetWithResult(path, options, true);
        platform::mainQueue()->async([weakSelf, mine, item, programme, path, answer] {
            auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
            // Drops an answer that a newer request has overtaken: if the first tap got number 4
            // and a second one 5, the first answer finds 5 in the counter and neither opens a
            // player nor shows an alert.
            if (!self || self->_catchupRequests != mine) return;
            if (!answer.body) {
                // The error text may quote the URL, password included, so it is redacted before it
                // can reach the alert.
                std::string message = platform::redactCredentials(answer.error);
                // Tested before the general range, which contains both codes. A 404 gets the
                // archive message below; a 500 or a failed connection keeps the redacted error
                // text.
                if (answer.status == 401 || answer.status == 403) {
                    message = "The server refused the programme: all of the account's connections may be in use.";
                } else if (answer.status >= 400 && answer.status < 500) {
                    message = "The channel's archive does not hold this programme.";
                }
                self->showCatchupUnavailable(message);
                return;
            }
            // Kept for catchupReachedEnd(), which compares the programme's stop with the clock
            // when playback runs out.
            self->_catchupProgramme = programme;
            self->openPlayer(item, path);
            // The archive's end of a programme still on is now: live goes on from there.
            if (auto player = self->_player.lock()) {
                // The handler already in place is kept and called first; replacing it outright
                // would lose whatever it does at the end of playback.
                auto previous = player->events().on_reachEnd;
                player->events().on_reachEnd = [weakSelf, previous] {
                    if (previous) previous();
                    if (auto list = std::static_pointer_cast<ChannelListController>(weakSelf.lock()))
                        list->catchupReachedEnd();
                };
            }
        });
    });
}

// Decides what the end of playback means. For a programme from 18:00 to 19:00, reaching the end at
// 18:40 means that the viewer has caught up with the broadcast, so the live channel follows; at
// 19:00 or later nothing more happens here.
void ChannelListController::catchupReachedEnd() {
    if (!_catchupProgramme) return;
    const int64_t now = static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
    const int64_t stop = _catchupProgramme->stop.value_or(_catchupProgramme->start +
                                                          ProgrammeDetailsController::kOpenEndedDuration);
    if (stop <= now) return;  // a programme that has ended ends as a file does
    auto player = _player.lock();
    // Switching to live needs both an open player and the channel it was playing.
    if (!player || !_playedChannel) return;
    // Built from the channel and provider remembered for the player, with no programme attached,
    // so zapTo() gets the channel itself and not its archive.
    ChannelCatalogue::Item live;
    live.channel = _playedChannel;
    live.providerId = _playedProvider;
    platform::consoleLog("catch-up: reached now, going on live");
    zapTo(live);
}

}  // namespace app

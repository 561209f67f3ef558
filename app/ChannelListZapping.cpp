// Zapping inside the player opened from the channel list: the keys, the channel banner, the
// typed number, and the stream replaced in the player on screen.

#include <algorithm>
#include <cstdio>

#include "app/ChannelListController.h"
#include "app/ChannelLogoLoader.h"
#include "app/guide/ProgrammeGuide.h"
#include "app/guide/ProgrammeText.h"
#include "app/recording/RecordingService.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr double kZapRest = 0.3;        // seconds the keys rest before a burst's channel plays
constexpr double kDigitsWait = 1.5;     // seconds after the last digit before its number plays
constexpr double kBannerShown = 4.0;    // seconds
constexpr size_t kMostDigits = 6;       // no playlist numbers a million channels
constexpr double kBarsBelow = 90 + 28 + 6;  // points: the bottom bar and the programme line under the banner

// Takes both key rows: "7" and "Keypad 7" give '7', the prefix being seven characters long.
// "Keypad +" leaves "+", which is no digit, and gives nothing.
std::optional<char> digitOf(const std::string& name) {
    std::string digit = name;
    if (digit.rfind("Keypad ", 0) == 0) digit = digit.substr(7);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return digit[0];
    return std::nullopt;
}

std::string programmeLine(const guide::Programme& programme) {
    return guide::timesText(programme) + "  " + programme.title;
}

}  // namespace

// Copies the rows the table shows now, with its search and section, into the zapper, so a later
// change of the table does not alter the walk until this runs again. The rows and the full list
// are set before the item is marked as played.
void ChannelListController::prepareZapping(const ChannelCatalogue::Item& item) {
    std::vector<ChannelCatalogue::Item> rows;
    std::optional<size_t> current;
    const int count = _tableViewChannelList ? numberOfRowsInSection(*_tableViewChannelList, 0) : 0;
    rows.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int row = 0; row < count; ++row) {
        auto shown = itemAtRow(row);
        if (!shown) continue;
        // The index counts the rows kept, not the table's: if table row 2 has no item, table row 3
        // becomes index 2. The first match wins when a channel is listed twice, and no match
        // leaves it unset.
        if (!current && ChannelZapper::sameChannel(*shown, item)) current = rows.size();
        rows.push_back(std::move(*shown));
    }
    _zapper.setRows(std::move(rows), current);
    std::vector<ChannelCatalogue::Item> all;
    for (const auto& provider : _catalogue->providers()) {
        // Typed numbers look through this list, which ignores search and section: the channels of
        // each enabled playlist that has a list, in the catalogue's order.
        if (!provider.record.enabled || !provider.channels) continue;
        for (const auto& channel : *provider.channels) all.push_back({channel, provider.record.id, true, false, {}});
    }
    _zapper.setAllChannels(std::move(all));
    _zapper.played(item);
}

// Wires the player's events to this screen and moves the banner and the digits label onto its
// view. The callbacks hold the screen weakly, so a player that outlives it finds nothing to call
// and its keys count as unused.
void ChannelListController::attachToPlayer(qvplayer::QvMovieViewController& player) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    player.events().on_firstPicture = [weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self || !self->_reportsTimings || !self->_playedChannel) return;
        std::fprintf(stderr, "doriva-tv: timing: first picture of %s %.3f s after it was asked for\n",
                     self->_playedChannel->channelName().value_or(std::string()).c_str(),
                     platform::Clock::shared()->now() - self->_channelAskedAt);
    };
    player.on_unusedKey = [weakSelf](const KeyPress& key) {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        return self && self->zapKeyPressed(key);
    };
    player.events().on_recordRequested = [weakSelf] {
        if (auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock())) self->toggleRecording();
    };
    const Rect bounds = player.view()->bounds();
    // The banner and the label are made once and shared by later players; only their frames are
    // set again for each player's bounds.
    if (!_channelBanner) {
        _channelBanner = std::make_shared<ChannelBannerView>(Rect(0, 0, 10, ChannelBannerView::kHeight));
        _channelBanner->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
        _digitsLabel = std::make_shared<Label>(Rect(0, 0, 10, 10));
        _digitsLabel->setFont(Font::boldSystemFont(48));
        _digitsLabel->setTextColor(Color::whiteColor());
        _digitsLabel->setTextAlignment(TextAlignment::Center);
        _digitsLabel->setBackgroundColor(Color::white(0, 0.55));
        _digitsLabel->layer()->setCornerRadius(5);
        _digitsLabel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    }
    _channelBanner->setFrame(Rect(30, bounds.height() - kBarsBelow - ChannelBannerView::kHeight, bounds.width() - 60,
                                  ChannelBannerView::kHeight));
    _channelBanner->setHidden(true);
    // With a view 800 points wide the label runs from 600 to 770, which leaves the same 30 points
    // at the right as the banner has.
    _digitsLabel->setFrame(Rect(bounds.width() - 200, 50, 170, 64));
    _digitsLabel->setHidden(true);
    // A view has one parent: these leave the previous player.
    player.view()->addSubview(_channelBanner);
    player.view()->addSubview(_digitsLabel);
    _typedDigits.clear();
    _pendingZap.reset();
    // Timers started for the previous player must not zap or hide the banner in this one. Zero
    // stands for no timer running.
    for (platform::TimerId* timer : {&_zapTimer, &_digitsTimer, &_bannerTimer}) {
        if (*timer) platform::cancelDispatchAfter(*timer);
        *timer = 0;
    }
    // This works on the player held in _player, not on the parameter, so _player has to be set
    // before attaching for the dot to be right.
    updateRecordingIndicator();
}

void ChannelListController::toggleRecording() {
    auto* service = RecordingService::shared();
    auto player = _player.lock();
    const auto& current = _zapper.current();
    if (!service || !player || !current) return;
    // The item's own copy: the zapper's may change under the call.
    const ChannelCatalogue::Item item = *current;
    if (const auto refusal = service->toggle(item, player.get())) {
        auto alert = std::make_shared<AlertView>("Recording", *refusal, std::weak_ptr<AlertViewDelegate>(), "OK");
        alert->show();
    }
    updateRecordingIndicator();
}

// An empty time tells the player that the channel on is not being recorded, which is also the
// answer without a recording service or a current channel.
void ChannelListController::updateRecordingIndicator() {
    auto player = _player.lock();
    if (!player) return;
    auto* service = RecordingService::shared();
    const auto& current = _zapper.current();
    player->setRecordingIndicator(service && current ? service->recordingSince(*current) : std::nullopt);
}

// Returns true when the key was used here. Paging keys, Return and Backspace count as used even
// when there is nothing to play or show, for example at the end of the rows.
bool ChannelListController::zapKeyPressed(const KeyPress& key) {
    const std::string& name = key.name;
    const double pressedAt = platform::Clock::shared()->now();
    const bool down = name == "PageDown" || name == "Keypad +" || name == "AudioNext";
    if (down || name == "PageUp" || name == "Keypad -" || name == "AudioPrev") {
        const int steps = down ? 1 : -1;
        _channelAskedAt = pressedAt;
        // The gap is measured from the previous zap key, not from the first of the burst. Keys at
        // 10.0, 10.2 and 10.4 s play the first channel at once; the other two only move the
        // banner, and the last one's stream opens at 10.7 s.
        const bool burst = key.repeat || (_lastZapAt >= 0 && pressedAt - _lastZapAt < kZapRest);
        _lastZapAt = pressedAt;
        if (!burst) {
            zapBy(steps);
        } else if (auto item = _zapper.step(steps)) {
            // Within a burst the banner follows at once; the stream waits for the keys to rest.
            showChannelBanner(*item);
            _pendingZap = *item;
            startPendingZap();
        }
        return true;
    }
    // Paging accepts held keys, but the keys below act once per press, so holding 1 does not type
    // 111.
    if (key.repeat) return false;
    if (const auto digit = digitOf(name)) {
        typeDigit(*digit);
        return true;
    }
    if (name == "Return" || name == "Keypad Enter") {
        // A number being typed comes first: Return plays it without waiting for the timer, and
        // shows the banner only when no digits are there.
        if (!_typedDigits.empty()) {
            commitTypedNumber();
        } else if (_zapper.current()) {
            showChannelBanner(*_zapper.current());
        }
        return true;
    }
    if (name == "Backspace") {
        // While digits are shown, Backspace corrects them; it goes back to the previous channel
        // only when there are none. Removing a digit does not restart the wait, which still runs
        // from the last one typed.
        if (!_typedDigits.empty()) {
            _typedDigits.pop_back();
            showTypedDigits();
        } else if (_zapper.previous()) {
            _channelAskedAt = pressedAt;
            zapTo(*_zapper.previous());
        }
        return true;
    }
    return false;
}

void ChannelListController::zapBy(int steps) {
    if (auto item = _zapper.step(steps)) zapTo(*item);
}

void ChannelListController::startPendingZap() {
    // Each key of a burst pushes the start back: only the channel the keys rest on opens.
    if (_zapTimer) platform::cancelDispatchAfter(_zapTimer);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _zapTimer = platform::dispatchAfter(kZapRest, [weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        // Cleared before zapTo, which would otherwise cancel a timer that has already fired.
        self->_zapTimer = 0;
        if (auto item = std::exchange(self->_pendingZap, std::nullopt)) self->zapTo(*item);
    });
}

// Replaces the stream in the player on screen and brings the screen's state in line with it. The
// checks and the URL come before any change, so an item that cannot be opened leaves the present
// channel and its state as they were.
void ChannelListController::zapTo(const ChannelCatalogue::Item& chosen) {
    // A copy: the item may be the zapper's own "previous", which playing it replaces.
    const ChannelCatalogue::Item item = chosen;
    auto player = _player.lock();
    // Only the player on screen zaps; one that has been left keeps quiet.
    if (!player || !player->isViewLoaded() || !player->view()->window()) return;
    if (!item.available || !item.channel) return;
    const auto path = openableUrl(item, item.channel->channelUrl().value_or(std::string()));
    if (!path) return;
    _catchupProgramme.reset();
    // The new count marks any archive request still under way as outdated, so its late answer does
    // not replace this channel.
    ++_catchupRequests;
    _pendingZap.reset();
    // A zap made directly, by number or Backspace, also drops a burst's channel still waiting,
    // which would otherwise replace this one moments later.
    if (_zapTimer) platform::cancelDispatchAfter(_zapTimer);
    _zapTimer = 0;
    _playedChannel = item.channel;
    _playedProvider = item.providerId;
    // The zapper must know the new channel before the recording dot and the banner are updated,
    // since the dot is looked up for its current item.
    _zapper.played(item);
    if (!player->openContentPath(*path, parametersFor(item))) {
        showPlayerFailure();
    }
    _catalogue->channelPlayed(item);
    updatePlayerProgramme();
    // A recording of the channel left goes on by itself; the dot follows the channel on.
    updateRecordingIndicator();
    showChannelBanner(item);
    // Called last, so a listener that asks for the played channel or the zapper's state gets the
    // new values.
    if (on_channelChanged) on_channelChanged();
}

// Describes the item given, which during a burst is not yet the one playing. Content starts blank
// each time, so a channel without a logo or guide data does not keep those of the one before.
void ChannelListController::showChannelBanner(const ChannelCatalogue::Item& item) {
    if (!_channelBanner || !item.channel) return;
    ChannelBannerContent content;
    content.number = _zapper.numberOf(item);
    content.name = item.channel->channelName().value_or(std::string());
    if (const auto& logo = item.channel->channelLogo(); logo && !logo->empty()) content.logo = logoLoader().logoFor(*logo);
    if (auto guide = guide::ProgrammeGuide::shared()) {
        // One time serves both the lookup and the progress, so the fraction belongs to the
        // programme that was picked.
        const int64_t at = guide->now();
        const auto programmes = guide->nowAndNext(*item.channel, at);
        if (programmes.now) {
            content.now = programmeLine(*programmes.now);
            content.progress = guide::progressAt(*programmes.now, at);
        }
        if (programmes.next) content.next = programmeLine(*programmes.next);
    }
    _channelBanner->setContent(content);
    _channelBanner->setHidden(false);
    hideChannelBannerLater();
}

// Each call starts the four seconds again: a banner shown at 0 s and again at 3 s hides at 7 s.
void ChannelListController::hideChannelBannerLater() {
    if (_bannerTimer) platform::cancelDispatchAfter(_bannerTimer);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _bannerTimer = platform::dispatchAfter(kBannerShown, [weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        self->_bannerTimer = 0;
        if (self->_channelBanner) self->_channelBanner->setHidden(true);
    });
}

// Collects digits until the keys rest: 1 at 0 s and 2 at 1 s play channel 12 at 2.5 s. A seventh
// digit or a leading zero is dropped without restarting the wait, while a later zero counts, as in
// 10.
void ChannelListController::typeDigit(char digit) {
    if (_typedDigits.size() >= kMostDigits) return;
    if (_typedDigits.empty() && digit == '0') return;  // no channel is numbered from 0
    _typedDigits += digit;
    showTypedDigits();
    if (_digitsTimer) platform::cancelDispatchAfter(_digitsTimer);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _digitsTimer = platform::dispatchAfter(kDigitsWait, [weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        self->_digitsTimer = 0;
        self->commitTypedNumber();
    });
}

void ChannelListController::showTypedDigits() {
    if (!_digitsLabel) return;
    _digitsLabel->setText(_typedDigits);
    _digitsLabel->setHidden(_typedDigits.empty());
}

// Reached from the timer and from Return, so the timer is cancelled first, or it would fire again
// after Return. The digits are cleared whether or not the number leads to a channel.
void ChannelListController::commitTypedNumber() {
    if (_digitsTimer) platform::cancelDispatchAfter(_digitsTimer);
    _digitsTimer = 0;
    const auto number = ChannelZapper::parseNumber(_typedDigits);
    _typedDigits.clear();
    showTypedDigits();
    if (!number) return;
    // Timing for a typed number starts here, so the wait after the last digit is not counted in
    // the time to the first picture.
    _channelAskedAt = platform::Clock::shared()->now();
    if (auto item = _zapper.channelNumbered(*number)) {
        zapTo(*item);
    } else if (_channelBanner) {
        // The stream on screen keeps playing; only the banner reports the number that was not
        // found, for the usual time.
        _channelBanner->showMissingNumber(*number);
        _channelBanner->setHidden(false);
        hideChannelBannerLater();
    }
}

}  // namespace app

#include "app/ChannelListController.h"

#include "app/ChannelListProvider.h"
#include "app/Settings.h"
#include "platform/ads/BannerView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/net/PropertyList.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "qvplayer/QvHttpHeaders.h"
#include "qvplayer/QvMovieDecoder.h"

namespace app {

using namespace platform::ui;

namespace {

const char* const kCellIdentifier = "Cell";

std::optional<std::vector<std::string>> readListResource(const std::string& name) {
    const auto path = platform::pathForResource(name, "plist");
    if (!path) return std::nullopt;
    return platform::readStringArrayPropertyList(*path);
}

ChannelListController::PlayerFactory& playerFactorySlot() {
    static ChannelListController::PlayerFactory factory;
    return factory;
}

}  // namespace

void ChannelListController::setPlayerFactory(PlayerFactory factory) { playerFactorySlot() = std::move(factory); }

ChannelListController::ChannelListController(std::string nibName, std::string bundle)
    : ViewController(std::move(nibName), std::move(bundle)) {
    registerOutlet("tableViewChannelList", _tableViewChannelList);
    setTitle("Channels");
    setTabBarItem(TabBarItem{"tower", platform::Image::named("tower")});
}

ChannelListController::~ChannelListController() = default;

void ChannelListController::viewDidLoad() {
    ViewController::viewDidLoad();
    Application::shared().setIdleTimerDisabled(true);
    if (!checkInternetConnection()) {
        showNoInternetAlert();
        return;
    }
    fetchChannels();
    setupAd();
    if (_tableViewChannelList) {
        auto control = RefreshControl::attachTo(*_tableViewChannelList);
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        control->addTarget(ControlEvent::ValueChanged, [weakSelf](Control& sender) {
            auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
            if (self) self->dropViewDidBeginRefreshing(static_cast<RefreshControl&>(sender));
        });
        _refreshControl = control;
    }
}

void ChannelListController::viewDidUnload() {
    if (_tableViewChannelList) _tableViewChannelList->removeFromSuperview();
    _tableViewChannelList = nullptr;
}

void ChannelListController::fetchChannels() {
    try {
        initializeChannelUrls();
    } catch (const ChannelListFormatError&) {
        _channels = std::make_shared<ChannelList>(initializeOfflineChannelList());
    }
}

void ChannelListController::dropViewDidBeginRefreshing(RefreshControl& control) {
    // The closure keeps the control and the screen until it has run.
    auto heldControl = std::static_pointer_cast<RefreshControl>(control.shared_from_this());
    auto self = std::static_pointer_cast<ChannelListController>(shared_from_this());
    platform::dispatchAfter(kRefreshDelay, [heldControl, self] {
        heldControl->endRefreshing();
        self->fetchChannels();
        if (self->_tableViewChannelList) self->_tableViewChannelList->reloadData();
    });
}

void ChannelListController::initializeChannelUrls() {
    ChannelListProvider provider;
    _channels = std::make_shared<ChannelList>(provider.getChannels());
}

ChannelList ChannelListController::initializeOfflineChannelList() {
    _channelNameList = readListResource("ChannelList");
    _channelUrls = readListResource("ChannelUrl");
    ChannelList channels;
    if (!_channelNameList) return channels;
    for (size_t i = 0; i < _channelNameList->size(); ++i) {
        auto channel = std::make_shared<Channel>();
        channel->setChannelId(std::to_string(i));
        channel->setChannelName((*_channelNameList)[i]);
        if (_channelUrls && i < _channelUrls->size()) channel->setChannelUrl((*_channelUrls)[i]);
        channels.push_back(std::move(channel));
    }
    return channels;
}

void ChannelListController::setupAd() {
    _bannerView = std::make_shared<platform::ads::BannerView>(platform::ads::kAdSizeBanner);
    _bannerView->setAdUnitID(Settings::shared().adUnitID);
    _bannerView->setRootViewController(weak_from_this());
    _bannerView->loadRequest(platform::ads::Request::request());
}

bool ChannelListController::checkInternetConnection() const {
    return platform::Reachability::shared().isInternetReachable();
}

qvplayer::QvMovieParameters ChannelListController::playerParameters() {
    qvplayer::QvMovieParameters parameters;
    // A device that cannot tell its idiom counts as a phone.
    if (Device::currentDevice().userInterfaceIdiom() != UserInterfaceIdiom::Pad) {
        parameters[qvplayer::QvMovieParameterDisableDeinterlacing] = true;
    }
    parameters[qvplayer::QvMovieParameterMinBufferedDuration] = kMinBufferedDuration;
    return parameters;
}

int ChannelListController::numberOfRowsInSection(TableView&, int) {
    return _channels ? static_cast<int>(_channels->size()) : 0;
}

std::shared_ptr<TableViewCell> ChannelListController::cellForRowAtIndexPath(TableView& tableView,
                                                                            const IndexPath& indexPath) {
    tableView.registerClass<TableViewCell>(kCellIdentifier);
    auto cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath);
    const auto& channel = _channels->at(static_cast<size_t>(indexPath.row));
    cell->textLabel()->setText(channel->channelName().value_or(std::string()));
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

void ChannelListController::didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    if (!checkInternetConnection()) {
        showNoInternetAlert();
        return;
    }
    if (!_channels || indexPath.row < 0 || static_cast<size_t>(indexPath.row) >= _channels->size()) return;
    const auto& channel = _channels->at(static_cast<size_t>(indexPath.row));
    const std::string path = channel->channelUrl().value_or(std::string());
    auto parameters = playerParameters();
    if (channel->channelUserAgent()) parameters[qvplayer::QvMovieParameterHttpUserAgent] = *channel->channelUserAgent();
    if (channel->channelReferrer()) parameters[qvplayer::QvMovieParameterHttpReferrer] = *channel->channelReferrer();
    const auto& factory = playerFactorySlot();
    auto player = factory ? factory(path, parameters)
                          : qvplayer::QvMovieViewController::movieViewControllerWithContentPath(path, parameters);
    if (!player) {
        // The player refuses a channel without a URL; the user still hears why nothing plays.
        showPlayerFailure();
        return;
    }
    // A view has one parent: this takes the banner out of the previous player.
    if (_bannerView) player->view()->addSubview(_bannerView);
    if (auto* navigation = navigationController()) navigation->pushViewController(player, true);
}

void ChannelListController::showNoInternetAlert() {
    auto alert = std::make_shared<AlertView>(kNoInternetTitle, kNoInternetMessage,
                                             std::dynamic_pointer_cast<AlertViewDelegate>(shared_from_this()),
                                             kNoInternetButton);
    alert->show();
}

void ChannelListController::showPlayerFailure() {
    auto alert = std::make_shared<AlertView>(
        platform::localizedString("Failure"),
        qvplayer::errorMessage(qvplayer::QvDecoderErrorOpenInput).value_or(std::string()),
        std::weak_ptr<AlertViewDelegate>(), platform::localizedString("Close"));
    alert->show();
}

}  // namespace app

#include "app/ChannelListController.h"

#include "app/ChannelListProvider.h"
#include "app/ChannelLogoLoader.h"
#include "app/ChannelSearch.h"
#include "app/Settings.h"
#include "platform/ads/BannerView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/net/PropertyList.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TableViewCell.h"
#include "qvplayer/QvHttpHeaders.h"
#include "qvplayer/QvMovieDecoder.h"

namespace app {

using namespace platform::ui;

namespace {

const char* const kCellIdentifier = "Cell";

// The logo of a row; the dump names its URL.
class ChannelLogoView : public ImageView {
public:
    ChannelLogoView() : ImageView(nullptr) { setContentMode(ContentMode::AspectFit); }
    std::string className() const override { return "ChannelLogoView"; }
    std::vector<std::pair<std::string, std::string>> dumpProperties() const override {
        if (!image()) return {};
        return {{"logo", url}};
    }
    std::string url;
};

// A plain row with room at its left for the channel's logo, when the channel has one.
class ChannelCell : public TableViewCell {
public:
    ChannelCell(TableViewCellStyle style, std::string identifier) : TableViewCell(style, std::move(identifier)) {
        _logo = std::make_shared<ChannelLogoView>();
        contentView()->addSubview(_logo);
    }
    const std::string& logoUrl() const { return _logo->url; }
    void setLogo(std::string url, std::shared_ptr<platform::Image> image) {
        const bool moved = url.empty() != _logo->url.empty();
        _logo->url = std::move(url);
        _logo->setImage(std::move(image));
        if (moved) setNeedsLayout();
    }
    void prepareForReuse() override {
        TableViewCell::prepareForReuse();
        setLogo(std::string(), nullptr);
    }
    void layoutSubviews() override {
        TableViewCell::layoutSubviews();
        if (_logo->url.empty()) {
            _logo->setFrame(Rect());
            return;
        }
        // A square of the row's height, inset a little; the text moves to its right.
        const double side = std::max(0.0, bounds().height() - 4);
        _logo->setFrame(Rect(kTextMargin, 2, side, side));
        const Rect text = textLabel()->frame();
        const double shift = side + kTextMargin;
        textLabel()->setFrame(Rect(text.x() + shift, text.y(), std::max(0.0, text.width() - shift), text.height()));
    }

private:
    std::shared_ptr<ChannelLogoView> _logo;
};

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

ChannelListController::~ChannelListController() = default;  // the logo loader waits for its fetches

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
    if (!_channels) return 0;
    return static_cast<int>(_searchText.empty() ? _channels->size() : shownPositions().size());
}

const std::vector<size_t>& ChannelListController::shownPositions() {
    if (_searchedList.lock() != _channels) {
        // A new list (a fetch, a refresh): its names folded once for every keystroke to come.
        _foldedNames.clear();
        if (_channels) {
            _foldedNames.reserve(_channels->size());
            for (const auto& channel : *_channels) {
                _foldedNames.push_back(foldForSearch(channel->channelName().value_or(std::string())));
            }
        }
        _searchedList = _channels;
        _shownValid = false;
    }
    if (!_shownValid || _searchedText != _searchText) {
        _shownPositions = matchingPositions(_foldedNames, _searchText);
        _searchedText = _searchText;
        _shownValid = true;
    }
    return _shownPositions;
}

const std::shared_ptr<Channel>* ChannelListController::channelAtRow(int row) {
    if (!_channels || row < 0) return nullptr;
    size_t position = static_cast<size_t>(row);
    if (!_searchText.empty()) {
        const auto& shown = shownPositions();
        if (position >= shown.size()) return nullptr;
        position = shown[position];
    }
    return position < _channels->size() ? &(*_channels)[position] : nullptr;
}

ChannelLogoLoader& ChannelListController::logoLoader() {
    if (!_logoLoader) {
        _logoLoader = std::make_unique<ChannelLogoLoader>();
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        _logoLoader->setArrived([weakSelf](const std::string& url) {
            if (auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock())) self->logoArrived(url);
        });
    }
    return *_logoLoader;
}

void ChannelListController::scheduleLogoTrim() {
    if (_logoTrimPending) return;
    _logoTrimPending = true;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    platform::mainQueue()->async([weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        self->_logoTrimPending = false;
        if (!self->_logoLoader || !self->_tableViewChannelList) return;
        std::unordered_set<std::string> wanted;
        for (const auto& indexPath : self->_tableViewChannelList->indexPathsForVisibleRows()) {
            if (const auto* channel = self->channelAtRow(indexPath.row); channel && (*channel)->channelLogo()) {
                wanted.insert(*(*channel)->channelLogo());
            }
        }
        self->_logoLoader->keepOnly(wanted);
    });
}

void ChannelListController::logoArrived(const std::string& url) {
    if (!_tableViewChannelList || !_logoLoader) return;
    for (const auto& cell : _tableViewChannelList->visibleCells()) {
        auto* row = dynamic_cast<ChannelCell*>(cell.get());
        if (row && row->logoUrl() == url) row->setLogo(url, _logoLoader->logoFor(url));
    }
}

void ChannelListController::setSearchText(std::string text) {
    // Only characters that show: the keyboard's control characters are keys, not text.
    std::string kept;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept += c;
    }
    kept = validUTF8(kept);
    if (kept == _searchText) return;
    _searchText = std::move(kept);
    updateSearchField();
    if (_tableViewChannelList) {
        _tableViewChannelList->reloadData();
        _tableViewChannelList->setContentOffset(Point{0, 0});
    }
}

bool ChannelListController::textInput(const std::string& text) {
    if (ViewController::textInput(text)) return true;
    if (!_channels || !isViewLoaded()) return false;
    setSearchText(_searchText + text);
    return true;
}

bool ChannelListController::keyPressed(const KeyPress& key) {
    if (ViewController::keyPressed(key)) return true;
    if (_searchText.empty()) return false;
    if (key.name == "Backspace") {
        setSearchText(withoutLastCharacter(_searchText));
        return true;
    }
    if (key.name == "Escape") {
        setSearchText(std::string());
        return true;
    }
    return false;
}

void ChannelListController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto* navigation = navigationController();
    if (!navigation || !navigation->navigationBar()) return;
    if (!_searchField) {
        _searchField = std::make_shared<Label>();
        _searchField->setBackgroundColor(Color::whiteColor());
        _searchField->setTextColor(Color::black());
        _searchField->setFontSize(15);
    }
    navigation->navigationBar()->addSubview(_searchField);
    updateSearchField();
}

void ChannelListController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (_searchField) _searchField->removeFromSuperview();
}

void ChannelListController::updateSearchField() {
    if (!_searchField) return;
    _searchField->setText(_searchText.empty() ? std::string() : "Search: " + _searchText);
    _searchField->setHidden(_searchText.empty());
    if (auto* bar = _searchField->superview()) {
        const Rect bounds = bar->bounds();
        const double width = std::min(260.0, bounds.width() / 3);
        _searchField->setFrame(Rect(bounds.width() - width - 8, 7, width, bounds.height() - 14));
    }
}

std::shared_ptr<TableViewCell> ChannelListController::cellForRowAtIndexPath(TableView& tableView,
                                                                            const IndexPath& indexPath) {
    tableView.registerClass<ChannelCell>(kCellIdentifier);
    auto cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath);
    const auto* channel = channelAtRow(indexPath.row);
    cell->textLabel()->setText(channel ? (*channel)->channelName().value_or(std::string()) : std::string());
    if (auto* row = dynamic_cast<ChannelCell*>(cell.get())) {
        const std::string logo = channel ? (*channel)->channelLogo().value_or(std::string()) : std::string();
        row->setLogo(logo, logo.empty() ? nullptr : logoLoader().logoFor(logo));
        if (!logo.empty()) scheduleLogoTrim();
    }
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

void ChannelListController::didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    if (!checkInternetConnection()) {
        showNoInternetAlert();
        return;
    }
    const auto* shown = channelAtRow(indexPath.row);
    if (!shown) return;
    const auto& channel = *shown;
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

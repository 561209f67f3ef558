/*
 * Runs the channel list screen: a table of the catalogue's channels under a section bar, a notice
 * line and a search field, from which a player is opened. Changes arrive through observers: the
 * catalogue's leads to catalogueChanged, the guide's reloads the rows and the player's programme.
 * Table rows go through itemAtRow, which turns a row into a catalogue position and, during a
 * search, passes through the matches kept by shownPositions. A tap runs playItem and then
 * openPlayer, which record the played channel and provider that the logo, favourite and focus code
 * read later. Callbacks that can outlive the screen mostly hold it weakly and do nothing once it
 * is gone.
 */
#include "app/ChannelListController.h"

#include <cmath>
#include <cstdlib>

#include "app/ChannelListProvider.h"
#include "app/GroupBarView.h"
#include "app/PlaylistFormController.h"
#include "app/PlaylistsController.h"
#include "app/RoundedButton.h"
#include "app/ChannelLogoLoader.h"
#include "app/ChannelSearch.h"
#include "app/Settings.h"
#include "app/guide/ProgrammeGuide.h"
#include "app/guide/ProgrammeText.h"
#include "platform/ads/BannerView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/net/Reachability.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvHttpHeaders.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvTimeshiftRing.h"

namespace app {

using namespace platform::ui;

namespace {

const char* const kCellIdentifier = "Cell";

// What the player's bar shows of a programme.
qvplayer::QvProgrammeInfo programmeInfo(const guide::Programme& programme) {
    std::string categories;
    // The separator goes in only once something has been written, so "Film" and "Drama" give
    // "Film, Drama" and a single category stays as it is.
    for (const auto& category : programme.categories) categories += (categories.empty() ? "" : ", ") + category;
    return qvplayer::QvProgrammeInfo{programme.title, guide::timesText(programme), programme.subTitle,
                                     programme.description, categories};
}
const char* const kTimeshiftMinutesSetting = "timeshift.minutes";

// The logo of a row; the dump names its URL.
class ChannelLogoView : public ImageView {
public:
    ChannelLogoView() : ImageView(nullptr) { setContentMode(ContentMode::AspectFit); }
    std::string className() const override { return "ChannelLogoView"; }
    // Without an image nothing is listed, so a logo still being fetched does not appear in the
    // dump although its url is already set.
    std::vector<std::pair<std::string, std::string>> dumpProperties() const override {
        if (!image()) return {};
        return {{"logo", url}};
    }
    // The address the row wants, set even while its picture is missing. Empty means the channel
    // has no logo, and ChannelCell then gives the text the whole width up to the star.
    std::string url;
};

// A plain row with room at its left for the channel's logo, when the channel has one, and a
// star at its right that makes the channel a favourite.
class ChannelCell : public TableViewCell {
public:
    ChannelCell(TableViewCellStyle style, std::string identifier) : TableViewCell(style, std::move(identifier)) {
        _logo = std::make_shared<ChannelLogoView>();
        contentView()->addSubview(_logo);
        _star = std::make_shared<Button>(ButtonType::Custom);
        _star->setTitleFont(Font::systemFont(22));
        // Registered once for the life of the cell. It looks up _starTapped at the moment of the
        // tap, so a reused cell acts for the row it shows now.
        _star->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
            if (_starTapped) _starTapped();
        });
        // On the cell itself: its content view lets touches through to the row.
        addSubview(_star);
        _programme = std::make_shared<Label>();
        _programme->setFont(Font::systemFont(12));
        _programme->setTextColor(Color::darkGray());
        // Hidden from the start: layoutSubviews reads this flag to choose between the one-line and
        // the two-line arrangement.
        _programme->setHidden(true);
        contentView()->addSubview(_programme);
        _progress = std::make_shared<View>();
        _progress->setBackgroundColor(Color::rgba(0.2, 0.45, 0.9));
        _progress->setHidden(true);
        contentView()->addSubview(_progress);
        setFavourite(false);
    }
    // The line under the name (what is on now and next) and how far the programme on has run;
    // an empty line shows the name alone.
    void setProgramme(const std::string& line, std::optional<double> progress) {
        // Compares the coming state with the present one, so it has to be worked out before
        // setHidden below changes the label. It is true only when the line appears or disappears.
        const bool moved = line.empty() != _programme->isHidden();
        _programme->setText(line);
        _programme->setHidden(line.empty());
        // Progress without a line is dropped, so the bar never stands alone under a name.
        _progressDone = line.empty() ? std::nullopt : progress;
        _progress->setHidden(!_progressDone);
        // The bar's width is computed in layoutSubviews, so a row with progress needs a new layout
        // even when the line was already showing.
        if (moved || _progressDone) setNeedsLayout();
    }
    const std::shared_ptr<Label>& programmeLabel() const { return _programme; }
    const std::string& logoUrl() const { return _logo->url; }
    void setLogo(std::string url, std::shared_ptr<platform::Image> image) {
        // Only gaining or losing a logo moves the text. Exchanging one logo for another, or
        // filling in a picture that has arrived, leaves the frames as they are.
        const bool moved = url.empty() != _logo->url.empty();
        _logo->url = std::move(url);
        _logo->setImage(std::move(image));
        if (moved) setNeedsLayout();
    }
    void setFavourite(bool favourite) {
        // A filled star for a favourite, an outlined one otherwise.
        _star->setTitle(favourite ? "\u2605" : "\u2606", ControlState::Normal);
        _star->setTitleColor(favourite ? Color::rgba(0.95, 0.65, 0.05) : Color::lightGray(), ControlState::Normal);
    }
    void setAvailable(bool available) { textLabel()->setTextColor(available ? Color::black() : Color::lightGray()); }
    void setStarTapped(std::function<void()> tapped) { _starTapped = std::move(tapped); }
    // Clears what belonged to the previous row, above all the star's handler, which holds a copy
    // of that row's item. The star's look is not reset here; cellForRowAtIndexPath sets it for
    // each row it fills.
    void prepareForReuse() override {
        TableViewCell::prepareForReuse();
        setLogo(std::string(), nullptr);
        setStarTapped(nullptr);
        setAvailable(true);
        setProgramme(std::string(), std::nullopt);
    }
    void layoutSubviews() override {
        // The base class places the text label first; the code below starts from that frame and
        // narrows it. Run in the other order, the base layout would overwrite the result.
        TableViewCell::layoutSubviews();
        const double height = bounds().height();
        const Rect content = contentView()->bounds();
        _star->setFrame(Rect(content.width() - height, 0, height, height));
        Rect text = textLabel()->frame();
        // Keeps the text clear of the star, a square of the row's height at the right edge. With a
        // content width of 320, a height of 44 and the text starting at 10, at most 320 - 44 - 10
        // = 266 points remain. The outer max keeps a very narrow row from giving a negative width.
        text = Rect(text.x(), text.y(), std::max(0.0, std::min(text.width(), content.width() - height - text.x())),
                    text.height());
        if (_logo->url.empty()) {
            _logo->setFrame(Rect());
        } else {
            // A square of the row's height, inset a little; the text moves to its right.
            const double side = std::max(0.0, height - 4);
            _logo->setFrame(Rect(kTextMargin, 2, side, side));
            // In a row 44 points high the logo is 40 wide, so the text moves right by 40 plus the
            // margin and loses as much of its width.
            const double shift = side + kTextMargin;
            text = Rect(text.x() + shift, text.y(), std::max(0.0, text.width() - shift), text.height());
        }
        if (_programme->isHidden()) {
            textLabel()->setFrame(text);
            return;
        }
        // The name in the upper half, the programme under it, the progress as a thin line below.
        textLabel()->setFrame(Rect(text.x(), 1, text.width(), height * 0.55));
        _programme->setFrame(Rect(text.x(), height * 0.55 - 1, text.width(), height * 0.35));
        _progress->setFrame(Rect(text.x(), height - 4, text.width() * _progressDone.value_or(0), 2));
    }

private:
    std::shared_ptr<ChannelLogoView> _logo;
    std::shared_ptr<Button> _star;
    std::function<void()> _starTapped;
    std::shared_ptr<Label> _programme;
    std::shared_ptr<View> _progress;
    // The part of the programme that has run, as a factor of the text's width: 0.25 draws a
    // quarter of it. Without a value the bar is hidden.
    std::optional<double> _progressDone;
};

// One factory shared by all the screens. As a static inside a function it is built at first use,
// so it can be set during start-up whatever order the globals are made in.
ChannelListController::PlayerFactory& playerFactorySlot() {
    static ChannelListController::PlayerFactory factory;
    return factory;
}

// Kept the same way as the player factory. Empty until a starter is set, and the sample button
// then does nothing.
std::function<void()>& sampleChannelsSlot() {
    static std::function<void()> starter;
    return starter;
}

constexpr double kNoticeHeight = 24;  // points

}  // namespace

// Affects the players opened afterwards. Passing an empty factory brings back the built-in
// QvMovieViewController, because openPlayer tests the slot each time.
void ChannelListController::setPlayerFactory(PlayerFactory factory) { playerFactorySlot() = std::move(factory); }
void ChannelListController::setSampleChannelsStarter(std::function<void()> starter) {
    sampleChannelsSlot() = std::move(starter);
}

ChannelListController::ChannelListController(std::string nibName, std::string bundle,
                                             std::shared_ptr<ChannelCatalogue> catalogue)
    : ViewController(std::move(nibName), std::move(bundle)),
      _catalogue(catalogue ? std::move(catalogue) : ChannelCatalogue::shared()) {
    if (!_catalogue) {
        // No application catalogue (a screen made on its own): the channels live for this run.
        _catalogue = std::make_shared<ChannelCatalogue>(
            ChannelCatalogue::Options{.library = library::Library::openInMemory()});
    }
    // The table is not made in buildHeader but comes in through this outlet, which is why the code
    // tests the pointer before using it.
    registerOutlet("tableViewChannelList", _tableViewChannelList);
    setTitle("Channels");
    setTabBarItem(TabBarItem{"tower", platform::Image::named("tower")});
}

// The logo loader waits for its fetches.
ChannelListController::~ChannelListController() {
    // The observers are registered in viewDidLoad, so a screen whose view was never loaded has
    // none to remove. The guide is held weakly and may be gone before the screen.
    if (_catalogueObserver) _catalogue->removeObserver(_catalogueObserver);
    if (auto guide = _guide.lock(); guide && _guideObserver) guide->removeObserver(_guideObserver);
    if (_boundaryTimer) platform::cancelDispatchAfter(_boundaryTimer);
}

void ChannelListController::viewDidLoad() {
    ViewController::viewDidLoad();
    Application::shared().setIdleTimerDisabled(true);
    // Has to come before the observers and before start: catalogueChanged uses the group bar, the
    // notice, the empty view and the spinner without testing them for null.
    buildHeader();
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // The catalogue may be shared and outlive this screen, so the observer holds it weakly; a
    // strong pointer would keep the screen alive for as long as it stayed registered.
    _catalogueObserver = _catalogue->addObserver([weakSelf] {
        if (auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock())) self->catalogueChanged();
    });
    if (auto guide = guide::ProgrammeGuide::shared()) {
        _guide = guide;
        _guideObserver = guide->addObserver([weakSelf] {
            auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
            if (!self) return;
            if (self->_tableViewChannelList) self->_tableViewChannelList->reloadData();
            self->updatePlayerProgramme();
            if (self->on_channelChanged) self->on_channelChanged();  // what is on may have changed
        });
    }
    // Offline, the method ends inside this branch, so neither the banner nor the pull-to-refresh
    // control is set up on this path.
    if (!checkInternetConnection()) {
        showNoInternetAlert();
        // The playlists kept in the library still show; the endpoint waits for a network.
        _catalogue->start(false);
        catalogueChanged();
        return;
    }
    _catalogue->start(true);
    // Called directly so that the first state is drawn whether or not start has already told the
    // observers.
    catalogueChanged();
    // Comes after start because requestAdOnceListed asks whether the catalogue is loading. Asked
    // earlier, it could send the ad request ahead of the channel lists.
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
    // Observers, timers and logo callbacks may still come after this; they find the null pointer
    // and leave the table alone.
    _tableViewChannelList = nullptr;
}

void ChannelListController::buildHeader() {
    auto root = view();
    _groupBar = std::make_shared<GroupBarView>();
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _groupBar->setAction([weakSelf](size_t index) {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        self->_catalogue->selectSection(index);
        // The old offset belongs to the section just left, so the new one is shown from its top.
        if (self->_tableViewChannelList) self->_tableViewChannelList->setContentOffset(Point{0, 0});
    });
    root->addSubview(_groupBar);

    _noticeLabel = std::make_shared<Label>();
    _noticeLabel->setFontSize(13);
    _noticeLabel->setTextColor(Color::rgba(0.55, 0.3, 0));
    _noticeLabel->setBackgroundColor(Color::rgba(1, 0.96, 0.8));
    _noticeLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
    _noticeLabel->setHidden(true);
    root->addSubview(_noticeLabel);

    _emptyView = std::make_shared<View>(Rect(0, 0, 320, 460));
    _emptyView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    auto title = std::make_shared<Label>();
    title->setText("No channels yet");
    title->setFontSize(22);
    title->setTextAlignment(TextAlignment::Center);
    title->setFrame(Rect(0, 60, 320, 32));
    title->setAutoresizingMask(AutoresizingFlexibleWidth);
    _emptyView->addSubview(title);
    // Builds one centred button of the empty view at the height y, in the view's initial 320 by
    // 460 size. The flexible margins keep it centred when layoutHeader gives the view its real
    // size. The lambda is used only inside this method, so capturing by reference is enough.
    const auto makeButton = [&](const std::string& text, double y, std::function<void()> action) {
        auto button = makeRoundedButton(text);
        button->setFrame(Rect(60, y, 200, button->frame().height()));
        button->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
        button->addTarget(ControlEvent::TouchUpInside, [action = std::move(action)](Control&) { action(); });
        _emptyView->addSubview(button);
    };
    makeButton("Add Playlist", 120, [weakSelf] {
        if (auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock())) self->showPlaylists(true);
    });
    makeButton("Try Sample Channels", 172, [] {
        // The slot is read at the tap, so a starter set after this screen was built is still
        // found.
        if (const auto& starter = sampleChannelsSlot()) starter();
    });
    _emptyView->setHidden(true);
    root->addSubview(_emptyView);

    _spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
    _spinner->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
    root->addSubview(_spinner);

    _playlistsButton = makeBarButton("Playlists");
    _playlistsButton->addTarget(ControlEvent::TouchUpInside, [weakSelf](Control&) {
        if (auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock())) self->showPlaylists(false);
    });
    // Last, because layoutHeader places the group bar, the notice, the empty view and the spinner
    // and expects them all to exist.
    layoutHeader();
}

// Stacks the parts from the top: group bar, then the notice if it is showing, then the table and
// the empty view sharing whatever is left. Call it again whenever the notice appears or goes,
// since that moves everything below it by kNoticeHeight.
void ChannelListController::layoutHeader() {
    if (!isViewLoaded()) return;
    const Rect area = view()->bounds();
    double y = 0;
    _groupBar->setFrame(Rect(0, y, area.width(), GroupBarView::kHeight));
    y += GroupBarView::kHeight;
    if (!_noticeLabel->isHidden()) {
        _noticeLabel->setFrame(Rect(0, y, area.width(), kNoticeHeight));
        y += kNoticeHeight;
    }
    const Rect below(0, y, area.width(), std::max(0.0, area.height() - y));
    if (_tableViewChannelList) _tableViewChannelList->setFrame(below);
    _emptyView->setFrame(below);
    // Centres a 20 point spinner: in an area 320 wide it starts at 150. It sits 40 points below
    // the header, so it moves down with the notice.
    _spinner->setFrame(Rect((area.width() - 20) / 2, y + 40, 20, 20));
}

// Brings the whole screen in line with the catalogue's present state. It keeps no record of what
// changed, so it can be called at any time and as often as needed; viewDidLoad, viewWillAppear and
// the catalogue's observer all use it.
void ChannelListController::catalogueChanged() {
    if (!isViewLoaded()) return;
    // Tried at each change, since the end of loading is reported as one of them. Once the request
    // is sent, further calls return at once.
    requestAdOnceListed();
    _groupBar->setTitles(_catalogue->sectionTitles());
    _groupBar->setSelectedIndex(_catalogue->selectedSection());
    const std::string notice = _catalogue->noticeLine();
    // A new layout is needed only when the notice differs in text or in visibility; other
    // catalogue changes leave the frames alone.
    if (_noticeLabel->text() != notice || _noticeLabel->isHidden() != notice.empty()) {
        _noticeLabel->setText(notice);
        _noticeLabel->setHidden(notice.empty());
        layoutHeader();
    }
    const bool loading = _catalogue->isLoading();
    const bool hasChannels = _catalogue->hasChannels();
    // The spinner is for a list with nothing to show yet. A refresh that runs while channels are
    // listed leaves them in view without it.
    if (loading && !hasChannels) {
        _spinner->startAnimating();
    } else {
        _spinner->stopAnimating();
    }
    // While loading, it is too early to say that there are no channels. The table is then hidden
    // exactly when this view shows.
    _emptyView->setHidden(loading || hasChannels);
    if (_tableViewChannelList) _tableViewChannelList->setHidden(!_emptyView->isHidden());
    if (!_tableViewChannelList) return;
    // Must follow the setHidden calls: numberOfRowsInSection answers 0 for as long as the empty
    // view is visible.
    _tableViewChannelList->reloadData();
    if (!_scrolledToLastPlayed && hasChannels && !loading) {
        // The list opens where the user left it: on the channel played last.
        _scrolledToLastPlayed = true;
        // The row counts positions in the section, not in the search results, so it is of no use
        // while a search narrows the table.
        if (const auto row = _catalogue->lastPlayedRow(); row && _searchText.empty()) {
            const Rect rect = _tableViewChannelList->rectForRowAtIndexPath(IndexPath{0, static_cast<int>(*row)});
            const double visible = _tableViewChannelList->bounds().height();
            // Puts the row a third of the way down: a row at 1000 in a table 300 high gives an
            // offset of 900. A row at 60 would give -40, which max turns into 0, the top of the
            // list.
            _tableViewChannelList->setContentOffset(Point{0, std::max(0.0, rect.y() - visible / 3)});
        }
    }
}

// Opens the form for a new playlist or the list of playlists. Both get this screen's catalogue, so
// what they change there comes back through its observer. Outside a navigation controller nothing
// happens.
void ChannelListController::showPlaylists(bool addPlaylist) {
    auto* navigation = navigationController();
    if (!navigation) return;
    if (addPlaylist) {
        navigation->pushViewController(std::make_shared<PlaylistFormController>(_catalogue, std::nullopt), true);
    } else {
        navigation->pushViewController(std::make_shared<PlaylistsController>(_catalogue), true);
    }
}

// Null and empty differ: null means no provider has channels yet, an empty list means channels are
// known but the selected section holds none. The list follows the section, not the search.
std::shared_ptr<ChannelList> ChannelListController::channels() const {
    const auto& providers = _catalogue->providers();
    const bool known = std::any_of(providers.begin(), providers.end(), [](const auto& p) { return p.channels != nullptr; });
    if (!known) return nullptr;
    auto list = std::make_shared<ChannelList>();
    for (size_t row = 0; row < _catalogue->itemCount(); ++row) list->push_back(_catalogue->itemAt(row)->channel);
    return list;
}

void ChannelListController::dropViewDidBeginRefreshing(RefreshControl& control) {
    // The closure keeps the control and the screen until it has run.
    auto heldControl = std::static_pointer_cast<RefreshControl>(control.shared_from_this());
    auto self = std::static_pointer_cast<ChannelListController>(shared_from_this());
    // The control stops after the fixed kRefreshDelay and the fetch begins only then, so its end
    // says nothing about the result. New channels show later through catalogueChanged.
    platform::dispatchAfter(kRefreshDelay, [heldControl, self] {
        heldControl->endRefreshing();
        self->initializeChannelUrls();
    });
}

void ChannelListController::initializeChannelUrls() {
    _catalogue->refresh();
    // The guides too: an unchanged one costs a conditional request.
    if (auto guide = guide::ProgrammeGuide::shared()) guide->refresh();
}

// Names and addresses are moved into members while the channels are returned. Each call replaces
// both members.
ChannelList ChannelListController::initializeOfflineChannelList() {
    auto builtIn = builtInChannelList();
    _channelNameList = std::move(builtIn.names);
    _channelUrls = std::move(builtIn.urls);
    return builtIn.channels;
}

void ChannelListController::setupAd() {
    _bannerView = std::make_shared<platform::ads::BannerView>(platform::ads::kAdSizeBanner);
    _bannerView->setAdUnitID(Settings::shared().adUnitID);
    _bannerView->setRootViewController(weak_from_this());
    // A new banner needs a request of its own, so the mark left by an earlier one is cleared
    // before the first try.
    _adRequested = false;
    requestAdOnceListed();
}

void ChannelListController::requestAdOnceListed() {
    // The channel list is asked for first: the ad waits until the lists being fetched are in
    // (the banner only shows over a player, which needs a list).
    if (_adRequested || !_bannerView || _catalogue->isLoading()) return;
    // Marked before the request goes out, so each banner gets a single request however often the
    // catalogue changes.
    _adRequested = true;
    _bannerView->loadRequest(platform::ads::Request::request());
}

bool ChannelListController::checkInternetConnection() const {
    return platform::Reachability::shared().isInternetReachable();
}

// The parameters that hold for any channel. parametersFor starts from these and adds what depends
// on the channel and its playlist.
qvplayer::QvMovieParameters ChannelListController::playerParameters() {
    qvplayer::QvMovieParameters parameters;
    // A device that cannot tell its idiom counts as a phone.
    if (Device::currentDevice().userInterfaceIdiom() != UserInterfaceIdiom::Pad) {
        parameters[qvplayer::QvMovieParameterDisableDeinterlacing] = true;
    }
    parameters[qvplayer::QvMovieParameterMinBufferedDuration] = kMinBufferedDuration;
    // Set in the environment, live channels play without a ring on disk (tests, a full cache).
    const char* noTimeshift = std::getenv("DORIVA_TV_NO_TIMESHIFT");
    // Unset and empty both keep the ring; any other value, even "0", leaves the folder out.
    // parametersFor then skips the timeshift length as well.
    if (!noTimeshift || !*noTimeshift) parameters[qvplayer::QvMovieParameterTimeshiftFolder] = qvplayer::QvTimeshiftRing::defaultRoot().string();
    return parameters;
}

// The empty view decides first: while it shows, or before it has been built, there are no rows.
// Otherwise the count must match what itemAtRow can resolve, so both use shownPositions during a
// search and the catalogue's own count without one.
int ChannelListController::numberOfRowsInSection(TableView&, int) {
    if (!_emptyView || !_emptyView->isHidden()) return 0;
    return static_cast<int>(_searchText.empty() ? _catalogue->itemCount() : shownPositions().size());
}

// Returns the catalogue positions matching the search, in two cached steps: the folded names last
// until the catalogue's items change, the matches until the names or the search text change.
// Asking for each row of the table therefore costs no new search. The reference is good only until
// the next call that rebuilds the matches.
const std::vector<size_t>& ChannelListController::shownPositions() {
    if (const uint64_t version = _catalogue->itemsVersion(); _foldedVersion != version) {
        // A new list (a fetch, a refresh, another section): its names folded once for every
        // keystroke to come.
        const size_t count = _catalogue->itemCount();
        _foldedNames.clear();
        _foldedNames.reserve(count);
        for (size_t row = 0; row < count; ++row) {
            // A channel without a name is kept as an empty string. Skipping it would shift every
            // later index away from its catalogue position.
            _foldedNames.push_back(foldForSearch(_catalogue->itemAt(row)->channel->channelName().value_or(std::string())));
        }
        _foldedVersion = version;
        // The matches are positions in the old list, so they are dropped even though the search
        // text is the same.
        _shownValid = false;
    }
    if (!_shownValid || _searchedText != _searchText) {
        _shownPositions = matchingPositions(_foldedNames, _searchText);
        _searchedText = _searchText;
        _shownValid = true;
    }
    return _shownPositions;
}

// The one place where a table row becomes an item. If a search matched positions 3 and 8, row 1
// gives item 8 and row 2 gives nothing. Rows must not be used directly as catalogue positions
// elsewhere while a search is on.
std::optional<ChannelCatalogue::Item> ChannelListController::itemAtRow(int row) {
    if (row < 0) return std::nullopt;
    size_t position = static_cast<size_t>(row);
    if (!_searchText.empty()) {
        const auto& shown = shownPositions();
        if (position >= shown.size()) return std::nullopt;
        position = shown[position];
    }
    return _catalogue->itemAt(position);
}

std::shared_ptr<Channel> ChannelListController::channelAtRow(int row) {
    auto item = itemAtRow(row);
    return item ? item->channel : nullptr;
}

// Made when the first row with a logo is filled, so a list without logos never creates a loader.
// logoArrived and the trim test _logoLoader instead of calling this, which would create one.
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
    // Filling a table asks for a trim once per logo; the flag folds all those calls into a single
    // run.
    if (_logoTrimPending) return;
    _logoTrimPending = true;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // Put off to the main queue so that it runs after the table has finished filling its rows.
    // During cellForRowAtIndexPath the set of visible rows is still changing.
    platform::mainQueue()->async([weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        // Cleared before the early return below; left set, it would stop every later trim.
        self->_logoTrimPending = false;
        if (!self->_logoLoader || !self->_tableViewChannelList) return;
        std::unordered_set<std::string> wanted;
        for (const auto& indexPath : self->_tableViewChannelList->indexPathsForVisibleRows()) {
            // Goes through channelAtRow, so the wanted logos are those of the rows on screen,
            // search included.
            if (const auto channel = self->channelAtRow(indexPath.row); channel && channel->channelLogo()) {
                wanted.insert(*channel->channelLogo());
            }
        }
        self->_logoLoader->keepOnly(wanted);
    });
}

void ChannelListController::logoArrived(const std::string& url) {
    // The played channel may have changed since the fetch began, so the address is compared with
    // the one it has now. A channel without a logo matches no address.
    if (_channelBanner && _logoLoader && _playedChannel && _playedChannel->channelLogo() == url) {
        _channelBanner->setLogo(_logoLoader->logoFor(url));
    }
    if (!_tableViewChannelList || !_logoLoader) return;
    for (const auto& cell : _tableViewChannelList->visibleCells()) {
        auto* row = dynamic_cast<ChannelCell*>(cell.get());
        // Cells are reused while a fetch runs. Comparing with the address the cell wants now keeps
        // a late picture out of a row that has moved on to another channel, and one address may
        // fill several rows.
        if (row && row->logoUrl() == url) row->setLogo(url, _logoLoader->logoFor(url));
    }
}

// The single way to change the search, used by the field's editing, by typing at the list and by
// Escape. It cleans the text, keeps the field and _searchText equal, then reloads the table from
// the top.
void ChannelListController::setSearchText(std::string text) {
    // Only characters that show: the keyboard's control characters are keys, not text.
    std::string kept;
    for (const char c : text) {
        // The cast matters: bytes of accented and other non-ASCII letters are 0x80 and above and
        // would be negative in a signed char, so they would be dropped. A tab in "a\tb" goes,
        // leaving "ab".
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept += c;
    }
    kept = validUTF8(kept);
    // The field is written only when cleaning has changed the text or the change came from
    // elsewhere. As its editing handler calls this method, rewriting an equal text would be
    // needless work in the middle of typing.
    if (_searchField && _searchField->text() != kept) _searchField->setText(kept);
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
    // viewWillDisappear takes the field out of the bar, so a field without a window means another
    // screen is in front and the text is not for this list.
    if (!isViewLoaded() || !_searchField || !_searchField->window()) return false;
    // Reached only when the base class did not take the text, so the key marks the playing channel
    // instead of starting a search.
    if (text == "*") {
        toggleFavouriteOfPlayedChannel();
        return true;
    }
    // Typing at the list starts a search; the field takes the keys from then on.
    setSearchText(_searchText + text);
    // Needed when none of the text survived cleaning: setSearchText then returns before
    // updateSearchField, and the field would still be hidden when it gets the focus.
    _searchField->setHidden(false);
    _searchField->becomeFocused();
    return true;
}

bool ChannelListController::keyPressed(const KeyPress& key) {
    if (ViewController::keyPressed(key)) return true;
    const bool inField = _searchField && _searchField->isFocused();
    const bool plain = !key.ctrl && !key.alt && !key.shift;
    if (inField && plain && key.name == "Down" && _tableViewChannelList &&
        numberOfRowsInSection(*_tableViewChannelList, 0) > 0) {
        // From the search to what it found.
        focusListRow(0);
        return true;
    }
    // Taken only while there is a search to end or the field has the focus. Otherwise the key is
    // reported as unused and can mean something to others.
    if (key.name == "Escape" && (!_searchText.empty() || inField)) {
        setSearchText(std::string());
        if (_searchField) _searchField->resignFocused();
        // setSearchText updated the field while it still had the focus, which keeps it visible, or
        // returned early because the text was already empty. Only now, empty and without focus,
        // can it be hidden.
        updateSearchField();
        return true;
    }
    return false;
}

void ChannelListController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Back from the player: the row of the channel on (zapping may have changed it) has the
    // focus, unless the focus went elsewhere meanwhile (the tab bar).
    if (!_playedChannel || !_tableViewChannelList || !isViewLoaded()) return;
    Window* window = view()->window();
    auto focused = window ? window->focusedView() : nullptr;
    // Focus inside this screen, or nowhere, may be moved to the row; focus on a view outside it is
    // left where it is.
    if (!window || (focused && !focused->isDescendantOf(view().get()))) return;
    const auto url = _playedChannel->channelUrl();
    const auto name = _playedChannel->channelName();
    const auto played = [&](int row) {
        const auto item = itemAtRow(row);
        // A list fetched again holds new copies of the same channel.
        return item && item->channel &&
               (item->channel == _playedChannel || (item->providerId == _playedProvider &&
                                                    item->channel->channelUrl() == url && item->channel->channelName() == name));
    };
    // The catalogue usually knows the row; a search or another section needs a look.
    if (const auto row = _catalogue->lastPlayedRow(); row && _searchText.empty() && played(static_cast<int>(*row))) {
        focusListRow(static_cast<int>(*row));
        return;
    }
    // Looks through the rows as shown, so a search is respected, and stops at the first match.
    // When the channel is not among them, the focus stays as it was.
    const int rows = numberOfRowsInSection(*_tableViewChannelList, 0);
    for (int row = 0; row < rows; ++row) {
        if (played(row)) {
            focusListRow(row);
            return;
        }
    }
}

void ChannelListController::focusListRow(int row) {
    Window* window = _tableViewChannelList ? _tableViewChannelList->window() : nullptr;
    if (!window) return;
    // The row is chosen before the table takes the focus, so the focus arrives on that row and not
    // on an earlier one.
    _tableViewChannelList->setFocusedRow(IndexPath{0, row});
    window->setFocusedView(_tableViewChannelList);
    // The focus may just have left the search field, which has to disappear if it is empty.
    updateSearchField();
}

// Works from the remembered channel and provider, not from a row, so it also reaches a channel
// that the current section or search does not show.
void ChannelListController::toggleFavouriteOfPlayedChannel() {
    if (!_playedChannel) return;
    ChannelCatalogue::Item item{_playedChannel, _playedProvider, true, false};
    _catalogue->toggleFavourite(item);
}

void ChannelListController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto* navigation = navigationController();
    if (!navigation || !navigation->navigationBar()) return;
    // The field is made once and kept with its text and handlers; only its place in the navigation
    // bar is renewed at each appearance, as viewWillDisappear removes it.
    if (!_searchField) {
        _searchField = std::make_shared<TextField>();
        _searchField->setPlaceholder("Search");
        _searchField->setFontSize(15);
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        _searchField->addTarget(ControlEvent::EditingChanged, [weakSelf](Control& sender) {
            auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
            if (self) self->setSearchText(static_cast<TextField&>(sender).text());
        });
        // Return in the search goes to the first channel found.
        _searchField->addTarget(ControlEvent::EditingDidEndOnExit, [weakSelf](Control&) {
            auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
            if (self && self->_tableViewChannelList && self->numberOfRowsInSection(*self->_tableViewChannelList, 0) > 0) {
                self->focusListRow(0);
            }
        });
    }
    navigation->navigationBar()->addSubview(_searchField);
    if (_playlistsButton) navigation->navigationBar()->setLeftButton(_playlistsButton);
    updateSearchField();
    layoutHeader();
    // Favourites and recents may have changed behind the list (the player's "*").
    if (isViewLoaded()) catalogueChanged();
}

void ChannelListController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (_searchField) {
        // The focus is given up while the field is still in the bar; otherwise a field that is out
        // of sight could go on holding it.
        _searchField->resignFocused();
        _searchField->removeFromSuperview();
    }
    auto* navigation = navigationController();
    // The button is taken away only if it is still this screen's own, so one set by the next
    // screen stays.
    if (navigation && navigation->navigationBar() && navigation->navigationBar()->leftButton() == _playlistsButton) {
        navigation->navigationBar()->setLeftButton(nullptr);
    }
}

// To be called after any change of the search text, the focus or the bar the field sits in,
// because its visibility and frame are worked out only here.
void ChannelListController::updateSearchField() {
    if (!_searchField) return;
    _searchField->setHidden(_searchText.empty() && !_searchField->isFocused());
    if (auto* bar = _searchField->superview()) {
        const Rect bounds = bar->bounds();
        // A third of the bar, up to 260 points, a limit reached at a bar width of 780. In a bar of
        // 320 by 44 the field is about 107 wide and 30 high, ending 8 points before the right
        // edge.
        const double width = std::min(260.0, bounds.width() / 3);
        _searchField->setFrame(Rect(bounds.width() - width - 8, 7, width, bounds.height() - 14));
    }
}

std::shared_ptr<TableViewCell> ChannelListController::cellForRowAtIndexPath(TableView& tableView,
                                                                            const IndexPath& indexPath) {
    // Registered at each call because the class has to be known before the dequeue below can make
    // a ChannelCell.
    tableView.registerClass<ChannelCell>(kCellIdentifier);
    auto cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath);
    const auto item = itemAtRow(indexPath.row);
    const Channel* channel = item ? item->channel.get() : nullptr;
    cell->textLabel()->setText(channel ? channel->channelName().value_or(std::string()) : std::string());
    if (auto* row = dynamic_cast<ChannelCell*>(cell.get())) {
        const std::string logo = channel ? channel->channelLogo().value_or(std::string()) : std::string();
        // The address is stored in the row even when no picture is at hand yet; logoArrived finds
        // the row by it once the fetch is done.
        row->setLogo(logo, logo.empty() ? nullptr : logoLoader().logoFor(logo));
        if (!logo.empty()) scheduleLogoTrim();
        row->setFavourite(item && item->favourite);
        // A row without an item is drawn in the normal colour; grey is kept for an item known to
        // be unavailable.
        row->setAvailable(!item || item->available);
        showProgrammes(*row, channel);
        if (item) {
            std::weak_ptr<ViewController> weakSelf = weak_from_this();
            // Holds a copy of the item, not the row number: after a reload or a change of search
            // the same number could mean another channel.
            row->setStarTapped([weakSelf, copy = *item] {
                auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
                if (self) self->_catalogue->toggleFavourite(copy);
            });
        }
    }
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

void ChannelListController::showProgrammes(TableViewCell& cell, const Channel* channel) {
    auto* row = dynamic_cast<ChannelCell*>(&cell);
    if (!row) return;
    auto guide = guide::ProgrammeGuide::shared();
    if (!guide || !channel) {
        row->setProgramme(std::string(), std::nullopt);
        return;
    }
    // One reading of the time serves the text, the progress and the boundary, so the three cannot
    // disagree when a programme ends while the row is being filled.
    const int64_t at = guide->now();
    const auto programmes = guide->nowAndNext(*channel, at);
    row->setProgramme(guide::nowAndNextText(programmes),
                      programmes.now ? guide::progressAt(*programmes.now, at) : std::nullopt);
    // Each row reports its own next change; scheduleProgrammeBoundary keeps only the earliest, so
    // one timer serves the whole table.
    if (const auto boundary = guide::nextBoundary(programmes, at)) scheduleProgrammeBoundary(*boundary - at);
}

// The rows show what is on until the first programme shown ends: then they are made again.
void ChannelListController::scheduleProgrammeBoundary(int64_t seconds) {
    const double due = platform::Clock::shared()->now() + static_cast<double>(seconds);
    // With a timer due at 1600, a request for 1900 is ignored, since the reload at 1600 asks each
    // row again. A request for 1300 replaces the timer.
    if (_boundaryTimer && due >= _boundaryDue) return;
    if (_boundaryTimer) platform::cancelDispatchAfter(_boundaryTimer);
    _boundaryDue = due;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _boundaryTimer = platform::dispatchAfter(static_cast<double>(seconds), [weakSelf] {
        auto self = std::static_pointer_cast<ChannelListController>(weakSelf.lock());
        if (!self) return;
        // Cleared before the reload: the rows ask for the next boundary while they are filled, and
        // a timer that looked pending, with its earlier due time, would make those requests be
        // refused.
        self->_boundaryTimer = 0;
        if (self->_tableViewChannelList) self->_tableViewChannelList->reloadData();
        self->updatePlayerProgramme();
        if (self->on_channelChanged) self->on_channelChanged();  // the programme on has changed
    });
}

// Gives the open player its programme text. The player is held weakly, so once it has been closed
// this does nothing. openPlayer, the guide's observer and the boundary timer call it.
void ChannelListController::updatePlayerProgramme() {
    auto player = _player.lock();
    if (!player) return;
    auto guide = guide::ProgrammeGuide::shared();
    if (!guide || !_playedChannel) {
        player->setProgramme(std::nullopt);
        return;
    }
    const int64_t at = guide->now();
    if (_catchupProgramme) {
        // From the archive: the programme played, not the one on air.
        player->setProgramme(programmeInfo(*_catchupProgramme));
        // No boundary is scheduled from here: what the archive plays does not change when the
        // programme on air does.
        return;
    }
    const auto programmes = guide->nowAndNext(*_playedChannel, at);
    if (!programmes.now) {
        player->setProgramme(std::nullopt);
    } else {
        player->setProgramme(programmeInfo(*programmes.now));
    }
    // Asked even when nothing is on now, so that a programme known to follow can still bring an
    // update when it starts.
    if (const auto boundary = guide::nextBoundary(programmes, at)) scheduleProgrammeBoundary(*boundary - at);
}

void ChannelListController::didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    const auto shown = itemAtRow(indexPath.row);
    if (!shown) {
        // Past the end: only the missing connection is worth telling.
        if (!checkInternetConnection()) showNoInternetAlert();
        return;
    }
    playItem(*shown);
}

void ChannelListController::playItem(const ChannelCatalogue::Item& item) {
    // Read before the checks and before the player is made, so it marks the moment the user asked
    // and not the moment the player was ready.
    _channelAskedAt = platform::Clock::shared()->now();
    if (!checkInternetConnection()) {
        showNoInternetAlert();
        return;
    }
    // A favourite whose channel left its playlist has nothing to play.
    if (!item.available || !item.channel) return;
    // Without an openable address the method ends here, before any state is touched, so what is
    // remembered of the current channel stays.
    const auto path = openableUrl(item, item.channel->channelUrl().value_or(std::string()));
    if (!path) return;
    // Cleared before openPlayer, whose updatePlayerProgramme would otherwise put the archived
    // programme on the bar of a live channel.
    _catchupProgramme.reset();
    ++_catchupRequests;
    openPlayer(item, *path);
}

// Makes the player and, only if that worked, records the channel and shows it. The item must have
// a channel, as parametersFor reads it without a test; playItem has checked this.
void ChannelListController::openPlayer(const ChannelCatalogue::Item& item, const std::string& path) {
    const auto& channel = item.channel;
    const auto parameters = parametersFor(item);
    const auto& factory = playerFactorySlot();
    auto player = factory ? factory(path, parameters)
                          : qvplayer::QvMovieViewController::movieViewControllerWithContentPath(path, parameters);
    // Tested before any member is changed, so after a failure the channel played before is still
    // the remembered one.
    if (!player) {
        // The player refuses a channel without a URL; the user still hears why nothing plays.
        showPlayerFailure();
        return;
    }
    // These three are set before the calls below: updatePlayerProgramme reads the channel and the
    // player, and does nothing useful without them.
    _playedChannel = channel;
    _playedProvider = item.providerId;
    _player = player;
    prepareZapping(item);
    updatePlayerProgramme();
    _catalogue->channelPlayed(item);
    // A view has one parent: this takes the banner out of the previous player.
    if (_bannerView) player->view()->addSubview(_bannerView);
    attachToPlayer(*player);
    // _player is only a weak pointer, so it is the navigation controller's stack that keeps the
    // player alive after this method returns.
    if (auto* navigation = navigationController()) navigation->pushViewController(player, true);
    // Comes last so that a listener asking what is playing finds the new channel and player in
    // place.
    if (on_channelChanged) on_channelChanged();
}

// The channel's own agent wins, then the playlist's. An empty agent in the playlist's record
// counts as none, and with no value the parameter is left out altogether.
std::optional<std::string> ChannelListController::userAgentFor(const ChannelCatalogue::Item& item) const {
    if (item.channel->channelUserAgent()) return *item.channel->channelUserAgent();
    // A playlist's user agent goes with its channels unless they name their own.
    if (const auto* provider = _catalogue->provider(item.providerId); provider && !provider->record.userAgent.empty())
        return provider->record.userAgent;
    return std::nullopt;
}

qvplayer::QvMovieParameters ChannelListController::parametersFor(const ChannelCatalogue::Item& item) const {
    auto parameters = playerParameters();
    const auto& channel = item.channel;
    if (auto agent = userAgentFor(item)) parameters[qvplayer::QvMovieParameterHttpUserAgent] = std::move(*agent);
    if (channel->channelReferrer()) parameters[qvplayer::QvMovieParameterHttpReferrer] = *channel->channelReferrer();
    // A length for the ring is of use only when playerParameters has given it a folder.
    if (parameters.count(qvplayer::QvMovieParameterTimeshiftFolder)) {
        if (const auto minutes = _catalogue->library().setting(kTimeshiftMinutesSetting)) {
            // A number of minutes above zero; anything else leaves the player's default.
            char* end = nullptr;
            const double value = std::strtod(minutes->c_str(), &end);
            // The whole text must be a number: "90" is taken, "90x" is refused because reading
            // stops at the x, and an empty text because nothing was read. "inf" fails the finite
            // test, and "nan" is not above zero.
            if (end != minutes->c_str() && *end == '\0' && value > 0 && std::isfinite(value))
                parameters[qvplayer::QvMovieParameterTimeshiftMinutes] = value;
        }
    }
    return parameters;
}

// This screen is the alert's delegate, so it hears of the alert's closing; showPlayerFailure
// passes an empty delegate since nothing needs to follow.
void ChannelListController::showNoInternetAlert() {
    auto alert = std::make_shared<AlertView>(kNoInternetTitle, kNoInternetMessage,
                                             std::dynamic_pointer_cast<AlertViewDelegate>(shared_from_this()),
                                             kNoInternetButton);
    alert->show();
}

// There is no player to ask for a reason, so the text is the decoder's own message for an input
// that would not open. If there is none for that error, the alert shows its title with an empty
// message.
void ChannelListController::showPlayerFailure() {
    auto alert = std::make_shared<AlertView>(
        platform::localizedString("Failure"),
        qvplayer::errorMessage(qvplayer::QvDecoderErrorOpenInput).value_or(std::string()),
        std::weak_ptr<AlertViewDelegate>(), platform::localizedString("Close"));
    alert->show();
}

}  // namespace app

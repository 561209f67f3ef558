#pragma once
// The channel list screen, root of the Channels tab: a one-section table of the channels of
// the application's catalogue (ChannelCatalogue.h: the user's playlists and the build's
// endpoint, or the built-in list when the endpoint answers with the wrong shape), pull to
// refresh, and the chosen channel opened in a pushed player with the banner over it.
//
// Above the table: the bar of sections ("All", "Favourites", "Recent", the groups) and a
// notice line when a playlist cannot be reached or the library has something to say. Each row
// has a star that makes the channel a favourite (so does "*" on the row played last, and in the
// player). With no channels anywhere the screen says "No channels yet" and offers "Add
// Playlist" and "Try Sample Channels"; while the first lists load, a spinner. The "Playlists"
// button at the left of the bar opens the Playlists screen.
//
// Its views come from the interface file "ChannelListController": the table, as the outlet
// "tableViewChannelList", with this screen as its data source and delegate. Without a
// connection at load the screen shows the "Doriva TV" alert and stays empty, with no refresh
// and no banner, for as long as the view lives.
//
// A channel with a logo URL shows the logo at the left of its row, fetched in the background
// (ChannelLogoLoader.h); rows scrolled away drop their queued fetches.
//
// Typing while the list is in front searches the chosen section: the table shows the channels
// whose names contain the typed text (ignoring case and accents), in a text field at the right
// of the navigation bar that takes the keys from then on; Escape clears it.
//
// No fetch blocks the main thread. Main thread only; made with std::make_shared.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Channel.h"
#include "app/ChannelBannerView.h"
#include "app/ChannelZapper.h"
#include "app/guide/Programme.h"
#include "app/library/ChannelCatalogue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "qvplayer/QvMovieViewController.h"

namespace platform::ads {
class BannerView;
}
namespace platform::ui {
class ActivityIndicatorView;
class Button;
class Label;
class RefreshControl;
class TextField;
}

namespace app {

namespace guide {
class ProgrammeGuide;
}

class ChannelLogoLoader;
class GroupBarView;

class ChannelListController : public platform::ui::ViewController,
                              public platform::ui::TableViewDataSource,
                              public platform::ui::TableViewDelegate,
                              public platform::ui::AlertViewDelegate {
public:
    static constexpr double kRefreshDelay = 3.0;           // seconds the spinner shows before the fetch
    static constexpr double kMinBufferedDuration = 5.0;    // seconds, for every player

    // initWithNibName:bundle: titles the screen "Channels" with the tab image "tower". The
    // screen shows `catalogue`, by default the application's (ChannelCatalogue::shared()).
    explicit ChannelListController(std::string nibName = "ChannelListController", std::string bundle = std::string(),
                                   std::shared_ptr<ChannelCatalogue> catalogue = nullptr);
    ~ChannelListController() override;

    void viewDidLoad() override;
    // Lets go of the table; a later load of the view starts from the beginning.
    void viewDidUnload();

    // The pull-to-refresh action.
    void dropViewDidBeginRefreshing(platform::ui::RefreshControl& control);
    // Fetches every playlist and programme guide again, in the background.
    void initializeChannelUrls();
    // The built-in list from the resources "ChannelList" and "ChannelUrl"; also stores the two
    // arrays in channelNameList and channelUrls.
    ChannelList initializeOfflineChannelList();
    void setupAd();
    // Loads the banner's request once no list is being fetched for the first time.
    void requestAdOnceListed();
    bool checkInternetConnection() const;

    // The player's parameters for the current device, with the timeshift ring's folder
    // (QvTimeshiftRing::defaultRoot(); none when DORIVA_TV_NO_TIMESHIFT is set).
    static qvplayer::QvMovieParameters playerParameters();

    // Makes the player for a chosen row; by default movieViewControllerWithContentPath. Tests
    // put their own in front of it to see what the screen asks for. An empty function puts
    // the default back.
    using PlayerFactory = std::function<std::shared_ptr<qvplayer::QvMovieViewController>(
        const std::string& path, const qvplayer::QvMovieParameters& parameters)>;
    static void setPlayerFactory(PlayerFactory factory);

    // --- table
    int numberOfSectionsInTableView(platform::ui::TableView&) override { return 1; }
    int numberOfRowsInSection(platform::ui::TableView&, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                       const platform::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    // "Try Sample Channels" runs this (main starts the sample channel service); without one
    // the button does nothing.
    static void setSampleChannelsStarter(std::function<void()> starter);

    ChannelCatalogue& catalogue() { return *_catalogue; }
    // Opens the channel in a pushed player, as a tap on its row does (the guide's "Watch").
    void playItem(const ChannelCatalogue::Item& item);
    // Plays the programme from the channel's archive, from its start (ChannelListCatchup.cpp):
    // like a file, seekable within it; a programme still on goes on live when the archive's
    // end is reached. A programme the archive does not hold (the server's 404) is told "Not
    // available".
    void playCatchup(const ChannelCatalogue::Item& item, const guide::Programme& programme);
    // Makes the channel played last a favourite, or no longer one.
    void toggleFavouriteOfPlayedChannel();

    // --- search and keyboard
    // Down or Return in the search field go to the list; back at the list, the row of the
    // channel played last has the focus.
    bool keyPressed(const platform::ui::KeyPress& key) override;
    bool textInput(const std::string& text) override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    const std::string& searchText() const { return _searchText; }
    // Shows the channels matching the text (all for an empty one), from the top of the list.
    void setSearchText(std::string text);
    // In the navigation bar while the list is in front; hidden while the text is empty.
    const std::shared_ptr<platform::ui::TextField>& searchField() const { return _searchField; }
    const std::shared_ptr<GroupBarView>& groupBar() const { return _groupBar; }
    const std::shared_ptr<platform::ui::Label>& noticeLabel() const { return _noticeLabel; }
    const std::shared_ptr<platform::ui::View>& emptyView() const { return _emptyView; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner() const { return _spinner; }

    // The logos of the rows; made when the first row with a logo shows.
    ChannelLogoLoader& logoLoader();

    // --- properties
    const std::optional<std::vector<std::string>>& channelNameList() const { return _channelNameList; }
    const std::optional<std::vector<std::string>>& channelUrls() const { return _channelUrls; }
    // The channels of the chosen section; nullptr while no playlist has a list.
    std::shared_ptr<ChannelList> channels() const;
    const std::shared_ptr<platform::ads::BannerView>& bannerView() const { return _bannerView; }
    const std::shared_ptr<platform::ui::TableView>& tableViewChannelList() const { return _tableViewChannelList; }
    // The pull-to-refresh control, while the table has one.
    std::shared_ptr<platform::ui::RefreshControl> refreshControl() const { return _refreshControl.lock(); }

private:
    void buildHeader();
    void layoutHeader();
    void catalogueChanged();
    void showPlaylists(bool addPlaylist);
    void showNoInternetAlert();
    void showPlayerFailure();
    // The channel a row shows, through the search; nullptr past the end.
    std::optional<ChannelCatalogue::Item> itemAtRow(int row);
    std::shared_ptr<Channel> channelAtRow(int row);
    // The rows as positions in `channels`, made again when the list or the text changed.
    const std::vector<size_t>& shownPositions();
    void updateSearchField();
    // Gives the table the focus on a row (scrolled into view).
    void focusListRow(int row);
    // Drops the queued logo fetches of rows no longer on the screen (once per main-loop turn).
    void scheduleLogoTrim();
    void logoArrived(const std::string& url);
    // The programme line of a row, from the application's guide.
    void showProgrammes(platform::ui::TableViewCell& cell, const Channel* channel);
    void scheduleProgrammeBoundary(int64_t seconds);
    // Tells the player of the channel played last what is on.
    void updatePlayerProgramme();

    std::optional<std::vector<std::string>> _channelNameList;
    std::optional<std::vector<std::string>> _channelUrls;
    std::shared_ptr<ChannelCatalogue> _catalogue;
    int _catalogueObserver = 0;
    std::shared_ptr<platform::ads::BannerView> _bannerView;
    bool _adRequested = false;
    std::shared_ptr<platform::ui::TableView> _tableViewChannelList;
    std::weak_ptr<platform::ui::RefreshControl> _refreshControl;  // the table owns it

    std::string _searchText;
    std::vector<std::string> _foldedNames;   // of the catalogue's rows of _foldedVersion
    std::optional<uint64_t> _foldedVersion;
    std::string _searchedText;               // what _shownPositions were made for
    bool _shownValid = false;
    std::vector<size_t> _shownPositions;
    std::shared_ptr<platform::ui::TextField> _searchField;
    std::shared_ptr<platform::ui::Button> _playlistsButton;
    std::shared_ptr<GroupBarView> _groupBar;
    std::shared_ptr<platform::ui::Label> _noticeLabel;
    std::shared_ptr<platform::ui::View> _emptyView;
    std::shared_ptr<platform::ui::ActivityIndicatorView> _spinner;
    bool _scrolledToLastPlayed = false;
    std::shared_ptr<Channel> _playedChannel;  // the channel of the last row played
    int64_t _playedProvider = 0;
    std::unique_ptr<ChannelLogoLoader> _logoLoader;
    bool _logoTrimPending = false;
    std::weak_ptr<guide::ProgrammeGuide> _guide;
    std::weak_ptr<qvplayer::QvMovieViewController> _player;  // of the channel played last
    int _guideObserver = 0;
    platform::TimerId _boundaryTimer = 0;
    double _boundaryDue = 0;  // on the monotonic clock

public:
    // --- zapping in the player (ChannelListZapping.cpp)
    // Keys the player leaves: Page Up / Page Down and the keypad's -/+ play the previous / next
    // row of the list the player was opened from, digits a channel by number (after 1.5 s or
    // at Return), Backspace the channel watched before, Return alone shows the banner.
    bool zapKeyPressed(const platform::ui::KeyPress& key);
    // Plays the item in the player on screen, in place (the keys' way and the desktop's).
    void zapTo(const ChannelCatalogue::Item& item);
    // One row down (+1) or up (-1) from the channel on, as Page Down / Page Up do.
    void zapBy(int steps);
    const ChannelZapper& zapper() const { return _zapper; }
    const std::shared_ptr<ChannelBannerView>& channelBanner() const { return _channelBanner; }
    const std::shared_ptr<platform::ui::Label>& typedDigitsLabel() const { return _digitsLabel; }
    // Told when the channel on changes (a tap, a zap) or its programme does: the desktop's
    // media controls follow.
    std::function<void()> on_channelChanged;
    const std::shared_ptr<Channel>& playedChannel() const { return _playedChannel; }
    std::shared_ptr<qvplayer::QvMovieViewController> player() const { return _player.lock(); }
    // The player's red dot for the channel on: whether, and since when, it is recorded
    // (RecordingService::shared()). The application calls it when a recording starts or ends.
    void updateRecordingIndicator();
    // R in the player: records the channel on, or stops its recording; a refusal shows in an
    // alert.
    void toggleRecording();
    // Prints, for each channel played, its first picture counted from the tap or the key that
    // asked for it: "doriva-tv: timing: first picture of NAME 0.412 s after it was asked for".
    void setReportsTimings(bool reports) { _reportsTimings = reports; }

private:
    // The rows zapping walks, from the list as shown now, with the item played.
    void prepareZapping(const ChannelCatalogue::Item& item);
    void attachToPlayer(qvplayer::QvMovieViewController& player);
    void startPendingZap();
    void showChannelBanner(const ChannelCatalogue::Item& item);
    void hideChannelBannerLater();
    void typeDigit(char digit);
    void commitTypedNumber();
    void showTypedDigits();
    // The path and parameters of the item's stream, as the player is given them (with the
    // library's "timeshift.minutes").
    qvplayer::QvMovieParameters parametersFor(const ChannelCatalogue::Item& item) const;
    // The channel's own user agent, else its playlist's; nothing for the default.
    std::optional<std::string> userAgentFor(const ChannelCatalogue::Item& item) const;
    // The URL the player opens for `url` of the item's channel: an Xtream channel's gets its
    // password here. Nothing, with the user told, when that password is not known this run.
    std::optional<std::string> openableUrl(const ChannelCatalogue::Item& item, const std::string& url);
    void showPasswordNeeded();
    // Pushes a player on `path` for the item's channel.
    void openPlayer(const ChannelCatalogue::Item& item, const std::string& path);
    void catchupReachedEnd();
    void showCatchupUnavailable(const std::string& message);

    // The programme played from the archive, while its player is on; counts catch-up requests
    // so that a late answer for one left is dropped.
    std::optional<guide::Programme> _catchupProgramme;
    uint64_t _catchupRequests = 0;

    ChannelZapper _zapper;
    std::shared_ptr<ChannelBannerView> _channelBanner;
    std::shared_ptr<platform::ui::Label> _digitsLabel;
    std::optional<ChannelCatalogue::Item> _pendingZap;  // shown in the banner, waiting for the keys to rest
    std::string _typedDigits;
    platform::TimerId _zapTimer = 0;
    platform::TimerId _digitsTimer = 0;
    platform::TimerId _bannerTimer = 0;
    double _lastZapAt = -1;  // shared-clock seconds of the last zap key
    bool _reportsTimings = false;
    double _channelAskedAt = 0;  // shared-clock seconds of the tap or key of the channel on
};

// The alert shown wherever a screen finds no connection.
inline constexpr const char* kNoInternetTitle = "Doriva TV";
inline constexpr const char* kNoInternetMessage = "Please enable Internet & try again!";
inline constexpr const char* kNoInternetButton = "OK";

}  // namespace app

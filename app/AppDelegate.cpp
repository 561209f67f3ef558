/*
 * Builds the window and its three tabs (channels, guide, about) at launch, and joins the guide to
 * the channel list through two static handlers. The tab bar controller and the window are held
 * strongly here, the channel list weakly. Recordings start before the tabs go into the window, the
 * media controls after it is visible. The destructor undoes this by hand, because the handlers and
 * the shared recording service are static and would otherwise outlast the objects behind them.
 */
#include "app/AppDelegate.h"

#include "app/AboutController.h"
#include "app/ChannelListController.h"
#include "app/ChannelsNavigationController.h"
#include "app/DesktopMediaControls.h"
#include "app/GuideController.h"
#include "app/recording/RecordingService.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"
#include "qvplayer/QvMovieGLView.h"
#include "qvplayer/QvTimeshiftRing.h"

#include <cstdio>

namespace app {

using namespace platform::ui;

AppDelegate::AppDelegate(Size screenSize) : _screenSize(screenSize) {}

AppDelegate::~AppDelegate() {
    // Cleared first, so that the guide can no longer start playback while the rest is being taken
    // down.
    GuideController::setWatchHandler(nullptr);
    GuideController::setCatchupHandler(nullptr);
    // The application quits: every recording finishes its file before the catalogue goes.
    if (_recordings) {
        // Cleared only while it still points at this service; one registered by somebody else in
        // the meantime stays. It goes before the service is destroyed, so no dangling pointer is
        // left to find.
        if (RecordingService::shared() == _recordings.get()) RecordingService::setShared(nullptr);
        _recordings->stopAll();
        _recordings.reset();
    }
    _mediaControls.reset();
    // The window is null when the launch was never run.
    if (_window) setRootViewController(*_window, nullptr);
}

bool AppDelegate::didFinishLaunching() {
    _window = std::make_shared<Window>(_screenSize);
    // Leaves before any handler or recording exists; the destructor copes with the members that
    // are still null.
    if (!_window->isValid()) return false;
    _window->setTitle("Doriva TV");
    auto channelList = std::make_shared<ChannelListController>("ChannelListController");
    // The flag is copied here, so setReportsTimings() has to be called before the launch to reach
    // the list.
    channelList->setReportsTimings(_reportsTimings);
    auto about = std::make_shared<AboutController>("AboutController");
    auto navigation = std::make_shared<ChannelsNavigationController>(channelList);
    navigation->navigationBar()->setBarStyle(BarStyle::Black);
    auto guideNavigation = std::make_shared<NavigationController>(std::make_shared<GuideController>());
    guideNavigation->navigationBar()->setBarStyle(BarStyle::Black);
    _tabBarController = std::make_shared<TabBarController>();
    // The order matters: the handlers below select index 0 and count on it being the channels tab.
    _tabBarController->setViewControllers({navigation, guideNavigation, about});
    // "Watch" in the guide plays the channel on the Channels tab, as a tap on its row does.
    std::weak_ptr<TabBarController> weakTabs = _tabBarController;
    std::weak_ptr<ChannelListController> weakList = channelList;
    std::weak_ptr<NavigationController> weakGuide = guideNavigation;
    // The handler is static and may outlive the screens, so it holds them weakly and does nothing
    // once the tabs or the list are gone.
    GuideController::setWatchHandler([weakTabs, weakList, weakGuide](const ChannelCatalogue::Item& item) {
        auto tabs = weakTabs.lock();
        auto list = weakList.lock();
        if (!tabs || !list) return;
        // The guide goes back to its root without animation before the tab changes, so that a
        // later return to it starts at the top and not on an old details screen.
        if (auto guide = weakGuide.lock()) guide->popToRootViewController(false);
        tabs->setSelectedIndex(0);
        list->playItem(item);
    });
    // Takes the same route as watching, but passes the programme along so that the list plays it
    // from the archive.
    GuideController::setCatchupHandler(
        [weakTabs, weakList, weakGuide](const ChannelCatalogue::Item& item, const guide::Programme& programme) {
            auto tabs = weakTabs.lock();
            auto list = weakList.lock();
            if (!tabs || !list) return;
            if (auto guide = weakGuide.lock()) guide->popToRootViewController(false);
            tabs->setSelectedIndex(0);
            list->playCatchup(item, programme);
        });
    _channelList = channelList;
    startRecordings(channelList);
    setRootViewController(*_window, _tabBarController);
    _window->makeKeyAndVisible();
    _mediaControls = std::make_shared<DesktopMediaControls>(channelList);
    _mediaControls->start();
    return true;
}

// To be called while the interface still stands: the list is held weakly, and with no list, player
// or picture view there is nothing to count and nothing is printed.
void AppDelegate::reportClosingTimings() const {
    const auto list = _channelList.lock();
    if (!_reportsTimings || !list) return;
    const auto player = list->player();
    if (!player || !player->screen().glView) return;
    std::fprintf(stderr, "doriva-tv: timing: %llu pictures presented by the player on screen\n",
                 static_cast<unsigned long long>(player->screen().glView->drawable().presentCount()));
}

void AppDelegate::startRecordings(const std::shared_ptr<ChannelListController>& channelList) {
    // What a crash left of timeshift rings; rings of a copy still running stay.
    qvplayer::QvTimeshiftRing::removeLeftovers(qvplayer::QvTimeshiftRing::defaultRoot());
    auto catalogue = ChannelCatalogue::shared();
    // The leftovers above are removed even without a catalogue; recordings need one, and without
    // it _recordings stays null.
    if (!catalogue) return;
    _recordings = std::make_unique<RecordingService>(catalogue->library(), catalogue);
    std::weak_ptr<ChannelListController> weakList = channelList;
    // Each change refreshes the indicator, but an alert appears only when the change brings a
    // text.
    _recordings->on_changed = [weakList](const std::string& message) {
        if (auto list = weakList.lock()) list->updateRecordingIndicator();
        if (message.empty()) return;
        auto alert = std::make_shared<AlertView>("Recording", message, std::weak_ptr<AlertViewDelegate>(), "OK");
        alert->show();
    };
    // Registered after the callback is set and before the start, so that whatever the start
    // reports is heard and finds the shared service in place.
    RecordingService::setShared(_recordings.get());
    _recordings->start();
}

}  // namespace app

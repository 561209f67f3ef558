#include "app/AppDelegate.h"

#include "app/AboutController.h"
#include "app/ChannelListController.h"
#include "app/ChannelsNavigationController.h"
#include "app/DesktopMediaControls.h"
#include "app/GuideController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

namespace app {

using namespace platform::ui;

AppDelegate::AppDelegate(Size screenSize) : _screenSize(screenSize) {}

AppDelegate::~AppDelegate() {
    GuideController::setWatchHandler(nullptr);
    _mediaControls.reset();
    if (_window) setRootViewController(*_window, nullptr);
}

bool AppDelegate::didFinishLaunching() {
    _window = std::make_shared<Window>(_screenSize);
    if (!_window->isValid()) return false;
    _window->setTitle("Doriva TV");
    auto channelList = std::make_shared<ChannelListController>("ChannelListController");
    channelList->setReportsTimings(_reportsTimings);
    auto about = std::make_shared<AboutController>("AboutController");
    auto navigation = std::make_shared<ChannelsNavigationController>(channelList);
    navigation->navigationBar()->setBarStyle(BarStyle::Black);
    auto guideNavigation = std::make_shared<NavigationController>(std::make_shared<GuideController>());
    guideNavigation->navigationBar()->setBarStyle(BarStyle::Black);
    _tabBarController = std::make_shared<TabBarController>();
    _tabBarController->setViewControllers({navigation, guideNavigation, about});
    // "Watch" in the guide plays the channel on the Channels tab, as a tap on its row does.
    std::weak_ptr<TabBarController> weakTabs = _tabBarController;
    std::weak_ptr<ChannelListController> weakList = channelList;
    std::weak_ptr<NavigationController> weakGuide = guideNavigation;
    GuideController::setWatchHandler([weakTabs, weakList, weakGuide](const ChannelCatalogue::Item& item) {
        auto tabs = weakTabs.lock();
        auto list = weakList.lock();
        if (!tabs || !list) return;
        if (auto guide = weakGuide.lock()) guide->popToRootViewController(false);
        tabs->setSelectedIndex(0);
        list->playItem(item);
    });
    setRootViewController(*_window, _tabBarController);
    _window->makeKeyAndVisible();
    _mediaControls = std::make_shared<DesktopMediaControls>(channelList);
    _mediaControls->start();
    return true;
}

}  // namespace app

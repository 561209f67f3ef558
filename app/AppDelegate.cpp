#include "app/AppDelegate.h"

#include "app/AboutController.h"
#include "app/ChannelListController.h"
#include "app/ChannelsNavigationController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

namespace app {

using namespace platform::ui;

AppDelegate::AppDelegate(Size screenSize) : _screenSize(screenSize) {}

AppDelegate::~AppDelegate() {
    if (_window) setRootViewController(*_window, nullptr);
}

bool AppDelegate::didFinishLaunching() {
    _window = std::make_shared<Window>(_screenSize);
    if (!_window->isValid()) return false;
    _window->setTitle("Doriva TV");
    auto channelList = std::make_shared<ChannelListController>("ChannelListController");
    auto about = std::make_shared<AboutController>("AboutController");
    auto navigation = std::make_shared<ChannelsNavigationController>(channelList);
    navigation->navigationBar()->setBarStyle(BarStyle::Black);
    _tabBarController = std::make_shared<TabBarController>();
    _tabBarController->setViewControllers({navigation, about});
    setRootViewController(*_window, _tabBarController);
    _window->makeKeyAndVisible();
    return true;
}

}  // namespace app

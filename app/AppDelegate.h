#pragma once
// The application delegate: at launch it builds the one window and the two tabs, Channels (a
// navigation stack under a black bar, rooted at the channel list screen) and About (the About
// screen itself, without a bar), with Channels selected. It also keeps the application's
// recordings (RecordingService, over the shared catalogue), whose files are finished when it
// goes; it does nothing when the application changes state.
//
// Main thread only.

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform::ui {
class TabBarController;
class Window;
}  // namespace platform::ui

namespace app {

class ChannelListController;
class DesktopMediaControls;
class RecordingService;

class AppDelegate {
public:
    // The desktop has no main screen: the window gets this size (points).
    explicit AppDelegate(platform::ui::Size screenSize = platform::ui::Size{1024, 768});
    ~AppDelegate();

    // application:didFinishLaunchingWithOptions: builds the interface; true (false only when
    // the window system gave no window).
    bool didFinishLaunching();

    void applicationWillResignActive() {}
    void applicationDidEnterBackground() {}
    void applicationWillEnterForeground() {}
    void applicationDidBecomeActive() {}
    void applicationWillTerminate() {}

    const std::shared_ptr<platform::ui::Window>& window() const { return _window; }
    // Each channel played from the list prints when its first picture came (--timings).
    void setReportsTimings(bool reports) { _reportsTimings = reports; }
    // With timings: the pictures the player on screen presented, before the application closes.
    void reportClosingTimings() const;
    const std::shared_ptr<platform::ui::TabBarController>& tabBarController() const { return _tabBarController; }

private:
    // The recordings over the application's catalogue (none without one), and the timeshift
    // rings a crash left behind.
    void startRecordings(const std::shared_ptr<ChannelListController>& channelList);

    platform::ui::Size _screenSize;
    std::shared_ptr<platform::ui::Window> _window;
    std::shared_ptr<platform::ui::TabBarController> _tabBarController;
    std::shared_ptr<DesktopMediaControls> _mediaControls;  // the desktop's media controls
    std::unique_ptr<RecordingService> _recordings;  // over the application's catalogue, when there is one
    std::weak_ptr<ChannelListController> _channelList;
    bool _reportsTimings = false;
};

}  // namespace app

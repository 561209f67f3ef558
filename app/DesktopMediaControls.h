#pragma once
// The desktop's media controls (and the media keys it routes) drive the player opened from the
// channel list: the application is published on the session bus as a media player, says what
// is on (channel, programme, logo), and takes play, pause, next and previous (zapping, as Page
// Down and Page Up do), seeking in files and the output level. Without a session bus nothing is
// published and everything else works as before.
//
// Main thread only.

#include <memory>

#include "platform/audio/OutputLevel.h"

namespace platform {
class MediaPlayerService;
}

namespace qvplayer {
class QvMovieViewController;
}

namespace app {

class ChannelListController;

class DesktopMediaControls : public std::enable_shared_from_this<DesktopMediaControls> {
public:
    explicit DesktopMediaControls(std::weak_ptr<ChannelListController> list);
    ~DesktopMediaControls();

    // Publishes the player on the session bus and starts following the list's player.
    void start();
    // Tells the bus what the player is doing now.
    void update();
    bool isPublished() const;

private:
    void followPlayer();
    // The player opened from the list, while it is on the navigation stack.
    std::shared_ptr<qvplayer::QvMovieViewController> player() const;

    std::weak_ptr<ChannelListController> _list;
    std::unique_ptr<platform::MediaPlayerService> _service;
    platform::OutputLevel::Token _levelListener = 0;
};

}  // namespace app

#pragma once
// The Channels tab's navigation stack. "*" typed while a player of the list is in front (and
// leaves it unused) makes the channel playing a favourite, or no longer one.
//
// Main thread only.

#include <memory>

#include "app/ChannelListController.h"
#include "platform/ui/NavigationController.h"
#include "qvplayer/QvMovieViewController.h"

namespace app {

class ChannelsNavigationController : public platform::ui::NavigationController {
public:
    explicit ChannelsNavigationController(std::shared_ptr<ChannelListController> list)
        : NavigationController(list), _list(list) {}

    bool textInput(const std::string& text) override {
        if (NavigationController::textInput(text)) return true;
        auto list = _list.lock();
        if (text != "*" || !list || !dynamic_cast<qvplayer::QvMovieViewController*>(topViewController())) return false;
        list->toggleFavouriteOfPlayedChannel();
        return true;
    }

private:
    std::weak_ptr<ChannelListController> _list;
};

}  // namespace app

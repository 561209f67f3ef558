#pragma once
// The window's root screen while the application has no shell yet: plain black, it presents
// the player on one URL full screen as soon as it has appeared, and when the player has been
// dismissed (its Done button) and this screen is back in view, it says so through
// `playerDidGoAway` (the program ends then).
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"
#include "qvplayer/QvMovieViewController.h"

namespace app {

class PlayerHostController : public platform::ui::ViewController {
public:
    PlayerHostController(std::string url, qvplayer::QvMovieParameters parameters,
                         std::function<void()> playerDidGoAway);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // The player, from the moment it was made; nullptr before, or when it was refused.
    const std::shared_ptr<qvplayer::QvMovieViewController>& player() const { return _player; }
    // What the player tells, for the player made now or later.
    void setPlayerEvents(qvplayer::QvMoviePlayerEvents events);
    // Shared-clock seconds when the player was made (0 before).
    double playerCreationTime() const { return _playerCreationTime; }

private:
    void presentPlayer();

    const std::string _url;
    const qvplayer::QvMovieParameters _parameters;
    std::function<void()> _playerDidGoAway;
    std::shared_ptr<qvplayer::QvMovieViewController> _player;
    qvplayer::QvMoviePlayerEvents _playerEvents;
    double _playerCreationTime = 0;
    bool _presentationRequested = false;
};

}  // namespace app

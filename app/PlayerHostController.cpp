#include "app/PlayerHostController.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/View.h"

namespace app {

PlayerHostController::PlayerHostController(std::string url, qvplayer::QvMovieParameters parameters,
                                           std::function<void()> playerDidGoAway)
    : _url(std::move(url)), _parameters(std::move(parameters)), _playerDidGoAway(std::move(playerDidGoAway)) {}

void PlayerHostController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(platform::ui::Color::black());
}

void PlayerHostController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!_presentationRequested) {
        _presentationRequested = true;
        // Presenting from inside our own appearance transition would nest two transitions;
        // the next turn of the main queue is soon enough.
        std::weak_ptr<PlayerHostController> weakSelf =
            std::static_pointer_cast<PlayerHostController>(shared_from_this());
        platform::mainQueue()->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->presentPlayer();
        });
        return;
    }
    // Back in view: the player was dismissed.
    if (_player && !presentedViewController() && _playerDidGoAway) {
        auto gone = std::move(_playerDidGoAway);
        _playerDidGoAway = nullptr;
        gone();
    }
}

void PlayerHostController::setPlayerEvents(qvplayer::QvMoviePlayerEvents events) {
    _playerEvents = std::move(events);
    if (_player) _player->events() = _playerEvents;
}

void PlayerHostController::presentPlayer() {
    _playerCreationTime = platform::Clock::shared()->now();
    _player = qvplayer::QvMovieViewController::movieViewControllerWithContentPath(_url, _parameters);
    if (!_player) {
        // The player refused the path and said why; nothing to wait for.
        auto gone = std::move(_playerDidGoAway);
        _playerDidGoAway = nullptr;
        if (gone) gone();
        return;
    }
    _player->events() = _playerEvents;
    presentViewController(_player, false);
}

}  // namespace app

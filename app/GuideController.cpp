/*
 * Hosts the programme grid and decides when it is brought up to date. Four things lead to
 * reloadData(): a change in the guide, a change in the catalogue, the screen appearing, and a
 * timer that runs while it is shown. A chosen programme goes from the grid's action to
 * showProgramme(), which pushes the details; what their buttons do comes from two application-wide
 * handlers. Closures that call the controller hold it weakly, so it can go away while they are
 * still registered.
 */
#include "app/GuideController.h"

#include <cmath>

#include "app/GuideGridView.h"
#include "app/ProgrammeDetailsController.h"
#include "app/guide/ProgrammeGuide.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace app {

using namespace platform::ui;

namespace {

// One handler for all controllers, made on first use and replaced by a later set.
GuideController::WatchHandler& watchSlot() {
    static GuideController::WatchHandler handler;
    return handler;
}

GuideController::CatchupHandler& catchupSlot() {
    static GuideController::CatchupHandler handler;
    return handler;
}

}  // namespace

void GuideController::setWatchHandler(WatchHandler handler) { watchSlot() = std::move(handler); }

void GuideController::setCatchupHandler(CatchupHandler handler) { catchupSlot() = std::move(handler); }

GuideController::GuideController(std::shared_ptr<guide::ProgrammeGuide> guide,
                                 std::shared_ptr<ChannelCatalogue> catalogue)
    : _guide(guide ? std::move(guide) : guide::ProgrammeGuide::shared()),
      _catalogue(catalogue ? std::move(catalogue) : ChannelCatalogue::shared()) {
    setTitle("Guide");
    setTabBarItem(TabBarItem{"guide", platform::Image::named("guide")});
}

GuideController::~GuideController() {
    // An id of 0 means viewDidLoad() has not registered an observer.
    if (_guide && _guideObserver) _guide->removeObserver(_guideObserver);
    if (_catalogue && _catalogueObserver) _catalogue->removeObserver(_catalogueObserver);
    if (_nowTimer) platform::cancelDispatchAfter(_nowTimer);
}

void GuideController::loadView() {
    ViewController::loadView();
    _grid = std::make_shared<GuideGridView>(_guide, _catalogue);
    _grid->setFrame(view()->bounds());
    view()->addSubview(_grid);
}

void GuideController::viewDidLoad() {
    ViewController::viewDidLoad();
    // weak_from_this() gives the base class, hence the static casts below; they hold because the
    // object is this controller.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _grid->setProgrammeAction([weakSelf](const ChannelCatalogue::Item& item, const guide::Programme& programme) {
        if (auto self = std::static_pointer_cast<GuideController>(weakSelf.lock())) self->showProgramme(item, programme);
    });
    // The grid asks again only what the versions say changed.
    const auto reload = [weakSelf] {
        auto self = std::static_pointer_cast<GuideController>(weakSelf.lock());
        if (self && self->_grid) self->_grid->reloadData();
    };
    if (_guide) _guideObserver = _guide->addObserver(reload);
    if (_catalogue) _catalogueObserver = _catalogue->addObserver(reload);
    _grid->scrollToNow();
}

void GuideController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The section may have been changed on the Channels screen meanwhile.
    if (_grid) _grid->reloadData();
    scheduleNowTick();
}

void GuideController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // The tick rests while the screen is away; viewWillAppear() reloads once and starts it again.
    if (_nowTimer) platform::cancelDispatchAfter(_nowTimer);
    _nowTimer = 0;
}

void GuideController::scheduleNowTick() {
    // A pending tick goes first, so that appearing twice does not leave two chains running.
    if (_nowTimer) platform::cancelDispatchAfter(_nowTimer);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _nowTimer = platform::dispatchAfter(kNowInterval, [weakSelf] {
        auto self = std::static_pointer_cast<GuideController>(weakSelf.lock());
        if (!self) return;
        // This timer has fired: its id is cleared so that the next call does not cancel a spent
        // one.
        self->_nowTimer = 0;
        if (self->_grid) self->_grid->reloadData();
        self->scheduleNowTick();
    });
}

void GuideController::scrollToNow() {
    if (_grid) _grid->scrollToNow();
}

bool GuideController::keyPressed(const KeyPress& key) {
    if (ViewController::keyPressed(key)) return true;
    if (!_grid) return false;
    // The focused grid has heard the key already; a focus elsewhere (the tab bar) keeps the
    // arrows for itself. With nothing focused the grid takes the keys, and the focus with them.
    Window* window = _grid->window();
    if (!window || window->focusedViewInFront()) return false;
    // Focused first: a Return that opens the details finds the focus to keep for the way back.
    window->setFocusedView(_grid);
    return _grid->keyPressed(key);
}

void GuideController::showProgramme(const ChannelCatalogue::Item& item, const guide::Programme& programme) {
    auto* navigation = navigationController();
    // Outside a navigation stack there is nowhere to push, and the tap has no effect.
    if (!navigation) return;
    // The clock closure below takes the guide itself, so it works without this controller.
    auto guide = _guide;
    auto details = std::make_shared<ProgrammeDetailsController>(
        item, programme, [](const ChannelCatalogue::Item& watched) {
            // The slot is read when the action runs, so a handler set after the push still counts.
            if (const auto& handler = watchSlot()) handler(watched);
        },
        [guide]() -> int64_t {
            return guide ? guide->now() : static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
        },
        catchupSlot() ? ProgrammeDetailsController::CatchupAction(
                            [](const ChannelCatalogue::Item& chosen, const guide::Programme& programme) {
                                // Whether a catch-up action exists is settled as the details are
                                // made: with no handler set then, they get an empty action; the
                                // handler itself is read again when the action runs.
                                if (const auto& handler = catchupSlot()) handler(chosen, programme);
                            })
                      : ProgrammeDetailsController::CatchupAction());
    navigation->pushViewController(details, true);
}

}  // namespace app

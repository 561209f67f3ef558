/*
 * Keeps a stack of child screens and swaps the top one's view under the bar, with or without a
 * slide. Push and pop first finish a slide under way, then change the stack and the bar, and then
 * call transition() if the view is loaded. Before that they only keep the books, and loadView()
 * later installs whichever screen is on top. transition() packs the closing work into one
 * function, run at once or kept in _finishTransition until the slide ends or another change forces
 * it.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/FocusNavigation.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

const char* const kDefaultBackTitle = "Back";

// Appearing counts as well, so a change made while the stack itself is coming on screen still
// sends appearance calls to its screens.
bool isShown(AppearanceState state) {
    return state == AppearanceState::Appearing || state == AppearanceState::Appeared;
}

}  // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> rootViewController) {
    if (!rootViewController) return;
    // Made a child before it joins the stack, in the same order as a push. A null root leaves the
    // stack empty.
    addChildViewController(rootViewController);
    _stack.push_back(std::move(rootViewController));
    updateBar();
}

void NavigationController::loadView() {
    ViewController::loadView();
    const auto& root = view();
    root->setBackgroundColor(Color::black());
    _navigationBar->setFrame(Rect(0, 0, root->bounds().width(), NavigationBar::kHeight));
    _navigationBar->setAutoresizingMask(AutoresizingFlexibleWidth);
    root->addSubview(_navigationBar);
    if (!_stack.empty()) {
        auto top = _stack.back()->view();
        top->setFrame(contentFrame());
        top->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        // Below the bar in the view order, so that the bar stays visible and gets the taps in its
        // area.
        root->insertSubviewBelow(top, _navigationBar.get());
    }
}

// A view of 320 by 480 gives (0, 44, 320, 436) with the bar and the full 320 by 480 without it.
// Before the view loads the result has no size, and asking does not load it.
Rect NavigationController::contentFrame() const {
    const Rect area = isViewLoaded() ? const_cast<NavigationController*>(this)->view()->bounds() : Rect();
    const double barHeight = _navigationBar->isHidden() ? 0 : NavigationBar::kHeight;
    return Rect(0, barHeight, area.width(), std::max(0.0, area.height() - barHeight));
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    if (hidden == _navigationBar->isHidden()) return;
    _navigationBar->setHidden(hidden);
    if (!isViewLoaded() || _stack.empty()) return;
    // Finishing comes after the bar's flag has changed, so the closing work already uses the new
    // content frame, and no slide is left to move the view afterwards.
    finishPendingTransition();
    if (_stack.back()->isViewLoaded()) _stack.back()->view()->setFrame(contentFrame());
}

// With "Inbox" below "Letter", the title is "Letter" and the back button leads to "Inbox". An
// untitled screen below shows as "Back".
void NavigationController::updateBar() {
    ViewController* top = topViewController();
    _navigationBar->setTitle(top ? top->title() : std::string());
    if (_stack.size() < 2) {
        _navigationBar->setBackButton(std::string(), nullptr);
        return;
    }
    const std::string& below = _stack[_stack.size() - 2]->title();
    _navigationBar->setBackButton(below.empty() ? kDefaultBackTitle : below, [this] { popViewController(true); });
}

void NavigationController::childItemDidChange(ViewController& child) {
    const size_t n = _stack.size();
    // The root's title and tab item stand for the stack in a tab bar.
    if (n >= 1 && _stack.front().get() == &child) notifyParentItemDidChange();
    // The bar shows the titles of the top two screens, so a change deeper in the stack needs no
    // update.
    if ((n >= 1 && _stack[n - 1].get() == &child) || (n >= 2 && _stack[n - 2].get() == &child)) updateBar();
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    // Rejected before the pending slide is touched, so an ignored push leaves it running.
    if (!controller || std::find(_stack.begin(), _stack.end(), controller) != _stack.end()) return;
    finishPendingTransition();
    std::shared_ptr<ViewController> from = _stack.empty() ? nullptr : _stack.back();
    addChildViewController(controller);
    _stack.push_back(controller);
    updateBar();
    if (!isViewLoaded()) return;
    transition(std::move(from), std::move(controller), true, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (_stack.size() < 2) return nullptr;
    finishPendingTransition();
    auto from = _stack.back();
    _stack.pop_back();
    updateBar();
    if (!isViewLoaded()) {
        // The map is keyed by raw pointer, so the entry goes before the screen can be destroyed.
        // With no view there is no slide to wait for.
        _keptFocus.erase(from.get());
        removeChildViewController(from.get());
        return from;
    }
    transition(from, _stack.back(), false, animated, {from});
    return from;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (_stack.size() < 2) return {};
    finishPendingTransition();
    // From A, B, C, D this takes B, C, D, and the slide goes straight from D to A.
    std::vector<std::shared_ptr<ViewController>> popped(_stack.begin() + 1, _stack.end());
    auto from = _stack.back();
    _stack.resize(1);
    updateBar();
    if (!isViewLoaded()) {
        for (const auto& controller : popped) {
            _keptFocus.erase(controller.get());
            removeChildViewController(controller.get());
        }
        return popped;
    }
    transition(from, _stack.back(), false, animated, popped);
    return popped;
}

void NavigationController::keepFocusOf(ViewController& covered) {
    Window* window = isViewLoaded() ? view()->window() : nullptr;
    if (!window || !covered.isViewLoaded()) return;
    auto focused = window->focusedView();
    // The bar's buttons and fields other than the back button are the covered screen's too.
    const bool inBar = focused && focused->isDescendantOf(_navigationBar.get()) && focused != _navigationBar->backButton();
    if (!focused || !(inBar || focused->isDescendantOf(covered.view().get()))) return;
    // Held weakly: a view destroyed while its screen is covered is simply not focused again.
    _keptFocus[&covered] = focused;
    window->setFocusedView(nullptr);
}

void NavigationController::restoreFocusOf(ViewController& shown, const std::shared_ptr<View>& leavingView) {
    auto kept = _keptFocus.find(&shown);
    if (kept == _keptFocus.end()) return;
    auto focus = kept->second.lock();
    // Erased before the checks below, so a kept focus is used at most once even when it is not
    // restored.
    _keptFocus.erase(kept);
    Window* window = isViewLoaded() ? view()->window() : nullptr;
    if (!focus || !window) return;
    // A focus the user has moved elsewhere (the tab bar) stays there; one that left with the
    // screen (or none) gives way.
    auto focused = window->focusedView();
    if (focused && !(leavingView && focused->isDescendantOf(leavingView.get()))) return;
    window->setFocusedView(focus);
}

// Returns whether the key was used up; false at the root lets keyPressed() go on to moving the
// focus.
bool NavigationController::goBack() {
    Window* window = isViewLoaded() ? view()->window() : nullptr;
    // A field keeps Backspace for itself; Escape only leaves it.
    if (auto* field = window ? dynamic_cast<TextField*>(window->focusedViewInFront().get()) : nullptr) {
        field->resignFocused();
        return true;
    }
    if (_stack.size() < 2) return false;
    popViewController(true);
    return true;
}

bool NavigationController::keyPressed(const KeyPress& key) {
    if (ViewController::keyPressed(key)) return true;
    // Ignoring repeats means that a held key pops one screen rather than emptying the stack.
    if (isBackKey(key) && !key.repeat && goBack()) return true;
    return !parentViewController() && handleFocusKeyForScreens(*this, key);
}

void NavigationController::finishPendingTransition() {
    // Taken out of the member before it runs: a screen may push or pop from within its appearance
    // calls, and must not find the same slide still pending. A moved-from function has no
    // guaranteed state, hence the explicit nullptr.
    if (auto finish = std::move(_finishTransition)) {
        _finishTransition = nullptr;
        finish();
    }
}

void NavigationController::transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                                      bool forward, bool animated, std::vector<std::shared_ptr<ViewController>> leaving) {
    const auto& root = view();
    const bool shown = isShown(appearanceState());
    const Rect content = contentFrame();
    auto toView = to->view();
    toView->setFrame(content);
    toView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    root->insertSubviewBelow(toView, _navigationBar.get());
    std::shared_ptr<View> fromView = from && from->isViewLoaded() ? from->view() : nullptr;
    if (forward && from) keepFocusOf(*from);
    if (shown) {
        if (from) from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }

    // Tells a late animation callback that its slide is over. The first slide gets id 1; finishing
    // it moves the counter to 2 and the next slide gets 3, so a callback still holding 1 does
    // nothing.
    const uint64_t id = ++_transitionId;
    // Weak, because the function is stored in this object and a shared pointer would keep the
    // stack alive through itself.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    auto finish = [this, weakSelf, id, from, to, fromView, toView, shown, forward, leaving = std::move(leaving)] {
        auto self = weakSelf.lock();
        if (!self || id != _transitionId) return;
        ++_transitionId;
        const Rect frame = contentFrame();
        // Put the screen that left back in place, for when it comes back.
        if (fromView && fromView != toView) {
            fromView->removeFromSuperview();
            fromView->setFrame(frame);
        }
        toView->setFrame(frame);
        // The leaving view is already detached here, but a focus inside it still counts as its
        // descendant and gives way.
        if (!forward) restoreFocusOf(*to, fromView);
        if (shown) {
            to->endAppearanceTransition();
            if (from) from->endAppearanceTransition();
        }
        // Popped screens stay children up to this point so that they hear their last appearance
        // call first.
        for (const auto& controller : leaving) {
            _keptFocus.erase(controller.get());
            removeChildViewController(controller.get());
        }
    };
    // Without a visible stack or an old view there is nothing to slide, so the change completes
    // before the push or pop returns.
    if (!animated || !fromView || !shown) {
        finish();
        return;
    }

    const double width = content.width();
    const double direction = forward ? 1 : -1;
    // At a width of 320 a push starts the new view at x = 320 and sends the old one to -320; a pop
    // mirrors both.
    toView->setFrame(content.offsetBy(direction * width, 0));
    _finishTransition = finish;
    Animator::shared().animate(
        kTransitionDuration, 0, AnimationOptionCurveEaseInOut,
        [&] {
            toView->setFrame(content);
            fromView->setFrame(content.offsetBy(-direction * width, 0));
        },
        [weakSelf, id](bool) {
            auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock());
            if (!self || id != self->_transitionId) return;
            self->finishPendingTransition();
        });
}

}  // namespace platform::ui

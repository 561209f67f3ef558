#pragma once
// A stack of screens under a navigation bar. The screen on top fills the area below the bar
// (the whole view when the bar is hidden) and follows its size; the bar shows that screen's
// title and, above the root, a back button titled after the screen below, which pops.
//
// Push slides the new screen in from the right while the old one leaves to the left; pop
// slides the other way; both take kTransitionDuration seconds through the Animator. When the
// stack is on screen, the screens hear the appearance calls in the order every change of
// screens uses (the one that goes away hears first and last):
//     from.viewWillDisappear, to.viewWillAppear, (slide), to.viewDidAppear, from.viewDidDisappear
// A push or pop while a slide is under way first finishes that slide at once. A popped screen
// stays a child until its slide has ended; the pop hands it back.
//
// In a tab bar, a stack without a title or tab item of its own shows its root's.
//
// Keys: Escape or Backspace that the top screen leaves pops it (nothing at the root); Escape
// while a text field has the focus only takes the focus from the field. A push takes the
// window's focus from the screen that leaves (its view or its items in the bar), so that keys
// never act behind the new one, and a pop gives it back where it was, before the screen that
// comes back hears viewDidAppear. When
// outermost, the keys left over move the focus (FocusNavigation.h).
//
// Made with std::make_shared. Main thread only.

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class NavigationController : public ViewController {
public:
    static constexpr double kTransitionDuration = 0.35;  // seconds

    NavigationController() = default;
    explicit NavigationController(std::shared_ptr<ViewController> rootViewController);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return _stack; }
    ViewController* topViewController() const { return _stack.empty() ? nullptr : _stack.back().get(); }

    // Ignored for nullptr or a screen already on this stack.
    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // Pops the top screen and returns it; nullptr at the root.
    std::shared_ptr<ViewController> popViewController(bool animated);
    // Pops every screen above the root; returns them, lowest first.
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);

    // The bar exists before the view loads, so that its style can be set at once.
    const std::shared_ptr<NavigationBar>& navigationBar() const { return _navigationBar; }
    bool isNavigationBarHidden() const { return _navigationBar->isHidden(); }
    void setNavigationBarHidden(bool hidden, bool animated);

    bool isTransitioning() const { return static_cast<bool>(_finishTransition); }

    void loadView() override;
    bool keyPressed(const KeyPress& key) override;

protected:
    void childItemDidChange(ViewController& child) override;
    NavigationController* asNavigationController() override { return this; }
    ViewController* childViewControllerForKeys() const override { return topViewController(); }

private:
    // Shows `to` in place of `from`; `leaving` are removed as children at the end.
    void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool forward,
                    bool animated, std::vector<std::shared_ptr<ViewController>> leaving);
    // The focus inside the screen that a push covers is kept for its return.
    void keepFocusOf(ViewController& covered);
    void restoreFocusOf(ViewController& shown, const std::shared_ptr<View>& leavingView);
    bool goBack();
    void finishPendingTransition();
    Rect contentFrame() const;
    void updateBar();

    std::vector<std::shared_ptr<ViewController>> _stack;
    std::shared_ptr<NavigationBar> _navigationBar = std::make_shared<NavigationBar>();
    std::function<void()> _finishTransition;  // the slide under way, run once at its end
    uint64_t _transitionId = 0;
    std::map<const ViewController*, std::weak_ptr<View>> _keptFocus;  // by screen still on the stack
};

}  // namespace platform::ui

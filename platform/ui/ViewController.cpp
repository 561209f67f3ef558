/*
 * Builds a controller's view on demand, drives the appearance callbacks of a controller tree and
 * shows one controller over another as a window overlay. Presentations hang on the outermost
 * container: present and dismiss link the two controllers through _presented and _presenting,
 * begin appearance transitions, and end them in a finish closure that runs at once or after the
 * animation. Each present or dismiss stamps the presented controller with a fresh number, by which
 * a finish closure knows whether it was overtaken. Parents own their children, which point back
 * with a raw pointer that is cleared when the link is cut.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// Counts from 1, so no transition shares the 0 that a controller's _transition holds before its
// first presentation.
uint64_t nextTransition() {
    static uint64_t counter = 0;
    return ++counter;
}

// Disappearing counts as not shown, which lets a transition be turned round halfway, from
// Appearing to Disappearing or back.
bool isShown(AppearanceState state) {
    return state == AppearanceState::Appearing || state == AppearanceState::Appeared;
}

}  // namespace

ViewController::ViewController() {
    // The closure holds a raw this, so the token is kept for the destructor to unregister it.
    _memoryWarningObserver = NotificationCenter::defaultCenter().addObserver(
        ApplicationDidReceiveMemoryWarningNotification, this, [this](const Notification&) {
            if (isMainThread()) {
                didReceiveMemoryWarning();
                return;
            }
            // Off the main thread the call is queued, and the controller may be gone before the
            // block runs; the weak pointer makes the block do nothing then.
            std::weak_ptr<ViewController> weak = weak_from_this();
            mainQueue()->async([weak] {
                if (auto self = weak.lock()) self->didReceiveMemoryWarning();
            });
        });
}

// Delegating registers the memory warning observer here too. The names are only stored; the file
// is read in loadView.
ViewController::ViewController(std::string nibName, std::string bundle) : ViewController() {
    _nibName = std::move(nibName);
    _nibBundle = std::move(bundle);
}

ViewController::~ViewController() {
    NotificationCenter::defaultCenter().removeObserver(_memoryWarningObserver);
    // Others may still hold a child, whose raw _parent would dangle after this.
    for (const auto& child : _children) child->_parent = nullptr;
    // A presentation must not outlive its presenter on screen.
    if (_presented && _presented->_view) {
        // The window holds its own reference to the overlay, so dropping _presented alone would
        // leave the view on screen.
        if (Window* window = _presented->_view->window()) window->removeOverlay(_presented->_view.get());
    }
}

std::shared_ptr<View> ViewController::view() {
    // A call to view() from inside loadView returns the still empty _view instead of starting
    // loadView again.
    if (_view || _loadingView) return _view;
    _loadingView = true;
    loadView();
    // An override may return without setting a view. The qualified call bypasses it and runs the
    // default, which sets one.
    if (!_view) ViewController::loadView();
    // The flag is cleared and _view is set before viewDidLoad, so that viewDidLoad can call view()
    // itself.
    _loadingView = false;
    viewDidLoad();
    return _view;
}

void ViewController::loadView() {
    if (!_nibName.empty()) {
        std::string error;
        if (auto view = loadInterfaceFile(_nibName, _nibBundle, this, &error)) {
            setView(std::move(view));
            return;
        }
        // After a failure control falls through to the plain view, so the controller still ends up
        // with one.
        consoleLog("interface file %s: %s", _nibName.c_str(), error.c_str());
    }
    Window* window = Window::keyWindow();
    const Rect frame = window ? window->applicationFrame() : Rect(0, 0, 1024, 768);
    auto view = std::make_shared<View>(frame);
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(std::move(view));
}

namespace {

// "sendEmail:" names the same action as "sendEmail".
std::string actionKey(const std::string& name) {
    // Drops a single trailing colon: "a:b:" becomes "a:b". Registration and lookup both go through
    // here, so either spelling finds the other.
    return !name.empty() && name.back() == ':' ? name.substr(0, name.size() - 1) : name;
}

}  // namespace

bool ViewController::connectOutlet(const std::string& name, const std::shared_ptr<View>& view) {
    auto found = _outlets.find(name);
    // A null view is refused before the registered setter runs. The setter casts to the outlet's
    // type and leaves the field alone when the cast fails.
    return found != _outlets.end() && view && found->second(view);
}

void ViewController::registerAction(const std::string& name, std::function<void(Control&)> action) {
    // Registering a name again replaces the earlier action.
    _actions[actionKey(name)] = std::move(action);
}

std::function<void(Control&)> ViewController::actionNamed(const std::string& name) const {
    auto found = _actions.find(actionKey(name));
    return found == _actions.end() ? nullptr : found->second;
}

void ViewController::viewWillAppear(bool) {}
void ViewController::viewDidAppear(bool) {}
void ViewController::viewWillDisappear(bool) {}
void ViewController::viewDidDisappear(bool) {}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // A callback may drop the last owner of this controller. Locking weak_from_this gives null,
    // where shared_from_this would throw, if no shared_ptr owns it.
    auto keepAlive = weak_from_this().lock();
    if (appearing) {
        if (isShown(_appearance)) return;
        _appearance = AppearanceState::Appearing;
    } else {
        if (!isShown(_appearance)) return;
        _appearance = AppearanceState::Disappearing;
    }
    // Kept for the matching did callback, since endAppearanceTransition takes no argument.
    _transitionAnimated = animated;
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    // Iterates over a copy because the callbacks may add or remove children.
    for (const auto& child : std::vector<std::shared_ptr<ViewController>>(_children)) {
        // Children whose view is not loaded or lies outside ours, such as an unselected tab, hear
        // nothing. Testing isViewLoaded first avoids loading a view just to ask.
        if (child->isViewLoaded() && _view && child->_view->isDescendantOf(_view.get()))
            child->beginAppearanceTransition(appearing, animated);
    }
}

void ViewController::endAppearanceTransition() {
    auto keepAlive = weak_from_this().lock();
    if (_appearance == AppearanceState::Appearing) {
        // The state settles before the callback, so an override may begin a new transition from
        // it.
        _appearance = AppearanceState::Appeared;
        viewDidAppear(_transitionAnimated);
    } else if (_appearance == AppearanceState::Disappearing) {
        _appearance = AppearanceState::Disappeared;
        viewDidDisappear(_transitionAnimated);
    } else {
        return;
    }
    // Children are picked by their own state, not by where their view is, so one whose view was
    // moved out since the begin call still gets its end call.
    for (const auto& child : std::vector<std::shared_ptr<ViewController>>(_children)) {
        if (child->_appearance == AppearanceState::Appearing || child->_appearance == AppearanceState::Disappearing)
            child->endAppearanceTransition();
    }
}

void ViewController::setTitle(std::string title) {
    _title = std::move(title);
    if (_parent) _parent->childItemDidChange(*this);
}

void ViewController::setTabBarItem(TabBarItem item) {
    _tabBarItem = std::move(item);
    if (_parent) _parent->childItemDidChange(*this);
}

void ViewController::notifyParentItemDidChange() {
    if (_parent) _parent->childItemDidChange(*this);
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this || child->_parent == this) return;
    // A child has one parent at a time. The shared_ptr argument keeps it alive while the old
    // parent lets go.
    child->removeFromParentViewController();
    child->_parent = this;
    _children.push_back(std::move(child));
}

void ViewController::removeChildViewController(const ViewController* child) {
    auto found = std::find_if(_children.begin(), _children.end(), [&](const auto& c) { return c.get() == child; });
    if (found == _children.end()) return;
    // The vector may hold the last reference, and _parent is still to be cleared after the erase.
    auto keepAlive = *found;
    _children.erase(found);
    keepAlive->_parent = nullptr;
}

void ViewController::removeFromParentViewController() {
    if (_parent) _parent->removeChildViewController(this);
}

NavigationController* ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller does not find itself.
    for (ViewController* p = _parent; p; p = p->_parent) {
        if (NavigationController* navigation = p->asNavigationController()) return navigation;
    }
    return nullptr;
}

// Follows containment only, not presentation: a presented controller without a parent is its own
// outermost.
ViewController* ViewController::outermost() {
    ViewController* root = this;
    while (root->_parent) root = root->_parent;
    return root;
}

const ViewController* ViewController::outermost() const {
    const ViewController* root = this;
    while (root->_parent) root = root->_parent;
    return root;
}

// The result does not own the controller; a caller that keeps it must hold a shared_ptr of its
// own.
ViewController* ViewController::presentingViewController() const { return outermost()->_presenting.lock().get(); }

ViewController* ViewController::presentedViewController() const { return outermost()->_presented.get(); }

bool ViewController::keyPressed(const KeyPress& key) {
    // The lookup starts at the outermost container, so a key that reaches a child deep inside
    // still goes to the presentation covering the whole container.
    if (ViewController* presented = presentedViewController(); presented && presented != this) {
        return presented->keyPressed(key);
    }
    if (ViewController* child = childViewControllerForKeys()) return child->keyPressed(key);
    return false;
}

bool ViewController::textInput(const std::string& text) {
    if (ViewController* presented = presentedViewController(); presented && presented != this) {
        return presented->textInput(text);
    }
    if (ViewController* child = childViewControllerForKeys()) return child->textInput(text);
    return false;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    ViewController* host = outermost();
    // This and the other early returns below leave completion uncalled.
    if (!controller || controller.get() == host || host->_presented) return;
    if (controller->_parent || !controller->_presenting.expired()) return;  // shown elsewhere already
    // The host's own window is preferred; the key window serves a host that is not in one.
    Window* window = host->isViewLoaded() && host->_view->window() ? host->_view->window() : Window::keyWindow();
    if (!window) return;

    // Both links are set before the view loads, so viewDidLoad can already ask for
    // presentingViewController.
    host->_presented = controller;
    controller->_presenting = host->weak_from_this();
    const uint64_t transition = controller->_transition = nextTransition();
    auto view = controller->view();
    // Remembered before the state changes, so that a host that was not on screen gets neither half
    // of the disappearance pair.
    const bool hostShown = isShown(host->_appearance);

    if (hostShown) host->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    window->addOverlay(view);

    // The closure keeps the presented controller alive through the animation but does not prolong
    // the host's life.
    std::weak_ptr<ViewController> weakHost = host->weak_from_this();
    auto finish = [weakHost, controller, transition, hostShown, completion = std::move(completion)] {
        // A dismissal that began meanwhile has taken over the appearance calls.
        if (controller->_transition == transition) {
            controller->endAppearanceTransition();
            if (auto strongHost = weakHost.lock(); strongHost && hostShown) strongHost->endAppearanceTransition();
        }
        // Runs even when a dismissal took over, unlike the appearance calls above.
        if (completion) completion();
    };
    if (!animated) {
        finish();
        return;
    }
    const Rect bounds = window->bounds();
    // Starts one window height down: in a window 768 high the view slides from y 768 to y 0. The
    // animations closure captures locals by reference, so it must not be kept beyond this call.
    view->setFrame(bounds.offsetBy(0, bounds.height()));
    Animator::shared().animate(kPresentationDuration, 0, AnimationOptionNone, [&] { view->setFrame(bounds); },
                               [finish = std::move(finish)](bool) { finish(); });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    // A controller that both presents and is presented dismisses what it presents. When there is
    // neither, completion is not called.
    ViewController* root = outermost();
    if (root->_presented) {
        root->dismissPresented(animated, true, std::move(completion));
    } else if (auto presenter = root->_presenting.lock()) {
        presenter->dismissPresented(animated, true, std::move(completion));
    }
}

void ViewController::dismissPresented(bool animated, bool comesBack, std::function<void()> completion) {
    auto controller = _presented;
    // Already on its way out: the dismissal under way finishes the job.
    if (!controller || !isShown(controller->_appearance)) return;
    // Presentations stacked on the one going away go first, at once.
    if (controller->_presented) controller->dismissPresented(false, false, {});

    // The new number disarms the finish closure of a present still sliding in: if that one carries
    // 5 and this draws 6, it skips its appearance calls.
    const uint64_t transition = controller->_transition = nextTransition();
    auto view = controller->_view;
    Window* window = view ? view->window() : nullptr;
    // We come back into view only if the presentation had hidden us.
    const bool hostReturns = comesBack && !isShown(_appearance) && isViewLoaded() && _view->window();

    controller->beginAppearanceTransition(false, animated);
    // A host still in Disappearing, because the present was cut short, turns straight to Appearing
    // without a viewDidDisappear.
    if (hostReturns) beginAppearanceTransition(true, animated);

    std::weak_ptr<ViewController> weakHost = weak_from_this();
    auto finish = [weakHost, controller, transition, hostReturns, completion = std::move(completion)] {
        if (controller->_transition != transition) return;  // superseded
        auto host = weakHost.lock();
        if (controller->_view) {
            // The window is looked up again, as the view may have left it during the animation.
            if (Window* window = controller->_view->window()) window->removeOverlay(controller->_view.get());
        }
        // The links are cut before the callbacks below, so the host may present another controller
        // from its viewDidAppear or from completion.
        if (host && host->_presented == controller) host->_presented.reset();
        controller->_presenting.reset();
        if (host && hostReturns) host->endAppearanceTransition();
        controller->endAppearanceTransition();
        if (completion) completion();
    };
    // Without a window there is nothing to slide, so the state is settled at once.
    if (!animated || !window) {
        finish();
        return;
    }
    const Rect bounds = window->bounds();
    Animator::shared().animate(kPresentationDuration, 0, AnimationOptionNone,
                               [&] { view->setFrame(bounds.offsetBy(0, bounds.height())); },
                               [finish = std::move(finish)](bool) { finish(); });
}

void ViewController::setStatusBarHidden(bool hidden) { Application::shared().setStatusBarHidden(hidden); }

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const {
    return orientation != InterfaceOrientation::PortraitUpsideDown;
}

}  // namespace platform::ui

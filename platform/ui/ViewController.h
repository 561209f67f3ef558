#pragma once
// A view controller manages one screen: it makes its view on first request (loadView, then
// viewDidLoad), hears when that view appears and disappears, presents other controllers
// modally and answers memory warnings.
//
// Appearance: viewWillAppear / viewDidAppear / viewWillDisappear / viewDidDisappear come in
// pairs through beginAppearanceTransition / endAppearanceTransition, which also pass them on
// to the child controllers whose views are inside this one's. In a change of screens the
// controller that goes away hears first and last:
//     present:  presenter willDisappear, presented willAppear, (slide up 0.3 s),
//               presented didAppear, presenter didDisappear, completion
//     dismiss:  presented willDisappear, presenter willAppear, (slide down 0.3 s, overlay
//               removed), presenter didAppear, presented didDisappear, completion
// The presenter is the outermost container of the controller asked to present (so that a
// screen inside a navigation stack presents over the whole interface), and a presented
// controller's view is a window overlay filling the window. One presentation per presenter
// at a time: a second request while one is shown is ignored.
//
// Containers (navigation and tab bar controllers) own their children through
// addChildViewController / removeChildViewController, put the children's views inside their
// own and call the children's appearance transitions when they switch between them.
//
// Interface files: a controller made with a nib name builds its view from that interface file
// (InterfaceFile.h) when the view is first asked for, binding the file's outlets and actions
// to those the controller registered by name (registerOutlet, registerAction) in its
// constructor. A file that cannot be read or does not match the controller is logged, and the
// controller gets the plain default view instead.
//
// Every live controller hears ApplicationDidReceiveMemoryWarningNotification (posted on the
// main thread) through didReceiveMemoryWarning.
//
// Controllers are created with std::make_shared. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/KeyPress.h"

namespace platform {
class Image;
}

namespace platform::ui {

class Control;
class NavigationController;
class View;

enum class InterfaceOrientation : int32_t {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

// What a tab bar shows for a controller besides its title.
struct TabBarItem {
    std::string imageName;  // resource name, e.g. "tower"
    std::shared_ptr<platform::Image> image;
};

enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    static constexpr double kPresentationDuration = 0.3;  // seconds

    ViewController();
    // The view comes from the interface file `nibName` (".json") in the resource folders, or
    // in their subfolder `bundle` when one is given.
    explicit ViewController(std::string nibName, std::string bundle = std::string());
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // --- the view
    // Loads the view on first request: loadView, then viewDidLoad, once.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return _view != nullptr; }
    // For loadView overrides: the view this controller manages.
    void setView(std::shared_ptr<View> view) { _view = std::move(view); }
    // Default: the interface file's views when the controller has a nib name; otherwise (or
    // when the file fails) a plain view with the key window's application frame that follows
    // its superview's size.
    virtual void loadView();
    const std::string& nibName() const { return _nibName; }
    const std::string& nibBundle() const { return _nibBundle; }

    // --- for the interface loader
    // Sets the outlet registered under `name` to the view; false when there is no such outlet
    // or the view is not of the outlet's class.
    bool connectOutlet(const std::string& name, const std::shared_ptr<View>& view);
    // The action registered under `name` ("sendEmail:" and "sendEmail" are the same name), or
    // an empty function.
    std::function<void(Control&)> actionNamed(const std::string& name) const;
    virtual void viewDidLoad() {}

    // --- appearance (overrides call the base first)
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);
    AppearanceState appearanceState() const { return _appearance; }
    // Sends viewWillAppear (appearing) or viewWillDisappear, unless the controller is already
    // on its way there, and passes it on to the children whose views are inside this view.
    void beginAppearanceTransition(bool appearing, bool animated);
    // Sends the matching viewDidAppear / viewDidDisappear to this controller and to the
    // children in a transition.
    void endAppearanceTransition();

    // --- memory
    virtual void didReceiveMemoryWarning() {}

    // --- keys
    // A key pressed while this controller's screen is in front; true when it was used. The
    // default passes it on to what is in front of this screen: the controller it presents,
    // else the child a container shows (the top of a navigation stack, the selected tab).
    // Screens that take keys override it and call the base for the keys they leave.
    virtual bool keyPressed(const KeyPress& key);
    // Text typed while this controller's screen is in front (UTF-8, as the keyboard and its
    // input method give it); passed on like keys, true when it was used.
    virtual bool textInput(const std::string& text);

    // --- what containers show for it
    const std::string& title() const { return _title; }
    void setTitle(std::string title);
    const TabBarItem& tabBarItem() const { return _tabBarItem; }
    void setTabBarItem(TabBarItem item);

    // --- containment
    ViewController* parentViewController() const { return _parent; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return _children; }
    // Asks the parent to let go of this controller.
    void removeFromParentViewController();
    // The nearest enclosing navigation controller, or nullptr.
    NavigationController* navigationController() const;

    // --- modal presentation
    // The controller that presented this one (or one of its containers), or nullptr.
    ViewController* presentingViewController() const;
    // The controller this one (or its outermost container) presents, or nullptr.
    ViewController* presentedViewController() const;
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, this controller
    // itself (or the presented container it is in). Nested presentations above go too.
    void dismissViewController(bool animated, std::function<void()> completion = {});

    // --- screen
    // The desktop has no status bar: the application only remembers the setting.
    void setStatusBarHidden(bool hidden);
    // Default: every orientation but portrait upside down.
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const;

protected:
    // What interface files may connect to, by name; `field` must live as long as the
    // controller (a member). Call from the constructor.
    template <typename T>
    void registerOutlet(const std::string& name, std::shared_ptr<T>& field) {
        _outlets[name] = [&field](const std::shared_ptr<View>& view) {
            auto typed = std::dynamic_pointer_cast<T>(view);
            if (!typed) return false;
            field = std::move(typed);
            return true;
        };
    }
    void registerAction(const std::string& name, std::function<void(Control&)> action);

    // Makes `child` a child of this container (taking it from any other parent). The container
    // puts the child's view where it wants it.
    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeChildViewController(const ViewController* child);
    // A child's title or tab bar item changed (a container refreshes its bars).
    virtual void childItemDidChange(ViewController&) {}
    // Tells the parent that what it shows for this controller changed (a navigation stack
    // whose root's item stands for the whole stack).
    void notifyParentItemDidChange();
    // Navigation controllers answer themselves.
    virtual NavigationController* asNavigationController() { return nullptr; }
    // The child whose screen is in front, which hears the keys; none by default.
    virtual ViewController* childViewControllerForKeys() const { return nullptr; }

private:
    ViewController* outermost();
    const ViewController* outermost() const;
    // comesBack: whether this controller reappears (false when it is itself on its way out).
    void dismissPresented(bool animated, bool comesBack, std::function<void()> completion);

    std::shared_ptr<View> _view;
    bool _loadingView = false;
    std::string _nibName;
    std::string _nibBundle;
    std::map<std::string, std::function<bool(const std::shared_ptr<View>&)>> _outlets;
    std::map<std::string, std::function<void(Control&)>> _actions;
    AppearanceState _appearance = AppearanceState::Disappeared;
    bool _transitionAnimated = false;
    std::string _title;
    TabBarItem _tabBarItem;
    ViewController* _parent = nullptr;  // owns us
    std::vector<std::shared_ptr<ViewController>> _children;
    std::shared_ptr<ViewController> _presented;
    std::weak_ptr<ViewController> _presenting;
    uint64_t _transition = 0;  // the present or dismiss under way for this presented controller
    ObserverToken _memoryWarningObserver = 0;
};

}  // namespace platform::ui

#pragma once
// Screens side by side behind a tab bar along the bottom edge: one tab per screen, in order,
// showing the screen's tab bar item image (drawn as a template in the tab's tint) over its
// title. The first screen is selected when the screens are set; tapping a tab switches to its
// screen. The selected screen's view fills the area above the bar and follows its size.
//
// When the tab bar controller is on screen a switch calls, in order:
//     old.viewWillDisappear, new.viewWillAppear, new.viewDidAppear, old.viewDidDisappear
//
// Made with std::make_shared. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class Control;
class TabBarController;

// The bar of tabs; one TabBarButton per screen.
class TabBar : public View {
public:
    static constexpr double kHeight = 49;  // points

    explicit TabBar(const Rect& frame = Rect());
    std::string className() const override { return "TabBar"; }

    static Color backgroundColorForBar() { return Color::white(0.1); }
    // Behind the selected tab.
    static Color selectionColor() { return Color::white(0.28); }
    static Color selectedTintColor() { return Color::rgba(0.16, 0.60, 1.0); }
    static Color unselectedTintColor() { return Color::white(0.6); }

    // The tabs, in order.
    const std::vector<std::shared_ptr<Control>>& buttons() const { return _buttons; }

    // One stop for Tab, entered at the selected tab; Left / Right move between the tabs (the
    // keys the screen in front leaves), Return selects the focused one.
    bool isFocusGroup() const override { return true; }
    View* preferredFocusedView() override;
    void layoutSubviews() override;

private:
    friend class TabBarController;
    void setItems(const std::vector<std::pair<std::string, TabBarItem>>& items, std::function<void(int)> onTap);
    void setItem(int index, const std::string& title, const TabBarItem& item);
    void setSelectedIndex(int index);

    std::vector<std::shared_ptr<Control>> _buttons;
};

class TabBarController : public ViewController {
public:
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return _controllers; }
    // One tab per controller, in order; the first is selected.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);

    int selectedIndex() const { return _selectedIndex; }
    ViewController* selectedViewController() const;
    // Out-of-range indices and the current tab are ignored.
    void setSelectedIndex(int index);

    const std::shared_ptr<TabBar>& tabBar() const { return _tabBar; }

    void loadView() override;
    // The selected screen first; when outermost, what it leaves moves the focus
    // (FocusNavigation.h).
    bool keyPressed(const KeyPress& key) override;

protected:
    void childItemDidChange(ViewController& child) override;
    ViewController* childViewControllerForKeys() const override { return selectedViewController(); }

private:
    Rect contentFrame() const;
    void install(ViewController& controller);

    std::vector<std::shared_ptr<ViewController>> _controllers;
    int _selectedIndex = -1;
    std::shared_ptr<TabBar> _tabBar = std::make_shared<TabBar>();
};

}  // namespace platform::ui

/*
 * Keeps a row of tab buttons and a list of child screens in step, with the view of the selected
 * screen placed under the bar. A tap runs the closure given to TabBar::setItems(), which calls
 * TabBarController::setSelectedIndex(); that marks the button, swaps the views and, if the
 * controller is on screen, sends the appearance calls to both screens. The selection can be made
 * before the view exists: it is then only recorded, and loadView() installs the chosen screen.
 * Buttons and controllers share their indices, so both lists have to change together.
 */
#include "platform/ui/TabBarController.h"

#include <cairo.h>

#include <algorithm>

#include "platform/ui/Control.h"
#include "platform/ui/FocusNavigation.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextLayout.h"

namespace platform::ui {

namespace {

constexpr double kTitleFontSize = 10;     // points
constexpr double kTitleHeight = 13;       // points, at the bottom of the tab
constexpr double kImageSize = 30;         // points, the largest image shown
constexpr double kSelectionInset = 2;     // points around the selected tab's highlight
constexpr double kSelectionRadius = 4;    // points

// A controller still on its way in counts as shown, so its children get their appearance calls
// too; one on its way out does not.
bool isShown(AppearanceState state) {
    return state == AppearanceState::Appearing || state == AppearanceState::Appeared;
}

// One tab: a template image over a title, on a highlight when selected.
class TabBarButton : public Control {
public:
    std::string className() const override { return "TabBarButton"; }
    // Return on a focused tab selects it, as a tap does (Control::keyPressed).
    bool canBecomeFocused() const override { return isEnabled(); }
    bool hasContent() const override { return true; }
    std::string dumpText() const override { return _title; }
    std::string dumpImage() const override { return _image ? _image->resourceName() : std::string(); }

    void setContent(std::string title, std::shared_ptr<platform::Image> image) {
        _title = std::move(title);
        _image = std::move(image);
        setNeedsDisplay();
    }
    void setSelected(bool selected) {
        if (_selected == selected) return;
        _selected = selected;
        setNeedsDisplay();
    }
    bool isSelected() const { return _selected; }

    void draw(cairo_t* cairo) override {
        const Rect area = bounds();
        if (_selected) {
            const Color c = TabBar::selectionColor();
            const double x0 = kSelectionInset, y0 = kSelectionInset;
            const double x1 = area.width() - kSelectionInset, y1 = area.height() - kSelectionInset;
            const double r = kSelectionRadius;
            // Four quarter circles, clockwise from the top right corner; cairo_arc joins each to
            // the one before with a straight line.
            cairo_new_sub_path(cairo);
            cairo_arc(cairo, x1 - r, y0 + r, r, -1.5707963, 0);
            cairo_arc(cairo, x1 - r, y1 - r, r, 0, 1.5707963);
            cairo_arc(cairo, x0 + r, y1 - r, r, 1.5707963, 3.1415926);
            cairo_arc(cairo, x0 + r, y0 + r, r, 3.1415926, 4.712389);
            cairo_close_path(cairo);
            cairo_set_source_rgba(cairo, c.red, c.green, c.blue, c.alpha);
            cairo_fill(cairo);
        }
        const Color tint = _selected ? TabBar::selectedTintColor() : TabBar::unselectedTintColor();
        if (_image && _image->surface()) {
            // Tab images are templates: their alpha is painted in the tab's tint.
            const double scale = std::min({1.0, kImageSize / std::max(1.0, _image->pointWidth()),
                                           kImageSize / std::max(1.0, _image->pointHeight())});
            const double w = _image->pointWidth() * scale, h = _image->pointHeight() * scale;
            // Centres the image in the room above the title: in a bar 49 high, a 30-point image
            // starts at (49 - 13 - 30) / 2 = 3.
            const double top = (area.height() - kTitleHeight - h) / 2;
            cairo_save(cairo);
            cairo_translate(cairo, (area.width() - w) / 2, std::max(0.0, top));
            // The mask is painted in the surface's own units, so the scale is the drawn size over
            // width() and height(), not over the point size used above.
            cairo_scale(cairo, w / _image->width(), h / _image->height());
            cairo_set_source_rgba(cairo, tint.red, tint.green, tint.blue, tint.alpha);
            cairo_mask_surface(cairo, _image->surface(), 0, 0);
            cairo_restore(cairo);
        }
        drawText(cairo, _title, Font::boldSystemFont(kTitleFontSize), tint, TextAlignment::Center,
                 Rect(0, area.height() - kTitleHeight - 1, area.width(), kTitleHeight), 1);
    }

private:
    std::string _title;
    std::shared_ptr<platform::Image> _image;
    bool _selected = false;
};

// What a tab shows for a screen: its own title and item, or for a navigation stack without
// them, its root's.
std::pair<std::string, TabBarItem> tabContent(const ViewController& controller) {
    std::pair<std::string, TabBarItem> content{controller.title(), controller.tabBarItem()};
    const auto* nav = dynamic_cast<const NavigationController*>(&controller);
    if (!nav || nav->viewControllers().empty()) return content;
    const ViewController& root = *nav->viewControllers().front();
    // Title and item fall back separately: a stack with its own title but no image keeps the title
    // and takes the root's whole item.
    if (content.first.empty()) content.first = root.title();
    if (!content.second.image && content.second.imageName.empty()) content.second = root.tabBarItem();
    return content;
}

// A ready image wins over a name. With neither the result is null, and the button draws just its
// title.
std::shared_ptr<platform::Image> imageForItem(const TabBarItem& item) {
    if (item.image) return item.image;
    return item.imageName.empty() ? nullptr : platform::Image::named(item.imageName);
}

}  // namespace

TabBar::TabBar(const Rect& frame) : View(frame) {
    setBackgroundColor(backgroundColorForBar());
    // The flexible top margin keeps the bar at the bottom edge when its superview changes height.
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
}

// Replaces all the buttons. The new ones start unselected, so the caller has to follow with
// setSelectedIndex().
void TabBar::setItems(const std::vector<std::pair<std::string, TabBarItem>>& items, std::function<void(int)> onTap) {
    for (const auto& button : _buttons) button->removeFromSuperview();
    _buttons.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        auto button = std::make_shared<TabBarButton>();
        button->setContent(items[i].first, imageForItem(items[i].second));
        const int index = static_cast<int>(i);
        // The index is captured by value and stays tied to this button; a new order of screens
        // needs a new call of setItems().
        button->addTarget(ControlEvent::TouchUpInside, [onTap, index](Control&) { onTap(index); });
        addSubview(button);
        _buttons.push_back(std::move(button));
    }
    setNeedsLayout();
}

// Updates the button in place, which leaves its selection, frame and tap target as they were.
void TabBar::setItem(int index, const std::string& title, const TabBarItem& item) {
    if (index < 0 || index >= static_cast<int>(_buttons.size())) return;
    // The cast holds because setItems() puts nothing but TabBarButton objects into _buttons.
    static_cast<TabBarButton&>(*_buttons[static_cast<size_t>(index)]).setContent(title, imageForItem(item));
}

// An index that matches no button, such as -1, clears the highlight everywhere.
void TabBar::setSelectedIndex(int index) {
    for (size_t i = 0; i < _buttons.size(); ++i)
        static_cast<TabBarButton&>(*_buttons[i]).setSelected(static_cast<int>(i) == index);
}

View* TabBar::preferredFocusedView() {
    for (const auto& button : _buttons) {
        if (static_cast<TabBarButton&>(*button).isSelected()) return button.get();
    }
    return _buttons.empty() ? nullptr : _buttons.front().get();
}

void TabBar::layoutSubviews() {
    if (_buttons.empty()) return;
    const Rect area = bounds();
    // Equal shares: five tabs in 320 points get 64 each. The early return above avoids a division
    // by zero.
    const double width = area.width() / static_cast<double>(_buttons.size());
    for (size_t i = 0; i < _buttons.size(); ++i)
        _buttons[i]->setFrame(Rect(width * static_cast<double>(i), 0, width, area.height()));
}

ViewController* TabBarController::selectedViewController() const {
    if (_selectedIndex < 0 || _selectedIndex >= static_cast<int>(_controllers.size())) return nullptr;
    return _controllers[static_cast<size_t>(_selectedIndex)].get();
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
    // Null entries go first, as the loops below dereference each controller.
    std::erase(controllers, nullptr);
    const bool shown = isShown(appearanceState());
    // A strong reference, so the old screen survives the replacement of _controllers and can still
    // get its endAppearanceTransition() at the bottom.
    auto old = selectedViewController() ? _controllers[static_cast<size_t>(_selectedIndex)] : nullptr;
    if (old && shown) old->beginAppearanceTransition(false, false);
    if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
    // Only screens missing from the new list are removed as children.
    for (const auto& controller : _controllers) {
        if (std::find(controllers.begin(), controllers.end(), controller) == controllers.end())
            removeChildViewController(controller.get());
    }
    _controllers = std::move(controllers);
    std::vector<std::pair<std::string, TabBarItem>> items;
    for (const auto& controller : _controllers) {
        addChildViewController(controller);
        items.push_back(tabContent(*controller));
    }
    // The controller owns the bar, whose buttons hold this closure; a strong reference here would
    // form a cycle and neither would be freed.
    std::weak_ptr<ViewController> weak = weak_from_this();
    _tabBar->setItems(items, [weak](int index) {
        if (auto self = std::static_pointer_cast<TabBarController>(weak.lock())) self->setSelectedIndex(index);
    });
    _selectedIndex = _controllers.empty() ? -1 : 0;
    _tabBar->setSelectedIndex(_selectedIndex);
    auto selected = _selectedIndex >= 0 ? _controllers.front() : nullptr;
    // Without a loaded view there is nothing to install into yet; loadView() does it later.
    if (selected && isViewLoaded()) install(*selected);
    if (selected && shown) selected->beginAppearanceTransition(true, false);
    if (selected && shown) selected->endAppearanceTransition();
    if (old && shown) old->endAppearanceTransition();
}

void TabBarController::setSelectedIndex(int index) {
    if (index < 0 || index >= static_cast<int>(_controllers.size()) || index == _selectedIndex) return;
    // Both screens are held by strong references, since the appearance calls below run code that
    // might replace _controllers.
    auto old = selectedViewController() ? _controllers[static_cast<size_t>(_selectedIndex)] : nullptr;
    auto next = _controllers[static_cast<size_t>(index)];
    _selectedIndex = index;
    _tabBar->setSelectedIndex(index);
    if (!isViewLoaded()) return;
    const bool shown = isShown(appearanceState());
    // Loading the new screen comes before anything disappears: its viewDidLoad may build it.
    next->view();
    // Off screen the views are swapped without any appearance calls.
    if (shown) {
        if (old) old->beginAppearanceTransition(false, false);
        next->beginAppearanceTransition(true, false);
    }
    if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
    install(*next);
    if (shown) {
        next->endAppearanceTransition();
        if (old) old->endAppearanceTransition();
    }
}

Rect TabBarController::contentFrame() const {
    const Rect area = isViewLoaded() ? const_cast<TabBarController*>(this)->view()->bounds() : Rect();
    // The room above the bar: a view 480 high leaves 431. A view lower than the bar gives height
    // 0, not a negative one.
    return Rect(0, 0, area.width(), std::max(0.0, area.height() - TabBar::kHeight));
}

void TabBarController::install(ViewController& controller) {
    auto view = controller.view();
    view->setFrame(contentFrame());
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Inserted below the bar, so a screen's view cannot cover the tabs.
    this->view()->insertSubviewBelow(view, _tabBar.get());
}

void TabBarController::loadView() {
    ViewController::loadView();
    const auto& root = view();
    root->setBackgroundColor(Color::black());
    const Rect area = root->bounds();
    // The frame is set before the bar is added, so later resizing starts from a bar that already
    // sits at the bottom edge.
    _tabBar->setFrame(Rect(0, area.height() - TabBar::kHeight, area.width(), TabBar::kHeight));
    root->addSubview(_tabBar);
    if (ViewController* selected = selectedViewController()) install(*selected);
}

bool TabBarController::keyPressed(const KeyPress& key) {
    if (ViewController::keyPressed(key)) return true;
    // The keys the screen in front left move the focus, across the whole window.
    return !parentViewController() && handleFocusKeyForScreens(*this, key);
}

void TabBarController::childItemDidChange(ViewController& child) {
    for (size_t i = 0; i < _controllers.size(); ++i) {
        if (_controllers[i].get() != &child) continue;
        // Goes through tabContent() again, so that a navigation stack still falls back to its
        // root's title and item.
        const auto [title, item] = tabContent(child);
        _tabBar->setItem(static_cast<int>(i), title, item);
    }
}

}  // namespace platform::ui

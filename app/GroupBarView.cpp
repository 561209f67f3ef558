/*
 * Shows the sections as a row of buttons that can be moved sideways when it is wider than the bar.
 * _first is the shared state: the arrows, the wheel and the keyboard change it and ask for a
 * layout, and layoutSubviews() turns it into positions and hidden flags. Code that reads
 * isHidden() therefore depends on a layout having run since the last change, which is why
 * moveFocus() forces one. A tap reports its index through the action and does not move the
 * highlight itself; setSelectedIndex() does.
 */
#include "app/GroupBarView.h"

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/KeyPress.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr double kFontSize = 14;
constexpr double kPadding = 12;      // points each side of a title
constexpr double kSpacing = 6;       // points between buttons
constexpr double kMaxWidth = 220;    // points; longer titles are cut
constexpr double kArrowWidth = 28;   // points

// The arrows serve the pointer: the keyboard moves along the sections themselves.
class ArrowButton : public Button {
public:
    bool canBecomeFocused() const override { return false; }
};

// A section: Left and Right go to the bar, which walks the sections, hidden ones included.
class SectionButton : public Button {
public:
    explicit SectionButton(GroupBarView& bar) : _bar(bar) {}
    bool keyPressed(const KeyPress& key) override {
        // With Ctrl, Alt or Shift held the key is an ordinary button's; at either end moveFocus()
        // gives false and the key counts as unused.
        if (!key.ctrl && !key.alt && !key.shift && (key.name == "Left" || key.name == "Right")) {
            return _bar.moveFocus(key.name == "Left" ? -1 : 1);
        }
        return Button::keyPressed(key);
    }

private:
    GroupBarView& _bar;  // owns this button
};

std::shared_ptr<Button> makeArrow(const std::string& title) {
    auto button = std::make_shared<ArrowButton>();
    button->setTitle(title, ControlState::Normal);
    button->setTitleColor(Color::darkGray(), ControlState::Normal);
    button->setTitleFont(Font::boldSystemFont(18));
    button->setBackgroundColor(Color::white(0.93));
    return button;
}

}  // namespace

GroupBarView::GroupBarView() {
    setBackgroundColor(Color::white(0.93));
    setAutoresizingMask(AutoresizingFlexibleWidth);
    _previous = makeArrow("\u2039");
    _next = makeArrow("\u203a");
    _previous->addTarget(ControlEvent::TouchUpInside, [this](Control&) { shift(-3); });
    _next->addTarget(ControlEvent::TouchUpInside, [this](Control&) { shift(3); });
}

void GroupBarView::setTitles(const std::vector<std::string>& titles) {
    // Equal titles keep the buttons, and with them the focus and the place scrolled to.
    if (titles == _titles) return;
    // The focus stays on the same place in the bar when its buttons are made again.
    const std::optional<size_t> focused = focusedSection();
    _titles = titles;
    for (auto& button : _buttons) button->removeFromSuperview();
    _buttons.clear();
    for (size_t i = 0; i < _titles.size(); ++i) {
        auto button = std::make_shared<SectionButton>(*this);
        button->setTitle(_titles[i], ControlState::Normal);
        button->setTitleFont(Font::systemFont(kFontSize));
        button->layer()->setCornerRadius(12);
        // A title 100 points wide gets 100 + 2 * 12 = 124, one of 210 is held to 220. The width is
        // settled here; the layout sets the place and the height.
        const double width = measureText(_titles[i], Font::systemFont(kFontSize), Size{}, 1).width;
        button->setFrame(Rect(0, 0, std::min(kMaxWidth, width + 2 * kPadding), kHeight - 10));
        // The index is captured by value and stays right because changed titles make all the
        // buttons anew.
        button->addTarget(ControlEvent::TouchUpInside, [this, i](Control&) {
            if (_action) _action(i);
        });
        addSubview(button);
        _buttons.push_back(std::move(button));
    }
    if (_selected >= _titles.size()) _selected = 0;
    // The empty case is tested separately because size() - 1 would wrap round to a huge number.
    _first = std::min(_first, _titles.empty() ? 0 : _titles.size() - 1);
    styleButtons();
    setNeedsLayout();
    if (focused && !_buttons.empty()) {
        // With the focus on index 5 and three new titles, it goes to index 2.
        const size_t index = std::min(*focused, _buttons.size() - 1);
        layoutIfNeeded();
        if (Window* shownIn = window()) shownIn->setFocusedView(_buttons[index]);
    }
}

void GroupBarView::setSelectedIndex(size_t index) {
    if (index >= _titles.size()) index = 0;
    _selected = index;
    styleButtons();
}

void GroupBarView::styleButtons() {
    for (size_t i = 0; i < _buttons.size(); ++i) {
        const bool chosen = i == _selected;
        _buttons[i]->setTitleColor(chosen ? Color::whiteColor() : Color::black(), ControlState::Normal);
        _buttons[i]->setTitleColor(Color::gray(), ControlState::Highlighted);
        _buttons[i]->layer()->setBackgroundColor(chosen ? Color::rgba(0.2, 0.4, 0.8) : Color::white(1));
    }
}

void GroupBarView::shift(int by) {
    if (_titles.empty()) return;
    const int last = static_cast<int>(_titles.size()) - 1;
    // Worked out in signed numbers: from 1, a shift of -3 gives -2 and is held to 0, where size_t
    // would wrap.
    _first = static_cast<size_t>(std::clamp(static_cast<int>(_first) + by, 0, last));
    setNeedsLayout();
}

std::optional<size_t> GroupBarView::focusedSection() const {
    Window* shownIn = window();
    auto focused = shownIn ? shownIn->focusedView() : nullptr;
    for (size_t i = 0; focused && i < _buttons.size(); ++i) {
        if (_buttons[i] == focused) return i;
    }
    return std::nullopt;
}

View* GroupBarView::preferredFocusedView() {
    // The chosen button may be scrolled out; then the first one shown takes the focus, and null is
    // returned when none is shown.
    if (_selected < _buttons.size() && !_buttons[_selected]->isHidden()) return _buttons[_selected].get();
    for (const auto& button : _buttons) {
        if (!button->isHidden()) return button.get();
    }
    return nullptr;
}

bool GroupBarView::moveFocus(int by) {
    const std::optional<size_t> from = focusedSection();
    Window* shownIn = window();
    if (!from || !shownIn) return false;
    const long to = static_cast<long>(*from) + by;
    if (to < 0 || to >= static_cast<long>(_buttons.size())) return false;
    const auto index = static_cast<size_t>(to);
    // Bring it in: from the left as the first shown, from the right one step at a time.
    if (index < _first) _first = index;
    setNeedsLayout();
    layoutIfNeeded();
    // Each round drops one button from the left. It ends when the target shows, or at the latest
    // when the target is itself the first.
    while (_buttons[index]->isHidden() && _first < index) {
        ++_first;
        setNeedsLayout();
        layoutIfNeeded();
    }
    return shownIn->setFocusedView(_buttons[index]);
}

bool GroupBarView::scrollWheel(double notches) {
    // The sign alone counts: a fast turn moves one section per event too.
    shift(notches > 0 ? -1 : 1);
    return true;
}

void GroupBarView::layoutSubviews() {
    const Rect area = bounds();
    // Hidden buttons count too, so the sum does not depend on _first: three of 100 points need 6 +
    // 3 * 106 = 324.
    double total = kSpacing;
    for (const auto& button : _buttons) total += button->frame().width() + kSpacing;
    const bool overflow = total > area.width();
    if (!overflow) _first = 0;
    const double left = overflow ? kArrowWidth : 0;
    const double right = overflow ? area.width() - kArrowWidth : area.width();
    double x = left + kSpacing;
    for (size_t i = 0; i < _buttons.size(); ++i) {
        auto& button = *_buttons[i];
        const double width = button.frame().width();
        const bool shown = i >= _first && x + width <= right;
        button.setHidden(!shown);
        if (!shown) continue;
        button.setFrame(Rect(x, 5, width, area.height() - 10));
        x += width + kSpacing;
    }
    for (auto* arrow : {_previous.get(), _next.get()}) {
        // The arrows are in the bar just while the buttons overflow, and one already there is not
        // added twice.
        if (!overflow) {
            arrow->removeFromSuperview();
            continue;
        }
        if (!arrow->superview()) addSubview(arrow->shared_from_this());
    }
    _previous->setFrame(Rect(0, 0, kArrowWidth, area.height()));
    _next->setFrame(Rect(area.width() - kArrowWidth, 0, kArrowWidth, area.height()));
}

}  // namespace app

/*
 * Lays out a title between an optional left and right button, and builds buttons in the bar's
 * look. The left place has two candidates: the owner's button and the back button, which stays
 * hidden while the owner's is set. The setters swap subviews, and layoutSubviews() later places
 * the buttons first and gives the title what is left. The bar knows nothing of screens: a tap on
 * the back button just runs the stored action.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"

namespace platform::ui {

namespace {

constexpr double kTitleFontSize = 20;        // points
constexpr double kButtonFontSize = 13;       // points
constexpr double kButtonMargin = 5;          // points from the bar's edge
constexpr double kButtonHeight = 30;         // points
constexpr double kButtonPadding = 10;        // points on each side of a button's title
constexpr double kMaxButtonWidth = 110;      // points
constexpr double kButtonCornerRadius = 5;    // points
const char* const kBackPrefix = "\u2039 ";   // "‹ " before the back button's title

}  // namespace

std::shared_ptr<Button> makeBarButton(const std::string& title) {
    auto button = std::make_shared<Button>(ButtonType::Custom);
    button->setTitle(title, ControlState::Normal);
    button->setTitleColor(Color::whiteColor(), ControlState::Normal);
    button->setTitleColor(Color::white(0.7), ControlState::Highlighted);
    button->setTitleFont(Font::boldSystemFont(kButtonFontSize));
    button->setOpaque(false);
    button->layer()->setBackgroundColor(Color::white(1, 0.12));
    button->layer()->setCornerRadius(kButtonCornerRadius);
    button->layer()->setBorderColor(Color::white(0, 0.5));
    button->layer()->setBorderWidth(1);
    // Measured in the same font as the title set above; the two must change together or the
    // padding is off.
    const double width = measureText(title, Font::boldSystemFont(kButtonFontSize), Size{}, 1).width;
    // A title 40 points wide gives a 60-point button; one of 100 would need 120 and is held to
    // 110.
    button->setFrame(Rect(0, 0, std::min(kMaxButtonWidth, width + 2 * kButtonPadding), kButtonHeight));
    return button;
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
    setAutoresizingMask(AutoresizingFlexibleWidth);
    setBackgroundColor(colorForStyle(_barStyle));
    // Created here and kept for the bar's lifetime, so title() and setTitle() use it without a
    // check.
    _titleLabel = std::make_shared<Label>();
    _titleLabel->setFont(Font::boldSystemFont(kTitleFontSize));
    _titleLabel->setTextColor(Color::whiteColor());
    _titleLabel->setTextAlignment(TextAlignment::Center);
    addSubview(_titleLabel);
}

Color NavigationBar::colorForStyle(BarStyle style) {
    return style == BarStyle::Black ? Color::black() : Color::rgba(0.43, 0.52, 0.64);
}

void NavigationBar::setBarStyle(BarStyle style) {
    _barStyle = style;
    setBackgroundColor(colorForStyle(style));
}

const std::string& NavigationBar::title() const { return _titleLabel->text(); }

void NavigationBar::setTitle(std::string title) { _titleLabel->setText(std::move(title)); }

// Replaces the button as a whole, since its width comes from its title. An empty title leaves no
// button, and layoutSubviews() allows for that.
void NavigationBar::setBackButton(std::string title, std::function<void()> action) {
    if (_backButton) _backButton->removeFromSuperview();
    _backButton.reset();
    _backAction = std::move(action);
    if (title.empty()) return;
    _backButton = makeBarButton(kBackPrefix + title);
    _backButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
        // The action may pop the screen that owns this bar's stack.
        auto keepAlive = weak_from_this().lock();
        // Runs a copy: a pop leads NavigationController::updateBar() back into setBackButton(),
        // which overwrites _backAction while the action is still running.
        if (auto action = _backAction) action();
    });
    _backButton->setHidden(_leftButton != nullptr);
    addSubview(_backButton);
    setNeedsLayout();
}

void NavigationBar::setLeftButton(std::shared_ptr<Button> button) {
    if (_leftButton) _leftButton->removeFromSuperview();
    _leftButton = std::move(button);
    if (_leftButton) addSubview(_leftButton);
    // Passing nullptr as the left button brings a hidden back button into view again.
    if (_backButton) _backButton->setHidden(_leftButton != nullptr);
    setNeedsLayout();
}

void NavigationBar::setRightButton(std::shared_ptr<Button> button) {
    if (_rightButton) _rightButton->removeFromSuperview();
    _rightButton = std::move(button);
    if (_rightButton) addSubview(_rightButton);
    setNeedsLayout();
}

// Keeps the button's width but sets its height and position. In a bar 44 points high, y is (44 -
// 30) / 2 = 7.
void NavigationBar::placeButton(Button& button, bool left) {
    const Rect area = bounds();
    const double width = button.frame().width();
    const double x = left ? kButtonMargin : area.width() - kButtonMargin - width;
    button.setFrame(Rect(x, (area.height() - kButtonHeight) / 2, width, kButtonHeight));
}

void NavigationBar::layoutSubviews() {
    const Rect area = bounds();
    double leftRoom = 0, rightRoom = 0;
    // Null when neither button exists; leftRoom then stays 0.
    const std::shared_ptr<Button>& left = _leftButton ? _leftButton : _backButton;
    if (left) {
        placeButton(*left, true);
        leftRoom = left->frame().maxX();
    }
    if (_rightButton) {
        placeButton(*_rightButton, false);
        rightRoom = area.width() - _rightButton->frame().minX();
    }
    // The title stays centred on the bar, clear of the buttons on both sides.
    const double side = std::max(leftRoom, rightRoom) + kButtonMargin;
    // In a bar 320 wide, a left button 60 wide ends at 65, so side is 70 and the title gets 180.
    // Wide buttons in a narrow bar would make the width negative, hence the floor at 0.
    _titleLabel->setFrame(Rect(side, 0, std::max(0.0, area.width() - 2 * side), area.height()));
}

}  // namespace platform::ui

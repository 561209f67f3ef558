#pragma once
// The bar across the top of a navigation stack: the title of the screen on top, centred, and
// on the left a back button titled after the screen below (or whatever left button the owner
// put there), with an optional button on the right. Two looks: the default blue-grey bar with
// white text, and the black bar.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {

class Button;
class Label;

// Values as the platform's bars have always numbered them.
enum class BarStyle : int32_t {
    Default = 0,
    Black = 1,
};

class NavigationBar : public View {
public:
    static constexpr double kHeight = 44;  // points

    explicit NavigationBar(const Rect& frame = Rect());

    std::string className() const override { return "NavigationBar"; }

    BarStyle barStyle() const { return _barStyle; }
    void setBarStyle(BarStyle style);
    // The bar's background for a style.
    static Color colorForStyle(BarStyle style);

    const std::string& title() const;
    void setTitle(std::string title);

    // Empty title: no back button. The action runs when it is tapped.
    void setBackButton(std::string title, std::function<void()> action);
    const std::shared_ptr<Button>& backButton() const { return _backButton; }
    // Buttons the owner supplies; a left button takes the back button's place.
    void setLeftButton(std::shared_ptr<Button> button);
    void setRightButton(std::shared_ptr<Button> button);
    const std::shared_ptr<Button>& leftButton() const { return _leftButton; }
    const std::shared_ptr<Button>& rightButton() const { return _rightButton; }

    const std::shared_ptr<Label>& titleLabel() const { return _titleLabel; }

    void layoutSubviews() override;

private:
    void placeButton(Button& button, bool left);

    BarStyle _barStyle = BarStyle::Default;
    std::shared_ptr<Label> _titleLabel;
    std::shared_ptr<Button> _backButton;
    std::function<void()> _backAction;
    std::shared_ptr<Button> _leftButton;
    std::shared_ptr<Button> _rightButton;
};

// A button in a bar's look: a bordered rounded title, for bars' left and right items.
std::shared_ptr<Button> makeBarButton(const std::string& title);

}  // namespace platform::ui

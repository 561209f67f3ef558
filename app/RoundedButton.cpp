/*
 * Builds a custom Button with its colours, font and border set, then gives it a frame at the
 * origin, wide enough for its title, for the caller to place.
 */
#include "app/RoundedButton.h"

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"

namespace app {

using namespace platform::ui;

std::shared_ptr<Button> makeRoundedButton(const std::string& title) {
    constexpr double kFontSize = 16, kPadding = 18, kHeight = 40;
    auto button = std::make_shared<Button>(ButtonType::Custom);
    button->setTitle(title, ControlState::Normal);
    button->setTitleFont(Font::boldSystemFont(kFontSize));
    button->setTitleColor(Color::rgba(0.1, 0.3, 0.7), ControlState::Normal);
    button->setTitleColor(Color::lightGray(), ControlState::Highlighted);
    button->setOpaque(false);
    button->layer()->setBackgroundColor(Color::whiteColor());
    button->layer()->setCornerRadius(8);
    button->layer()->setBorderColor(Color::white(0.6));
    button->layer()->setBorderWidth(1);
    // Measured with the font the title is drawn in; the two must change together. A title 100 wide
    // gives 100 + 2 * 18 = 136, and one 30 wide gives 66, raised to 80.
    const double width = measureText(title, Font::boldSystemFont(kFontSize), Size{}, 1).width;
    button->setFrame(Rect(0, 0, std::max(80.0, width + 2 * kPadding), kHeight));
    return button;
}

}  // namespace app

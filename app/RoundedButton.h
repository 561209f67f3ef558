#pragma once
// A button for the application's own screens: a dark title in a white rounded box with a thin
// border, sized to its title.

#include <memory>
#include <string>

namespace platform::ui {
class Button;
}

namespace app {

std::shared_ptr<platform::ui::Button> makeRoundedButton(const std::string& title);

}  // namespace app

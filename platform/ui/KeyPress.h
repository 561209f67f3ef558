#pragma once
// One key pressed in a window, as the screens hear it: SDL's key name ("Space", "Escape",
// "Left", "A", ...) and whether it is the keyboard's auto-repeat of a key held down.

#include <string>

namespace platform::ui {

struct KeyPress {
    std::string name;
    bool repeat = false;
};

}  // namespace platform::ui

#pragma once
// One key pressed in a window, as the screens hear it: SDL's key name ("Space", "Escape",
// "Left", "A", ...), whether it is the keyboard's auto-repeat of a key held down, and the
// modifier keys held with it (either side's). The name does not change with the modifiers:
// Shift+A is "A" with shift set.

#include <string>

namespace platform::ui {

struct KeyPress {
    std::string name;
    bool repeat = false;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

}  // namespace platform::ui

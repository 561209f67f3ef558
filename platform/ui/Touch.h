#pragma once
// One finger (or the mouse's left button) on the window. Main thread only.

#include "platform/ui/Geometry.h"

namespace platform::ui {

enum class TouchPhase { Began, Moved, Ended, Cancelled };

struct Touch {
    TouchPhase phase = TouchPhase::Began;
    Point locationInWindow;  // points
    double timestamp = 0;    // seconds, the shared clock
    int tapCount = 1;        // taps in quick succession at about the same place
};

}  // namespace platform::ui

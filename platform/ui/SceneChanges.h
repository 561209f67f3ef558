#pragma once
// Whether anything visible changed since the window was last composited. Views and layers
// mark it; the run loop composites only when it is set, so a still screen costs nothing.
// Main thread only.

namespace platform::ui {

void setNeedsComposite();
// Returns whether a composite was needed, and clears the mark.
bool takeNeedsComposite();

}  // namespace platform::ui

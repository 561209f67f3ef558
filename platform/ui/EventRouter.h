#pragma once
// Delivers the window's touches to views and gesture recognizers. One touch sequence (one
// finger or the mouse's left button) at a time:
//  - Began: the window hit-tests the point (overlays first); the hit view and the enabled
//    recognizers of the hit view and of each of its ancestors (hit view first, each view's in
//    the order they were added) make up the sequence's route. When the hit view is (or lies
//    in) an enabled control, the tap recognizers above that control are left out: the tap is
//    the control's.
//  - Every touch of the sequence goes to the route's recognizers first, then to the hit view,
//    unless one of the recognizers has begun or recognized: from then on the view hears
//    touchesCancelled once and nothing more of this sequence.
//  - A new Began while a sequence is still open cancels the open one first.
// Main thread only.

#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

namespace platform::ui {

class Window;

void routeTouch(Window& window, const Touch& touch);

// A wheel turned over a window point: offered to the view under it (overlays first), then to
// each of its ancestors, until one takes it (View::scrollWheel). Positive notches: the wheel
// turned away from the user, towards the top of the content.
void routeScrollWheel(Window& window, Point locationInWindow, double notches);
// The same for a sideways turn (View::scrollWheelSideways); positive: towards the right.
void routeScrollWheelSideways(Window& window, Point locationInWindow, double notches);

// Cancels the open sequence, if any (a window closing, a modal view taking over).
void cancelTouchRoute();

}  // namespace platform::ui

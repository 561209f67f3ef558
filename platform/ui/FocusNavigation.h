#pragma once
// Moving a window's focus with the keyboard.
//
// The candidates are the views that can become focused (View::canBecomeFocused) and would take
// a touch (shown, alpha at least 0.01, interaction enabled), at least partly inside the window
// and every clipping view around them, in front: under the topmost shown overlay, else under
// the root view. What lies inside a candidate is the candidate's own business (a table's rows
// and the buttons in them).
//
// Arrows move spatially, from where the focus shows (its indicator): to the nearest candidate
// lying beyond it in that direction, favouring those level with it (overlapping it across the
// move), then the one lined up with its leading edge; Left and Right go only to candidates
// level with it. Tab and Shift+Tab go through the stops in reading order (lines from top to
// bottom, each from left to right), wrapping around; a focus group (View::isFocusGroup) is one
// stop. A move into a group from outside lands on its preferred view. With nothing focused in
// front, a move focuses the first stop (the last for Shift+Tab) inside `area`, the screen in
// front, or of all when none is there.
//
// Main thread only.

#include <vector>

#include "platform/ui/KeyPress.h"

namespace platform::ui {

class View;
class ViewController;
class Window;

enum class FocusMove { Up, Down, Left, Right, Next, Previous };

// The candidates, in tree order.
std::vector<View*> focusCandidates(Window& window);

// Moves the focus; false when nothing could take it (the focus stays where it was).
bool moveFocus(Window& window, FocusMove move, const View* area = nullptr);

// Focuses `view` as a key does: a text field has its text selected, and the scroll views around
// the view bring it into view. False when the window refuses it.
bool focusFromKeyboard(Window& window, View& view);

// Arrows (without Shift) and Tab / Shift+Tab as moves, none of them with Ctrl or Alt; false for
// other keys, and when the focus could not move.
bool handleFocusKey(Window& window, const KeyPress& key, const View* area = nullptr);

// What the outermost container does with a key its screens left: handleFocusKey in its window,
// with the view of the screen in front (presented, else the top of a stack, else the selected
// tab, down to a plain screen) as the area.
bool handleFocusKeyForScreens(ViewController& outermost, const KeyPress& key);

// Escape or Backspace, without modifiers: the key that goes back one screen.
bool isBackKey(const KeyPress& key);

}  // namespace platform::ui

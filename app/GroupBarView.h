#pragma once
// The bar of sections above the channel list: "All", "Favourites", "Recent", then the groups,
// one button each, the chosen one highlighted. When they do not fit, the mouse wheel (or the
// arrows at the bar's ends) moves them sideways.
//
// Keyboard: one focus stop, entered at the chosen section; Left / Right move the focus along
// the sections, bringing hidden ones in, and Return chooses the focused one.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {
class Button;
}

namespace app {

class GroupBarView : public platform::ui::View {
public:
    static constexpr double kHeight = 36;  // points

    GroupBarView();
    std::string className() const override { return "GroupBarView"; }

    // Rebuilds the buttons when the titles changed.
    void setTitles(const std::vector<std::string>& titles);
    const std::vector<std::string>& titles() const { return _titles; }
    void setSelectedIndex(size_t index);
    size_t selectedIndex() const { return _selected; }
    // Runs with the index of the button tapped.
    void setAction(std::function<void(size_t)> action) { _action = std::move(action); }

    void layoutSubviews() override;
    bool scrollWheel(double notches) override;
    bool isFocusGroup() const override { return true; }
    View* preferredFocusedView() override;
    // Moves the focus from the focused section `by` sections along, showing it; false at the
    // ends (or when no section has the focus).
    bool moveFocus(int by);

private:
    void styleButtons();
    void shift(int by);
    // The section whose button has the window's focus.
    std::optional<size_t> focusedSection() const;

    std::vector<std::string> _titles;
    std::vector<std::shared_ptr<platform::ui::Button>> _buttons;
    std::shared_ptr<platform::ui::Button> _previous;
    std::shared_ptr<platform::ui::Button> _next;
    size_t _selected = 0;
    size_t _first = 0;  // the first button shown
    std::function<void(size_t)> _action;
};

}  // namespace app

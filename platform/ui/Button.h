#pragma once
// Buttons: a title and/or an image per control state, or the drawn "i" of the info button.
// A custom button shows what it is given (clear otherwise); the normal state's title, colour
// and image stand in for a state that has none of its own. When it shows touches, a soft
// white glow lights the button while it is highlighted.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace platform::ui {

enum class ButtonType { Custom, InfoDark };
enum class ControlState { Normal, Highlighted };

class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = Rect());
    static std::shared_ptr<Button> buttonWithType(ButtonType type);

    std::string className() const override { return "Button"; }
    ButtonType buttonType() const { return _type; }

    void setTitle(std::string title, ControlState state);
    std::string title(ControlState state) const;
    void setTitleColor(const Color& color, ControlState state);
    Color titleColor(ControlState state) const;
    void setImage(std::shared_ptr<Image> image, ControlState state);
    std::shared_ptr<Image> image(ControlState state) const;
    const Font& titleFont() const { return _titleFont; }
    void setTitleFont(const Font& font);
    // The system font at this size.
    void setTitleFontSize(double size) { setTitleFont(Font::systemFont(size)); }

    bool showsTouchWhenHighlighted() const { return _showsTouchWhenHighlighted; }
    void setShowsTouchWhenHighlighted(bool shows);

    // What the button shows in its current state.
    ControlState state() const { return isHighlighted() ? ControlState::Highlighted : ControlState::Normal; }
    std::string currentTitle() const { return title(state()); }
    Color currentTitleColor() const { return titleColor(state()); }
    std::shared_ptr<Image> currentImage() const { return image(state()); }

    // An enabled button that takes touches takes the keyboard's focus too (Return taps it).
    bool canBecomeFocused() const override { return isEnabled() && isUserInteractionEnabled(); }
    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override;
    std::string dumpText() const override { return currentTitle(); }
    std::string dumpImage() const override;

private:
    struct StateContent {
        std::string title;
        bool hasTitle = false;
        Color titleColor;
        bool hasTitleColor = false;
        std::shared_ptr<Image> image;
    };
    StateContent& content(ControlState state) { return state == ControlState::Normal ? _normal : _highlighted; }
    const StateContent& content(ControlState state) const {
        return state == ControlState::Normal ? _normal : _highlighted;
    }
    void drawInfoMark(cairo_t* cairo) const;
    void drawGlow(cairo_t* cairo) const;

    ButtonType _type;
    StateContent _normal;
    StateContent _highlighted;
    Font _titleFont = Font::systemFont(15);
    bool _showsTouchWhenHighlighted = false;
};

}  // namespace platform::ui

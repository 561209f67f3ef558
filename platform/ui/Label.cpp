/*
 * Holds a label's text and layout settings and leaves measuring and drawing to the shared text
 * functions. Setters ignore an unchanged value and otherwise request a redraw; they do not resize
 * the label, so callers that want a snug frame call sizeToFit afterwards.
 */
#include "platform/ui/Label.h"

#include <algorithm>

namespace platform::ui {

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
    if (_text == text) return;
    _text = std::move(text);
    setNeedsDisplay();
}

void Label::setFont(const Font& font) {
    if (_font == font) return;
    _font = font;
    setNeedsDisplay();
}

void Label::setTextColor(const Color& color) {
    if (_textColor == color) return;
    _textColor = color;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    if (_textAlignment == alignment) return;
    _textAlignment = alignment;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    // Clamped before comparing, so -1 on a label already at 0 causes no redraw.
    lines = std::max(lines, 0);
    if (_numberOfLines == lines) return;
    _numberOfLines = lines;
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool adjusts) {
    if (_adjustsFontSizeToFitWidth == adjusts) return;
    _adjustsFontSizeToFitWidth = adjusts;
    setNeedsDisplay();
}

Size Label::sizeThatFits(Size constraint) const {
    // Qualified because the static member of the same name would hide the free function.
    return platform::ui::measureText(_text, _font, constraint, _numberOfLines);
}

void Label::sizeToFit() {
    // Unlimited in both directions, though the line limit still applies.
    const Size size = sizeThatFits(Size{});
    setFrame(Rect(frame().origin, size));
}

Rect Label::textRectForBounds(const Rect& bounds, int numberOfLines) const {
    const Size size = platform::ui::measureText(_text, _font, bounds.size, numberOfLines);
    double x = bounds.x();
    // With bounds 100 wide and text 60 wide, centring adds 20 and right alignment 40.
    if (_textAlignment == TextAlignment::Center) x += (bounds.width() - size.width) / 2;
    if (_textAlignment == TextAlignment::Right) x += bounds.width() - size.width;
    return Rect(x, bounds.y() + (bounds.height() - size.height) / 2, size.width, size.height);
}

Size Label::measureText(const std::string& text, double fontSize, Size constraint, int numberOfLines) {
    return platform::ui::measureText(text, Font::systemFont(fontSize), constraint, numberOfLines);
}

void Label::draw(cairo_t* cairo) {
    drawText(cairo, _text, _font, _textColor, _textAlignment, bounds(), _numberOfLines);
}

}  // namespace platform::ui

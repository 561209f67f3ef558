#pragma once
// A view that shows read-only text in the system font: one line by default, wrapped at word
// boundaries when more lines are allowed, ending in "…" when the text does not fit, and
// centred vertically in the bounds. Labels do not take touches unless enabled to.
//
// Main thread only.

#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Label : public View {
public:
    explicit Label(const Rect& frame = Rect());

    std::string className() const override { return "Label"; }

    const std::string& text() const { return _text; }
    void setText(std::string text);
    const Font& font() const { return _font; }
    void setFont(const Font& font);
    double fontSize() const { return _font.pointSize; }
    // The system font at this size (regular weight).
    void setFontSize(double size) { setFont(Font::systemFont(size)); }
    const Color& textColor() const { return _textColor; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return _textAlignment; }
    void setTextAlignment(TextAlignment alignment);
    // 0 = as many lines as the height allows; 1 by default.
    int numberOfLines() const { return _numberOfLines; }
    void setNumberOfLines(int lines);
    // Stored only: text never shrinks to fit, it is truncated.
    bool adjustsFontSizeToFitWidth() const { return _adjustsFontSizeToFitWidth; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);

    // The size the text takes within `constraint` (zero = no limit in that direction).
    Size sizeThatFits(Size constraint) const;
    // Shrinks or grows the frame, keeping its origin, to the text's unconstrained size.
    void sizeToFit();
    // Where the text is drawn inside `bounds` with at most `numberOfLines` lines: centred
    // vertically, placed horizontally by the alignment.
    Rect textRectForBounds(const Rect& bounds, int numberOfLines) const;

    // The text's size in the system font of `fontSize`, laid out within `constraint`.
    static Size measureText(const std::string& text, double fontSize, Size constraint, int numberOfLines);

    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override;
    std::string dumpText() const override { return _text; }

private:
    std::string _text;
    Font _font = Font::systemFont(17);
    Color _textColor = Color::black();
    TextAlignment _textAlignment = TextAlignment::Left;
    int _numberOfLines = 1;
    bool _adjustsFontSizeToFitWidth = false;
};

}  // namespace platform::ui

#pragma once
// One line of text laid out in the system font, for editing: its width and height, where the
// caret stands before each character, which caret position is nearest a point, and drawing.
// The text must be valid UTF-8 of one line (EditableText keeps it so); positions are byte
// offsets at character boundaries. Measuring and drawing use the same unhinted layout, so
// the caret stands where the glyphs are drawn at any scale.
//
// Main thread only (the font map belongs to the thread that first draws).

#include <memory>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace platform::ui {

class TextLine {
public:
    TextLine(std::string text, const Font& font);
    ~TextLine();
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    const std::string& text() const { return _text; }
    double width() const { return _width; }    // points
    double height() const { return _height; }  // points; an empty line is as tall as any
    double baseline() const { return _baseline; }  // points below the top

    // Points from the left edge to the caret before the character at `position`
    // (text().size(): after the last one).
    double caretX(size_t position) const;
    // The caret position nearest to `x` (points from the left edge).
    size_t positionAtX(double x) const;

    // Draws the line with its top-left corner at `origin`.
    void draw(cairo_t* cairo, Point origin, const Color& color) const;

private:
    struct LayoutDeleter {
        void operator()(PangoLayout* layout) const;
    };
    std::string _text;
    std::unique_ptr<PangoLayout, LayoutDeleter> _layout;
    double _width = 0;
    double _height = 0;
    double _baseline = 0;
};

}  // namespace platform::ui

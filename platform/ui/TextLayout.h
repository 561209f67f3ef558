#pragma once
// Laying out, measuring and drawing text in the system font, shared by labels, buttons and
// alerts. Text is UTF-8 (invalid bytes are replaced). Lines wrap at word boundaries, and
// inside a word only when the word alone is too wide; text that does not fit the allowed
// lines or height ends in "…". Measuring and drawing use the same layout, so drawn text
// stays within the measured size.
//
// A constraint dimension that is zero, negative or not finite means "no limit".
// numberOfLines: 0 = as many as fit, n > 0 = at most n.
//
// Main thread only (the font map belongs to the thread that first draws).

#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

enum class TextAlignment { Left, Center, Right };

struct TextMetrics {
    Size size;              // rounded up to whole points, never beyond a limited dimension
    int lineCount = 0;      // lines shown
    bool truncated = false; // some text did not fit and the last line shown ends in "…"
};

// How the text lays out within the constraint. Empty text measures 0 x 0 in no lines.
TextMetrics layoutText(const std::string& text, const Font& font, Size constraint, int numberOfLines);

// layoutText(...).size.
Size measureText(const std::string& text, const Font& font, Size constraint, int numberOfLines);

// Draws the text laid out within rect's size, aligned horizontally by alignment and centred
// vertically in rect, in the given colour.
void drawText(cairo_t* cairo, const std::string& text, const Font& font, const Color& color,
              TextAlignment alignment, const Rect& rect, int numberOfLines);

}  // namespace platform::ui

/*
 * Turns text into a Pango layout that is wrapped, limited in height and ended with an ellipsis
 * where needed, then measures it or paints it with cairo. makeLayout does this work for both
 * layoutText and drawText, so the same size and line limit give the same line breaks in both;
 * measureText goes through layoutText. Callers work in points and Pango in integer units of
 * 1/PANGO_SCALE point, so values are converted on the way in and out. A layout lives only as long
 * as the call that built it.
 */
#include "platform/ui/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/ui/PangoText.h"

namespace platform::ui {

namespace {

// For strings GLib allocates, which must go back through g_free rather than delete.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
struct LayoutIterDeleter {
    void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

// Widths beyond this are treated as unlimited (Pango keeps widths in 32-bit units).
constexpr double kMaxExtent = 1e6;  // points

// Infinity, NaN, zero and negative values all mean no limit here, so callers ask this before
// converting an extent.
bool limited(double extent) { return std::isfinite(extent) && extent > 0; }

// Capping before the multiplication keeps the result inside an int: 1e6 points become
// 1,024,000,000 units. 10.5 points become 10752.
int toPango(double points) {
    return static_cast<int>(std::lround(std::min(points, kMaxExtent) * PANGO_SCALE));
}

double fromPango(int units) { return static_cast<double>(units) / PANGO_SCALE; }

PangoAlignment pangoAlignment(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::Center: return PANGO_ALIGN_CENTER;
    case TextAlignment::Right: return PANGO_ALIGN_RIGHT;
    case TextAlignment::Left: break;
    }
    return PANGO_ALIGN_LEFT;
}

// Bottom of line `index` (0-based) in Pango units.
int lineBottom(PangoLayout* layout, int index) {
    std::unique_ptr<PangoLayoutIter, LayoutIterDeleter> iter(pango_layout_get_iter(layout));
    for (int i = 0; i < index && pango_layout_iter_next_line(iter.get()); ++i) {
    }
    int top = 0;
    int bottom = 0;
    pango_layout_iter_get_line_yrange(iter.get(), &top, &bottom);
    return bottom;
}

void setText(PangoLayout* layout, const std::string& text) {
    // The repaired copy is NUL-terminated, hence the length of -1 below. Pango copies the text, so
    // this buffer may be freed on return.
    std::unique_ptr<gchar, GFreeDeleter> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    pango_layout_set_text(layout, valid.get(), -1);
}

struct Laid {
    LayoutPtr layout;
    bool truncated = false;
};

// Works in two passes: the text is first laid out with no height limit to learn its line count and
// height, and only if that is too tall is it laid out again with a height and an ellipsis. Text
// that fits returns after the first pass.
Laid makeLayout(const std::string& text, const Font& font, Size constraint, int numberOfLines,
                TextAlignment alignment) {
    Laid laid{LayoutPtr(pango_layout_new(sharedPangoContext()))};
    PangoLayout* layout = laid.layout.get();
    setText(layout, text);

    setLayoutFont(layout, font);
    pango_layout_set_alignment(layout, pangoAlignment(alignment));

    // Without a width Pango breaks lines only at paragraph ends. The width must be set before the
    // lines are counted below, because wrapping decides how many there are.
    if (limited(constraint.width)) {
        pango_layout_set_width(layout, toPango(constraint.width));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }

    // The height the lines may take: the constraint's, and no more than numberOfLines lines.
    int maxHeight = limited(constraint.height) ? toPango(constraint.height) : -1;
    if (numberOfLines > 0 && pango_layout_get_line_count(layout) > numberOfLines) {
        const int bottom = lineBottom(layout, numberOfLines - 1);
        maxHeight = maxHeight < 0 ? bottom : std::min(maxHeight, bottom);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    if (maxHeight < 0 || logical.height <= maxHeight) return laid;

    // Pango keeps the lines that fit (at least one) and ends the last one with "…".
    laid.truncated = true;
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout, maxHeight);
    // Pango ellipsizes only a layout that has a width, so an unlimited one gets the largest
    // extent.
    if (!limited(constraint.width)) pango_layout_set_width(layout, toPango(kMaxExtent));
    if (!pango_layout_is_ellipsized(layout)) {
        // The cut fell at the end of a paragraph, where Pango adds no "…": end the last line
        // shown with one ourselves (Pango shortens it further if the mark does not fit).
        const int lines = pango_layout_get_line_count(layout);
        PangoLayoutLine* last = pango_layout_get_line_readonly(layout, lines - 1);
        const char* shown = pango_layout_get_text(layout);
        // Line offsets count bytes in Pango's repaired text, so the cut is taken from there and
        // not from `text`. An empty last line leaves a line break at the end, which is dropped:
        // "a\n\nb" cut after two lines gives "a\n", then "a…".
        std::string cut(shown, static_cast<size_t>(last->start_index + last->length));
        while (!cut.empty() && (cut.back() == '\n' || cut.back() == '\r')) cut.pop_back();
        setText(layout, cut + "\u2026");
    }
    return laid;
}

}  // namespace

TextMetrics layoutText(const std::string& text, const Font& font, Size constraint, int numberOfLines) {
    if (text.empty()) return TextMetrics{};
    const Laid laid = makeLayout(text, font, constraint, numberOfLines, TextAlignment::Left);
    PangoRectangle logical;
    pango_layout_get_extents(laid.layout.get(), nullptr, &logical);
    TextMetrics metrics;
    metrics.size = {std::ceil(fromPango(logical.width)), std::ceil(fromPango(logical.height))};
    // Rounding up can pass the limit: 100.2 points become 101, which a limit of 100.4 brings back
    // to 100.4. The height needs the same cap also because Pango shows one line even when it is
    // taller than allowed.
    if (limited(constraint.width)) metrics.size.width = std::min(metrics.size.width, constraint.width);
    if (limited(constraint.height)) metrics.size.height = std::min(metrics.size.height, constraint.height);
    metrics.lineCount = pango_layout_get_line_count(laid.layout.get());
    metrics.truncated = laid.truncated;
    return metrics;
}

Size measureText(const std::string& text, const Font& font, Size constraint, int numberOfLines) {
    return layoutText(text, font, constraint, numberOfLines).size;
}

void drawText(cairo_t* cairo, const std::string& text, const Font& font, const Color& color,
              TextAlignment alignment, const Rect& rect, int numberOfLines) {
    // An empty rect has to stop here, since makeLayout would take a zero width or height as no
    // limit.
    if (text.empty() || rect.isEmpty()) return;
    const Laid laid = makeLayout(text, font, rect.size, numberOfLines, alignment);
    PangoLayout* layout = laid.layout.get();
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Text 20 points high in a rect at y 10 with height 40 starts at 20. Text taller than the rect
    // starts above it and sticks out equally at both ends.
    const double top = rect.y() + (rect.height() - fromPango(logical.height)) / 2;
    cairo_save(cairo);
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
    // Pango has already aligned the lines within the layout's width, so x is the rect's left edge
    // for every alignment.
    cairo_move_to(cairo, rect.x(), top - fromPango(logical.y));
    pango_cairo_show_layout(cairo, layout);
    cairo_restore(cairo);
}

}  // namespace platform::ui

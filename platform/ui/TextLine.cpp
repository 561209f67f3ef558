/*
 * Lays out one line of text with Pango in the constructor and keeps the layout, from which caret
 * positions, hit positions and drawing are answered. The size and baseline are read once, as
 * neither text nor font changes later. Offsets passed in or returned are bytes into _text.
 */
#include "platform/ui/TextLine.h"

#include <algorithm>

#include "platform/ui/PangoText.h"

namespace platform::ui {
namespace {

double fromPango(int units) { return static_cast<double>(units) / PANGO_SCALE; }

}  // namespace

// Defined here because the header only forward-declares PangoLayout.
void TextLine::LayoutDeleter::operator()(PangoLayout* layout) const { g_object_unref(layout); }

TextLine::TextLine(std::string text, const Font& font)
    : _text(std::move(text)), _layout(pango_layout_new(sharedPangoContext())) {
    PangoLayout* layout = _layout.get();
    // Keeps line breaks in the text from starting a new line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, _text.data(), static_cast<int>(_text.size()));
    setLayoutFont(layout, font);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    _width = fromPango(logical.width);
    _height = fromPango(logical.height);
    _baseline = fromPango(pango_layout_get_baseline(layout) - logical.y);
}

TextLine::~TextLine() = default;

double TextLine::caretX(size_t position) const {
    PangoRectangle strong;
    // A position past the end counts as the end. The strong cursor is the one for text running in
    // the layout's base direction, which matters where directions mix.
    pango_layout_get_cursor_pos(_layout.get(), static_cast<int>(std::min(position, _text.size())), &strong, nullptr);
    return fromPango(strong.x);
}

size_t TextLine::positionAtX(double x) const {
    int index = 0;
    int trailing = 0;
    pango_layout_xy_to_index(_layout.get(), static_cast<int>(x * PANGO_SCALE), 0, &index, &trailing);
    // `trailing` counts the characters to step over when the point lies past a glyph's middle.
    const char* p = _text.c_str() + std::clamp(index, 0, static_cast<int>(_text.size()));
    // Steps over whole characters, not bytes: index 3 with trailing 1 on a two-byte character
    // gives 5. The terminating NUL stops the walk at the end of the text.
    for (; trailing > 0 && *p; --trailing) p = g_utf8_next_char(p);
    return static_cast<size_t>(p - _text.c_str());
}

void TextLine::draw(cairo_t* cairo, Point origin, const Color& color) const {
    PangoRectangle logical;
    pango_layout_get_extents(_layout.get(), nullptr, &logical);
    cairo_save(cairo);
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cairo, origin.x, origin.y - fromPango(logical.y));
    pango_cairo_show_layout(cairo, _layout.get());
    cairo_restore(cairo);
}

}  // namespace platform::ui

#include "platform/ui/TextLine.h"

#include <algorithm>

#include "platform/ui/PangoDeleters.h"

namespace platform::ui {
namespace {

double fromPango(int units) { return static_cast<double>(units) / PANGO_SCALE; }

// Unhinted metrics, as labels measure: positions do not depend on the scale drawn at.
PangoContext* editingContext() {
    static std::unique_ptr<PangoContext, GObjectDeleter> context = [] {
        std::unique_ptr<PangoContext, GObjectDeleter> made(
            pango_font_map_create_context(pango_cairo_font_map_get_default()));
        std::unique_ptr<cairo_font_options_t, FontOptionsDeleter> options(cairo_font_options_create());
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(made.get(), options.get());
        return made;
    }();
    return context.get();
}

}  // namespace

void TextLine::LayoutDeleter::operator()(PangoLayout* layout) const { g_object_unref(layout); }

TextLine::TextLine(std::string text, const Font& font)
    : _text(std::move(text)), _layout(pango_layout_new(editingContext())) {
    PangoLayout* layout = _layout.get();
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, _text.data(), static_cast<int>(_text.size()));
    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> description(pango_font_description_new());
    pango_font_description_set_family(description.get(), Font::systemFontFamily().c_str());
    pango_font_description_set_absolute_size(description.get(), std::max(font.pointSize, 1.0) * PANGO_SCALE);
    pango_font_description_set_weight(description.get(),
                                      font.weight == FontWeight::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, description.get());
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    _width = fromPango(logical.width);
    _height = fromPango(logical.height);
    _baseline = fromPango(pango_layout_get_baseline(layout) - logical.y);
}

TextLine::~TextLine() = default;

double TextLine::caretX(size_t position) const {
    PangoRectangle strong;
    pango_layout_get_cursor_pos(_layout.get(), static_cast<int>(std::min(position, _text.size())), &strong, nullptr);
    return fromPango(strong.x);
}

size_t TextLine::positionAtX(double x) const {
    int index = 0;
    int trailing = 0;
    pango_layout_xy_to_index(_layout.get(), static_cast<int>(x * PANGO_SCALE), 0, &index, &trailing);
    // `trailing` counts the characters to step over when the point lies past a glyph's middle.
    const char* p = _text.c_str() + std::clamp(index, 0, static_cast<int>(_text.size()));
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

/*
 * Builds one Pango context on first use and hands out the same one afterwards, and applies our
 * fonts to layouts. The context keeps its font options for the life of the process, while
 * temporary descriptions and options are freed on leaving their scope.
 */
#include "platform/ui/PangoText.h"

#include <algorithm>

namespace platform::ui {

// The pointer is borrowed: the static owns the context, so callers must not unref it.
PangoContext* sharedPangoContext() {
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

void setLayoutFont(PangoLayout* layout, const Font& font) {
    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> description(pango_font_description_new());
    pango_font_description_set_family(description.get(), Font::systemFontFamily().c_str());
    // Sizes below one point are raised to 1. Pango counts in units of 1/PANGO_SCALE, so 13 points
    // become 13 * 1024 = 13312.
    pango_font_description_set_absolute_size(description.get(), std::max(font.pointSize, 1.0) * PANGO_SCALE);
    pango_font_description_set_weight(description.get(),
                                      font.weight == FontWeight::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // The layout keeps its own copy, so freeing ours on return is fine.
    pango_layout_set_font_description(layout, description.get());
}

}  // namespace platform::ui

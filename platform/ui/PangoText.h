#pragma once
// What the platform's text views share on top of Pango: owning pointers for its objects, the
// one context they measure and draw with, and a layout's font. Only the platform layer
// includes Pango.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

#include "platform/ui/Font.h"

namespace platform::ui {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct FontOptionsDeleter {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// One context for measuring and drawing. Metrics are not hinted, so a layout measures the same
// whatever scale it is later drawn at. Main thread only.
PangoContext* sharedPangoContext();

// The system font family at the font's size (absolute: N points are N of our units tall,
// whatever the screen's DPI) and weight.
void setLayoutFont(PangoLayout* layout, const Font& font);

}  // namespace platform::ui

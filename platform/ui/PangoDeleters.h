#pragma once
// Owning pointers for the Pango, GLib and Cairo objects of text layout. Only the platform layer
// includes Pango.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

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

}  // namespace platform::ui

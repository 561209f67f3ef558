// Draws the application's pictures with Cairo and writes each one as <name>.png (scale 1) and
// <name>@2x.png (scale 2) into the folder given on the command line: the tab images "tower"
// and "info" (shapes in opaque white on transparency: the tab bar tints them) and the About
// screen's logo. Every picture is described in points, so the two scales share one drawing.
//
//   make-app-images resources

#include <cairo.h>

#include <cmath>

#include "tools/picture-set/PictureSet.h"

namespace {


// A broadcast tower, 30 x 30 points: a mast on a splayed base, with two arcs of waves each side.
void drawTower(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 9, 28);
    cairo_line_to(cr, 15, 11);
    cairo_line_to(cr, 21, 28);
    cairo_move_to(cr, 11.5, 21);
    cairo_line_to(cr, 18.5, 21);
    cairo_stroke(cr);
    cairo_arc(cr, 15, 9, 3, 0, 2 * M_PI);
    cairo_fill(cr);
    for (double radius : {6.5, 10.5}) {
        cairo_arc(cr, 15, 9, radius, M_PI * 0.75, M_PI * 1.25);
        cairo_stroke(cr);
        cairo_arc(cr, 15, 9, radius, -M_PI * 0.25, M_PI * 0.25);
        cairo_stroke(cr);
    }
}

// An "i" in a ring, 30 x 30 points.
void drawInfo(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 15, 15, 12, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, 15, 9, 1.8, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 15, 14);
    cairo_line_to(cr, 15, 22);
    cairo_stroke(cr);
}

// The logo, 150 x 150 points: a rounded screen in a blue gradient with a play triangle and a
// small antenna on top.
void drawLogo(cairo_t* cr) {
    const double x = 15, y = 35, w = 120, h = 90, r = 16;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.20, 0.62, 1.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.05, 0.25, 0.60);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    cairo_set_source_rgb(cr, 0.20, 0.62, 1.0);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 55, 12);
    cairo_line_to(cr, 75, 32);
    cairo_line_to(cr, 95, 12);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 62, 58);
    cairo_line_to(cr, 96, 80);
    cairo_line_to(cr, 62, 102);
    cairo_close_path(cr);
    cairo_fill(cr);
}

constexpr pictures::Picture kPictures[] = {
    {"tower", 30, drawTower},
    {"info", 30, drawInfo},
    {"logo", 150, drawLogo},
};

}  // namespace

int main(int argc, char** argv) { return pictures::writePictureSet(argc, argv, kPictures); }

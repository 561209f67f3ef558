// Draws the application's pictures with Cairo and writes each one as <name>.png (scale 1) and
// <name>@2x.png (scale 2) into the folder given on the command line: the tab images "tower",
// "guide" and "info" (shapes in opaque white on transparency: the tab bar tints them) and the About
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

// A programme guide, 30 x 30 points: a column of channel squares at the left and, beside each,
// a row of programme bars of differing lengths, with the line of "now" crossing them.
void drawGuide(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    const auto bar = [cr](double x, double y, double w, double h) {
        const double r = 1.5;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_fill(cr);
    };
    // Rows of 6 points with 2.5 between them, from y = 4: each row's bars as (x, width) pairs,
    // an end either hidden in the cut of "now" or well away from it, so that no sliver shows.
    const double rows[3][4] = {{10, 9.5, 21.5, 6.5}, {10, 5, 16.5, 11.5}, {10, 18, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const double y = 4 + i * 8.5;
        bar(2, y, 6, 6);
        bar(rows[i][0], y, rows[i][1], 6);
        if (rows[i][3] > 0) bar(rows[i][2], y, rows[i][3], 6);
    }
    // "Now": a thin line in a clear channel cut through the bars, so that it reads as a line.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_set_line_width(cr, 3.5);
    cairo_move_to(cr, 21, 4);
    cairo_line_to(cr, 21, 26);
    cairo_stroke(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 21, 1.5);
    cairo_line_to(cr, 21, 28.5);
    cairo_stroke(cr);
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
    {"guide", 30, drawGuide},
    {"info", 30, drawInfo},
    {"logo", 150, drawLogo},
};

}  // namespace

int main(int argc, char** argv) { return pictures::writePictureSet(argc, argv, kPictures); }

// Draws the player screen's pictures with Cairo and writes each one as <name>.png (scale 1) and
// <name>@2x.png (scale 2) into the folder given on the command line. Every picture is described
// in points, so the two scales come from the same drawing code.
//
//   make-player-images qvplayer/qvplayer.bundle

#include <cairo.h>

#include <cmath>

#include "tools/picture-set/PictureSet.h"

namespace {


using PathFn = void (*)(cairo_t*);

// Glyphs sit on video of any brightness: a soft dark halo and a thin darker rim keep the white
// shape readable on white as well as on black.
void drawOutlinedGlyph(cairo_t* cr, PathFn path, double halo, double rim) {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
    cairo_set_line_width(cr, halo);
    cairo_stroke(cr);
    path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_set_line_width(cr, rim);
    cairo_stroke(cr);
    // The white stroke over the fill rounds the corners and covers the inner half of the rim.
    path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

void triangle(cairo_t* cr, double tipX, double baseX, double top, double bottom) {
    cairo_move_to(cr, baseX, top);
    cairo_line_to(cr, tipX, (top + bottom) / 2);
    cairo_line_to(cr, baseX, bottom);
    cairo_close_path(cr);
}

// Transport buttons: 40 x 40 points, glyphs about 18 points high around the middle.

void playPath(cairo_t* cr) { triangle(cr, 30, 15, 11, 29); }

// The gap is wide enough that the two bars' outlines do not close it.
void pausePath(cairo_t* cr) {
    cairo_rectangle(cr, 12, 11, 5, 18);
    cairo_rectangle(cr, 23, 11, 5, 18);
}

void rewindPath(cairo_t* cr) {
    triangle(cr, 8, 20, 12, 28);
    triangle(cr, 20, 32, 12, 28);
}

void fastForwardPath(cairo_t* cr) {
    triangle(cr, 20, 8, 12, 28);
    triangle(cr, 32, 20, 12, 28);
}

void drawPlay(cairo_t* cr) { drawOutlinedGlyph(cr, playPath, 5, 3); }
void drawPause(cairo_t* cr) { drawOutlinedGlyph(cr, pausePath, 5, 3); }
void drawRewind(cairo_t* cr) { drawOutlinedGlyph(cr, rewindPath, 5, 3); }
void drawFastForward(cairo_t* cr) { drawOutlinedGlyph(cr, fastForwardPath, 5, 3); }

// Slider thumb: 20 x 20 points, an 18-point knob with a shadow falling slightly downwards.
void drawSliderThumb(cairo_t* cr) {
    cairo_pattern_t* shadow = cairo_pattern_create_radial(10, 10.5, 7.5, 10, 10.5, 10);
    cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.35);
    cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
    cairo_set_source(cr, shadow);
    cairo_arc(cr, 10, 10.5, 10, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(shadow);

    cairo_pattern_t* face = cairo_pattern_create_linear(0, 1, 0, 19);
    cairo_pattern_add_color_stop_rgb(face, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(face, 1, 0.92, 0.92, 0.92);
    cairo_arc(cr, 10, 10, 8.5, 0, 2 * M_PI);
    cairo_set_source(cr, face);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(face);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.22);
    cairo_set_line_width(cr, 0.75);
    cairo_stroke(cr);
}

// Audio-only streams: two beamed eighth notes, centred in a 120 x 120 point picture.
void noteHead(cairo_t* cr, double cx, double cy) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, -20 * M_PI / 180);
    cairo_scale(cr, 14, 10);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

void musicNotePath(cairo_t* cr) {
    constexpr double kStem = 6;
    constexpr double kBeam = 13;
    // The stems rise from the heads' right edges (a 14 x 10 ellipse tilted 20 degrees reaches
    // about 13.5 points right of its centre).
    const double leftStem = 34 + 13.2 - kStem;
    const double rightStem = 80 + 13.2 - kStem;
    noteHead(cr, 34, 89);
    noteHead(cr, 80, 79);
    cairo_rectangle(cr, leftStem, 33, kStem, 54);
    cairo_rectangle(cr, rightStem, 23, kStem, 54);
    cairo_move_to(cr, leftStem, 33);
    cairo_line_to(cr, rightStem + kStem, 21);
    cairo_line_to(cr, rightStem + kStem, 21 + kBeam);
    cairo_line_to(cr, leftStem, 33 + kBeam);
    cairo_close_path(cr);
}

void drawMusicIcon(cairo_t* cr) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    musicNotePath(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
    // Light grey towards the bottom, so the note does not glare on a dark screen.
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 19, 0, 101);
    cairo_pattern_add_color_stop_rgb(face, 0, 0.97, 0.97, 0.97);
    cairo_pattern_add_color_stop_rgb(face, 1, 0.82, 0.82, 0.82);
    musicNotePath(cr);
    cairo_set_source(cr, face);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
}

constexpr pictures::Picture kPictures[] = {
    {"sliderthumb", 20, drawSliderThumb},
    {"playback_rew", 40, drawRewind},
    {"playback_play", 40, drawPlay},
    {"playback_pause", 40, drawPause},
    {"playback_ff", 40, drawFastForward},
    {"music_icon", 120, drawMusicIcon},
};

}  // namespace

int main(int argc, char** argv) { return pictures::writePictureSet(argc, argv, kPictures); }

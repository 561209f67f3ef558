/*
 * Keeps a tree of rectangles that draw a background, content and a border. Changes to a layer's
 * own pixels go through setNeedsDisplay, which asks for a redraw and a new composite; moving,
 * hiding, fading or rearranging asks for the composite alone. drawLook paints one layer without
 * its sublayers and clears the redraw flag. A parent shares ownership of its sublayers, while each
 * sublayer points back with a plain pointer that must be cleared when the two part.
 */
#include "platform/ui/Layer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/SceneChanges.h"

namespace platform::ui {

namespace {

void setSource(cairo_t* cairo, const Color& color) {
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

void roundedRectangle(cairo_t* cairo, double x, double y, double width, double height, double radius) {
    // Limited to half the shorter side so the corner arcs cannot overlap: a 100x20 box with radius
    // 50 gets 10, which makes its ends semicircles.
    radius = std::min({radius, width / 2, height / 2});
    if (radius <= 0) {
        cairo_rectangle(cairo, x, y, width, height);
        return;
    }
    // Starts afresh so that no line runs from an earlier point to the first arc. cairo joins each
    // arc to the next with a straight side.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cairo, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cairo, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cairo, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cairo);
}

}  // namespace

Layer::Layer() = default;

Layer::~Layer() {
    // Sublayers held elsewhere can outlive this layer and must not keep a pointer to it.
    for (const auto& sublayer : _sublayers) sublayer->_superlayer = nullptr;
}

void Layer::setFrame(const Rect& frame) {
    if (frame == _frame) return;
    // Only a new size makes the drawn pixels stale; a pure move keeps them.
    if (frame.size != _frame.size) _needsDisplay = true;
    _frame = frame;
    setNeedsComposite();
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) { insertSublayer(std::move(layer), _sublayers.size()); }

void Layer::insertSublayer(std::shared_ptr<Layer> layer, size_t index) {
    if (!layer || layer.get() == this) return;
    layer->removeFromSuperlayer();
    layer->_superlayer = this;
    // The index is limited after the removal above, which may have shortened this list. Re-adding
    // A to A, B, C passes index 3, but only two remain, so A goes to the end.
    _sublayers.insert(_sublayers.begin() + static_cast<ptrdiff_t>(std::min(index, _sublayers.size())),
                      std::move(layer));
    setNeedsComposite();
}

void Layer::removeFromSuperlayer() {
    Layer* parent = _superlayer;
    if (!parent) return;
    _superlayer = nullptr;
    auto& siblings = parent->_sublayers;
    auto found = std::find_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; });
    if (found != siblings.end()) {
        auto keepAlive = *found;  // the erase must not destroy us mid-call
        siblings.erase(found);
    }
    setNeedsComposite();
}

void Layer::setHidden(bool hidden) {
    if (hidden == _hidden) return;
    _hidden = hidden;
    setNeedsComposite();
}

void Layer::setOpacity(float opacity) {
    if (opacity == _opacity) return;
    _opacity = opacity;
    setNeedsComposite();
}

void Layer::setBackgroundColor(const Color& color) {
    if (color == _backgroundColor) return;
    _backgroundColor = color;
    setNeedsDisplay();
}

void Layer::setCornerRadius(double radius) {
    if (radius == _cornerRadius) return;
    _cornerRadius = radius;
    setNeedsDisplay();
}

void Layer::setMasksToBounds(bool masks) {
    if (masks == _masksToBounds) return;
    _masksToBounds = masks;
    setNeedsDisplay();
}

void Layer::setBorderColor(const Color& color) {
    if (color == _borderColor) return;
    _borderColor = color;
    setNeedsDisplay();
}

void Layer::setBorderWidth(double width) {
    if (width == _borderWidth) return;
    _borderWidth = width;
    setNeedsDisplay();
}

void Layer::setNeedsDisplay() {
    _needsDisplay = true;
    setNeedsComposite();
}

// Uses the same tests as drawLook: a border needs both a width and a visible colour.
bool Layer::hasLook() const {
    return !_backgroundColor.isClear() || (_borderWidth > 0 && !_borderColor.isClear());
}

void Layer::drawContent(cairo_t*) {}

void Layer::drawLook(cairo_t* cairo) {
    const double width = _frame.width();
    const double height = _frame.height();
    cairo_save(cairo);
    // Clipping comes first so that it cuts background, content and border alike. Without it the
    // background still has rounded corners, but content may draw past them.
    if (_masksToBounds) {
        roundedRectangle(cairo, 0, 0, width, height, _cornerRadius);
        cairo_clip(cairo);
    }
    if (!_backgroundColor.isClear()) {
        roundedRectangle(cairo, 0, 0, width, height, _cornerRadius);
        setSource(cairo, _backgroundColor);
        cairo_fill(cairo);
    }
    drawContent(cairo);
    if (_borderWidth > 0 && !_borderColor.isClear()) {
        // The border lies inside the bounds, as wide as asked.
        const double inset = _borderWidth / 2;
        // A stroke is centred on its path. With width 100 and border 4 the path runs from 2 to 98
        // and the stroke covers 0 to 100; a corner radius of 10 becomes 8 on the path, so the
        // outer edge keeps 10.
        roundedRectangle(cairo, inset, inset, width - _borderWidth, height - _borderWidth,
                         std::max(0.0, _cornerRadius - inset));
        setSource(cairo, _borderColor);
        cairo_set_line_width(cairo, _borderWidth);
        cairo_stroke(cairo);
    }
    cairo_restore(cairo);
    _needsDisplay = false;
}

void GradientLayer::setColors(std::vector<Color> colors) {
    _colors = std::move(colors);
    setNeedsDisplay();
}

void GradientLayer::setLocations(std::vector<double> locations) {
    _locations = std::move(locations);
    setNeedsDisplay();
}

bool GradientLayer::hasLook() const { return !colors().empty() || Layer::hasLook(); }

void GradientLayer::drawContent(cairo_t* cairo) {
    if (_colors.empty()) return;
    const double height = frame().height();
    // Runs from top to bottom in the layer's own coordinates.
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, 0, height);
    for (size_t i = 0; i < _colors.size(); ++i) {
        double offset;
        if (i < _locations.size()) {
            offset = _locations[i];
        } else {
            // Colours without a location are spread evenly by index: three colours give 0, 0.5 and
            // 1. A single colour is handled apart to avoid dividing by zero.
            offset = _colors.size() == 1 ? 0 : static_cast<double>(i) / static_cast<double>(_colors.size() - 1);
        }
        const Color& c = _colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(offset, 0.0, 1.0), c.red, c.green, c.blue, c.alpha);
    }
    roundedRectangle(cairo, 0, 0, frame().width(), height, masksToBounds() ? cornerRadius() : 0);
    cairo_set_source(cairo, pattern);
    cairo_fill(cairo);
    // Drops the reference from creation; cairo holds its own while the pattern is the source.
    cairo_pattern_destroy(pattern);
}

}  // namespace platform::ui

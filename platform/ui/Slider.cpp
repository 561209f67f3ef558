/*
 * Turns a value in 0..1 into a thumb position along a track, turns a finger position back into a
 * value, and paints the result with cairo. thumbSize() feeds both directions, so drawing, hit
 * testing and dragging agree on how far the thumb can travel. A drag starts in beginTracking(),
 * which stores the starting value and the grab offset that the later tracking calls rely on.
 */
#include "platform/ui/Slider.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/ImageView.h"

namespace platform::ui {

namespace {

constexpr double kTrackHeight = 4;         // points
constexpr double kMaxDrawnThumb = 22;      // points, diameter of the drawn disc at most
constexpr double kThumbTouchMargin = 8;    // points around the thumb that still grab it

// Only builds the path; the caller sets the colour and fills it. An empty or reversed span adds
// nothing, and a bar shorter than its height gets a smaller radius: 2 long and 4 high gives 1, not
// 2.
void roundedBar(cairo_t* cairo, double x0, double x1, double midY, double height) {
    if (x1 <= x0) return;
    const double radius = std::min(height / 2, (x1 - x0) / 2);
    const double top = midY - height / 2;
    const double bottom = midY + height / 2;
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x0 + radius, top + radius, radius, std::numbers::pi, 1.5 * std::numbers::pi);
    cairo_arc(cairo, x1 - radius, top + radius, radius, 1.5 * std::numbers::pi, 2 * std::numbers::pi);
    cairo_arc(cairo, x1 - radius, bottom - radius, radius, 0, 0.5 * std::numbers::pi);
    cairo_arc(cairo, x0 + radius, bottom - radius, radius, 0.5 * std::numbers::pi, std::numbers::pi);
    cairo_close_path(cairo);
}

}  // namespace

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::setValue(float value) {
    // The NaN test has to come first, since clamp would let NaN through and NaN never equals
    // _value.
    value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    if (value == _value) return;
    _value = value;
    setNeedsDisplay();
}

void Slider::setThumbImage(std::shared_ptr<Image> image) {
    if (_thumbImage == image) return;
    _thumbImage = std::move(image);
    setNeedsDisplay();
}

void Slider::setMinimumTrackTintColor(const Color& color) {
    _minimumTrackColor = color;
    setNeedsDisplay();
}

void Slider::setMaximumTrackTintColor(const Color& color) {
    _maximumTrackColor = color;
    setNeedsDisplay();
}

Size Slider::thumbSize() const {
    const double height = bounds().height();
    if (_thumbImage) {
        Size size{_thumbImage->pointWidth(), _thumbImage->pointHeight()};
        // A picture taller than the slider is shrunk to its height.
        if (height > 0 && size.height > height) size = {size.width * height / size.height, height};
        return size;
    }
    // A slider 16 high gets a disc of 14, one 30 high gets the full 22.
    const double diameter = std::clamp(height - 2, 0.0, kMaxDrawnThumb);
    return {diameter, diameter};
}

Rect Slider::thumbRect() const {
    const Rect area = bounds();
    const Size size = thumbSize();
    // A slider 200 wide with a thumb of 22 has 178 of travel, so 0.5 puts the thumb's left edge at
    // 89 and its centre at 100.
    const double travel = std::max(0.0, area.width() - size.width);
    return Rect(travel * _value, area.midY() - size.height / 2, size.width, size.height);
}

void Slider::trackTo(double x) {
    const double thumbWidth = thumbSize().width;
    const double travel = bounds().width() - thumbWidth;
    // The inverse of thumbRect(): x = 100 gives (100 - 11) / 178 = 0.5. setValue() clamps
    // positions past the ends, so no event is sent while the finger moves about beyond an end.
    const float value = travel > 0 ? static_cast<float>((x - thumbWidth / 2) / travel) : 0.0f;
    const float before = _value;
    setValue(value);
    if (_continuous && _value != before) sendActions(ControlEvent::ValueChanged);
}

bool Slider::beginTracking(Point point) {
    // Taken before trackTo() can move the value, because endTracking() and cancelTracking() need
    // the old one.
    _valueAtBegin = _value;
    const Rect thumb = thumbRect();
    const Rect grab(thumb.x() - kThumbTouchMargin, thumb.y() - kThumbTouchMargin,
                    thumb.width() + 2 * kThumbTouchMargin, thumb.height() + 2 * kThumbTouchMargin);
    if (grab.contains(point)) {
        // Dragging the thumb keeps it where the finger took it, without a jump.
        _grabOffset = point.x - thumb.midX();
    } else {
        _grabOffset = 0;
        trackTo(point.x);
    }
    setNeedsDisplay();
    return true;
}

bool Slider::continueTracking(Point point) {
    trackTo(point.x - _grabOffset);
    return true;
}

void Slider::endTracking(Point) {
    // The disc's shade depends on isTracking(), so a redraw is needed even if the value stood
    // still.
    setNeedsDisplay();
    if (!_continuous && _value != _valueAtBegin) sendActions(ControlEvent::ValueChanged);
}

void Slider::cancelTracking() {
    // Nobody was told of the move: show the value the targets know.
    if (!_continuous) setValue(_valueAtBegin);
    setNeedsDisplay();
}

void Slider::draw(cairo_t* cairo) {
    const Rect area = bounds();
    const Rect thumb = thumbRect();
    // The bar runs between the places where the thumb's centre stops at 0 and at 1.
    const double inset = std::min(thumb.width() / 2, area.width() / 2);
    cairo_save(cairo);
    roundedBar(cairo, inset, area.width() - inset, area.midY(), kTrackHeight);
    cairo_set_source_rgba(cairo, _maximumTrackColor.red, _maximumTrackColor.green, _maximumTrackColor.blue,
                          _maximumTrackColor.alpha);
    cairo_fill(cairo);
    roundedBar(cairo, inset, thumb.midX(), area.midY(), kTrackHeight);
    cairo_set_source_rgba(cairo, _minimumTrackColor.red, _minimumTrackColor.green, _minimumTrackColor.blue,
                          _minimumTrackColor.alpha);
    cairo_fill(cairo);

    if (_thumbImage) {
        drawImage(cairo, *_thumbImage, thumb);
    } else if (thumb.width() > 0) {
        const double radius = thumb.width() / 2;
        cairo_new_path(cairo);
        // Half a point less, so that the 1-point outline stays inside the thumb's rectangle.
        cairo_arc(cairo, thumb.midX(), thumb.midY(), std::max(radius - 0.5, 0.0), 0, 2 * std::numbers::pi);
        const double shade = isTracking() ? 0.88 : 1.0;
        cairo_set_source_rgba(cairo, shade, shade, shade, 1);
        cairo_fill_preserve(cairo);
        cairo_set_line_width(cairo, 1);
        cairo_set_source_rgba(cairo, 0, 0, 0, 0.35);
        cairo_stroke(cairo);
    }
    cairo_restore(cairo);
}

}  // namespace platform::ui

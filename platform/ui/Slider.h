#pragma once
// A horizontal slider for a value in 0..1. A touch on the thumb drags it; a touch elsewhere
// on the track moves the thumb under the finger first. A continuous slider sends ValueChanged
// as the value moves; a non-continuous one sends it once, when the finger is lifted, if the
// value changed. isTracking() tells whether the thumb is being dragged.
//
// Main thread only.

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

namespace platform::ui {

class Slider : public Control {
public:
    explicit Slider(const Rect& frame = Rect());

    std::string className() const override { return "Slider"; }

    float value() const { return _value; }
    // Clamped to 0..1 (not-a-number counts as 0); sends no event.
    void setValue(float value);
    bool isContinuous() const { return _continuous; }
    void setContinuous(bool continuous) { _continuous = continuous; }

    // The thumb's picture; without one a white disc is drawn.
    const std::shared_ptr<Image>& thumbImage() const { return _thumbImage; }
    void setThumbImage(std::shared_ptr<Image> image);
    const Color& minimumTrackTintColor() const { return _minimumTrackColor; }
    void setMinimumTrackTintColor(const Color& color);
    const Color& maximumTrackTintColor() const { return _maximumTrackColor; }
    void setMaximumTrackTintColor(const Color& color);

    // The thumb's place in bounds coordinates for the current value.
    Rect thumbRect() const;

    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override;
    std::string dumpImage() const override { return _thumbImage ? _thumbImage->resourceName() : std::string(); }

protected:
    bool beginTracking(Point point) override;
    bool continueTracking(Point point) override;
    void endTracking(Point point) override;
    void cancelTracking() override;

private:
    Size thumbSize() const;
    // Moves the value to where the thumb's centre would be at x.
    void trackTo(double x);

    float _value = 0;
    bool _continuous = true;
    std::shared_ptr<Image> _thumbImage;
    Color _minimumTrackColor = Color::rgba(0.85, 0.9, 1.0, 1);
    Color _maximumTrackColor = Color::white(0.25, 0.9);
    float _valueAtBegin = 0;
    double _grabOffset = 0;  // points from the thumb's centre to the finger
};

}  // namespace platform::ui

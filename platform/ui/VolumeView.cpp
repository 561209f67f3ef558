/*
 * Binds a slider to the process-wide output level in both directions: the slider's action writes
 * the level, and a listener writes the level back to the slider unless it is being dragged.
 * Keyboard changes send the same action through moveSlider.
 */
#include "platform/ui/VolumeView.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

VolumeView::VolumeView(const Rect& frame) : View(frame), _slider(std::make_shared<Slider>(bounds())) {
    _slider->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    _slider->setValue(OutputLevel::shared().level());
    _slider->addTarget(ControlEvent::ValueChanged,
                       [](Control& control) { OutputLevel::shared().set(static_cast<Slider&>(control).value()); });
    addSubview(_slider);
    // The listener must not keep the slider alive, hence the weak pointer.
    std::weak_ptr<Slider> slider = _slider;
    _listener = OutputLevel::shared().addListener([slider](float level) {
        auto shown = slider.lock();
        if (shown && !shown->isTracking()) shown->setValue(level);
    });
}

VolumeView::~VolumeView() { OutputLevel::shared().removeListener(_listener); }

void VolumeView::setShowsVolumeSlider(bool shows) {
    _showsVolumeSlider = shows;
    _slider->setHidden(!shows);
}

void VolumeView::changeLevel(float delta) {
    // Rounding stops float errors from adding up over repeated steps: 0.7 plus 0.1 lands on the
    // float nearest 0.8.
    moveSlider(std::round((_slider->value() + delta) * 100.0f) / 100.0f);
}

void VolumeView::toggleMute() {
    moveSlider(_slider->value() > 0 ? 0.0f : OutputLevel::shared().audibleLevel());
}

void VolumeView::moveSlider(float value) {
    value = std::clamp(value, 0.0f, 1.0f);
    // At either end of the range a further step sends no action.
    if (value == _slider->value()) return;
    _slider->setValue(value);
    _slider->sendActions(ControlEvent::ValueChanged);
}

void VolumeView::layoutSubviews() { _slider->setFrame(bounds()); }

}  // namespace platform::ui

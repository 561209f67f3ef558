#pragma once
// The system volume control: a slider bound to the process-wide output level (OutputLevel).
// Moving the slider sets the level; a level set elsewhere moves the slider unless it is being
// dragged. The audio route button is never drawn on the desktop; its setting is kept.
//
// Main thread only.

#include <memory>

#include "platform/audio/OutputLevel.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"

namespace platform::ui {

class VolumeView : public View {
public:
    explicit VolumeView(const Rect& frame = Rect());
    ~VolumeView() override;

    std::string className() const override { return "VolumeView"; }

    bool showsRouteButton() const { return _showsRouteButton; }
    void setShowsRouteButton(bool shows) { _showsRouteButton = shows; }
    bool showsVolumeSlider() const { return _showsVolumeSlider; }
    void setShowsVolumeSlider(bool shows);

    // Keyboard use, through the slider as a drag would (its value-changed action sets the
    // level): `changeLevel` moves it by `delta` (kept within 0..1 and to hundredths);
    // `toggleMute` turns the sound off, or back on at the last audible level.
    void changeLevel(float delta);
    void toggleMute();

    // The slider inside, for tests and styling.
    const std::shared_ptr<Slider>& volumeSlider() const { return _slider; }

    void layoutSubviews() override;

private:
    void moveSlider(float value);

    std::shared_ptr<Slider> _slider;
    OutputLevel::Token _listener = 0;
    bool _showsRouteButton = true;
    bool _showsVolumeSlider = true;
};

}  // namespace platform::ui

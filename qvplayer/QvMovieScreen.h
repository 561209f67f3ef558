#pragma once
// The player's screen: the views loadView makes (the picture view once the stream is open),
// kept together so that the player and its suites reach them by name. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class PanGestureRecognizer;
class Slider;
class TableView;
class TapGestureRecognizer;
class VolumeView;
}  // namespace platform::ui

namespace qvplayer {

class QvMovieGLView;

// The top control bar: keeps its first sublayer (the gradient) sized to its bounds.
class HudView : public platform::ui::View {
public:
    using View::View;
    std::string className() const override { return "HudView"; }
    void layoutSubviews() override;
};

struct QvMovieScreen {
    // The picture: the GL view for video, else the image view (RGB pictures, artwork).
    std::shared_ptr<QvMovieGLView> glView;
    std::shared_ptr<platform::ui::ImageView> imageView;
    std::shared_ptr<HudView> topHUD;
    std::shared_ptr<platform::ui::View> bottomHUD;
    std::shared_ptr<platform::ui::Slider> progressSlider;
    std::shared_ptr<platform::ui::VolumeView> volumeSlider;
    std::shared_ptr<platform::ui::Button> playButton;
    std::shared_ptr<platform::ui::Button> rewindButton;
    std::shared_ptr<platform::ui::Button> forwardButton;
    std::shared_ptr<platform::ui::Button> doneButton;
    std::shared_ptr<platform::ui::Label> progressLabel;
    std::shared_ptr<platform::ui::Label> leftLabel;
    std::shared_ptr<platform::ui::Button> infoButton;
    std::shared_ptr<platform::ui::ActivityIndicatorView> activityIndicatorView;
    std::shared_ptr<platform::ui::Label> subtitlesLabel;
    std::shared_ptr<platform::ui::Label> programmeLabel;  // made when a programme is first told
    // Live streams kept in a ring: the "LIVE" badge (a tap jumps to live), lit at live.
    std::shared_ptr<platform::ui::Button> liveBadge;
    // The record button, and the red dot with the running time while recording.
    std::shared_ptr<platform::ui::Button> recordButton;
    std::shared_ptr<platform::ui::Label> recordingLabel;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapGestureRecognizer;
    std::shared_ptr<platform::ui::TapGestureRecognizer> doubleTapGestureRecognizer;
    std::shared_ptr<platform::ui::PanGestureRecognizer> panGestureRecognizer;
    std::shared_ptr<platform::ui::TableView> tableView;  // made on first use
};

}  // namespace qvplayer

// The player's screen: the view tree built in code, the picture view, the control bars (HUD),
// gestures and buttons.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/VolumeView.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieGLView.h"
#include "qvplayer/QvMovieViewController.h"
#include "qvplayer/QvTimeshiftRing.h"

namespace qvplayer {

using namespace platform::ui;
using platform::consoleLog;
using platform::localizedString;

namespace {

// Builds the player's view tree in code, then attaches and detaches a picture as decoders come and
// go. loadView must run first, because the other steps use the controls it stores in _screen; it
// calls setupPresentView itself when a decoder is already there. teardownPresentView removes the
// picture and its gestures but keeps the bars for the next stream. Taps and pans on the picture
// lead to showHUD or a seek, buttons lead to the touch handlers, and updateHUD copies the playing
// position back into the labels and slider. The shared _hiddenHUD flag decides both the bars'
// opacity and whether pans are accepted.
constexpr double kHUDAnimationDuration = 0.2;  // seconds

std::shared_ptr<platform::Image> bundleImage(const char* name) { return platform::Image::named(name); }

std::shared_ptr<Label> hudLabel(const Rect& frame, TextAlignment alignment, const char* text) {
    auto label = std::make_shared<Label>(frame);
    label->setBackgroundColor(Color::clear());
    label->setOpaque(false);
    label->setAdjustsFontSizeToFitWidth(false);
    label->setTextAlignment(alignment);
    label->setTextColor(Color::whiteColor());
    label->setFont(Font::systemFont(12));
    label->setText(text);
    return label;
}

// Takes an action without arguments and wraps it in the Control& signature that addTarget expects.
// The button owns the action, so whatever it captures lives as long as the button does.
std::shared_ptr<Button> transportButton(const Rect& frame, const char* imageName, std::function<void()> action) {
    auto button = std::make_shared<Button>(ButtonType::Custom, frame);
    button->setBackgroundColor(Color::clear());
    button->setImage(bundleImage(imageName), ControlState::Normal);
    button->setShowsTouchWhenHighlighted(true);
    button->addTarget(ControlEvent::TouchUpInside, [action = std::move(action)](Control&) { action(); });
    return button;
}

}  // namespace

// Layers don't follow autoresizing masks, so the background gradient is resized by hand at each
// layout. This relies on loadView having inserted the gradient at index 0; any layer placed in
// front of it in the list would be stretched instead. The bottom bar can be a plain View because
// its mask keeps its width fixed.
void HudView::layoutSubviews() {
    const auto& sublayers = layer()->sublayers();
    if (!sublayers.empty()) sublayers.front()->setFrame(bounds());
}

// Hours are not padded and may have many digits: 3725.9 gives "1:02:05", or "-1:02:05" when
// remaining is set. The limit is compared in double because INT_MAX has no exact float value and
// would round up past an int's range. The longest result, "-596523:14:07", fits well within the
// 32-byte buffer.
std::string formatTimeInterval(float seconds, bool remaining) {
    // Truncated toward zero; negative and not-a-number times read as zero. Times beyond an
    // int's range (an unknown duration) are held at its largest value instead of overflowing.
    const int t = seconds > 0 ? static_cast<int>(std::min(static_cast<double>(seconds), static_cast<double>(INT_MAX))) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%s%d:%02d:%02d", remaining ? "-" : "", t / 3600, (t / 60) % 60, t % 60);
    return text;
}

// Lays everything out for the current window size and leaves later changes to the autoresizing
// masks. The controls are made whether or not a stream is open, so code that runs later can use
// them without checking each one.
void QvMovieViewController::loadView() {
    const Window* window = Window::keyWindow();
    // The fallback size gives the layout sensible proportions when there is no key window yet; the
    // masks adapt it afterwards.
    const Rect bounds = window ? window->applicationFrame() : Rect(0, 0, 1024, 768);
    const double width = bounds.width(), height = bounds.height();
    const double barWidth = width - 60;

    auto root = std::make_shared<View>(bounds);
    root->setBackgroundColor(Color::black());
    setView(root);
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    // Turns a member function into a handler that holds the player only weakly. The player keeps
    // the buttons through _screen and the buttons keep their handlers, so a strong pointer here
    // would form a cycle and the player would never be destroyed. While a handler runs, the locked
    // pointer keeps the player alive.
    auto action = [weakPlayer](void (QvMovieViewController::*method)()) {
        return [weakPlayer, method] {
            if (auto player = weakPlayer.lock()) ((*player).*method)();
        };
    };

    _screen.activityIndicatorView = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
    _screen.activityIndicatorView->setCenter(Point{width / 2, height / 2});
    _screen.activityIndicatorView->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                                AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    root->addSubview(_screen.activityIndicatorView);

    _screen.topHUD = std::make_shared<HudView>(Rect(0, 0, width, 30));
    _screen.topHUD->setAutoresizingMask(AutoresizingFlexibleWidth);
    _screen.topHUD->setOpaque(false);
    // Fixed width with flexible side margins keeps this bar centred on rotation, while the top bar
    // stretches. On a 1024 by 768 view it spans x 30 to 994 and y 678 to 753.
    _screen.bottomHUD = std::make_shared<View>(Rect(30, height - 90, barWidth, 75));
    _screen.bottomHUD->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                    AutoresizingFlexibleTopMargin);
    _screen.bottomHUD->setOpaque(false);
    root->addSubview(_screen.topHUD);
    root->addSubview(_screen.bottomHUD);

    // Top bar.
    _screen.doneButton = std::make_shared<Button>(ButtonType::Custom, Rect(0, 4, 50, 24));
    _screen.doneButton->setBackgroundColor(Color::clear());
    _screen.doneButton->setTitle(localizedString("Done"), ControlState::Normal);
    _screen.doneButton->setTitleColor(Color::whiteColor(), ControlState::Normal);
    _screen.doneButton->setTitleFont(Font::systemFont(12));
    _screen.doneButton->setShowsTouchWhenHighlighted(true);
    _screen.doneButton->addTarget(ControlEvent::TouchUpInside,
                           [done = action(&QvMovieViewController::doneDidTouch)](Control&) { done(); });

    _screen.progressLabel = hudLabel(Rect(48, 5, 50, 20), TextAlignment::Right, "00:00:00");

    // The width leaves room for the label and info button on the right: at 1024 wide the slider
    // runs from 100 to 942 and leftLabel starts at 944. widenSliderForLive moves this boundary, so
    // changes to either frame must keep the two in step.
    _screen.progressSlider = std::make_shared<Slider>(Rect(100, 4, width - 182, 20));
    _screen.progressSlider->setAutoresizingMask(AutoresizingFlexibleWidth);
    // With continuous reporting off, a drag gives one ValueChanged at its end, so
    // progressDidChange seeks once and not at every step of the thumb.
    _screen.progressSlider->setContinuous(false);
    _screen.progressSlider->setValue(0);
    _screen.progressSlider->setThumbImage(bundleImage("qvplayer.bundle/sliderthumb"));

    _screen.leftLabel = hudLabel(Rect(width - 80, 5, 60, 20), TextAlignment::Left, "-99:59:59");
    _screen.leftLabel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);

    _screen.infoButton = std::make_shared<Button>(ButtonType::InfoDark, Rect(width - 25, 5, 20, 20));
    _screen.infoButton->setShowsTouchWhenHighlighted(true);
    _screen.infoButton->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    _screen.infoButton->addTarget(ControlEvent::TouchUpInside,
                           [info = action(&QvMovieViewController::infoDidTouch)](Control&) { info(); });

    _screen.topHUD->addSubview(_screen.doneButton);
    _screen.topHUD->addSubview(_screen.progressLabel);
    _screen.topHUD->addSubview(_screen.progressSlider);
    _screen.topHUD->addSubview(_screen.leftLabel);
    _screen.topHUD->addSubview(_screen.infoButton);

    // Bottom bar.
    const double middle = barWidth / 2;
    // The three 40-point buttons sit 5 points apart with play in the exact centre: for a bar 964
    // wide they start at 417, 462 and 507.
    _screen.rewindButton = transportButton(Rect(middle - 65, 5, 40, 40), "qvplayer.bundle/playback_rew",
                                    action(&QvMovieViewController::rewindDidTouch));
    _screen.playButton = transportButton(Rect(middle - 20, 5, 40, 40), "qvplayer.bundle/playback_play",
                                  action(&QvMovieViewController::playDidTouch));
    _screen.forwardButton = transportButton(Rect(middle + 25, 5, 40, 40), "qvplayer.bundle/playback_ff",
                                     action(&QvMovieViewController::forwardDidTouch));
    _screen.volumeSlider = std::make_shared<VolumeView>(Rect(5, 50, barWidth - 10, 20));
    _screen.volumeSlider->setAutoresizingMask(AutoresizingFlexibleWidth);
    _screen.volumeSlider->setShowsRouteButton(false);
    _screen.volumeSlider->setShowsVolumeSlider(true);
    // The "LIVE" badge at the left (a ring's live stream only), recording at the right.
    _screen.liveBadge = std::make_shared<Button>(ButtonType::Custom, Rect(10, 12, 52, 24));
    _screen.liveBadge->setTitle("LIVE", ControlState::Normal);
    _screen.liveBadge->setTitleFont(Font::boldSystemFont(12));
    _screen.liveBadge->layer()->setCornerRadius(4);
    _screen.liveBadge->setHidden(true);
    _screen.liveBadge->addTarget(ControlEvent::TouchUpInside,
                                 [live = action(&QvMovieViewController::jumpToLive)](Control&) { live(); });
    _screen.recordButton = std::make_shared<Button>(ButtonType::Custom, Rect(barWidth - 72, 12, 62, 24));
    _screen.recordButton->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    _screen.recordButton->setTitle("\u25CF REC", ControlState::Normal);
    _screen.recordButton->setTitleColor(Color::whiteColor(), ControlState::Normal);
    _screen.recordButton->setTitleFont(Font::systemFont(12));
    _screen.recordButton->setShowsTouchWhenHighlighted(true);
    // Stays hidden until updateHUD finds both a record handler and a decoder.
    _screen.recordButton->setHidden(true);
    _screen.recordButton->addTarget(ControlEvent::TouchUpInside, [weakPlayer](Control&) {
        auto player = weakPlayer.lock();
        if (!player) return;
        // Calls a copy of the handler, so the one running stays alive even if the call replaces or
        // clears on_recordRequested.
        if (auto record = player->_events.on_recordRequested) record();
    });
    _screen.recordingLabel = hudLabel(Rect(barWidth - 150, 14, 74, 20), TextAlignment::Right, "");
    _screen.recordingLabel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    _screen.recordingLabel->setTextColor(Color::rgba(1, 0.2, 0.2));
    _screen.recordingLabel->setHidden(true);
    _screen.bottomHUD->addSubview(_screen.rewindButton);
    _screen.bottomHUD->addSubview(_screen.playButton);
    _screen.bottomHUD->addSubview(_screen.forwardButton);
    _screen.bottomHUD->addSubview(_screen.volumeSlider);
    _screen.bottomHUD->addSubview(_screen.liveBadge);
    _screen.bottomHUD->addSubview(_screen.recordButton);
    _screen.bottomHUD->addSubview(_screen.recordingLabel);

    auto bottomGradient = std::make_shared<GradientLayer>();
    bottomGradient->setFrame(_screen.bottomHUD->bounds());
    bottomGradient->setCornerRadius(5);
    bottomGradient->setMasksToBounds(true);
    bottomGradient->setBorderWidth(1);
    bottomGradient->setBorderColor(Color::darkGray());
    bottomGradient->setColors({Color::white(1, 0.4), Color::white(2.0 / 3, 0.4), Color::white(1.0 / 3, 0.4),
                               Color::white(0, 0.4)});
    bottomGradient->setLocations({0, 0.1, 0.5, 0.9});
    // Index 0 puts the gradient beneath the layers of the controls added above.
    _screen.bottomHUD->layer()->insertSublayer(bottomGradient, 0);

    auto topGradient = std::make_shared<GradientLayer>();
    topGradient->setFrame(_screen.topHUD->bounds());
    topGradient->setColors({Color::white(2.0 / 3, 0.7), Color::white(1.0 / 3, 0.7)});
    topGradient->setLocations({0, 0.5});
    // Has to be the first sublayer, since HudView::layoutSubviews resizes whichever layer it finds
    // there.
    _screen.topHUD->layer()->insertSublayer(topGradient, 0);

    // Comes after all the controls are built because setupPresentView changes the slider and
    // labels. Without a decoder only the Done button remains visible in the bars.
    if (_decoder) {
        setupPresentView();
    } else {
        _screen.bottomHUD->setHidden(true);
        _screen.progressLabel->setHidden(true);
        _screen.progressSlider->setHidden(true);
        _screen.leftLabel->setHidden(true);
        _screen.infoButton->setHidden(true);
    }
    // Picks up a programme set before the view was loaded: setProgramme stores it, but the label
    // can't be made until now.
    updateProgrammeLabel();
    updateRecordingLabel();
}

// Needs a loaded view and a non-null _decoder. It adds handlers and views without removing earlier
// ones, so teardownPresentView must run before it is used for another stream.
void QvMovieViewController::setupPresentView() {
    auto root = view();
    const Rect bounds = root->bounds();

    // The GL view is tried only for valid video and may still come back null. Both cases, no video
    // and no GL view, end in the image view below.
    if (_decoder->validVideo()) _screen.glView = QvMovieGLView::initWithFrame(bounds, _decoder);
    if (!_screen.glView) {
        consoleLog("fallback to use RGB video frame and UIKit");
        // The image view path needs RGB frames, so the decoder is switched before any frame is
        // shown through it.
        _decoder->setupVideoFrameFormat(QvVideoFormatRGB);
        _screen.imageView = std::make_shared<ImageView>(bounds);
    }

    auto picture = frameView();
    picture->setContentMode(ContentMode::AspectFit);
    picture->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight | AutoresizingFlexibleLeftMargin |
                                 AutoresizingFlexibleRightMargin | AutoresizingFlexibleTopMargin |
                                 AutoresizingFlexibleBottomMargin);
    // Index 0 keeps the picture behind the activity indicator and the bars.
    root->insertSubview(picture, 0);

    // Gestures are attached only when there is video. Without it no GL view was made, so imageView
    // is set in the other branch and shows the icon at its own size.
    if (_decoder->validVideo()) {
        setupUserInteraction();
    } else {
        _screen.imageView->setImage(bundleImage("qvplayer.bundle/music_icon.png"));
        _screen.imageView->setContentMode(ContentMode::Center);
    }

    root->setBackgroundColor(Color::clear());

    // FLT_MAX is the duration that marks a live stream. Only a stream with an end gets the plain
    // seek handler; for a live one the slider is left to the timeshift controls.
    if (_decoder->duration() != FLT_MAX) {
        std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
        _screen.progressSlider->addTarget(ControlEvent::ValueChanged, [weakPlayer](Control&) {
            if (auto player = weakPlayer.lock()) player->progressDidChange();
        });
    } else {
        // A live stream: no end to count down to, and the slider takes the room.
        _screen.leftLabel->setText("\u221E");
        _screen.leftLabel->setFont(Font::systemFont(14));
        widenSliderForLive(true);
        setupTimeshiftControls();
    }

    if (_decoder->subtitleStreamsCount() > 0) {
        // Starts hidden with no height at the bottom edge of the view. Zero as the number of lines
        // means no limit, so long subtitles can wrap.
        _screen.subtitlesLabel = std::make_shared<Label>(Rect(0, bounds.height(), bounds.width(), 0));
        _screen.subtitlesLabel->setNumberOfLines(0);
        _screen.subtitlesLabel->setBackgroundColor(Color::clear());
        _screen.subtitlesLabel->setOpaque(false);
        _screen.subtitlesLabel->setAdjustsFontSizeToFitWidth(false);
        _screen.subtitlesLabel->setTextAlignment(TextAlignment::Center);
        _screen.subtitlesLabel->setTextColor(Color::whiteColor());
        _screen.subtitlesLabel->setFont(Font::systemFont(16));
        _screen.subtitlesLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
        _screen.subtitlesLabel->setHidden(true);
        root->addSubview(_screen.subtitlesLabel);
    }
}

// Moves the boundary between slider and label by 40 points, leaving the label's right edge in
// place. At 1024 wide, widening takes the slider from 842 to 882 and the label from x 944, width
// 60, to x 984, width 20. The shift is relative to the current frames, so it also works after a
// rotation.
void QvMovieViewController::widenSliderForLive(bool widen) {
    // A repeated call would shift the frames again. The guard also lets teardown call this with
    // false after any stream, live or not.
    if (widen == _sliderWidenedForLive) return;
    _sliderWidenedForLive = widen;
    const double step = widen ? 40 : -40;
    Rect frame = _screen.leftLabel->frame();
    frame.origin.x += step;
    frame.size.width -= step;
    _screen.leftLabel->setFrame(frame);
    frame = _screen.progressSlider->frame();
    frame.size.width += step;
    _screen.progressSlider->setFrame(frame);
}

// Puts the screen back to its state before setupPresentView, so the next stream can be set up on
// the same bars. It needs loadView to have run, as it uses the slider, the labels and the view
// directly.
void QvMovieViewController::teardownPresentView() {
    // Must come before the resets, because frameView finds the picture through the pointers
    // cleared below.
    if (auto picture = frameView()) picture->removeFromSuperview();
    _screen.glView.reset();
    _screen.imageView.reset();
    _screen.tapGestureRecognizer.reset();
    _screen.doubleTapGestureRecognizer.reset();
    _screen.panGestureRecognizer.reset();
    if (_screen.subtitlesLabel) _screen.subtitlesLabel->removeFromSuperview();
    _screen.subtitlesLabel.reset();

    // Without this the next stream's setup would add a second handler, and one drag would seek
    // twice.
    _screen.progressSlider->removeTargets(ControlEvent::ValueChanged);
    _screen.progressSlider->setValue(0);
    teardownTimeshiftControls();
    widenSliderForLive(false);
    // Undoes the larger font and the infinity sign that setupPresentView gives a live stream.
    _screen.leftLabel->setFont(Font::systemFont(12));
    _screen.leftLabel->setText("-99:59:59");
    _screen.progressLabel->setText("00:00:00");
    // As before the first stream opened: Done alone until the next one is open.
    _screen.bottomHUD->setHidden(true);
    _screen.progressLabel->setHidden(true);
    _screen.progressSlider->setHidden(true);
    _screen.leftLabel->setHidden(true);
    _screen.infoButton->setHidden(true);
    view()->setBackgroundColor(Color::black());
    updatePlayButton();
}

void QvMovieViewController::setupUserInteraction() {
    auto picture = frameView();
    // Image views ignore touches by default in UIKit, and the picture may be one; without this the
    // recognizers might get nothing.
    picture->setUserInteractionEnabled(true);
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    // Both tap recognizers share this handler; handleTap tells them apart by address.
    auto onTap = [weakPlayer](GestureRecognizer& recognizer) {
        if (auto player = weakPlayer.lock()) player->handleTap(recognizer);
    };

    _screen.doubleTapGestureRecognizer = std::make_shared<TapGestureRecognizer>();
    _screen.doubleTapGestureRecognizer->setNumberOfTapsRequired(2);
    _screen.doubleTapGestureRecognizer->addTarget(onTap);
    _screen.tapGestureRecognizer = std::make_shared<TapGestureRecognizer>();
    _screen.tapGestureRecognizer->setNumberOfTapsRequired(1);
    _screen.tapGestureRecognizer->addTarget(onTap);
    // Makes the single tap wait until a double tap is ruled out. Otherwise a double tap would also
    // toggle the bars.
    _screen.tapGestureRecognizer->requireGestureRecognizerToFail(_screen.doubleTapGestureRecognizer);
    picture->addGestureRecognizer(_screen.doubleTapGestureRecognizer);
    picture->addGestureRecognizer(_screen.tapGestureRecognizer);

    _screen.panGestureRecognizer = std::make_shared<PanGestureRecognizer>();
    _screen.panGestureRecognizer->addTarget([weakPlayer](GestureRecognizer& recognizer) {
        if (auto player = weakPlayer.lock()) player->handlePan(recognizer);
    });
    // Pans seek only while the bars are hidden (they may be, when another stream replaces one).
    _screen.panGestureRecognizer->setEnabled(_hiddenHUD);
    picture->addGestureRecognizer(_screen.panGestureRecognizer);
}

// The GL view wins if it exists. The result is null before setupPresentView and after
// teardownPresentView, so callers outside that span must check it.
std::shared_ptr<View> QvMovieViewController::frameView() const {
    if (_screen.glView) return _screen.glView;
    return _screen.imageView;
}

void QvMovieViewController::handleTap(GestureRecognizer& recognizer) {
    if (recognizer.state() != GestureRecognizerState::Ended) return;
    if (&recognizer == _screen.tapGestureRecognizer.get()) {
        // Passing the hidden flag as the wish to show makes this a toggle: hidden bars appear,
        // visible ones fade.
        showHUD(_hiddenHUD);
    } else if (&recognizer == _screen.doubleTapGestureRecognizer.get()) {
        auto picture = frameView();
        picture->setContentMode(picture->contentMode() == ContentMode::AspectFit ? ContentMode::AspectFill
                                                                                 : ContentMode::AspectFit);
    }
}

// Converts a pan into seconds to seek, growing with distance and with the logarithm of speed. A
// pan of 200 points at 1000 points per second gives k = 3 - 1 = 2 and 200 * 0.33 * 2 = 132
// seconds; to the left it gives -132. The result is either 0 or between 10 and 600 seconds in
// size.
float QvMovieViewController::panSeekSeconds(double translationX, double velocityX) {
    float k = static_cast<float>(std::log10(std::fabs(velocityX)) - 1.0);
    // The negated test also catches a NaN, and a speed of zero, whose logarithm is minus infinity,
    // lands on the floor too. At this floor a pan must exceed about 303 points to seek at all.
    if (!(k > 0.1f)) k = 0.1f;
    float seconds = static_cast<float>(std::fabs(translationX) * 0.33 * k);
    // Short or slow pans count as accidental and return 0, which handlePan takes as no seek. For
    // example, 200 points at the lowest k gives only 6.6 seconds.
    if (!(seconds > 10.0f)) return 0;
    seconds = std::min(seconds, 600.0f);
    return translationX > 0 ? seconds : -seconds;
}

// Seeks once, when the pan ends, using the whole distance travelled and the speed at release.
void QvMovieViewController::handlePan(GestureRecognizer& recognizer) {
    if (recognizer.state() != GestureRecognizerState::Ended) return;
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    if (!pan) return;
    const View* root = view().get();
    const float seconds = panSeekSeconds(pan->translationInView(root).x, pan->velocityInView(root).x);
    // timeshiftStep gets the first chance to make the move; only if it returns false is the seek
    // made relative to the current position.
    if (seconds != 0 && !timeshiftStep(seconds)) setMoviePosition(_moviePosition.load() + seconds);
}

// Fades the bars through alpha, which is separate from the hidden flag. Showing them therefore
// doesn't reveal controls that loadView or teardownPresentView has hidden.
void QvMovieViewController::showHUD(bool show) {
    _hiddenHUD = !show;
    if (_screen.panGestureRecognizer) _screen.panGestureRecognizer->setEnabled(_hiddenHUD);
    // Keeps the device from dimming or locking while the picture is watched with the bars out of
    // the way.
    Application::shared().setIdleTimerDisabled(_hiddenHUD);
    const float alpha = _hiddenHUD ? 0.0f : 1.0f;
    // The animation gets its own shared pointers to the views, so it holds neither the player nor
    // _screen and the views last until it is done.
    auto top = _screen.topHUD;
    auto bottom = _screen.bottomHUD;
    auto programme = _screen.programmeLabel;
    Animator::shared().animate(
        kHUDAnimationDuration, 0, 0,
        [top, bottom, programme, alpha] {
            if (top) top->setAlpha(alpha);
            if (bottom) bottom->setAlpha(alpha);
            if (programme) programme->setAlpha(alpha);
        },
        nullptr);
}

void QvMovieViewController::setProgramme(std::optional<QvProgrammeInfo> programme) {
    // An equal value ends here, so repeated updates cost no label work or table reload.
    if (programme == _programme) return;
    _programme = std::move(programme);
    updateProgrammeLabel();
    if (_screen.tableView && _infoMode) _screen.tableView->reloadData();
}

void QvMovieViewController::updateProgrammeLabel() {
    if (isViewLoaded()) {
        // The label is made when the first programme arrives and then kept; later calls only
        // change its text or hide it.
        if (!_screen.programmeLabel && _programme && _screen.bottomHUD) {
            // Above the bottom bar, its width, in the bars' colours.
            const Rect bar = _screen.bottomHUD->frame();
            // Leaves a gap of 4 points above the bar: with the bar at y 678, the label covers 650
            // to 674. Sharing the bar's mask keeps the two together on rotation.
            auto label = std::make_shared<Label>(Rect(bar.x(), bar.y() - 28, bar.width(), 24));
            label->setAutoresizingMask(_screen.bottomHUD->autoresizingMask());
            label->setBackgroundColor(Color::white(0, 0.4));
            label->layer()->setCornerRadius(5);
            label->setTextAlignment(TextAlignment::Center);
            label->setTextColor(Color::whiteColor());
            label->setFont(Font::systemFont(14));
            // showHUD fades only a label that already exists, so a new one has to start at the
            // opacity the bars have now.
            label->setAlpha(_hiddenHUD ? 0 : 1);
            view()->insertSubviewAbove(label, _screen.bottomHUD.get());
            _screen.programmeLabel = label;
        }
        if (_screen.programmeLabel) {
            _screen.programmeLabel->setText(_programme ? _programme->times + "  " + _programme->title : std::string());
            _screen.programmeLabel->setHidden(!_programme);
        }
    }
}

void QvMovieViewController::fullscreenMode(bool on) {
    _fullscreen = on;
    setStatusBarHidden(on);
}

void QvMovieViewController::updateHUD() {
    if (!isViewLoaded()) return;
    // Done before the early returns below, so the button stays right during a seek and when only
    // _liveDecoder is set.
    _screen.recordButton->setHidden(!_events.on_recordRequested || (!_decoder && !_liveDecoder));
    // During a seek the position may still be the old one, and showing it would make the slider
    // jump back.
    if (_seeking || !_decoder) return;
    if (_ring) {
        updateTimeshiftHUD();
        return;
    }
    const float duration = _decoder->duration();
    // Stream times need not start at zero. With position 95, start 5 and duration 180, elapsed is
    // 90: the slider stands at 0.5 and the labels read 0:01:30 and -0:01:30.
    const float elapsed = _moviePosition.load() - _decoder->startTime();
    // Leaves the thumb alone while a finger holds it. For a live stream without a ring, dividing
    // by FLT_MAX keeps the thumb practically at the left end.
    if (!_screen.progressSlider->isTracking()) _screen.progressSlider->setValue(elapsed / duration);
    _screen.progressLabel->setText(formatTimeInterval(elapsed, false));
    if (duration != FLT_MAX) _screen.leftLabel->setText(formatTimeInterval(duration - elapsed, true));
}

void QvMovieViewController::updatePlayButton() {
    // The button doesn't exist before loadView.
    if (!_screen.playButton) return;
    _screen.playButton->setImage(bundleImage(playing() ? "qvplayer.bundle/playback_pause" : "qvplayer.bundle/playback_play"),
                          ControlState::Normal);
}

void QvMovieViewController::playDidTouch() {
    // While a timeshift is opening there is nothing to play or pause yet, so a tap only flips what
    // should happen once it is open; two taps cancel out.
    if (_timeshiftOpening) {
        _playWhenTimeshiftOpens = !_playWhenTimeshiftOpens;
        return;
    }
    if (playing()) {
        pause();
        // Live television pauses: the stream goes on into the ring, and playing resumes from
        // the picture paused on.
        if (_ring && !_liveDecoder && _ring->usable()) {
            // Passes false because the player was just paused. Without a ring time for the
            // picture, it simply stays paused.
            if (const auto at = pictureRingTime()) seekTimeshift(*at, false);
        } else if (_ring && _liveDecoder && !_behindLive) {
            // Here _liveDecoder is already set, so no seek is needed. Pausing only marks the
            // player as behind live, and the event is sent just on that change.
            _behindLive = true;
            announce(_events.on_timeshiftChanged);
            updateTimeshiftHUD();
        }
        return;
    }
    // Paused for longer than the ring keeps: from the oldest picture kept.
    if (_ring && _liveDecoder) {
        // If the picture paused on was at 100 and the ring now starts at 160, playing goes on from
        // 160. The seek is given true and takes the place of play(). An empty window falls through
        // to plain play().
        if (const auto window = _ring->window(); window && _moviePosition.load() < window->start) {
            seekTimeshift(window->start, true);
            return;
        }
    }
    play();
}

void QvMovieViewController::infoDidTouch() { showInfoView(!_infoMode, true); }

// Being presented is checked first, so a player that is both presented and in a navigation
// controller is dismissed and not popped.
void QvMovieViewController::doneDidTouch() {
    if (presentingViewController()) {
        dismissViewController(true);
    } else if (NavigationController* navigation = navigationController()) {
        navigation->popViewController(true);
    } else {
        dismissViewController(true);
    }
}

bool QvMovieViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const {
    return orientation != InterfaceOrientation::PortraitUpsideDown;
}

}  // namespace qvplayer

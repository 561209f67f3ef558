#pragma once
// The player: one screen that plays one media URL. It opens the stream in the background,
// keeps a few seconds of decoded frames in three buffers (video, audio, subtitles) filled by
// decoding tasks on its serial queue "QvMovie", and presents them in step on a self-
// rescheduling main-thread tick (pictures), the audio output's render thread (sound) and a
// label (subtitles). The view is built in code: the picture view at the bottom, two
// translucent control bars above it, the subtitle label on top.
//
// Threads: everything runs on the main thread except the open task (global queue), the
// decoding, seek, close and stream-switch tasks (serial queue "QvMovie") and the audio fill
// routine (audio render thread). Each buffer has its own recursive lock; no code holds two.
// Background tasks hold the player weakly; while audio output runs, the output block holds it.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "qvplayer/QvMovieFrame.h"

namespace platform::ui {
class ActivityIndicatorView;
class Button;
class Control;
class GestureRecognizer;
class ImageView;
class Label;
class PanGestureRecognizer;
class Slider;
class TapGestureRecognizer;
class VolumeView;
}  // namespace platform::ui

namespace qvplayer {

class QvMovieDecoder;
class QvMovieGLView;

// Creation parameters. Each key's value is its own name.
extern const std::string QvMovieParameterMinBufferedDuration;   // number, seconds
extern const std::string QvMovieParameterMaxBufferedDuration;   // number, seconds
extern const std::string QvMovieParameterDisableDeinterlacing;  // number, read as a boolean
// A parameter value: a number (double or bool) takes effect, a string is ignored.
using QvMovieParameterValue = std::variant<double, bool, std::string>;
using QvMovieParameters = std::map<std::string, QvMovieParameterValue>;

// The buffer limits in seconds for a stream: below `min` more frames are asked for (and the
// player waits in the buffering state when it runs dry); decoding stops at `max`.
struct QvMovieBufferLimits {
    float min = 0;
    float max = 0;
};
QvMovieBufferLimits bufferLimits(bool isNetwork, bool validVideo, const QvMovieParameters& parameters);

// The top control bar: keeps its first sublayer (the gradient) sized to its bounds.
class HudView : public platform::ui::View {
public:
    using View::View;
    std::string className() const override { return "HudView"; }
    void layoutSubviews() override;
};

// "-1:02:05"-style text of a time; `remaining` adds the leading minus.
std::string formatTimeInterval(float seconds, bool remaining);

// The player is also the data source and delegate of its stream information table.
class QvMovieViewController : public platform::ui::ViewController,
                              public platform::ui::TableViewDataSource,
                              public platform::ui::TableViewDelegate {
public:
    // Activates the shared audio session, then makes a player for the path. An empty path is
    // refused: logged as "empty path", and nullptr comes back.
    static std::shared_ptr<QvMovieViewController> movieViewControllerWithContentPath(
        const std::string& path, const QvMovieParameters& parameters);
    // Makes the player and starts opening the stream in the background; nullptr for an empty
    // path (logged "empty path").
    static std::shared_ptr<QvMovieViewController> initWithContentPath(const std::string& path,
                                                                      const QvMovieParameters& parameters);

    QvMovieViewController(const std::string& path, const QvMovieParameters& parameters);  // use the above
    ~QvMovieViewController() override;

    // --- pipeline
    // Delivery of the open result; main thread.
    void setMovieDecoder(std::shared_ptr<QvMovieDecoder> decoder, const std::optional<platform::Error>& error);
    void asyncDecodeFrames();
    // Files one batch; whether the decoding task should decode another.
    bool addFrames(const std::vector<QvMovieFrameRef>& frames);
    // One batch decoded and filed on the calling thread.
    bool decodeFrames();
    void freeBufferedFrames();
    bool interruptDecoder() const { return _interrupted->load(); }
    void handleDecoderMovieError(const platform::Error& error);

    // --- presentation clock
    void play();
    void pause();
    void tick();
    float tickCorrection();
    float presentFrame();
    float presentVideoFrame(const std::shared_ptr<QvVideoFrame>& frame);
    void enableAudio(bool on);
    // The audio output's fill routine; audio render thread.
    void audioCallbackFillData(float* outData, uint32_t numFrames, uint32_t numChannels);
    bool subtitleForPosition(float position, std::vector<std::shared_ptr<QvSubtitleFrame>>* actual,
                             std::vector<std::shared_ptr<QvSubtitleFrame>>* outdated);
    void presentSubtitles();
    void setMoviePosition(float position);
    void updatePosition(float position, bool playMode);
    void restorePlay();

    // Switches to the subtitle stream at `position` in the decoder's list (-1: subtitles off),
    // as choosing its row of the information table does.
    void selectSubtitleStream(int32_t position);

    // --- screen
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation) const override;
    // Space play/pause, Left/Right the 10-second steps, Up/Down the output level, M mute, I the
    // information table, S/A the next subtitle/audio choice, F the window's full screen,
    // Escape out of full screen, else Done. Each acts as its on-screen control would.
    bool keyPressed(const platform::ui::KeyPress& key) override;

    void setupPresentView();
    std::shared_ptr<platform::ui::View> frameView() const;
    void showHUD(bool show);
    void fullscreenMode(bool on);
    void updateHUD();
    void updatePlayButton();
    void handleTap(platform::ui::GestureRecognizer& recognizer);
    void handlePan(platform::ui::GestureRecognizer& recognizer);
    // Seek for a pan that ended with horizontal translation tx and velocity vx (points,
    // points per second); 0 when the pan does not seek.
    static float panSeekSeconds(double translationX, double velocityX);

    // Button actions.
    void doneDidTouch();
    void infoDidTouch();
    void playDidTouch();
    void forwardDidTouch();
    void rewindDidTouch();
    void progressDidChange();

    // --- stream information table
    // Slides the table in below the top bar or out below the view (0.4 s when animated);
    // pauses playback either way. The table is made on first use and kept.
    void showInfoView(bool show, bool animated);
    void createTableView();
    int numberOfSectionsInTableView(platform::ui::TableView& tableView) override;
    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView& tableView, int section) override;
    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                        const platform::ui::IndexPath& indexPath) override;
    // A row of the audio or subtitle section switches to that stream on the decoding queue.
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;
    // A reusable cell of the table with that identifier, or a new one of the style.
    std::shared_ptr<platform::ui::TableViewCell> mkCell(const std::string& identifier,
                                                       platform::ui::TableViewCellStyle style);

    // --- state, for the screen and tests
    bool playing() const { return _playing.load(); }
    bool decoding() const { return _decoding.load(); }
    bool buffered() const { return _buffered.load(); }
    bool hiddenHUD() const { return _hiddenHUD; }
    bool fullscreen() const { return _fullscreen; }
    bool infoMode() const { return _infoMode; }
    float moviePosition() const { return _moviePosition.load(); }
    // Artwork waiting to be shown (streams without video).
    std::shared_ptr<QvArtworkFrame> artworkFrame() const;
    float bufferedDuration() const { return _bufferedDuration.load(); }
    float minBufferedDuration() const { return _minBufferedDuration; }
    float maxBufferedDuration() const { return _maxBufferedDuration; }
    const std::shared_ptr<QvMovieDecoder>& decoder() const { return _decoder; }
    const std::string& contentPath() const { return _path; }
    size_t bufferedVideoFrames() const;
    size_t bufferedAudioFrames() const;
    size_t bufferedSubtitles() const;
    // Saved positions of local files, by path, for the life of the process.
    static std::optional<float> savedPosition(const std::string& path);

    // The views, once loaded.
    const std::shared_ptr<QvMovieGLView>& glView() const { return _glView; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return _imageView; }
    const std::shared_ptr<HudView>& topHUD() const { return _topHUD; }
    const std::shared_ptr<platform::ui::View>& bottomHUD() const { return _bottomHUD; }
    const std::shared_ptr<platform::ui::Slider>& progressSlider() const { return _progressSlider; }
    const std::shared_ptr<platform::ui::Label>& progressLabel() const { return _progressLabel; }
    const std::shared_ptr<platform::ui::Label>& leftLabel() const { return _leftLabel; }
    const std::shared_ptr<platform::ui::Button>& playButton() const { return _playButton; }
    const std::shared_ptr<platform::ui::Label>& subtitlesLabel() const { return _subtitlesLabel; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& activityIndicatorView() const {
        return _activityIndicatorView;
    }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const {
        return _panGestureRecognizer;
    }
    const std::shared_ptr<platform::ui::VolumeView>& volumeSlider() const { return _volumeSlider; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return _tableView; }

private:
    void startOpening();
    void setupUserInteraction();
    void applicationWillResignActive();
    void setDecoderPosition(float position);
    void setMoviePositionFromDecoder();
    void enableUpdateHUD() { _disableUpdateHUD = false; }
    void setArtworkFrame(std::shared_ptr<QvArtworkFrame> frame);
    void closeDecoderInput();
    void showFailure(const std::string& message);
    void scheduleTick(double delay);
    // Stream switching behind the table's rows and the S and A keys.
    void selectStreamRow(const platform::ui::IndexPath& indexPath);
    void streamRowDidSwitch(const platform::ui::IndexPath& indexPath, bool switched);
    void selectNextStream(int section);
    // The decoder's choice as a row of the section, counting a switch still on its way.
    int selectedStreamRow(int section) const;
    std::shared_ptr<QvMovieViewController> self() {
        return std::static_pointer_cast<QvMovieViewController>(shared_from_this());
    }
    std::weak_ptr<QvMovieViewController> weakSelf() { return self(); }

    std::string _path;
    std::shared_ptr<QvMovieDecoder> _decoder;
    std::shared_ptr<platform::DispatchQueue> _dispatchQueue;

    // Buffers, oldest first, each with its own lock.
    mutable std::recursive_mutex _videoLock;
    std::deque<std::shared_ptr<QvVideoFrame>> _videoFrames;
    mutable std::recursive_mutex _audioLock;
    std::deque<std::shared_ptr<QvAudioFrame>> _audioFrames;
    mutable std::recursive_mutex _subtitlesLock;
    std::optional<std::deque<std::shared_ptr<QvSubtitleFrame>>> _subtitles;  // only with subtitle streams

    // Audio render thread's side.
    DataRef _currentAudioFrame;
    uint32_t _currentAudioFramePos = 0;

    std::atomic<float> _moviePosition{0};
    bool _disableUpdateHUD = false;
    double _tickCorrectionTime = 0;
    double _tickCorrectionPosition = 0;
    uint32_t _tickCounter = 0;
    bool _fullscreen = false;
    bool _hiddenHUD = false;
    bool _infoMode = false;
    // Shared with the decoder's interrupt callback, which holds it weakly: once the player is
    // gone the flag is gone too and the callback aborts.
    std::shared_ptr<std::atomic<bool>> _interrupted = std::make_shared<std::atomic<bool>>(false);

    std::shared_ptr<QvMovieGLView> _glView;
    std::shared_ptr<platform::ui::ImageView> _imageView;
    std::shared_ptr<HudView> _topHUD;
    std::shared_ptr<platform::ui::View> _bottomHUD;
    std::shared_ptr<platform::ui::Slider> _progressSlider;
    std::shared_ptr<platform::ui::VolumeView> _volumeSlider;
    std::shared_ptr<platform::ui::Button> _playButton;
    std::shared_ptr<platform::ui::Button> _rewindButton;
    std::shared_ptr<platform::ui::Button> _forwardButton;
    std::shared_ptr<platform::ui::Button> _doneButton;
    std::shared_ptr<platform::ui::Label> _progressLabel;
    std::shared_ptr<platform::ui::Label> _leftLabel;
    std::shared_ptr<platform::ui::Button> _infoButton;
    std::shared_ptr<platform::ui::ActivityIndicatorView> _activityIndicatorView;
    std::shared_ptr<platform::ui::Label> _subtitlesLabel;
    std::shared_ptr<platform::ui::TapGestureRecognizer> _tapGestureRecognizer;
    std::shared_ptr<platform::ui::TapGestureRecognizer> _doubleTapGestureRecognizer;
    std::shared_ptr<platform::ui::PanGestureRecognizer> _panGestureRecognizer;
    std::shared_ptr<platform::ui::TableView> _tableView;
    // Rows of the stream switches queued and not yet done, by section (audio, subtitles).
    std::map<int, int> _pendingStreamRows;

    // Written under the lock of the buffer it counts (video with video, else audio).
    std::atomic<float> _bufferedDuration{0};
    float _minBufferedDuration = 0;
    float _maxBufferedDuration = 0;
    std::atomic<bool> _buffered{false};
    bool _savedIdleTimer = false;
    QvMovieParameters _parameters;
    std::atomic<bool> _decoding{false};
    std::atomic<bool> _playing{false};
    std::shared_ptr<QvArtworkFrame> _artworkFrame;  // read and written under _artworkLock
    mutable std::mutex _artworkLock;
    platform::ObserverToken _resignActiveObserver = 0;
};

}  // namespace qvplayer

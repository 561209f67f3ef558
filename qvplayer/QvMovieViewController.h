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
// routine (audio render thread); the class comment says what each may touch. Background
// tasks hold the player weakly; while audio output runs, the output block holds it.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "qvplayer/QvFrameBuffers.h"
#include "qvplayer/QvOutputClock.h"
#include "qvplayer/QvPresentationClock.h"
#include "qvplayer/QvMovieFrame.h"
#include "qvplayer/QvMoviePlayerEvents.h"
#include "qvplayer/QvMovieInfoTable.h"
#include "qvplayer/QvMovieParameters.h"
#include "qvplayer/QvMovieScreen.h"

namespace qvplayer {

class QvAudioManager;
class QvMovieDecoder;
class QvPacketSink;
class QvTimeshiftRing;

// The player is also the data source and delegate of its stream information table.
//
// Threads: the player is made, used and released on the main thread; its fields are the main
// thread's unless marked. Decoding, seek, close and stream-switch tasks run on the serial queue
// "QvMovie" and reach only the decoder (never at the same time as each other), the frame
// buffers (QvFrameBuffers says how they are shared) and the fields marked "any thread". The
// audio render thread runs audioCallbackFillData, which reads `_buffered`, `_moviePosition`
// and the decoder's open streams, and fills from the buffers.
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

    // Closes the stream being played and opens `path` in its place, on the same screen: the
    // bars, the overlays the owner added and the volume stay; the picture view, the stream
    // choices and the information table are the new stream's. An empty path is refused like
    // at creation (logged "empty path", false). Any stream still opening is dropped.
    bool openContentPath(const std::string& path, const QvMovieParameters& parameters);

    // What the player tells its owner (QvMoviePlayerEvents).
    QvMoviePlayerEvents& events() { return _events; }
    // Keys the player does not use go here before they go anywhere else (zapping keys).
    std::function<bool(const platform::ui::KeyPress&)> on_unusedKey;

    void play();
    void pause();
    // Seeks there (clamped to the stream) after a short delay; playback resumes if it was on.
    void setMoviePosition(float position);
    // Switches to the subtitle stream at `position` in the decoder's list (-1: subtitles off),
    // as choosing its row of the information table does.
    void selectSubtitleStream(int32_t position);

    // --- screen
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation) const override;
    // Space (and the media Play key) play/pause, the media Stop key pause, Left/Right the
    // 10-second steps, End back to live (a ring's live stream), R record (when the owner
    // records), Up/Down the output level, M mute, I the information table, S/A the next
    // subtitle/audio choice, F the window's full screen, Escape out of full screen, else Done.
    // Each acts as its on-screen control would; other keys go to on_unusedKey.
    bool keyPressed(const platform::ui::KeyPress& key) override;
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
    int numberOfSectionsInTableView(platform::ui::TableView& tableView) override;
    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView& tableView, int section) override;
    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                        const platform::ui::IndexPath& indexPath) override;
    // A row of the audio or subtitle section switches to that stream on the decoding queue.
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    // --- the programme on (told by the application from its guide)
    // Shows its title and times above the bottom bar, with the bars, and its details in the
    // information table's "Programme" section; nothing hides them.
    void setProgramme(std::optional<QvProgrammeInfo> programme);
    const std::optional<QvProgrammeInfo>& programme() const { return _programme; }

    // --- recording (the application records; the player lends its reader and shows it)
    // Attaches the sink to the reader of the stream on now; false while no stream is open. The
    // sink is detached, and told so, when the player leaves the stream.
    bool attachPacketSink(const std::shared_ptr<QvPacketSink>& sink);
    // The red dot and the running time since `startedAt` (shared-clock seconds) in the bar;
    // none hides them.
    void setRecordingIndicator(std::optional<double> startedAt);
    const std::optional<double>& recordingIndicator() const { return _recordingSince; }

    // --- live television kept on disk (timeshift)
    // Whether the stream is live and kept in a ring, and whether the picture is behind live.
    bool timeshiftAvailable() const;
    bool behindLive() const { return _behindLive; }
    // Seconds behind live (0 at live).
    double liveDelay() const;
    // Back to live (End, a tap on the "LIVE" badge).
    void jumpToLive();

    // --- state
    bool playing() const { return _playing.load(); }
    bool decoding() const { return _decoding.load(); }
    bool buffered() const { return _buffered.load(); }
    // From a seek's request until it lands.
    bool seeking() const { return _seeking; }
    bool hiddenHUD() const { return _hiddenHUD; }
    bool fullscreen() const { return _fullscreen; }
    bool infoMode() const { return _infoMode; }
    double moviePosition() const { return _moviePosition.load(); }
    float bufferedDuration() const;
    float minBufferedDuration() const { return _minBufferedDuration.load(); }
    float maxBufferedDuration() const { return _maxBufferedDuration.load(); }
    const std::shared_ptr<QvMovieDecoder>& decoder() const { return _decoder; }
    const std::string& contentPath() const { return _path; }
    // Saved positions of local files, by path, for the life of the process.
    static std::optional<float> savedPosition(const std::string& path);
    // The screen's parts, once loaded (see QvMovieScreen).
    const QvMovieScreen& screen() const { return _screen; }

private:
    friend class QvMovieViewControllerProbe;  // the suites' window into the clock

    // Pipeline.
    void startOpening();
    // Delivery of the open result.
    void setMovieDecoder(std::shared_ptr<QvMovieDecoder> decoder, const std::optional<platform::Error>& error);
    // What the decoder has open (its flags are atomic: any thread).
    static QvOpenStreams openStreams(const QvMovieDecoder& decoder);
    void asyncDecodeFrames();
    // Files one batch of `generation`; whether the decoding task should decode another.
    // Never reads _decoder: a task of a stream zapped away from may still be filing.
    bool addFrames(const std::vector<QvMovieFrameRef>& frames, uint64_t generation, const QvOpenStreams& streams);
    // One batch decoded and filed on the calling thread (the decoding queue).
    bool decodeFrames(QvMovieDecoder& decoder, uint64_t generation);
    // Empties the buffers and starts a new generation, which it returns.
    uint64_t freeBufferedFrames();
    bool interruptDecoder() const { return _interrupted->load(); }
    void handleDecoderMovieError(const platform::Error& error);
    void closeDecoderInput();
    void showFailure(const std::string& message);
    void announce(const std::function<void()>& event);
    // Takes the picture view, the subtitle label and the stream's controls down to the state
    // before any stream opened.
    void teardownPresentView();
    // Gives the slider the remaining-time label's room for a stream of unknown duration, or
    // gives it back; once either way.
    void widenSliderForLive(bool widen);
    void setBuffered(bool buffered);

    // Presentation clock.
    void scheduleTick(double delay);
    void tick();
    float tickCorrection();
    float presentFrame();
    float presentVideoFrame(const std::shared_ptr<QvVideoFrame>& frame);
    void enableAudio(bool on);
    // The audio output's fill routine; audio render thread.
    // `now` is when the request came, on the shared clock; `output` the manager asking.
    void audioCallbackFillData(float* outData, uint32_t numFrames, uint32_t numChannels, double now,
                               const QvAudioManager& output, bool withVideo);
    void presentSubtitles();
    // Stops playback and seeks after a short delay (seeks asked for in quick succession land
    // once); plays on afterwards when `playMode`.
    void seekAfterDelay(float position, bool playMode);
    void updatePosition(float position, bool playMode);
    void seekDidLand(bool playMode);
    void restorePlay();

    // Screen.
    void setupPresentView();
    void setupUserInteraction();
    std::shared_ptr<platform::ui::View> frameView() const;
    void showHUD(bool show);
    void fullscreenMode(bool on);
    void updateHUD();
    void updatePlayButton();
    void handleTap(platform::ui::GestureRecognizer& recognizer);
    void handlePan(platform::ui::GestureRecognizer& recognizer);
    void applicationWillResignActive();
    bool playerKeyPressed(const platform::ui::KeyPress& key);

    // Information table and stream switching behind its rows and the S and A keys.
    void createTableView();
    std::shared_ptr<platform::ui::TableViewCell> mkCell(const std::string& identifier,
                                                       platform::ui::TableViewCellStyle style);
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
    QvMovieParameters _parameters;
    QvMoviePlayerEvents _events;
    // Set by setMovieDecoder, before any task that uses it is queued, and dropped when another
    // path is opened. Tasks on the queue get the decoder they work on with them and never read
    // this field.
    std::shared_ptr<QvMovieDecoder> _decoder;
    std::shared_ptr<platform::DispatchQueue> _dispatchQueue;
    // Counts the paths opened; an open result or a decoding task of an earlier one is stale
    // (any thread).
    std::atomic<uint64_t> _openSerial{0};
    QvFrameBuffers _buffers;  // any thread

    // Any thread.
    std::atomic<double> _moviePosition{0};
    std::atomic<float> _minBufferedDuration{0};
    std::atomic<float> _maxBufferedDuration{0};
    std::atomic<bool> _buffered{false};
    std::atomic<bool> _decoding{false};
    std::atomic<bool> _playing{false};
    // Shared with the decoder's interrupt callback, which holds it weakly: once the player is
    // gone the flag is gone too and the callback aborts.
    std::shared_ptr<std::atomic<bool>> _interrupted = std::make_shared<std::atomic<bool>>(false);

    // Main thread.
    bool _seeking = false;  // from a seek's request until it lands: the HUD stands still
    // The tick's pace and the picture clock the sound reads (its cueAt: any thread).
    QvPresentationClock _presentationClock;
    // The device's pace, learnt by the fill routine (render thread; restarted with the output).
    QvOutputClock _outputClock;
    uint32_t _tickCounter = 0;
    uint64_t _tickChain = 0;  // the ticks of the last play()
    bool _fullscreen = false;
    bool _hiddenHUD = false;
    std::optional<QvProgrammeInfo> _programme;
    void updateProgrammeLabel();
    std::optional<double> _recordingSince;
    platform::TimerId _barClock = 0;
    void updateRecordingLabel();
    void startBarClock();

    // --- timeshift (QvMovieViewControllerTimeshift.cpp)
    // The ring of the live stream being watched, fed by its reader; null for a stream with a
    // duration, without the folder parameter, or when the ring could not be made.
    std::shared_ptr<QvTimeshiftRing> _ring;
    // Behind live, the network stream's decoder goes on reading into the ring on its own queue
    // (the "pump"), while _decoder reads the ring. Null at live.
    std::shared_ptr<QvMovieDecoder> _liveDecoder;
    std::shared_ptr<platform::DispatchQueue> _liveQueue;
    bool _behindLive = false;       // the picture comes from the ring and is not following live
    bool _timeshiftOpening = false; // the ring's decoder is being opened
    std::optional<double> _liveAskedAt;  // shared-clock time of the last jump to live, until its picture
    bool _playWhenTimeshiftOpens = false;
    uint64_t _timeshiftSerial = 0;  // a ring opening of a stream left since is dropped
    void startTimeshiftRing();
    void closeTimeshift();
    // Moves the picture to `ringTime` (seconds on the ring's timeline), switching to the ring
    // when the picture is still live; plays on afterwards when `play`.
    // `toLive`: the keyframe just before live, which counts as live.
    void seekTimeshift(double ringTime, bool play, bool toLive = false);
    void timeshiftDecoderOpened(std::shared_ptr<QvMovieDecoder> decoder, double ringTime);
    // The ring's time of the picture shown.
    std::optional<double> pictureRingTime() const;
    double liveMargin() const;
    // Transport within the ring: steps, the slider, the pan; false when there is no ring.
    bool timeshiftStep(double seconds);
    void updateTimeshiftHUD();
    void setupTimeshiftControls();
    void teardownTimeshiftControls();
    bool _infoMode = false;
    bool _savedIdleTimer = false;
    bool _announcedFirstPicture = false;
    QvMovieScreen _screen;
    bool _sliderWidenedForLive = false;  // the slider has the remaining time's 40 points
    // Rows of the stream switches queued and not yet done, by section (audio, subtitles).
    std::map<int, int> _pendingStreamRows;
    platform::ObserverToken _resignActiveObserver = 0;
};

}  // namespace qvplayer

// The player's life: creation, opening in the background, the buffer limits, the screen's
// appearance and disappearance, memory warnings and the saved positions of local files.

#include "qvplayer/QvMovieViewController.h"

#include <cfloat>
#include <cinttypes>

#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieViewControllerSupport.h"
#include "qvplayer/QvTimeshiftRing.h"

namespace qvplayer {

using platform::consoleLog;
using platform::localizedString;

const std::string QvMovieParameterMinBufferedDuration = "QvMovieParameterMinBufferedDuration";
const std::string QvMovieParameterMaxBufferedDuration = "QvMovieParameterMaxBufferedDuration";
const std::string QvMovieParameterDisableDeinterlacing = "QvMovieParameterDisableDeinterlacing";
const std::string QvMovieParameterTimeshiftFolder = "QvMovieParameterTimeshiftFolder";
const std::string QvMovieParameterTimeshiftMinutes = "QvMovieParameterTimeshiftMinutes";


namespace {

// Saved playback positions of local files, by content path; in memory for the process's life.
std::mutex& historyMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, float>& gHistory() {
    static std::map<std::string, float> history;
    return history;
}

std::optional<std::string> stringParameter(const QvMovieParameters& parameters, const std::string& key) {
    const auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

// A parameter that is a number (booleans count as numbers); anything else is ignored.
std::optional<double> numberParameter(const QvMovieParameters& parameters, const std::string& key) {
    const auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    if (const double* number = std::get_if<double>(&found->second)) return *number;
    if (const bool* flag = std::get_if<bool>(&found->second)) return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

}  // namespace

QvMovieBufferLimits bufferLimits(bool isNetwork, bool validVideo, const QvMovieParameters& parameters) {
    QvMovieBufferLimits limits = isNetwork ? QvMovieBufferLimits{2.0f, 4.0f} : QvMovieBufferLimits{0.2f, 0.4f};
    if (!validVideo) limits.min *= 10.0f;  // sound alone comes in small frames
    // The correction below applies only when parameters were given at all.
    if (!parameters.empty()) {
        if (auto value = numberParameter(parameters, QvMovieParameterMinBufferedDuration)) {
            limits.min = static_cast<float>(*value);
        }
        if (auto value = numberParameter(parameters, QvMovieParameterMaxBufferedDuration)) {
            limits.max = static_cast<float>(*value);
        }
        if (limits.max < limits.min) limits.max = limits.min * 2;
    }
    return limits;
}

std::string describe(const void* object, const char* className) {
    char text[96];
    std::snprintf(text, sizeof text, "<%s: %p>", className, object);
    return text;
}

std::shared_ptr<QvMovieViewController> QvMovieViewController::movieViewControllerWithContentPath(
    const std::string& path, const QvMovieParameters& parameters) {
    QvAudioManager::audioManager()->activateAudioSession();  // the player plays without sound otherwise
    return initWithContentPath(path, parameters);
}

std::shared_ptr<QvMovieViewController> QvMovieViewController::initWithContentPath(
    const std::string& path, const QvMovieParameters& parameters) {
    if (path.empty()) {
        consoleLog("empty path");
        return nullptr;
    }
    auto player = std::make_shared<QvMovieViewController>(path, parameters);
    player->startOpening();
    return player;
}

// The view fills the whole window on this platform: there is no status bar to lay out under.
QvMovieViewController::QvMovieViewController(const std::string& path, const QvMovieParameters& parameters)
    : _path(path), _parameters(parameters) {}

QvMovieViewController::~QvMovieViewController() {
    pause();
    if (_barClock) platform::cancelDispatchAfter(_barClock);
    // The ring's reader stops and the ring goes, off this thread.
    _interrupted->store(true);
    closeTimeshift();
    if (_resignActiveObserver) platform::NotificationCenter::defaultCenter().removeObserver(_resignActiveObserver);
    _dispatchQueue.reset();
    consoleLog("%s dealloc", describe(this, "QvMovieViewController").c_str());
}

bool QvMovieViewController::openContentPath(const std::string& path, const QvMovieParameters& parameters) {
    if (path.empty()) {
        consoleLog("empty path");
        return false;
    }
    pause();
    // The old stream's blocking calls give up, its open result and decoding tasks go stale,
    // and its decoder is closed on its own queue, behind whatever task is still inside it.
    _interrupted->store(true);
    _interrupted = std::make_shared<std::atomic<bool>>(false);
    closeTimeshift();
    if (_decoder && _dispatchQueue) _dispatchQueue->async([decoder = _decoder] { decoder->closeFile(); });
    freeBufferedFrames();
    _decoder.reset();
    _dispatchQueue.reset();
    _moviePosition = 0;
    _buffered = false;
    // The old stream's decoding task may still be running; it no longer speaks for this flag
    // (it is of an earlier open serial) and must not keep the new stream from decoding.
    _decoding = false;
    _seeking = false;
    _announcedFirstPicture = false;
    _pendingStreamRows.clear();
    if (_infoMode) showInfoView(false, false);
    if (_screen.tableView) _screen.tableView->reloadData();  // no stream: no sections
    if (isViewLoaded()) teardownPresentView();

    _path = path;
    _parameters = parameters;
    startOpening();
    if (isViewLoaded() && view()->window()) _screen.activityIndicatorView->startAnimating();
    return true;
}

void QvMovieViewController::startOpening() {
    const uint64_t serial = ++_openSerial;
    auto decoder = std::make_shared<QvMovieDecoder>();
    decoder->setHttpHeaders(QvHttpHeaders::fromParameters(_parameters));
    std::weak_ptr<std::atomic<bool>> interrupted = _interrupted;
    decoder->setInterruptCallback([interrupted] {
        const auto flag = interrupted.lock();
        return !flag || flag->load();
    });
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    // A live stream is also kept in a ring, when a folder is given for it.
    std::optional<std::string> ringRoot = stringParameter(_parameters, QvMovieParameterTimeshiftFolder);
    QvTimeshiftLimits limits;
    if (const auto minutes = numberParameter(_parameters, QvMovieParameterTimeshiftMinutes); minutes && *minutes > 0) {
        limits.windowSeconds = *minutes * 60;
    }
    platform::globalQueue()->async([weakPlayer, decoder, path = _path, serial, ringRoot, limits] {
        platform::Error error;
        const bool opened = decoder->openFile(path, &error);
        std::optional<platform::Error> failure;
        if (!opened) failure = error;
        // Made here, off the main thread: it makes a folder.
        std::shared_ptr<QvTimeshiftRing> ring;
        if (opened && ringRoot && !ringRoot->empty() && decoder->duration() == FLT_MAX) {
            ring = QvTimeshiftRing::create(*ringRoot, limits);
            if (ring) decoder->packetTap().attach(ring);
        }
        // The player is only touched (and so only ever released) on the main thread. A stream
        // the viewer has already left is closed here, unseen.
        bool delivered = false;
        platform::dispatchSyncMain([&] {
            auto player = weakPlayer.lock();
            if (!player || player->_openSerial.load() != serial) return;
            delivered = true;
            player->_ring = ring;
            player->setMovieDecoder(decoder, failure);
        });
        if (!delivered && opened) decoder->closeFile();
        if (!delivered && ring) ring->close();
    });
}

void QvMovieViewController::setMovieDecoder(std::shared_ptr<QvMovieDecoder> decoder,
                                            const std::optional<platform::Error>& error) {
    consoleLog("setMovieDecoder");
    if (!error && decoder) {
        _decoder = std::move(decoder);
        _dispatchQueue = platform::makeSerialQueue("QvMovie");
        _buffers.clear();
        if (_decoder->subtitleStreamsCount() > 0) _buffers.enableSubtitles();

        const QvMovieBufferLimits limits = bufferLimits(_decoder->isNetwork(), _decoder->validVideo(), _parameters);
        _minBufferedDuration = limits.min;
        _maxBufferedDuration = limits.max;
        if (auto disable = numberParameter(_parameters, QvMovieParameterDisableDeinterlacing)) {
            _decoder->setDisableDeinterlacing(*disable != 0);
        }
        consoleLog("buffered limit: %.1f - %.1f", _minBufferedDuration.load(), _maxBufferedDuration.load());
        if (_screen.tableView) _screen.tableView->reloadData();
        announce(_events.on_open);

        if (isViewLoaded()) {
            setupPresentView();
            _screen.bottomHUD->setHidden(false);
            _screen.progressLabel->setHidden(false);
            _screen.progressSlider->setHidden(false);
            _screen.leftLabel->setHidden(false);
            _screen.infoButton->setHidden(false);
            if (_screen.activityIndicatorView->isAnimating()) {
                _screen.activityIndicatorView->stopAnimating();
                restorePlay();
            }
        }
    } else if (isViewLoaded() && view()->window()) {
        _screen.activityIndicatorView->stopAnimating();
        if (!interruptDecoder()) {
            handleDecoderMovieError(error.value_or(platform::Error{}));
        }
    }
}

void QvMovieViewController::handleDecoderMovieError(const platform::Error& error) {
    showFailure(error.localizedDescription);
}

void QvMovieViewController::showFailure(const std::string& message) {
    auto alert = std::make_shared<platform::ui::AlertView>(localizedString("Failure"), message,
                                                           std::weak_ptr<platform::ui::AlertViewDelegate>(),
                                                           localizedString("Close"));
    alert->show();
    // A copy: the owner may replace the callbacks or let the player go from inside.
    if (auto failed = _events.on_fail) failed(message);
}

void QvMovieViewController::closeDecoderInput() {
    if (!_decoder || !_dispatchQueue) return;  // still opening: nothing to close
    // Behind any decoding or seek task that may still be inside the decoder.
    _dispatchQueue->async([decoder = _decoder] { decoder->closeFile(); });
}

void QvMovieViewController::didReceiveMemoryWarning() {
    ViewController::didReceiveMemoryWarning();
    if (playing()) {
        pause();
        freeBufferedFrames();
        if (_maxBufferedDuration > 0) {
            _minBufferedDuration = _maxBufferedDuration = 0;
            play();
            consoleLog("didReceiveMemoryWarning, disable buffering and continue playing");
        } else {
            closeDecoderInput();
            showFailure(localizedString("Out of memory"));
        }
    } else {
        freeBufferedFrames();
        closeDecoderInput();
    }
}

void QvMovieViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (presentingViewController()) fullscreenMode(true);
    if (_infoMode) showInfoView(false, false);
    _savedIdleTimer = platform::ui::Application::shared().isIdleTimerDisabled();
    showHUD(true);
    if (_decoder) {
        restorePlay();
    } else {
        _screen.activityIndicatorView->startAnimating();
    }
    if (!_resignActiveObserver) {
        std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
        _resignActiveObserver = platform::NotificationCenter::defaultCenter().addObserver(
            platform::ApplicationWillResignActiveNotification, this, [weakPlayer](const platform::Notification&) {
                if (auto player = weakPlayer.lock()) player->applicationWillResignActive();
            });
    }
}

void QvMovieViewController::applicationWillResignActive() {
    showHUD(true);
    pause();
    consoleLog("applicationWillResignActive");
}

void QvMovieViewController::viewWillDisappear(bool animated) {
    if (_resignActiveObserver) {
        platform::NotificationCenter::defaultCenter().removeObserver(_resignActiveObserver);
        _resignActiveObserver = 0;
    }
    ViewController::viewWillDisappear(animated);
    if (_screen.activityIndicatorView) _screen.activityIndicatorView->stopAnimating();
    if (_decoder) {
        pause();
        std::lock_guard<std::mutex> lock(historyMutex());
        if (_moviePosition.load() == 0 || _decoder->isEOF()) {
            gHistory().erase(_decoder->path());
        } else if (!_decoder->isNetwork()) {
            gHistory()[_decoder->path()] = _moviePosition.load();
        }
    }
    if (_fullscreen) fullscreenMode(false);
    platform::ui::Application::shared().setIdleTimerDisabled(_savedIdleTimer);
    if (_screen.activityIndicatorView) _screen.activityIndicatorView->stopAnimating();
    _buffered = false;  // leaving, not a buffering that ended: nothing to announce
    _interrupted->store(true);
    consoleLog("viewWillDisappear %s", describe(this, "QvMovieViewController").c_str());
}

std::optional<float> QvMovieViewController::savedPosition(const std::string& path) {
    std::lock_guard<std::mutex> lock(historyMutex());
    const auto found = gHistory().find(path);
    if (found == gHistory().end()) return std::nullopt;
    return found->second;
}

void QvMovieViewController::announce(const std::function<void()>& event) {
    // A copy: the owner may replace the callbacks or let the player go from inside.
    if (auto told = event) told();
}

}  // namespace qvplayer

// The player's keyboard: each key does what its on-screen control does, so the same rules, log
// lines and HUD updates follow.

#include "platform/ui/VolumeView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvMovieInfoTable.h"
#include "qvplayer/QvMovieViewController.h"

namespace qvplayer {

namespace {

constexpr float kVolumeStep = 0.1f;  // of the full output level

}  // namespace

bool QvMovieViewController::keyPressed(const platform::ui::KeyPress& key) {
    if (playerKeyPressed(key)) return true;
    // A copy: the owner may zap or release the player from inside.
    if (auto unused = on_unusedKey) return unused(key);
    return false;
}

bool QvMovieViewController::playerKeyPressed(const platform::ui::KeyPress& key) {
    const std::string& name = key.name;
    // Holding a volume key keeps turning; every other key acts once per press.
    if (name == "Up" || name == "Down") {
        if (!_screen.volumeSlider) return false;
        _screen.volumeSlider->changeLevel(name == "Up" ? kVolumeStep : -kVolumeStep);
        return true;
    }
    if (key.repeat) return false;

    platform::ui::Window* window = isViewLoaded() ? view()->window() : nullptr;
    if (name == "Escape") {
        if (window && window->isFullscreen()) {
            window->setFullscreen(false);
        } else {
            doneDidTouch();
        }
        return true;
    }
    if (name == "F") {
        if (window) window->setFullscreen(!window->isFullscreen());
        return true;
    }
    if (name == "M") {
        if (!_screen.volumeSlider) return false;
        _screen.volumeSlider->toggleMute();
        return true;
    }

    if (name == "R" && _events.on_recordRequested) {
        auto record = _events.on_recordRequested;  // the owner may zap from inside
        record();
        return true;
    }
    if (name == "Space" || name == "AudioPlay") {
        if (!_decoder && !_timeshiftOpening) return false;
        playDidTouch();
        return true;
    }
    // The transport, the info button and the stream choices appear once the stream is open.
    if (!_decoder) return false;
    if (name == "End") {
        if (!_ring) return false;
        jumpToLive();
    } else if (name == "AudioStop") {
        pause();
    } else if (name == "Left") {
        rewindDidTouch();
    } else if (name == "Right") {
        forwardDidTouch();
    } else if (name == "I") {
        infoDidTouch();
    } else if (name == "S") {
        selectNextStream(QvInfoSectionSubtitles);
    } else if (name == "A") {
        selectNextStream(QvInfoSectionAudio);
    } else {
        return false;
    }
    return true;
}

}  // namespace qvplayer

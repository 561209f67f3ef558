/*
 * Compares how far the picture position has moved with how far the wall clock has moved since an
 * anchor, and passes its anchors and resets on to the picture clock.
 */
#include "qvplayer/QvPresentationClock.h"

#include "platform/foundation/ConsoleLog.h"

namespace qvplayer {

void QvPresentationClock::start(double now) {
    _anchorTime = 0;
    _presentedSinceStart = false;
    _pictureClock.start(now);
}

void QvPresentationClock::restart(double now) {
    _anchorTime = 0;
    _pictureClock.start(now);
}

void QvPresentationClock::picturePresented(double now) {
    _presentedSinceStart = true;
    _pictureClock.picturePresented(now);
}

float QvPresentationClock::correction(double now, double position, bool buffered) {
    if (buffered) return 0;
    if (_anchorTime == 0) {
        _anchorTime = now;
        _anchorPosition = position;
        // Before the first picture the position is not the picture's.
        if (_presentedSinceStart) _pictureClock.anchor(now, _anchorPosition);
        return 0;
    }
    // Position going 10 to 12.3 while the clock goes 100 to 102 gives a drift of 0.3, so the next
    // wait grows by 0.3 s.
    const double drift = (position - _anchorPosition) - (now - _anchorTime);
    if (drift > kCorrectionWindow || drift < -kCorrectionWindow) {
        platform::consoleLog("tick correction reset %.2f", drift);
        _anchorTime = 0;
        _pictureClock.unanchor();
        return 0;
    }
    return static_cast<float>(drift);
}

}  // namespace qvplayer

#pragma once
// QvPresentationClock: the tick's pace against the wall clock, and the picture clock that the
// sound follows. Each tick waits its frame's duration plus a correction: how far the pictures
// have run ahead of (or behind) the wall clock since the clock was last anchored. A drift
// beyond kCorrectionWindow re-anchors (logged "tick correction reset"), as does every play and
// the end of buffering. The first anchor after a play waits for a picture, so that the sound
// starts with the picture rather than before it (QvPictureClock).
//
// Threads: everything on the main thread, except pictureClock().cueAt, which the audio render
// thread calls (QvPictureClock says how).

#include "qvplayer/QvPictureClock.h"

namespace qvplayer {

class QvPresentationClock {
public:
    static constexpr double kCorrectionWindow = 1.0;  // seconds of drift before the clock re-anchors

    // Playback starts (or starts again) at `now`: nothing anchored, no picture yet.
    void start(double now);
    // Buffering ended at `now`: the clock anchors afresh, pictures already shown count.
    void restart(double now);
    // A picture at `position` went up at `now`.
    void picturePresented(double now);
    // Seconds to add to the next tick's wait; 0 while buffering (`buffered`), at an anchor or
    // after a reset. `position` is the last picture's position.
    float correction(double now, double position, bool buffered);

    const QvPictureClock& pictureClock() const { return _pictureClock; }

private:
    double _anchorTime = 0;  // 0: not anchored
    double _anchorPosition = 0;
    bool _presentedSinceStart = false;
    QvPictureClock _pictureClock;
};

}  // namespace qvplayer

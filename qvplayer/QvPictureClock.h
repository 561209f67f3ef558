#pragma once
// QvPictureClock: where the picture is on the stream's timeline at a given moment, for the
// sound to follow. The tick anchors it when it anchors its own correction (a picture's
// position and the moment it went up); pictures keep to that line from then on, so the clock
// runs on from the anchor with the wall clock.
//
// What the sound is told (QvSoundCue):
// - a position, while anchored and pictures are going up;
// - hold, from play until the first picture anchors it (the sound starts with the picture
//   rather than before it), for at most kStaleAfter;
// - free, otherwise: un-anchored after a reset, or no picture for kStaleAfter (a stream whose
//   pictures stall or come rarely must not hold back its sound for a picture that does not
//   move). Free sound plays on as it comes.
//
// Threads: the changes on the main thread; cueAt on any thread (the audio render thread),
// without locks: a reader that meets a change under way reads again.

#include <atomic>
#include <cstdint>

namespace qvplayer {

struct QvSoundCue {
    enum Kind { Free, Hold, Position };
    Kind kind = Free;
    double position = 0;  // with Position: seconds on the stream's timeline
};

class QvPictureClock {
public:
    // How long the clock counts after the last picture, or waits for the first, seconds.
    static constexpr double kStaleAfter = 0.5;

    // Playback starts at `now`: un-anchored, the sound holds for the first picture.
    void start(double now);
    void anchor(double now, double position);
    void unanchor();
    void picturePresented(double now);

    // Where the picture will be `ahead` seconds after `now` (seconds of the shared clock).
    QvSoundCue cueAt(double now, double ahead) const;

private:
    struct State {
        bool anchored = false;
        double anchorTime = 0;
        double anchorPosition = 0;
        double pictureTime = -1e300;  // the last picture, or the start of playback
        bool holding = false;         // since start, until anchored
    };
    // The main thread is the only writer, so it changes the state it reads.
    void write(const State& state);
    State read() const;

    // Odd while a change is under way.
    std::atomic<uint32_t> _sequence{0};
    std::atomic<bool> _anchored{false};
    std::atomic<double> _anchorTime{0};
    std::atomic<double> _anchorPosition{0};
    std::atomic<double> _pictureTime{-1e300};
    std::atomic<bool> _holding{false};
};

}  // namespace qvplayer

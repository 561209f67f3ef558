// The clocks the sound follows. The picture clock: hold for the first picture, the picture's
// position once anchored (ahead by the device's latency), nothing binding once pictures stop.
// The output clock: the device's steady pace under the render thread's late wake-ups.

#include "qvplayer/QvPictureClock.h"
#include "qvplayer/QvOutputClock.h"

#include <gtest/gtest.h>

using namespace qvplayer;

namespace {

TEST(QvPictureClock, TellsTheSoundWhereThePictureWillBe) {
    QvPictureClock clock;
    EXPECT_EQ(clock.cueAt(100, 0).kind, QvSoundCue::Free) << "never started: the sound plays as it comes";

    clock.start(100);
    EXPECT_EQ(clock.cueAt(100.2, 0.05).kind, QvSoundCue::Hold) << "waiting for the first picture";
    EXPECT_EQ(clock.cueAt(100.6, 0.05).kind, QvSoundCue::Free) << "no picture for half a second: the sound goes on";

    clock.start(200);
    clock.picturePresented(200.1);
    clock.anchor(200.1, 7200.0);  // a live channel's time stamps
    const QvSoundCue cue = clock.cueAt(200.3, 0.05);
    ASSERT_EQ(cue.kind, QvSoundCue::Position);
    EXPECT_DOUBLE_EQ(cue.position, 7200.25) << "0.2 s on, heard 50 ms later";

    clock.picturePresented(200.5);
    EXPECT_EQ(clock.cueAt(200.9, 0).kind, QvSoundCue::Position);
    EXPECT_EQ(clock.cueAt(201.1, 0).kind, QvSoundCue::Free) << "pictures stalled: the sound is not held to them";

    clock.picturePresented(201.2);
    clock.unanchor();  // a reset of the tick's correction
    EXPECT_EQ(clock.cueAt(201.2, 0).kind, QvSoundCue::Free);
    clock.anchor(201.25, 7300.0);
    EXPECT_DOUBLE_EQ(clock.cueAt(201.25, 0.02).position, 7300.02);
}

TEST(QvOutputClock, KeepsTheDevicesPaceUnderLateWakeUps) {
    QvOutputClock clock;
    EXPECT_DOUBLE_EQ(clock.requestStart(100.0, 441, 44100), 100.0);
    // 4 ms late: the pace holds, following by a fiftieth of the request at most.
    EXPECT_NEAR(clock.requestStart(100.014, 441, 44100), 100.01, 0.0003);
    // Earlier than the pace: that is the pace.
    EXPECT_DOUBLE_EQ(clock.requestStart(100.019, 441, 44100), 100.019);
    // A stall: the device lost its place, the pace starts from this request.
    EXPECT_DOUBLE_EQ(clock.requestStart(100.2, 441, 44100), 100.2);
    EXPECT_NEAR(clock.requestStart(100.211, 441, 44100), 100.21, 0.0003);
    // Played again after a pause: learnt anew.
    clock.restart();
    EXPECT_DOUBLE_EQ(clock.requestStart(300.0, 441, 44100), 300.0);
}

}  // namespace

// What the picture clock tells the sound: hold for the first picture, the picture's position
// once anchored (ahead by the device's latency), and nothing binding once pictures stop.

#include "qvplayer/QvPictureClock.h"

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

}  // namespace

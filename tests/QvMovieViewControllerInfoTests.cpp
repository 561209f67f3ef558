// The player's stream information table and keyboard, on a clip with two audio streams (440 Hz
// and 1000 Hz), two subtitle streams and a title: the rows, the slide in and out, switching
// streams from the rows and the keys, and what the switches change on screen and in the sound.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/OutputLevel.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Slider.h"
#include "platform/ui/VolumeView.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvMovieInfoTable.h"
#include "tests/PlayerTestSupport.h"

using namespace qvplayer;
using namespace platform::ui;
using doriva::test::fixturePath;

namespace {

constexpr Point kInfoButton{1024 - 15, 15};  // window points: the info button's centre
constexpr double kSlide = 0.5;               // seconds: a little more than the 0.4 s slide
constexpr uint32_t kSampleRate = 44100;      // the fake audio device's

// Helpers for reading and tapping the table's rows and for listening to the fake device. They work
// on _player, so a test must have put a player there before it calls them.
class PlayerInfoTest : public doriva::test::PlayerTest {
protected:
    std::shared_ptr<TableViewCell> cell(int section, int row) {
        return _player->screen().tableView->cellForRowAtIndexPath(IndexPath::indexPathForRow(row, section));
    }
    // A row without a cell counts as unchecked, so a false result alone does not prove that the
    // row is on screen.
    bool checked(int section, int row) {
        auto shown = cell(section, row);
        return shown && shown->accessoryType() == TableViewCellAccessoryType::Checkmark;
    }
    // The row's rectangle is in the coordinates of the table's content, while the driver taps in
    // window points; converting to a null view gives the latter. The table must have stopped
    // sliding, or the tap lands where the row no longer is.
    void tapRow(int section, int row) {
        auto table = _player->screen().tableView;
        const Rect rect = table->rectForRowAtIndexPath(IndexPath::indexPathForRow(row, section));
        _driver->tap(table->contentView()->convertRectToView(rect, nullptr).center());
    }
    // The button toggles, so this shows the table only when it is not up already. The wait lets
    // the slide finish before rows are tapped.
    void showTable() {
        _driver->tap(kInfoButton);
        _driver->advance(kSlide);
    }
    // Plays on like playFor, keeping what the device pulled (the left channel).
    std::vector<float> playCollecting(double seconds) {
        std::vector<float> left;
        // Rounds to the nearest whole step, so that a quotient a hair below one does not lose a
        // step: 0.5 s gives 50 steps of 10 ms.
        const int steps = static_cast<int>(seconds / 0.01 + 0.5);
        for (int i = 0; i < steps; ++i) {
            // Lets the decoder finish before the device pulls, so that the pull finds what it has
            // delivered. The clock moves only after the pull, which keeps sound and time in step.
            waitUntil([&] { return !_player->decoding(); });
            // 10 ms at 44100 Hz is 441 frames. The samples are interleaved stereo, so the loop
            // takes every second one, starting with the left.
            const auto pulled = pullAudio(kSampleRate / 100);
            for (size_t s = 0; s < pulled.size(); s += 2) left.push_back(pulled[s]);
            _driver->advance(0.01);
        }
        return left;
    }
    // The tone's frequency from the sign changes of the sound.
    static double frequency(const std::vector<float>& samples) {
        // A tone changes sign twice in a cycle. At 440 Hz, half a second holds 220 cycles and
        // about 440 changes, and 440 / 2 / 0.5 gives 440 again. One change too many or too few
        // shifts the result by 1 Hz over that length, well inside the tolerances used below.
        int crossings = 0;
        for (size_t i = 1; i < samples.size(); ++i) {
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        }
        return crossings / 2.0 / (static_cast<double>(samples.size()) / kSampleRate);
    }
};

TEST_F(PlayerInfoTest, TheTableListsTheStreamsPausesAndSlidesInAndOut) {
    auto player = show(fixturePath("streams.mkv"));
    ASSERT_TRUE(player->playing());
    EXPECT_FALSE(player->screen().tableView) << "made on first use";

    _driver->tap(kInfoButton);
    EXPECT_TRUE(player->infoMode());
    EXPECT_FALSE(player->playing()) << "showing the table pauses";
    auto table = player->screen().tableView;
    ASSERT_TRUE(table);
    EXPECT_EQ(table->style(), TableViewStyle::Grouped);
    EXPECT_EQ(table->separatorStyle(), TableViewCellSeparatorStyle::None);
    EXPECT_EQ(table->autoresizingMask(), 55u);
    _driver->advance(kSlide);
    EXPECT_EQ(table->frame(), Rect(0, 30, 1024, 738)) << "below the top bar, down to the bottom";

    const char* headers[] = {"General", "Video", "Audio", "Subtitles", "Metadata"};
    // The bound is the programme section, which comes after the five named in headers, so the
    // section number can index the array.
    for (int section = 0; section < QvInfoSectionProgramme; ++section) {
        ASSERT_TRUE(table->headerViewForSection(section)) << section;
        EXPECT_EQ(table->headerViewForSection(section)->text(), headers[section]);
    }
    EXPECT_EQ(table->numberOfRowsInSection(QvInfoSectionProgramme), 0) << "no programme told, no section";
    // Told while the table is already up, and the table must follow. Five members go in, the third
    // of them empty, and four rows come out, with the categories last at row 3.
    player->setProgramme(QvProgrammeInfo{"Film Club", "20:00\u201321:30", "", "A film.", "Films, Drama"});
    ASSERT_EQ(table->numberOfRowsInSection(QvInfoSectionProgramme), 4);
    ASSERT_TRUE(table->headerViewForSection(QvInfoSectionProgramme));
    EXPECT_EQ(table->headerViewForSection(QvInfoSectionProgramme)->text(), "Programme");
    // Below the other sections, off the screen: asked of the data source.
    EXPECT_EQ(player->cellForRowAtIndexPath(*table, IndexPath::indexPathForRow(0, QvInfoSectionProgramme))
                  ->detailTextLabel()->text(), "Film Club");
    EXPECT_EQ(player->cellForRowAtIndexPath(*table, IndexPath::indexPathForRow(3, QvInfoSectionProgramme))
                  ->textLabel()->text(), "Categories");
    EXPECT_TRUE(_driver->showsText("20:00\u201321:30  Film Club")) << "the programme above the bottom bar";
    const auto& info = player->decoder()->info();
    EXPECT_EQ(cell(QvInfoSectionGeneral, 0)->detailTextLabel()->text(), "matroska,webm");
    // Compared with the decoder's own figure, so the test does not depend on the exact bitrate of
    // the fixture.
    EXPECT_EQ(cell(QvInfoSectionGeneral, 1)->detailTextLabel()->text(), bitrateText(info.bitrate));
    EXPECT_EQ(cell(QvInfoSectionAudio, 1)->textLabel()->text(), "spa aac (LC), 44100 Hz, stereo, fltp");
    EXPECT_EQ(cell(QvInfoSectionAudio, 1)->textLabel()->font().pointSize, 14);
    EXPECT_EQ(cell(QvInfoSectionAudio, 1)->textLabel()->numberOfLines(), 2);
    EXPECT_EQ(cell(QvInfoSectionSubtitles, 0)->textLabel()->text(), "Disable");
    EXPECT_EQ(cell(QvInfoSectionSubtitles, 2)->textLabel()->text(), "spa ass");
    EXPECT_EQ(cell(QvInfoSectionSubtitles, 2)->textLabel()->numberOfLines(), 1);
    EXPECT_EQ(cell(QvInfoSectionMetadata, 0)->textLabel()->text(), "Title");
    EXPECT_EQ(cell(QvInfoSectionMetadata, 0)->detailTextLabel()->text(), "Doriva streams");
    EXPECT_EQ(cell(QvInfoSectionSubtitles, 0)->selectionStyle(), TableViewCellSelectionStyle::None);
    // The decoder opens the first audio stream and no subtitles.
    EXPECT_TRUE(checked(QvInfoSectionAudio, 0));
    EXPECT_FALSE(checked(QvInfoSectionAudio, 1));
    // Row 0 is "Disable", so its mark means that no subtitle stream is open.
    EXPECT_TRUE(checked(QvInfoSectionSubtitles, 0));
    EXPECT_FALSE(checked(QvInfoSectionSubtitles, 1));

    _driver->tap(kInfoButton);
    EXPECT_FALSE(player->infoMode());
    EXPECT_FALSE(table->isHidden()) << "hidden only once it has slid out";
    _driver->advance(kSlide);
    EXPECT_TRUE(table->isHidden());
    // The table's top now lies at the window's bottom edge: shown, it began at 30 and was 738
    // high, which also ends at 768.
    EXPECT_EQ(table->frame().y(), 768);
    EXPECT_FALSE(player->playing()) << "hiding does not resume";

    // A second tap while the table still slides in takes it out again.
    _driver->tap(kInfoButton);
    // Half of the 0.4 s slide, so the next tap meets the table on its way in.
    _driver->advance(0.2);
    _driver->tap(kInfoButton);
    EXPECT_FALSE(player->infoMode());
    _driver->advance(kSlide);
    EXPECT_TRUE(table->isHidden());
    EXPECT_EQ(table->frame().y(), 768);

    // Back on screen with the table up: it is gone at once.
    showTable();
    // Covering the player and uncovering it again, both without animation, makes it appear anew.
    // No slide is waited for afterwards, because the table must be hidden by then.
    player->presentViewController(std::make_shared<ViewController>(), false);
    _driver->step();
    player->dismissViewController(false);
    _driver->step();
    EXPECT_FALSE(player->infoMode());
    EXPECT_TRUE(table->isHidden());
    EXPECT_EQ(player->screen().tableView, table) << "kept for the life of the player";
}

TEST_F(PlayerInfoTest, SubtitleRowsSwitchTheStreamMoveTheMarkAndClearTheText) {
    auto player = show(fixturePath("streams.mkv"));
    showTable();

    // Row 2 is the second subtitle stream, number 1 to the decoder. The switch does not happen
    // within the tap, so the mark is waited for.
    tapRow(QvInfoSectionSubtitles, 2);
    ASSERT_TRUE(waitUntil([&] { return checked(QvInfoSectionSubtitles, 2); }));
    EXPECT_FALSE(checked(QvInfoSectionSubtitles, 0));
    EXPECT_EQ(player->decoder()->selectedSubtitleStream(), 1);

    // The checked row again: nothing is switched, nothing cleared.
    auto label = player->screen().subtitlesLabel;
    // The text is planted by hand: had the tap on the checked row started a switch, the label
    // would be cleared.
    label->setText("shown");
    label->setHidden(false);
    tapRow(QvInfoSectionSubtitles, 2);
    // Here the wait is meant to run out: false after 0.5 s means that the text was never seen
    // empty.
    EXPECT_FALSE(waitUntil([&] { return label->text().empty(); }, 0.5));
    EXPECT_TRUE(checked(QvInfoSectionSubtitles, 2));

    // "Disable" closes the stream and takes the text away.
    tapRow(QvInfoSectionSubtitles, 0);
    ASSERT_TRUE(waitUntil([&] { return checked(QvInfoSectionSubtitles, 0); }));
    EXPECT_FALSE(checked(QvInfoSectionSubtitles, 2));
    EXPECT_FALSE(player->decoder()->validSubtitles());
    EXPECT_EQ(label->text(), "");
    EXPECT_TRUE(label->isHidden());
    // Cues already decoded must go as well, or they would still come up after the stream is
    // closed.
    EXPECT_EQ(doriva::test::Probe::buffers(*player).subtitles(), 0u);
}

TEST_F(PlayerInfoTest, ASwitchedSubtitleStreamShowsItsCueAtItsTime) {
    auto player = show(fixturePath("streams.mkv"));
    playFor(1.0);
    // Two presses in a row: "Disable" -> English -> Spanish, though the first switch may not
    // have happened yet when the second key comes.
    _driver->key("S");
    _driver->key("S");
    ASSERT_TRUE(waitUntil([&] { return player->decoder()->selectedSubtitleStream() == 1; }));
    // Playback began with 1 s, so this brings it to about 3 s, inside the cue that starts at 2.5
    // s.
    playFor(2.0);  // "Dos en castellano" runs from 2.5 s
    EXPECT_EQ(player->screen().subtitlesLabel->text(), "Dos en castellano");
    EXPECT_FALSE(player->screen().subtitlesLabel->isHidden());
}

TEST_F(PlayerInfoTest, AnAudioRowChangesWhatReachesTheDevice) {
    auto player = show(fixturePath("streams.mkv"));
    // The start of the sound is pulled and thrown away, so that the measurement covers a steady
    // tone.
    playCollecting(0.3);
    EXPECT_NEAR(frequency(playCollecting(0.5)), 440, 30);

    showTable();
    tapRow(QvInfoSectionAudio, 1);
    ASSERT_TRUE(waitUntil([&] { return checked(QvInfoSectionAudio, 1); }));
    EXPECT_FALSE(checked(QvInfoSectionAudio, 0));
    _driver->tap(kInfoButton);
    // Showing the table paused the player and hiding it does not resume, so playback has to be
    // started again.
    player->play();
    playCollecting(1.0);  // what was buffered of the first stream plays out
    EXPECT_NEAR(frequency(playCollecting(0.5)), 1000, 50);
}

TEST_F(PlayerInfoTest, AFailedAudioSwitchKeepsTheMarkAndThePicturePlays) {
    auto player = show(fixturePath("streams-bad-audio.mkv"));
    showTable();
    tapRow(QvInfoSectionAudio, 1);
    // The message tells that the switch was tried and failed. Without this wait the checks on the
    // marks would pass before anything had happened.
    ASSERT_TRUE(waitUntil([&] { return _console->contains("Unable to find codec"); }));
    _driver->step();
    EXPECT_TRUE(checked(QvInfoSectionAudio, 0)) << "the old row keeps its mark";
    EXPECT_FALSE(checked(QvInfoSectionAudio, 1));
    // The mark stays, yet no sound stream is open any more: the old one is not taken up again
    // after the failure.
    EXPECT_FALSE(player->decoder()->validAudio());

    _driver->tap(kInfoButton);
    player->play();
    const float before = player->moviePosition();
    playFor(1.0);
    EXPECT_GT(player->moviePosition(), before + 0.5f) << "the picture goes on without sound";
}

TEST_F(PlayerInfoTest, KeysActAsTheControlsDo) {
    // The output level is shared by the whole process, so the test sets a known start here and
    // puts full level back at its end.
    platform::OutputLevel::shared().set(1.0f);
    auto player = show(fixturePath("streams.mkv"));
    ASSERT_TRUE(player->playing());

    _driver->key("Space");
    EXPECT_FALSE(player->playing());
    EXPECT_TRUE(_console->contains("pause movie"));
    _driver->key("Space");
    EXPECT_TRUE(player->playing());

    _driver->key("Down");
    _driver->key("Down");
    // Each press moves the level by 0.1: two down from 1.0 give 0.8, and the one up that follows
    // gives 0.9. Muting must remember that 0.9, since the second M brings it back.
    EXPECT_FLOAT_EQ(platform::OutputLevel::shared().level(), 0.8f);
    EXPECT_FLOAT_EQ(player->screen().volumeSlider->volumeSlider()->value(), 0.8f);
    _driver->key("Up");
    _driver->key("M");
    EXPECT_EQ(platform::OutputLevel::shared().level(), 0.0f);
    _driver->key("M");
    EXPECT_FLOAT_EQ(platform::OutputLevel::shared().level(), 0.9f);

    _driver->key("A");
    ASSERT_TRUE(waitUntil([&] { return player->decoder()->selectedAudioStream() == 1; }));
    // With two audio streams the key goes round: from stream 1 it returns to stream 0.
    _driver->key("A");
    ASSERT_TRUE(waitUntil([&] { return player->decoder()->selectedAudioStream() == 0; }));

    _driver->key("S");
    ASSERT_TRUE(waitUntil([&] { return player->decoder()->selectedSubtitleStream() == 0; }));
    _driver->key("I");
    EXPECT_TRUE(player->infoMode());
    EXPECT_FALSE(player->playing());
    _driver->advance(kSlide);
    EXPECT_TRUE(checked(QvInfoSectionSubtitles, 1)) << "the table shows what the keys chose";
    // From the first subtitle stream, one press leads to the second and the next to "Disable",
    // which closes the circle.
    _driver->key("S");
    _driver->key("S");
    ASSERT_TRUE(waitUntil([&] { return checked(QvInfoSectionSubtitles, 0); }));
    EXPECT_FALSE(checked(QvInfoSectionSubtitles, 1));
    EXPECT_FALSE(checked(QvInfoSectionSubtitles, 2));
    _driver->key("I");
    EXPECT_FALSE(player->infoMode());

    // The 10-second steps, paused: a 6-second clip ends one second before its end.
    _driver->key("Right");
    _driver->advance(0.2);
    // Ten seconds on from near the start would pass the end, so the position stops at about 5 s.
    // Ten back from there would be negative and stops at the start.
    ASSERT_TRUE(waitUntil([&] { return player->moviePosition() > 4.5f; }));
    _driver->key("Left");
    _driver->advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return player->moviePosition() < 0.5f; }));
    EXPECT_FALSE(player->playing());

    Window& window = _driver->window();
    _driver->key("F");
    EXPECT_TRUE(window.isFullscreen());
    _driver->key("Escape");
    EXPECT_FALSE(window.isFullscreen()) << "Escape leaves full screen first";
    _driver->key("F");
    // The same key enters and leaves full screen, so two presses end where they began.
    _driver->key("F");
    EXPECT_FALSE(window.isFullscreen());
    platform::OutputLevel::shared().set(1.0f);
}

TEST_F(PlayerInfoTest, EscapeIsDoneForAPushedPlayer) {
    auto list = std::make_shared<ViewController>();
    auto navigation = std::make_shared<NavigationController>(list);
    setRootViewController(_driver->window(), navigation);
    _driver->step();
    // Set up by hand instead of through show, because the player has to be pushed on a navigation
    // controller. The capture must exist before the player does its work, or the pause message at
    // the end could not be found.
    _console = std::make_unique<doriva::test::ConsoleCapture>();
    _player = QvMovieViewController::movieViewControllerWithContentPath(fixturePath("streams.mkv"), {});
    navigation->pushViewController(_player, false);
    ASSERT_TRUE(waitUntil([&] { return _player->playing(); }));
    _driver->key("Escape");
    // Leaves time for the player to be popped before the top of the stack is looked at.
    _driver->advance(1.0);
    EXPECT_EQ(navigation->topViewController(), list.get());
    EXPECT_TRUE(_console->contains("pause movie"));
}

TEST_F(PlayerInfoTest, KeysDoNothingHarmfulWhenTheStreamFailedToOpen) {
    auto player = show(fixturePath("random.bin"));
    ASSERT_TRUE(waitUntil([&] { return !AlertView::visibleAlerts().empty(); }));
    // The alert in front swallows keys; Escape closes it.
    for (const char* key : {"Space", "I", "S", "A", "Left", "Right", "Escape"}) _driver->key(key);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Now the keys do reach the player, which has no open stream to act on. Escape is left out, as
    // it would act as Done.
    for (const char* key : {"Space", "I", "S", "A", "Left", "Right", "Up"}) _driver->key(key);
    _driver->advance(0.5);
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(player->infoMode());
    EXPECT_FALSE(player->screen().tableView);
    EXPECT_TRUE(player->screen().bottomHUD->isHidden());
}

}  // namespace

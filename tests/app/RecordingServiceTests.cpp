// The application's recordings in virtual time: a programme scheduled from the guide records
// from two minutes before its start to five minutes after its stop into a file that plays;
// schedules whose time came while the application was closed are missed, not dropped; what is
// refused and why (a third at once, one already over or scheduled); R in the player; and
// "Record" in a programme's details; R in the player opened from the channel list, with its red
// dot following the channel on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/ProgrammeDetailsController.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "app/recording/RecordingFiles.h"
#include "app/recording/RecordingService.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"
#include "platform/ui/TableView.h"
#include "qvplayer/QvMovieDecoder.h"
#include "tests/DecoderTestSupport.h"
#include "tests/PacketPathTestSupport.h"
#include "tests/app/AppScreenTestSupport.h"
#include "tests/support/HttpTestServer.h"

namespace {

namespace fs = std::filesystem;
using app::ChannelCatalogue;
using app::RecordingService;
using app::library::RecordingSchedule;
using app::library::ScheduleState;
using doriva::test::LiveChannel;
using doriva::test::packetClips;

// Measured by waitFor against the steady clock, because the application's own clock stands still
// while it waits. A condition that does not come true fails its test after 30 s instead of hanging
// the run.
constexpr double kDeadline = 30;  // seconds of real time any wait may take

// A channel as it reaches the application: 4 s of MPEG-2 and MP2 in MPEG-TS.
std::string channelFile() { return packetClips().path("channel.ts"); }

// SetUp gives a test its driver, folder and in-memory library; the test then calls makeService,
// which hands the library to a catalogue and builds the service on both. From then on the library
// is reached through _catalogue->library(). Two kinds of time are in play: _driver->advance moves
// the application's clock past start and stop times, while waitFor lets real time pass for streams
// and files.
class RecordingServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test goes on
        // without its clip.
        ASSERT_TRUE(packetClips().made) << "ffmpeg could not make the channel";
        // Before any decoder: the suites of this binary share the fake audio output.
        doriva::test::activateAudioOutput(44100, 2);
        // The main loop is shared by the tests of the process, so it is reset on both sides of
        // each one: here before the driver is made, and in TearDown once the service, the
        // catalogue and the driver are gone.
        platform::RunLoop::main().resetForTesting();
        _driver = std::make_unique<platform::ui::TestDriver>();
        // The process id and the test's name keep runs side by side out of each other's files. An
        // earlier process may have had the same id, so the folder is emptied before use.
        _folder = fs::temp_directory_path() / ("doriva-recording-service-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_folder);
        fs::create_directories(_folder);
        _library = app::library::Library::openInMemory();
        // To be set before makeService moves _library away. Only the setting is made here, not the
        // "Videos" folder: the recording itself has to create it.
        _library->setSetting("recordings.folder", (_folder / "Videos").string());
    }

    void TearDown() override {
        for (auto& alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
        if (auto* window = platform::ui::Window::keyWindow()) platform::ui::setRootViewController(*window, nullptr);
        // The shared pointer is the plain _service.get() a test may have set, so it is cleared
        // before the service is destroyed. The service in turn goes before the catalogue, which
        // owns the library the service was built on.
        RecordingService::setShared(nullptr);
        _service.reset();
        _catalogue.reset();
        _driver.reset();
        platform::RunLoop::main().resetForTesting();
        fs::remove_all(_folder);
    }

    // A playlist of the channels at `urls` ("News", "Sport", ...) read into the catalogue, and
    // the service over it.
    void makeService(const std::vector<std::string>& urls) {
        // Three names, so `urls` may hold three addresses at most; a fourth would read past the
        // end of the array.
        static const char* const kNames[] = {"News", "Sport", "Films"};
        std::string playlist = "#EXTM3U\n";
        for (size_t i = 0; i < urls.size(); ++i) playlist += std::string("#EXTINF:-1,") + kNames[i] + "\n" + urls[i] + "\n";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // list is complete on disk before the catalogue reads it.
        std::ofstream(_folder / "list.m3u") << playlist;
        app::library::Provider provider;
        provider.name = "List";
        provider.address = (_folder / "list.m3u").string();
        const auto id = _library->addProvider(provider);
        ASSERT_TRUE(id);
        _providerId = *id;
        // The catalogue takes over the library, and _library is null from here on. Its `now` reads
        // the platform's clock, so the catalogue's present moves with the virtual time.
        _catalogue = std::make_shared<ChannelCatalogue>(ChannelCatalogue::Options{
            .library = std::shared_ptr<app::library::Library>(std::move(_library)),
            .now = [] { return static_cast<int64_t>(platform::Clock::shared()->wallNow()); }});
        _catalogue->start(false);
        // Waits for the whole list and not just for the first channel, because item() goes by
        // index straight into `channels`.
        ASSERT_TRUE(waitFor([&] {
            const auto* state = _catalogue->provider(_providerId);
            return !_catalogue->isBusy() && state && state->channels && state->channels->size() == urls.size();
        }));
        // The service is built but not started. Each test calls start() itself, so that it can
        // first put schedules into the library for the service to find.
        _service = std::make_unique<RecordingService>(_catalogue->library(), _catalogue);
        _service->on_changed = [this](const std::string& message) { _messages.push_back(message); };
    }

    // The index is the position in the `urls` given to makeService: item(0) is "News", item(1)
    // "Sport", item(2) "Films".
    ChannelCatalogue::Item item(size_t index) const {
        return ChannelCatalogue::Item{_catalogue->provider(_providerId)->channels->at(index), _providerId};
    }

    // Cut to whole seconds, the unit in which programmes and schedules hold their start and stop.
    int64_t wallNow() const { return static_cast<int64_t>(platform::Clock::shared()->wallNow()); }

    static app::guide::Programme programme(const std::string& title, int64_t start, int64_t stop) {
        app::guide::Programme programme;
        programme.title = title;
        programme.start = start;
        programme.stop = stop;
        return programme;
    }

    // Reads the library anew and returns a copy, so a result kept in a variable does not follow
    // later changes of state; ask again after time has passed. The first match wins, so titles
    // have to differ within a test.
    std::optional<RecordingSchedule> scheduleTitled(const std::string& title) const {
        for (const auto& schedule : _catalogue->library().recordingSchedules()) {
            if (schedule.title == title) return schedule;
        }
        return std::nullopt;
    }

    // Steps the main loop (virtual time stands still) until `condition` holds; the recordings'
    // threads and the loopback server run in real time.
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kDeadline);
        // The condition is tried before the deadline, so one that already holds returns true
        // without a step of the loop.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            _driver->step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Pictures the player's decoder finds in the file.
    static size_t picturesIn(const fs::path& file) { return doriva::test::readBack(file).pictures.size(); }

    // A file that is not there yet counts as 0 bytes. The error_code overload does not throw, so a
    // test can poll the size before the recording has made its file.
    static uint64_t sizeOf(const fs::path& file) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        return error ? 0 : size;
    }

    std::unique_ptr<platform::ui::TestDriver> _driver;
    fs::path _folder;
    std::unique_ptr<app::library::Library> _library;
    int64_t _providerId = 0;
    std::shared_ptr<ChannelCatalogue> _catalogue;
    std::unique_ptr<RecordingService> _service;
    std::vector<std::string> _messages;
};

// Checks both edges of the recording to the second. With the two and five minutes of the name, a
// programme starting in 600 s begins to record after 480 s: nothing runs at 479, one recording at
// 480. From there it lasts 120 + 1800 + 300 = 2220 s: still running at 2219, over at 2220.
TEST_F(RecordingServiceTest, AScheduledProgrammeRecordsFromTwoMinutesBeforeItsStartToFiveAfterItsStop) {
    LiveChannel live(channelFile(), LiveChannel::Pace::Trickle);
    makeService({live.url()});
    _service->start();
    const int64_t start = wallNow() + 600;
    // schedule() answers with the reason for a refusal, so nullopt means accepted. isScheduled is
    // then asked with a programme built anew, which shows that the match goes by the programme's
    // values and not by the object.
    ASSERT_EQ(_service->schedule(item(0), programme("Evening News", start, start + 1800)), std::nullopt);
    EXPECT_TRUE(_service->isScheduled(item(0), programme("Evening News", start, start + 1800)));

    _driver->advance(600 - RecordingService::kLeadIn - 1);
    EXPECT_EQ(_service->runningCount(), 0u);
    EXPECT_EQ(scheduleTitled("Evening News")->state, ScheduleState::Scheduled);
    _driver->advance(1);
    ASSERT_EQ(_service->runningCount(), 1u);
    auto schedule = scheduleTitled("Evening News");
    EXPECT_EQ(schedule->state, ScheduleState::Recording);
    EXPECT_EQ(fs::path(schedule->file).parent_path(), _folder / "Videos");
    // The channel's pictures reach the file (they come in real time).
    ASSERT_TRUE(waitFor([&] { return sizeOf(schedule->file) > 50'000; }));

    // Counted from the moment the recording began, which is the lead-in before the programme's
    // start. waitFor has not moved the virtual clock since, so the sum is exact.
    _driver->advance(static_cast<double>(RecordingService::kLeadIn + 1800 + RecordingService::kLeadOut) - 1);
    EXPECT_EQ(_service->runningCount(), 1u) << "still within the lead-out";
    _driver->advance(1);
    EXPECT_EQ(_service->runningCount(), 0u);
    // The count drops at the stop time, but the file is finished by a thread in real time, so the
    // schedule's final state is waited for.
    ASSERT_TRUE(waitFor([&] { return scheduleTitled("Evening News")->state != ScheduleState::Recording; }));
    schedule = scheduleTitled("Evening News");
    EXPECT_EQ(schedule->state, ScheduleState::Done);
    EXPECT_EQ(schedule->reason, "");
    // All 4 s would be 100 pictures; 75 lets a quarter be missing at the ends.
    EXPECT_GE(picturesIn(schedule->file), 75u) << "most of the 4 s sent, at 25 pictures a second";
    // A schedule that is done no longer marks its programme as scheduled, though it stays in the
    // library.
    EXPECT_FALSE(_service->isScheduled(item(0), programme("Evening News", start, start + 1800)));
}

TEST_F(RecordingServiceTest, SchedulesWhoseTimeCameWhileClosedAreMissedAndOneUnderWayStartsAtOnce) {
    makeService({channelFile()});
    const int64_t now = wallNow();
    auto& library = _catalogue->library();
    // Writes straight into the library. schedule() would refuse most of these, since their
    // programmes are already over, and it could not give them a state such as Recording.
    const auto add = [&](const std::string& title, int64_t start, int64_t stop, ScheduleState state) {
        ASSERT_TRUE(library.addRecordingSchedule(
            RecordingSchedule{0, _providerId, item(0).channel->channelIdentity(), "News", title, start, stop, state}));
    };
    // The lead-out of five minutes decides. "Cut short by a crash" stopped 30 minutes ago, so its
    // state Recording does not save it from being missed. "In its lead-out" stopped 60 s ago,
    // which leaves about 240 s to record. "Long done" has its final state already and has to keep
    // it.
    add("Yesterday", now - 86400, now - 86400 + 1800, ScheduleState::Scheduled);
    add("Cut short by a crash", now - 3600, now - 1800, ScheduleState::Recording);
    add("In its lead-out", now - 3600, now - 60, ScheduleState::Scheduled);
    add("Long done", now - 7200, now - 5400, ScheduleState::Done);

    _service->start();
    for (const char* title : {"Yesterday", "Cut short by a crash"}) {
        SCOPED_TRACE(title);
        EXPECT_EQ(scheduleTitled(title)->state, ScheduleState::Missed);
        EXPECT_EQ(scheduleTitled(title)->reason, "The application was not running");
    }
    EXPECT_EQ(scheduleTitled("Long done")->state, ScheduleState::Done);

    // Its start passed but not its lead-out: it records at once, on a connection of its own.
    // Read from a file, the stream ends long before the programme does: what came is kept and
    // the schedule is done, since nothing more could have been recorded.
    EXPECT_EQ(scheduleTitled("In its lead-out")->state, ScheduleState::Recording);
    // Asked without a step of the loop since start(), so the recording has to be begun within
    // start() itself.
    EXPECT_EQ(_service->runningCount(), 1u);
    ASSERT_TRUE(waitFor([&] { return scheduleTitled("In its lead-out")->state != ScheduleState::Recording; }));
    const auto done = scheduleTitled("In its lead-out");
    EXPECT_EQ(done->state, ScheduleState::Done);
    EXPECT_EQ(_service->runningCount(), 0u);
    EXPECT_GE(picturesIn(done->file), 75u);
    // That the stream ended early is told to the listener, even though the schedule counts as
    // Done.
    EXPECT_EQ(_messages.back(), "The stream ended");
}

// At most two recordings may overlap, and it is the times with lead-in and lead-out that count. A
// takes from hour - 120 to hour + 3900, B from hour + 1680 to hour + 5700, so no third fits
// between hour + 1680 and hour + 3900.
TEST_F(RecordingServiceTest, WhatCannotBeScheduledIsRefusedWithItsReason) {
    // One clip under three addresses, which gives the catalogue three channels. None of them is
    // opened in this test, as the time does not advance to any start.
    makeService({channelFile(), channelFile() + "?2", channelFile() + "?3"});
    _service->start();
    const int64_t hour = wallNow() + 3600;
    ASSERT_EQ(_service->schedule(item(0), programme("A", hour, hour + 3600)), std::nullopt);
    ASSERT_EQ(_service->schedule(item(1), programme("B", hour + 1800, hour + 5400)), std::nullopt);
    // `refusal` is the answer expected from schedule(). With nullopt the programme is accepted and
    // stays scheduled, so it counts for the cases after it.
    struct Case {
        const char* name;
        size_t channel;
        app::guide::Programme programme;
        std::optional<std::string> refusal;
    };
    // D starts recording at hour + 3720, while A runs until hour + 3900. F ends at hour + 1280, or
    // hour + 1580 with its lead-out, 100 s before B begins. G begins recording at hour + 3900, the
    // very second A is over: times that only touch do not overlap.
    const Case cases[] = {
        {"a third while both record", 2, programme("C", hour + 2400, hour + 3000),
         "Two recordings are already scheduled at that time"},
        {"a third within A's lead-out", 2, programme("D", hour + 3600 + 240, hour + 4000),
         "Two recordings are already scheduled at that time"},
        {"the same programme again", 0, programme("A", hour, hour + 3600), "This programme is already scheduled"},
        {"one already over", 2, programme("E", hour - 7200, hour - 3600), "This programme is already over"},
        {"a third before B starts", 2, programme("F", hour - 1200, hour + 1800 - RecordingService::kLeadIn - 400),
         std::nullopt},
        {"a third once A's lead-out is over", 2, programme("G", hour + 3600 + RecordingService::kLeadOut + 120, hour + 7200),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_service->schedule(item(c.channel), c.programme), c.refusal);
    }
    // A and B from the start, then F and G; a refused programme leaves nothing behind.
    EXPECT_EQ(_service->schedules().size(), 4u);
    EXPECT_TRUE(_service->cancel(scheduleTitled("F")->id));
    EXPECT_EQ(_service->schedules().size(), 3u);
}

TEST_F(RecordingServiceTest, RRecordsTheChannelUntilPressedAgainAndAThirdIsRefused) {
    LiveChannel live(channelFile(), LiveChannel::Pace::Trickle);
    makeService({live.url(), channelFile(), channelFile() + "?3"});
    _service->start();
    // Taken from the same clock as the service's own time, and that clock stands still between
    // these lines, so recordingSince can be compared for equality.
    const double pressedAt = platform::Clock::shared()->now();
    ASSERT_EQ(_service->toggle(item(0), nullptr), std::nullopt);
    EXPECT_TRUE(_service->isRecording(item(0)));
    EXPECT_EQ(_service->recordingSince(item(0)), pressedAt);
    EXPECT_EQ(_service->recordingSince(item(1)), std::nullopt);
    // Fills the second of the two places. The third is asked for straight away, while both are
    // running.
    ASSERT_EQ(_service->toggle(item(1), nullptr), std::nullopt);
    EXPECT_EQ(_service->toggle(item(2), nullptr), std::optional<std::string>("Two recordings are already running"));
    EXPECT_FALSE(_service->isRecording(item(2)));

    // The live one keeps going; R again stops it with a file that plays.
    const auto folder = _folder / "Videos";
    ASSERT_TRUE(waitFor([&] {
        // A file is named after its channel, a space and the time, so a name beginning with "News
        // " belongs to item(0); the second recording writes into the same folder.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("News ", 0) == 0 && sizeOf(entry.path()) > 50'000) return true;
        }
        return false;
    }));
    // A recording begun with toggle has no programme and so no stop time: a minute later it is
    // still running.
    _driver->advance(60);
    EXPECT_TRUE(_service->isRecording(item(0)));
    EXPECT_EQ(_service->toggle(item(0), nullptr), std::nullopt);
    EXPECT_FALSE(_service->isRecording(item(0)));
    // The files are read directly after this call without waiting, so it has to return with them
    // finished.
    _service->stopAll();
    size_t newsFiles = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("News ", 0) != 0) continue;
        ++newsFiles;
        EXPECT_GE(picturesIn(entry.path()), 75u);
    }
    // One press to start and one to stop make one file; the second press must not have begun
    // another.
    EXPECT_EQ(newsFiles, 1u);
}

TEST_F(RecordingServiceTest, RecordInAProgrammesDetailsSchedulesItOrSaysWhyNot) {
    makeService({channelFile(), channelFile() + "?2", channelFile() + "?3"});
    _service->start();
    const int64_t hour = wallNow() + 3600;
    ASSERT_EQ(_service->schedule(item(0), programme("A", hour, hour + 3600)), std::nullopt);
    ASSERT_EQ(_service->schedule(item(1), programme("B", hour, hour + 3600)), std::nullopt);

    // Makes the details the root of a new navigation controller and steps the loop once so that
    // they are on the window. The returned pointer keeps the controller alive for the test's
    // checks.
    const auto show = [&](size_t channel, const app::guide::Programme& shown) {
        auto details = std::make_shared<app::ProgrammeDetailsController>(item(channel), shown, nullptr);
        platform::ui::setRootViewController(_driver->window(), std::make_shared<platform::ui::NavigationController>(details));
        _driver->step();
        return details;
    };
    // Without the application's service there is nothing to press.
    EXPECT_FALSE(show(2, programme("C", hour, hour + 600))->recordButton());

    // Set between two screens: the details shown above were built without it and have no button,
    // those shown next find the service.
    RecordingService::setShared(_service.get());
    // A and B are over at hour + 3600, or hour + 3900 with their lead-out, so a programme from
    // hour + 7200 is free to be scheduled.
    auto details = show(2, programme("Later", hour + 7200, hour + 9000));
    ASSERT_TRUE(details->recordButton());
    ASSERT_TRUE(_driver->tapText("Record"));
    EXPECT_TRUE(_driver->showsText("Scheduled"));
    // A button that can no longer be pressed keeps the same programme from being asked for twice.
    EXPECT_FALSE(details->recordButton()->isEnabled());
    EXPECT_TRUE(scheduleTitled("Later"));

    // C lies within A and B, so the service refuses it. The screen passes the service's own words
    // on in an alert, and nothing is added to the library.
    show(2, programme("C", hour, hour + 600));
    ASSERT_TRUE(_driver->tapText("Record"));
    const auto alerts = platform::ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), "Two recordings are already scheduled at that time");
    EXPECT_FALSE(scheduleTitled("C"));
    alerts[0]->dismissWithClickedButtonIndex(0, false);

    // Once the programme is over there is nothing left to record.
    details = show(2, programme("Soon over", wallNow() - 60, wallNow() + 60));
    EXPECT_FALSE(details->recordButton()->isHidden());
    // The programme has 60 s left, so the button hides while the details stay on the window,
    // without being shown again. Its stop time decides here, not the lead-out.
    _driver->advance(61);
    EXPECT_TRUE(details->recordButton()->isHidden());
}

// The channel list's player: R records the channel on, the dot follows zapping, R stops it.
class RecordingFromThePlayerTest : public doriva::test::AppScreenTest {
protected:
    // The order matters: popping to the root closes the player, the second of virtual time lets
    // that take effect, and the wait gives its decoder real time to go. The service is released
    // before the screen because its on_changed handler uses _screen. The checks for null cover a
    // test that failed before making either.
    void TearDown() override {
        if (_navigation) _navigation->popToRootViewController(false);
        if (_driver) _driver->advance(1);
        waitRealTime([] { return qvplayer::QvMovieDecoder::liveCount() == 0; });
        RecordingService::setShared(nullptr);
        _service.reset();
        _screen.reset();
        _navigation.reset();
        AppScreenTest::TearDown();
    }

    // Until the player's stream is open, in real time.
    bool opened() {
        // Player, decoder and picture come one after the other, so each is checked before the next
        // is asked.
        return waitRealTime([&] {
            auto player = _screen->player();
            return player && player->decoder() && player->decoder()->validVideo();
        });
    }
    void press(const std::string& key) {
        _driver->advance(0.5);  // no burst of keys
        _driver->key(key);
        _driver->advance(0.5);
    }

    std::shared_ptr<app::ChannelListController> _screen;
    std::shared_ptr<platform::ui::NavigationController> _navigation;
    std::unique_ptr<RecordingService> _service;
};

TEST_F(RecordingFromThePlayerTest, RRecordsTheChannelOnAndTheDotFollowsTheChannelWatched) {
    ASSERT_TRUE(packetClips().made);
    LiveChannel live(channelFile(), LiveChannel::Pace::Trickle);
    // The order of the list is the order of the rows: "Live" is row 0 and "Clip" row 1, the
    // channel that PageDown goes to.
    _server.answer("/dorivatv", listAnswer({{"Live", live.url()}, {"Clip", doriva::test::fixturePath("h264-aac.mp4")}}));
    ASSERT_TRUE(_catalogue->library().setSetting("recordings.folder", (_dataDir / "Videos").string()));
    _service = std::make_unique<RecordingService>(_catalogue->library(), _catalogue);
    RecordingService::setShared(_service.get());
    _screen = std::make_shared<app::ChannelListController>();
    // Carries each change from the service to the screen, which then sets or clears the dot in its
    // player.
    _service->on_changed = [this](const std::string&) { _screen->updateRecordingIndicator(); };
    _navigation = std::make_shared<platform::ui::NavigationController>(_screen);
    platform::ui::setRootViewController(_driver->window(), _navigation);
    _driver->step();
    ASSERT_TRUE(waitForCatalogue());
    const auto liveItem = _catalogue->itemAt(0);
    ASSERT_TRUE(liveItem && liveItem->channel->channelName() == "Live");

    auto& table = *_screen->tableViewChannelList();
    tapView(*table.cellForRowAtIndexPath(platform::ui::IndexPath{0, 0}));
    _driver->advance(1);
    ASSERT_TRUE(opened());
    auto player = _screen->player();
    EXPECT_FALSE(player->recordingIndicator());
    press("R");
    ASSERT_TRUE(_service->isRecording(*liveItem));
    // The dot's value is the time the recording began. Kept here, it shows after zapping that the
    // recording is the same one and not a new one.
    const auto since = _service->recordingSince(*liveItem);
    EXPECT_EQ(player->recordingIndicator(), since);

    // Zapping away: the recording goes on by itself, the dot goes; back, it shows again.
    press("PageDown");
    ASSERT_EQ(_screen->playedChannel()->channelName(), "Clip");
    EXPECT_FALSE(player->recordingIndicator());
    EXPECT_TRUE(_service->isRecording(*liveItem));
    // Backspace returns to the channel watched before. The dot comes back with the first start
    // time, so leaving the channel did not restart the recording.
    press("Backspace");
    ASSERT_EQ(_screen->playedChannel()->channelName(), "Live");
    EXPECT_EQ(player->recordingIndicator(), since);

    // Its own connection, then the player's reader again, fed the file.
    const auto recorded = [&] {
        // Gives 0 unless there is exactly one file, so a second file begun while zapping would
        // make the wait below fail.
        const auto files = app::recording::listRecordings(_dataDir / "Videos");
        return files.size() == 1 ? files[0].bytes : 0;
    };
    ASSERT_TRUE(waitRealTime([&] { return recorded() > 50'000; }));
    press("R");
    EXPECT_FALSE(_service->isRecording(*liveItem));
    EXPECT_FALSE(player->recordingIndicator());
    _service->stopAll();
    // Still a single file, although the player left the channel and came back while it was being
    // recorded.
    EXPECT_EQ(app::recording::listRecordings(_dataDir / "Videos").size(), 1u);
}

}  // namespace

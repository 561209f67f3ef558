#pragma once
// The application's recordings: the channel being watched recorded now (R in the player, the
// bar's record button), and programmes recorded at their time from the guide (from 2 minutes
// before the start to 5 minutes after the stop), kept in the library's schedule.
//
// It keeps the recordings that run (at most kMostAtOnce; more are refused with a reason), starts
// and stops the scheduled ones on timers of the shared clock's wall time while the application
// runs, and, when it starts, marks as missed the schedules that came and went while it was
// closed. A recording of the watched channel shares the player's reader and goes on with a
// connection of its own when the viewer zaps away. Every recording ends with a playable file,
// also when the application quits (stopAll).
//
// Main thread only. One per application (shared()); screens made without it (the suites) find
// none and offer no recording.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/guide/Programme.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"

namespace qvplayer {
class QvMovieViewController;
class QvRecording;
}

namespace app {

class RecordingService {
public:
    static constexpr size_t kMostAtOnce = 2;
    static constexpr int64_t kLeadIn = 2 * 60;    // seconds before a programme's start
    static constexpr int64_t kLeadOut = 5 * 60;   // seconds after its stop

    // The application's; null when none was made.
    static RecordingService* shared();
    static void setShared(RecordingService* service);

    // `library` holds the schedule and the settings (the recordings folder); `catalogue` finds
    // a schedule's channel again (its URL and headers) when its time comes.
    RecordingService(library::Library& library, std::shared_ptr<ChannelCatalogue> catalogue);
    ~RecordingService();  // stops every recording and waits for its file

    // Marks the missed schedules and sets the timers for the others. Once, at start.
    void start();

    // --- recording now
    // R: records the item's channel from now, sharing the player's reader, or stops its
    // recording when it has one. A refusal (kMostAtOnce running, no channel) comes back as the
    // user's sentence; none when it started or stopped.
    std::optional<std::string> toggle(const ChannelCatalogue::Item& item, qvplayer::QvMovieViewController* player);
    bool isRecording(const ChannelCatalogue::Item& item) const;
    // Shared-clock seconds when the item's recording started, when it has one.
    std::optional<double> recordingSince(const ChannelCatalogue::Item& item) const;

    // --- from the guide
    // Schedules the programme of the item's channel; the user's sentence when refused (already
    // scheduled, over, more than kMostAtOnce at that time, read-only library).
    std::optional<std::string> schedule(const ChannelCatalogue::Item& item, const guide::Programme& programme);
    bool isScheduled(const ChannelCatalogue::Item& item, const guide::Programme& programme) const;
    bool cancel(int64_t scheduleId);
    std::vector<library::RecordingSchedule> schedules() const;

    // The folder recordings go to (the library's setting, else the XDG videos folder).
    std::filesystem::path folder() const;
    // Recordings running now.
    size_t runningCount() const;

    // Stops every recording and waits (up to `seconds`) for their files: the application quits.
    void stopAll(double seconds = 5.0);

    // Told when a recording starts or ends (the screens refresh); `message` is the user's
    // sentence when it ended other than by being stopped ("The disk is full"), else empty.
    std::function<void(const std::string& message)> on_changed;

private:
    struct Running;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace app

// The library's recording schedule: programmes to record from the guide and what became of
// them. Every value reaches SQL through a bound parameter; every change is one statement, so
// one transaction.

#include <array>
#include <string_view>
#include <utility>

#include "app/library/Library.h"

namespace app::library {

using platform::store::SqliteStatement;
using platform::store::SqliteTransaction;
using Step = SqliteStatement::Step;

namespace {

// Stored as words, so that the file reads plainly and a reordered enum changes nothing.
constexpr std::array<std::pair<ScheduleState, std::string_view>, 5> kStateNames{{
    {ScheduleState::Scheduled, "scheduled"},
    {ScheduleState::Recording, "recording"},
    {ScheduleState::Done, "done"},
    {ScheduleState::Missed, "missed"},
    {ScheduleState::Failed, "failed"},
}};

// The word for the state column. A value absent from the table is stored as "failed", which
// stateNamed reads back as Failed.
std::string_view stateName(ScheduleState state) {
    for (const auto& [value, name] : kStateNames) {
        if (value == state) return name;
    }
    return "failed";
}

// The inverse of stateName over the same table, matching the exact spelling, so renaming a word
// there would turn rows already stored under the old one into Failed.
ScheduleState stateNamed(const std::string& text) {
    for (const auto& [value, name] : kStateNames) {
        if (name == text) return value;
    }
    // Nothing but this code writes the column; a word it does not know cannot be run.
    return ScheduleState::Failed;
}

}  // namespace

// Gives the schedules by start time, with the id settling ties so that the order is stable. A read
// failure also returns an empty list, so the caller cannot tell it from a schedule with no
// entries; only the log does.
std::vector<RecordingSchedule> Library::recordingSchedules() {
    std::lock_guard lock(_mutex);
    std::vector<RecordingSchedule> result;
    SqliteStatement query(_db,
                          "SELECT id, provider_id, channel_identity, channel_name, title, start, stop, state, reason, file "
                          "FROM recording_schedules ORDER BY start, id");
    Step step;
    while ((step = query.step()) == Step::Row) {
        RecordingSchedule schedule;
        // Columns are read by position, counted from 0 in the order of the SELECT, so a column
        // added to the query anywhere but at the end shifts the numbers below.
        schedule.id = query.columnInt64(0);
        schedule.providerId = query.columnInt64(1);
        schedule.channelIdentity = query.columnText(2);
        schedule.channelName = query.columnText(3);
        schedule.title = query.columnText(4);
        schedule.start = query.columnInt64(5);
        schedule.stop = query.columnInt64(6);
        schedule.state = stateNamed(query.columnText(7));
        schedule.reason = query.columnText(8);
        schedule.file = query.columnText(9);
        result.push_back(std::move(schedule));
    }
    // Rows collected before the error are dropped, so a partial schedule is never passed off as
    // the whole one.
    if (step == Step::Error) {
        logFailure("read the recording schedule");
        return {};
    }
    return result;
}

// Stores a new row and returns the id the database gave it; the id inside the passed schedule is
// ignored. Nothing comes back when writing is not allowed or any step fails.
std::optional<int64_t> Library::addRecordingSchedule(const RecordingSchedule& schedule) {
    std::lock_guard lock(_mutex);
    if (!canWrite("schedule a recording")) return std::nullopt;
    SqliteTransaction transaction(_db);
    SqliteStatement insert(_db,
                           "INSERT INTO recording_schedules "
                           "(provider_id, channel_identity, channel_name, title, start, stop, state, reason, file) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The chain stops at the first failure, so the insert runs only in an active transaction with
    // all nine values bound. Bind positions count from 1, unlike the columns read above.
    bool ok = transaction.isActive() && insert.bind(1, schedule.providerId) && insert.bind(2, schedule.channelIdentity) &&
              insert.bind(3, schedule.channelName) && insert.bind(4, schedule.title) && insert.bind(5, schedule.start) &&
              insert.bind(6, schedule.stop) && insert.bind(7, stateName(schedule.state)) &&
              insert.bind(8, schedule.reason) && insert.bind(9, schedule.file) && insert.run();
    // Read while the mutex is still held, before another insert through this class's locked
    // methods can replace it. After a failed insert the number means nothing, but the check below
    // then returns without it.
    const int64_t id = _db.lastInsertRowId();
    if (!ok || !transaction.commit()) {
        logFailure("schedule a recording");
        return std::nullopt;
    }
    return id;
}

// Writes only the state, reason and file of the row with this id; changes to the title, times or
// channel in the passed schedule are not saved.
bool Library::updateRecordingSchedule(const RecordingSchedule& schedule) {
    std::lock_guard lock(_mutex);
    if (!canWrite("change a recording schedule")) return false;
    SqliteStatement update(_db, "UPDATE recording_schedules SET state = ?, reason = ?, file = ? WHERE id = ?");
    const bool ok = update.bind(1, stateName(schedule.state)) && update.bind(2, schedule.reason) &&
                    update.bind(3, schedule.file) && update.bind(4, schedule.id) && update.run();
    if (!ok) logFailure("change a recording schedule");
    // An id that matches no row is not an SQL error: the statement succeeds, zero rows change, and
    // the result is false without a log entry. The count is consulted only after success, since a
    // failed statement can leave the previous one's count in place.
    return ok && _db.changes() == 1;
}

// True only when a row was really removed, so deleting the same id twice gives true and then
// false.
bool Library::deleteRecordingSchedule(int64_t id) {
    std::lock_guard lock(_mutex);
    if (!canWrite("delete a recording schedule")) return false;
    SqliteStatement remove(_db, "DELETE FROM recording_schedules WHERE id = ?");
    const bool ok = remove.bind(1, id) && remove.run();
    if (!ok) logFailure("delete a recording schedule");
    return ok && _db.changes() == 1;
}

}  // namespace app::library

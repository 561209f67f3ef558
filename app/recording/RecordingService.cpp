#include "app/recording/RecordingService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <system_error>

#include "app/recording/RecordingFiles.h"
#include "app/xtream/CredentialVault.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"
#include "qvplayer/QvMovieViewController.h"
#include "qvplayer/QvRecording.h"

namespace app {

using library::RecordingSchedule;
using library::ScheduleState;
using qvplayer::QvRecording;
using qvplayer::QvRecordingEnd;

namespace {

RecordingService* gShared = nullptr;

constexpr int64_t kOpenEnded = 30 * 60;    // seconds a programme without a stop lasts, as the guide shows it
constexpr double kListRetry = 10;          // seconds between looks for a schedule's channel while the lists are read
constexpr uint64_t kMinFreeBytes = 1ull << 30;  // a recording stops with this much left on the disk

static_assert(RecordingService::kMostAtOnce == 2, "the sentences below say \"Two\"");
const char* const kTooManyRunning = "Two recordings are already running";
const char* const kTooManyScheduled = "Two recordings are already scheduled at that time";
const char* const kNotRunning = "The application was not running";

int64_t wallNow() { return static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow())); }

bool isPending(const RecordingSchedule& schedule) {
    return schedule.state == ScheduleState::Scheduled || schedule.state == ScheduleState::Recording;
}

// A schedule runs from kLeadIn before the programme to kLeadOut after it.
int64_t windowStart(const RecordingSchedule& schedule) { return schedule.start - RecordingService::kLeadIn; }
int64_t windowEnd(const RecordingSchedule& schedule) { return schedule.stop + RecordingService::kLeadOut; }

std::string identityOf(const ChannelCatalogue::Item& item) {
    return item.channel ? item.channel->channelIdentity() : item.savedIdentity;
}

}  // namespace

// One recording under way (or, in Impl::finishing, stopped and finishing its file).
struct RecordingService::Running {
    std::shared_ptr<QvRecording> recording;
    int64_t providerId = 0;
    std::string identity;
    std::optional<int64_t> scheduleId;
    double since = 0;  // shared-clock seconds
    platform::TimerId stopTimer = 0;
    // The application quit under it: its schedule stays as stopAll left it.
    bool abandoned = false;
};

struct RecordingService::Impl {
    Impl(RecordingService& owner, library::Library& library, std::shared_ptr<ChannelCatalogue> catalogue)
        : service(owner), library(library), catalogue(std::move(catalogue)) {}

    RecordingService& service;
    library::Library& library;
    std::shared_ptr<ChannelCatalogue> catalogue;
    std::vector<std::shared_ptr<Running>> running;
    std::vector<std::shared_ptr<Running>> finishing;
    std::map<int64_t, platform::TimerId> startTimers;  // by schedule id
    // Timers and recordings' callbacks hold it weakly: gone, they do nothing.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    bool started = false;

    std::optional<RecordingSchedule> scheduleWithId(int64_t id) {
        for (auto& schedule : library.recordingSchedules()) {
            if (schedule.id == id) return schedule;
        }
        return std::nullopt;
    }

    void setOutcome(int64_t id, ScheduleState state, const std::string& reason, const std::string& file) {
        auto schedule = scheduleWithId(id);
        if (!schedule) return;  // cancelled meanwhile
        schedule->state = state;
        schedule->reason = reason;
        if (!file.empty()) schedule->file = file;
        library.updateRecordingSchedule(*schedule);
    }

    std::shared_ptr<Running> find(int64_t providerId, const std::string& identity) const {
        for (const auto& entry : running) {
            if (entry->providerId == providerId && entry->identity == identity) return entry;
        }
        return nullptr;
    }

    // The channel's stream as the player asks for it: a playlist's user agent goes with its
    // channels unless they name their own.
    qvplayer::QvRecordingRequest requestFor(const Channel& channel, int64_t providerId) const {
        qvplayer::QvRecordingRequest request;
        // An Xtream channel's URL gets its password only here, for the connection.
        request.url = xtream::CredentialVault::shared().complete(channel.channelUrl().value_or(std::string()));
        if (channel.channelUserAgent()) {
            request.headers.userAgent = *channel.channelUserAgent();
        } else if (const auto* provider = catalogue ? catalogue->provider(providerId) : nullptr) {
            request.headers.userAgent = provider->record.userAgent;
        }
        request.headers.referrer = channel.channelReferrer().value_or(std::string());
        const auto folder = service.folder();
        std::error_code error;
        std::filesystem::create_directories(folder, error);  // a failure is the recording's to tell
        request.file = recording::recordingFile(folder, channel.channelName().value_or(std::string()), wallNow());
        request.minFreeBytes = kMinFreeBytes;
        return request;
    }

    std::shared_ptr<Running> begin(const Channel& channel, int64_t providerId, std::optional<int64_t> scheduleId) {
        auto entry = std::make_shared<Running>();
        entry->recording = QvRecording::make(requestFor(channel, providerId));
        entry->providerId = providerId;
        entry->identity = channel.channelIdentity();
        entry->scheduleId = scheduleId;
        entry->since = platform::Clock::shared()->now();
        std::weak_ptr<int> weakAlive = alive;
        std::weak_ptr<Running> weakEntry = entry;
        entry->recording->on_ended = [this, weakAlive, weakEntry](QvRecordingEnd end, const std::string& message) {
            auto entry = weakEntry.lock();
            if (!weakAlive.lock() || !entry) return;
            ended(entry, end, message);
        };
        running.push_back(entry);
        return entry;
    }

    // Stops it; its file is finished on the recording's thread and on_ended follows.
    void stop(const std::shared_ptr<Running>& entry) {
        if (entry->stopTimer) platform::cancelDispatchAfter(entry->stopTimer);
        entry->stopTimer = 0;
        running.erase(std::remove(running.begin(), running.end(), entry), running.end());
        finishing.push_back(entry);
        entry->recording->stop();
    }

    void ended(const std::shared_ptr<Running>& entry, QvRecordingEnd end, const std::string& message) {
        if (entry->stopTimer) platform::cancelDispatchAfter(entry->stopTimer);
        entry->stopTimer = 0;
        running.erase(std::remove(running.begin(), running.end(), entry), running.end());
        finishing.erase(std::remove(finishing.begin(), finishing.end(), entry), finishing.end());
        if (entry->scheduleId && !entry->abandoned) {
            // A stream that ends by itself before the programme does still leaves a whole file of
            // what it sent: the schedule is done, not failed. The other ends lost part of it.
            const bool done = end == QvRecordingEnd::Stopped || end == QvRecordingEnd::StreamEnded;
            setOutcome(*entry->scheduleId, done ? ScheduleState::Done : ScheduleState::Failed, done ? std::string() : message,
                       entry->recording->path().string());
        }
        if (service.on_changed) service.on_changed(end == QvRecordingEnd::Stopped ? std::string() : message);
    }

    // --- the schedule's timers

    void arm(const RecordingSchedule& schedule) {
        disarm(schedule.id);
        const int64_t now = wallNow();
        if (now >= windowEnd(schedule)) return;
        if (now >= windowStart(schedule)) {
            startScheduled(schedule.id);
            return;
        }
        after(schedule.id, static_cast<double>(windowStart(schedule) - now));
    }

    void after(int64_t id, double seconds) {
        std::weak_ptr<int> weakAlive = alive;
        startTimers[id] = platform::dispatchAfter(seconds, [this, weakAlive, id] {
            if (!weakAlive.lock()) return;
            startTimers.erase(id);
            startScheduled(id);
        });
    }

    void disarm(int64_t id) {
        if (auto found = startTimers.find(id); found != startTimers.end()) {
            platform::cancelDispatchAfter(found->second);
            startTimers.erase(found);
        }
    }

    void startScheduled(int64_t id) {
        const auto schedule = scheduleWithId(id);
        if (!schedule || !isPending(*schedule)) return;
        const int64_t now = wallNow();
        if (now >= windowEnd(*schedule)) {
            setOutcome(id, ScheduleState::Missed, kNotRunning, std::string());
            if (service.on_changed) service.on_changed(std::string());
            return;
        }
        const auto fail = [&](const std::string& reason) {
            setOutcome(id, ScheduleState::Failed, reason, std::string());
            if (service.on_changed) service.on_changed(std::string());
        };
        // The channel in its playlist, else the same channel in another one (a playlist given
        // for one run, or added again, keeps its channels' identities but not its number).
        bool stillReading = false;
        const auto inProvider = [&](const ChannelCatalogue::ProviderState& provider) -> std::shared_ptr<Channel> {
            if (!provider.channels) {
                stillReading = true;
                return nullptr;
            }
            for (const auto& candidate : *provider.channels) {
                if (candidate && candidate->channelIdentity() == schedule->channelIdentity && candidate->channelUrl() &&
                    !candidate->channelUrl()->empty()) {
                    return candidate;
                }
            }
            return nullptr;
        };
        const auto* own = catalogue ? catalogue->provider(schedule->providerId) : nullptr;
        std::shared_ptr<Channel> channel = own ? inProvider(*own) : nullptr;
        for (size_t i = 0; !channel && catalogue && i < catalogue->providers().size(); ++i) {
            channel = inProvider(catalogue->providers()[i]);
        }
        if (!channel) {
            // The playlists may still be on their way (the application just started, a
            // playlist given for this run comes later): look again while the window is open.
            if (stillReading || now + kListRetry < windowEnd(*schedule)) return after(id, kListRetry);
            return fail(own ? "The channel is no longer in its playlist" : "Its playlist was deleted");
        }
        // Even when the channel is recorded already (R, or the programme before, still in its
        // lead-out) it gets a connection and a file of its own: each schedule ends on its own.
        if (running.size() >= kMostAtOnce) return fail(kTooManyRunning);
        auto entry = begin(*channel, schedule->providerId, id);
        setOutcome(id, ScheduleState::Recording, std::string(), entry->recording->path().string());
        armStop(entry, *schedule);
        entry->recording->connect();
        if (service.on_changed) service.on_changed(std::string());
    }

    void armStop(const std::shared_ptr<Running>& entry, const RecordingSchedule& schedule) {
        if (entry->stopTimer) platform::cancelDispatchAfter(entry->stopTimer);
        std::weak_ptr<int> weakAlive = alive;
        std::weak_ptr<Running> weakEntry = entry;
        const double seconds = static_cast<double>(std::max<int64_t>(0, windowEnd(schedule) - wallNow()));
        entry->stopTimer = platform::dispatchAfter(seconds, [this, weakAlive, weakEntry] {
            auto entry = weakEntry.lock();
            if (!weakAlive.lock() || !entry) return;
            entry->stopTimer = 0;
            if (std::find(running.begin(), running.end(), entry) != running.end()) stop(entry);
        });
    }

    // How many schedules would record at once at the busiest moment of `schedule`'s window,
    // counting it: the busiest moment is the start of one of the windows.
    size_t busiest(const RecordingSchedule& schedule, const std::vector<RecordingSchedule>& others) const {
        std::vector<int64_t> moments{windowStart(schedule)};
        for (const auto& other : others) {
            if (isPending(other) && windowStart(other) > windowStart(schedule) && windowStart(other) < windowEnd(schedule))
                moments.push_back(windowStart(other));
        }
        size_t most = 0;
        for (const int64_t moment : moments) {
            size_t count = 1;
            for (const auto& other : others) {
                if (isPending(other) && windowStart(other) <= moment && moment < windowEnd(other)) ++count;
            }
            most = std::max(most, count);
        }
        return most;
    }
};

RecordingService* RecordingService::shared() { return gShared; }
void RecordingService::setShared(RecordingService* service) { gShared = service; }

RecordingService::RecordingService(library::Library& library, std::shared_ptr<ChannelCatalogue> catalogue)
    : _impl(std::make_unique<Impl>(*this, library, std::move(catalogue))) {}

RecordingService::~RecordingService() {
    if (gShared == this) gShared = nullptr;
    stopAll();
    for (const auto& [id, timer] : _impl->startTimers) platform::cancelDispatchAfter(timer);
    _impl->alive.reset();
}

void RecordingService::start() {
    if (_impl->started) return;
    _impl->started = true;
    const int64_t now = wallNow();
    for (const auto& schedule : _impl->library.recordingSchedules()) {
        if (!isPending(schedule)) continue;
        if (now >= windowEnd(schedule)) {
            // Its time came and went while the application was closed (or quit, or crashed,
            // while it recorded): kept and shown, never dropped.
            _impl->setOutcome(schedule.id, ScheduleState::Missed, kNotRunning, std::string());
            continue;
        }
        _impl->arm(schedule);
    }
}

std::optional<std::string> RecordingService::toggle(const ChannelCatalogue::Item& item,
                                                    qvplayer::QvMovieViewController* player) {
    if (auto entry = _impl->find(item.providerId, identityOf(item))) {
        _impl->stop(entry);
        if (on_changed) on_changed(std::string());
        return std::nullopt;
    }
    if (!item.available || !item.channel || !item.channel->channelUrl() || item.channel->channelUrl()->empty()) {
        return std::string("This channel has no stream to record");
    }
    if (_impl->running.size() >= kMostAtOnce) return std::string(kTooManyRunning);
    auto entry = _impl->begin(*item.channel, item.providerId, std::nullopt);
    // The player's reader feeds it while the channel plays; without one open yet it reads on
    // its own connection.
    if (!player || !player->attachPacketSink(entry->recording)) entry->recording->connect();
    if (on_changed) on_changed(std::string());
    return std::nullopt;
}

bool RecordingService::isRecording(const ChannelCatalogue::Item& item) const {
    return _impl->find(item.providerId, identityOf(item)) != nullptr;
}

std::optional<double> RecordingService::recordingSince(const ChannelCatalogue::Item& item) const {
    const auto entry = _impl->find(item.providerId, identityOf(item));
    if (!entry) return std::nullopt;
    return entry->since;
}

std::optional<std::string> RecordingService::schedule(const ChannelCatalogue::Item& item,
                                                      const guide::Programme& programme) {
    if (!item.channel || identityOf(item).empty()) return std::string("This channel cannot be recorded");
    RecordingSchedule schedule;
    schedule.providerId = item.providerId;
    schedule.channelIdentity = identityOf(item);
    schedule.channelName = item.channel->channelName().value_or(std::string());
    schedule.title = programme.title;
    schedule.start = programme.start;
    schedule.stop = programme.stop.value_or(programme.start + kOpenEnded);
    if (schedule.stop <= wallNow()) return std::string("This programme is already over");
    if (isScheduled(item, programme)) return std::string("This programme is already scheduled");
    const auto others = _impl->library.recordingSchedules();
    if (_impl->busiest(schedule, others) > kMostAtOnce) return std::string(kTooManyScheduled);
    if (_impl->library.isReadOnly()) return std::string("Your library cannot be changed, so nothing can be scheduled");
    const auto id = _impl->library.addRecordingSchedule(schedule);
    if (!id) return std::string("The schedule could not be saved");
    schedule.id = *id;
    // Before start(), the timers wait for it: it arms every schedule at once.
    if (_impl->started) _impl->arm(schedule);
    return std::nullopt;
}

bool RecordingService::isScheduled(const ChannelCatalogue::Item& item, const guide::Programme& programme) const {
    const std::string identity = identityOf(item);
    const auto schedules = _impl->library.recordingSchedules();
    return std::any_of(schedules.begin(), schedules.end(), [&](const RecordingSchedule& schedule) {
        return isPending(schedule) && schedule.providerId == item.providerId && schedule.channelIdentity == identity &&
               schedule.start == programme.start;
    });
}

bool RecordingService::cancel(int64_t scheduleId) {
    _impl->disarm(scheduleId);
    // Cancelling one that records now stops it there; the file stays.
    for (const auto& entry : _impl->running) {
        if (entry->scheduleId == scheduleId) {
            entry->scheduleId.reset();
            _impl->stop(entry);
            break;
        }
    }
    const bool deleted = _impl->library.deleteRecordingSchedule(scheduleId);
    if (on_changed) on_changed(std::string());
    return deleted;
}

std::vector<library::RecordingSchedule> RecordingService::schedules() const { return _impl->library.recordingSchedules(); }

std::filesystem::path RecordingService::folder() const { return recording::recordingsFolder(&_impl->library); }

size_t RecordingService::runningCount() const { return _impl->running.size(); }

void RecordingService::stopAll(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (const auto& entry : std::vector<std::shared_ptr<Running>>(_impl->running)) {
        if (entry->scheduleId) {
            // Left as recording, with its file: the next start() records the rest when its
            // time is not over yet, and marks it missed when it is.
            entry->abandoned = true;
            _impl->setOutcome(*entry->scheduleId, ScheduleState::Recording, std::string(),
                              entry->recording->path().string());
        }
        _impl->stop(entry);
    }
    for (const auto& entry : _impl->finishing) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!entry->recording->waitFinished(std::max(0.0, left))) {
            platform::consoleLog("Recording: %s was not finished in time", entry->recording->path().string().c_str());
        }
    }
}

}  // namespace app

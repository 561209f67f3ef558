#include "qvplayer/QvTimeshiftRing.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/foundation/ConsoleLog.h"
#include "qvplayer/QvDiskSpace.h"
#include "qvplayer/QvPacketRemuxer.h"

namespace qvplayer {

using platform::consoleLog;
namespace fs = std::filesystem;

namespace {

// The writer's queue: beyond either bound the disk is behind and packets are dropped.
constexpr uint64_t kMaxQueuedBytes = 16ull << 20;  // bytes
constexpr size_t kMaxQueuedPackets = 4000;
// Without pictures, a seek point at most this often.
constexpr double kAudioSeekPointSpacing = 0.5;  // seconds
// A reader at the newest byte asks whether to give up this often.
constexpr auto kReaderWaitSlice = std::chrono::milliseconds(20);
// The ring time minus the source time changes by more than this only where the remuxer
// closed up a jump of the source's clock (rounding to the output's ticks stays well below).
constexpr double kClockShiftTolerance = 0.05;  // seconds
// ringTime: a source time this close to a known range belongs to it; and the ring time found
// this close to the window is still kept.
constexpr double kSourceRangeSlack = 0.05;  // seconds
constexpr double kWindowSlack = 1.0;        // seconds
// Rounding of the output's ticks when a segment's span is compared with its length.
constexpr double kSpanTolerance = 0.001;  // seconds

std::atomic<int> ringCounter{0};

std::string errnoText(int error) { return std::strerror(error); }

// "<pid>-<n>": a ring folder's name; the pid, or none for any other name.
std::optional<pid_t> ringFolderPid(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size() || dash > 9) return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i != dash && (name[i] < '0' || name[i] > '9')) return std::nullopt;
    }
    const long pid = std::strtol(name.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace

struct QvTimeshiftRing::State {
    // --- immutable
    fs::path folder;
    QvTimeshiftLimits limits;

    struct Queued {
        QvStreamLayoutRef layout;
        AVPacketPtr packet;  // null: the source ended
        int error = 0;
        bool detached = false;
    };
    struct Segment {
        int number = 0;
        fs::path path;
        int64_t start = 0;   // the stream's byte offset of its first byte
        int64_t length = 0;  // bytes
        std::optional<double> startTime;  // ring time of its first packet, seconds
        double endTime = 0;               // ring time of its latest packet, seconds
    };
    struct SeekPoint {
        double time = 0;        // ring time, seconds
        double sourceTime = 0;  // seconds
        int64_t offset = 0;     // bytes
    };
    // Ring time minus source time over a range of source times: changes where the remuxer
    // closed up a jump of the source's clock.
    struct ClockShift {
        double shift = 0;  // seconds
        double sourceStart = 0;
        double sourceEnd = 0;
    };

    // --- protected by mutex
    mutable std::mutex mutex;
    std::condition_variable queueChanged;  // the writer waits on it
    std::condition_variable grown;         // readers wait on it: bytes written, ended, closed
    std::deque<Queued> queue;
    uint64_t queuedBytes = 0;
    uint64_t dropped = 0;
    uint64_t dropRun = 0;  // packets dropped since the queue last took one
    bool closed = false;
    bool ended = false;
    bool usable = true;
    std::string failure;
    std::deque<Segment> segments;  // kept, oldest first; the last is being written
    std::deque<SeekPoint> seekPoints;
    std::deque<ClockShift> clockShifts;
    int64_t newestByte = 0;  // bytes written since the start
    uint64_t bytesOnDisk = 0;
    std::optional<double> latestTime;  // seconds
    std::thread writer;

    // The segment holding the byte, or null (under mutex).
    const Segment* segmentAt(int64_t position) const {
        auto found = std::upper_bound(segments.begin(), segments.end(), position,
                                      [](int64_t p, const Segment& s) { return p < s.start; });
        if (found == segments.begin()) return nullptr;
        --found;
        return position < found->start + found->length ? &*found : nullptr;
    }
    int64_t firstByte() const { return segments.empty() ? newestByte : segments.front().start; }
    std::optional<Window> window() const {
        if (seekPoints.empty() || !latestTime) return std::nullopt;
        return Window{seekPoints.front().time, std::max(*latestTime, seekPoints.front().time)};
    }
    void dropQueue() {
        // The source's end stays told even when its packets are not written.
        for (const auto& item : queue) {
            if (!item.packet) ended = true;
        }
        queue.clear();
        queuedBytes = 0;
    }
};

struct QvTimeshiftReader::Cursor {
    int64_t position = 0;
    int fd = -1;          // the segment read last, kept open: it reads on once deleted
    int segment = 0;      // its number
    int64_t segmentStart = 0;

    ~Cursor() { closeSegment(); }
    void closeSegment() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        segment = 0;
    }
};

// The ring's writing thread: remuxes queued packets into segment files, indexes seek points,
// trims the oldest segments.
class QvTimeshiftWriter {
public:
    explicit QvTimeshiftWriter(std::shared_ptr<QvTimeshiftRing::State> state) : _state(std::move(state)) {}
    ~QvTimeshiftWriter() {
        // The trailer's bytes have nowhere to go once the ring is closing.
        _stopped = true;
        _remuxer.reset();
        if (_fd >= 0) ::close(_fd);
    }

    void run() {
        auto& s = *_state;
        for (;;) {
            QvTimeshiftRing::State::Queued item;
            {
                std::unique_lock<std::mutex> lock(s.mutex);
                s.queueChanged.wait(lock, [&] { return s.closed || !s.queue.empty(); });
                if (s.closed) return;
                item = std::move(s.queue.front());
                s.queue.pop_front();
                if (item.packet) s.queuedBytes -= static_cast<uint64_t>(std::max(item.packet->size, 0));
            }
            if (!item.packet) {
                sourceEnded(item.error, item.detached);
            } else if (!_failed) {
                write(item.layout, *item.packet);
            }
        }
    }

private:
    using State = QvTimeshiftRing::State;

    void sourceEnded(int error, bool detached) {
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->ended = true;
        }
        _state->grown.notify_all();
        if (error < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(error, text, sizeof text);
            consoleLog("timeshift: the source failed (%s)", text);
        } else {
            consoleLog("timeshift: the source %s", detached ? "was left" : "ended");
        }
    }

    void write(const QvStreamLayoutRef& layout, const AVPacket& packet) {
        if (!_remuxer) {
            std::string why;
            _remuxer = QvPacketRemuxer::toBytes(
                layout, QvContainer::MpegTs, [this](const uint8_t* bytes, int size) { return writeBytes(bytes, size); },
                &why);
            if (_failed) return;  // its header could not be stored
            if (!_remuxer) {
                fail("the stream cannot be kept: " + why);
                return;
            }
            _layout = layout;
        } else if (layout != _layout) {
            if (!_remuxer->sameShape(*layout)) {
                fail("the stream changed its tracks");
                return;
            }
            _remuxer->followSource(layout);
            _layout = layout;
        }
        const int index = packet.stream_index;
        if (!_remuxer->writes(index)) return;
        const auto& stream = layout->streams[static_cast<size_t>(index)];
        const bool video = stream.parameters->codec_type == AVMEDIA_TYPE_VIDEO;
        const bool seekCandidate = _remuxer->hasVideo() ? video && (packet.flags & AV_PKT_FLAG_KEY) : true;
        const double duration = packet.duration > 0 ? static_cast<double>(packet.duration) * av_q2d(stream.timeBase) : 0;
        // A segment starts where a picture decodes: cut at a seek point once the current one
        // is long enough (the cut happens when the packet's first bytes go out).
        if (seekCandidate && _segmentStartTime &&
            _segmentEndTime - *_segmentStartTime >= _state->limits.segmentSeconds - kSpanTolerance) {
            _cutPending = true;
        }
        const int segmentBefore = _segmentNumber;
        int error = 0;
        const auto written = _remuxer->write(packet, &error);
        if (_failed) return;
        if (error < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(error, text, sizeof text);
            fail(std::string("the stream cannot be written: ") + text);
            return;
        }
        const bool cut = _segmentNumber != segmentBefore;
        _cutPending = false;  // nothing went out: the next seek point cuts instead
        if (!written) return;
        if (!_segmentStartTime) _segmentStartTime = written->time;
        _segmentEndTime = std::max(_segmentEndTime, written->time + duration);

        bool seekPoint = false;
        if (_remuxer->hasVideo()) {
            seekPoint = written->videoKeyframe;
        } else {
            seekPoint = cut || !_lastSeekPoint || written->time >= *_lastSeekPoint + kAudioSeekPointSpacing;
        }
        if (seekPoint) _lastSeekPoint = written->time;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            auto& s = *_state;
            s.ended = false;  // a source feeds it again
            s.latestTime = s.latestTime ? std::max(*s.latestTime, written->time) : written->time;
            if (!s.segments.empty()) {
                auto& current = s.segments.back();
                if (!current.startTime) current.startTime = written->time;
                current.endTime = std::max(current.endTime, written->time);
            }
            if (seekPoint) s.seekPoints.push_back({written->time, written->sourceTime, written->byteOffset});
            const double shift = written->time - written->sourceTime;
            if (s.clockShifts.empty() || std::abs(shift - s.clockShifts.back().shift) > kClockShiftTolerance) {
                s.clockShifts.push_back({shift, written->sourceTime, written->sourceTime});
            } else {
                auto& last = s.clockShifts.back();
                last.sourceStart = std::min(last.sourceStart, written->sourceTime);
                last.sourceEnd = std::max(last.sourceEnd, written->sourceTime);
            }
        }
        _state->grown.notify_all();
    }

    // The remuxer's bytes: appended to the current segment, a new one started first when due.
    int writeBytes(const uint8_t* bytes, int size) {
        if (_stopped || _failed) return AVERROR(EIO);
        if (size <= 0) return 0;
        if (_fd < 0 || _cutPending) {
            if (!startSegment()) return AVERROR(EIO);
        }
        size_t done = 0;
        while (done < static_cast<size_t>(size)) {
            const ssize_t result = ::write(_fd, bytes + done, static_cast<size_t>(size) - done);
            if (result < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                fail(error == ENOSPC || error == EDQUOT ? std::string("the disk is full")
                                                        : "writing failed: " + errnoText(error));
                return AVERROR(error);
            }
            done += static_cast<size_t>(result);
        }
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->segments.back().length += size;
            _state->newestByte += size;
            _state->bytesOnDisk += static_cast<uint64_t>(size);
        }
        _state->grown.notify_all();
        return size;
    }

    bool startSegment() {
        _cutPending = false;
        const int number = _segmentNumber + 1;
        char name[32];
        std::snprintf(name, sizeof name, "seg-%06d.ts", number);
        const fs::path path = _state->folder / name;
        int fd = openSegment(path);
        bool remade = false;
        if (fd < 0 && errno == ENOENT) {
            // The folder was deleted under us: make it again, once.
            std::error_code ignored;
            fs::create_directories(_state->folder, ignored);
            fd = openSegment(path);
            remade = fd >= 0;
        }
        if (fd < 0) {
            fail("the folder cannot be written: " + errnoText(errno));
            return false;
        }
        if (_fd >= 0) ::close(_fd);
        _fd = fd;
        _segmentNumber = number;
        _segmentStartTime.reset();
        _segmentEndTime = 0;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            auto& s = *_state;
            if (remade) {
                // Every segment before went with the folder.
                s.segments.clear();
                s.seekPoints.clear();
                s.clockShifts.clear();
                s.bytesOnDisk = 0;
            }
            State::Segment segment;
            segment.number = number;
            segment.path = path;
            segment.start = s.newestByte;
            s.segments.push_back(std::move(segment));
        }
        if (remade) consoleLog("timeshift: the folder was gone; made again");
        return trim();
    }

    static int openSegment(const fs::path& path) {
        for (;;) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0 || errno != EINTR) return fd;
        }
    }

    // Deletes the oldest segments (never the one being written) while the window is too long,
    // too big, or the disk too full; false when the disk is full with only the current one.
    bool trim() {
        auto& s = *_state;
        const auto& limits = s.limits;
        const char* reason = nullptr;
        for (;;) {
            bool overWindow = false;
            bool overSize = false;
            size_t kept = 0;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                const auto window = s.window();
                overWindow = window && window->end - window->start > limits.windowSeconds;
                overSize = s.bytesOnDisk > limits.maxBytes;
                kept = s.segments.size();
            }
            const auto free = limits.freeSpace ? limits.freeSpace(s.folder) : freeBytesOnDisk(s.folder);
            const bool lowSpace = free && *free < limits.minFreeBytes;
            if (!overWindow && !overSize && !lowSpace) break;
            if (kept <= 1) {
                if (!lowSpace) break;
                fail("the disk is full");
                return false;
            }
            const char* why = lowSpace ? "free space" : overSize ? "the size limit" : "the window";
            if (!reason) reason = why;
            dropOldestSegment();
        }
        if (reason && reason != _lastTrimReason) {
            // Logged when the reason changes: once the window is full, every cut trims.
            _lastTrimReason = reason;
            std::optional<QvTimeshiftRing::Window> window;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                window = s.window();
            }
            consoleLog("timeshift: trimmed to %.0f s (%s)", window ? window->end - window->start : 0.0, reason);
        }
        return true;
    }

    void dropOldestSegment() {
        auto& s = *_state;
        fs::path path;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            const State::Segment oldest = s.segments.front();
            s.segments.pop_front();
            s.bytesOnDisk -= static_cast<uint64_t>(oldest.length);
            const int64_t kept = s.segments.front().start;
            while (!s.seekPoints.empty() && s.seekPoints.front().offset < kept) s.seekPoints.pop_front();
            if (const auto window = s.window()) {
                while (s.clockShifts.size() > 1 &&
                       s.clockShifts.front().sourceEnd + s.clockShifts.front().shift < window->start - kWindowSlack) {
                    s.clockShifts.pop_front();
                }
            }
            path = oldest.path;
        }
        // Readers still holding it open read on; new ones are refused its bytes.
        ::unlink(path.c_str());
    }

    void fail(const std::string& reason) {
        _failed = true;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            if (!_state->usable) return;
            _state->usable = false;
            _state->failure = reason;
            _state->dropQueue();
        }
        _state->grown.notify_all();
        consoleLog("timeshift: stopped: %s", reason.c_str());
    }

    std::shared_ptr<State> _state;
    QvStreamLayoutRef _layout;  // the source the remuxer takes packets of
    std::unique_ptr<QvPacketRemuxer> _remuxer;
    int _fd = -1;  // the segment being written
    int _segmentNumber = 0;
    bool _cutPending = false;
    bool _failed = false;
    bool _stopped = false;
    std::optional<double> _segmentStartTime;  // ring time of the current segment's first packet
    double _segmentEndTime = 0;               // ... and the end of its latest packet
    std::optional<double> _lastSeekPoint;
    const char* _lastTrimReason = nullptr;
};

// ---------------------------------------------------------------------------------------------

fs::path QvTimeshiftRing::defaultRoot() {
    // The XDG rules ignore a relative XDG_CACHE_HOME.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        return fs::path(cache) / "doriva-tv" / "timeshift";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && home[0] ? home : "/tmp") / ".cache" / "doriva-tv" / "timeshift";
}

int QvTimeshiftRing::removeLeftovers(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return 0;
    std::vector<fs::path> leftovers;
    for (const auto& entry : entries) {
        std::error_code typeError;
        if (!entry.is_directory(typeError) || entry.is_symlink(typeError)) continue;
        const auto pid = ringFolderPid(entry.path().filename().string());
        if (!pid) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // running (or not ours to ask)
        leftovers.push_back(entry.path());
    }
    int removed = 0;
    for (const auto& path : leftovers) {
        std::error_code removeError;
        fs::remove_all(path, removeError);
        if (!removeError) ++removed;
    }
    if (removed > 0) consoleLog("timeshift: removed %d leftover ring folders", removed);
    return removed;
}

std::shared_ptr<QvTimeshiftRing> QvTimeshiftRing::create(const fs::path& root, QvTimeshiftLimits limits) {
    std::error_code error;
    fs::create_directories(root, error);
    const fs::path folder = root / (std::to_string(::getpid()) + "-" + std::to_string(++ringCounter));
    // A folder of this name is a crash leftover of an earlier process that had our pid.
    fs::remove_all(folder, error);
    if (!fs::create_directory(folder, error) || error) {
        consoleLog("timeshift: cannot make %s: %s", folder.c_str(), error ? error.message().c_str() : "it exists");
        return nullptr;
    }
    std::shared_ptr<QvTimeshiftRing> ring(new QvTimeshiftRing(folder, std::move(limits)));
    ring->_state->writer = std::thread([state = ring->_state] {
        QvTimeshiftWriter writer(state);
        writer.run();
    });
    consoleLog("timeshift: ring at %s", folder.c_str());
    return ring;
}

QvTimeshiftRing::QvTimeshiftRing(fs::path folder, QvTimeshiftLimits limits) : _state(std::make_shared<State>()) {
    _state->folder = std::move(folder);
    _state->limits = std::move(limits);
}

QvTimeshiftRing::~QvTimeshiftRing() { close(); }

void QvTimeshiftRing::close() {
    auto& s = *_state;
    std::thread writer;
    uint64_t dropRun = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.closed) return;
        s.closed = true;
        writer = std::move(s.writer);
        dropRun = s.dropRun;
        s.dropRun = 0;
    }
    s.queueChanged.notify_all();
    s.grown.notify_all();
    if (writer.joinable()) {
        if (writer.get_id() == std::this_thread::get_id()) {
            writer.detach();  // it returns right after this call
        } else {
            writer.join();
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.dropQueue();
        s.segments.clear();
        s.seekPoints.clear();
        s.clockShifts.clear();
        s.bytesOnDisk = 0;
    }
    if (dropRun > 0) consoleLog("timeshift: the disk is behind; dropped %" PRIu64 " packets", dropRun);
    std::error_code error;
    fs::remove_all(s.folder, error);
    if (error) consoleLog("timeshift: cannot delete %s: %s", s.folder.c_str(), error.message().c_str());
}

void QvTimeshiftRing::packetRead(const QvStreamLayoutRef& layout, const AVPacket& packet) {
    if (!layout) return;
    // The reference is taken before the lock: a packet that is not reference-counted is copied.
    AVPacketPtr reference(av_packet_alloc());
    if (reference && av_packet_ref(reference.get(), &packet) < 0) reference.reset();
    auto& s = *_state;
    uint64_t dropRun = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.closed || !s.usable) return;
        const auto size = static_cast<uint64_t>(std::max(packet.size, 0));
        if (!reference || s.queue.size() >= kMaxQueuedPackets || s.queuedBytes + size > kMaxQueuedBytes) {
            ++s.dropped;
            ++s.dropRun;
            return;
        }
        dropRun = s.dropRun;
        s.dropRun = 0;
        s.queuedBytes += size;
        s.queue.push_back({layout, std::move(reference), 0, false});
    }
    s.queueChanged.notify_one();
    if (dropRun > 0) consoleLog("timeshift: the disk is behind; dropped %" PRIu64 " packets", dropRun);
}

void QvTimeshiftRing::sourceEnded(int error, bool detached) {
    auto& s = *_state;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.closed) return;
        if (!s.usable) {
            s.ended = true;
        } else {
            // After the packets already queued.
            s.queue.push_back({nullptr, nullptr, error, detached});
        }
    }
    s.queueChanged.notify_one();
    s.grown.notify_all();
}

std::optional<QvTimeshiftRing::Window> QvTimeshiftRing::window() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->window();
}

std::optional<double> QvTimeshiftRing::ringTime(double sourceTime) const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    const auto& s = *_state;
    const auto window = s.window();
    if (!window) return std::nullopt;
    // The newest range first: after a wrap, an older range may hold the same source times.
    for (auto it = s.clockShifts.rbegin(); it != s.clockShifts.rend(); ++it) {
        if (sourceTime < it->sourceStart - kSourceRangeSlack || sourceTime > it->sourceEnd + kSourceRangeSlack) continue;
        const double time = sourceTime + it->shift;
        if (time < window->start - kWindowSlack || time > window->end + kWindowSlack) return std::nullopt;
        return time;
    }
    return std::nullopt;
}

std::optional<int64_t> QvTimeshiftRing::keyframeOffset(double ringTime) const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    const auto& points = _state->seekPoints;
    if (points.empty()) return std::nullopt;
    auto after = std::upper_bound(points.begin(), points.end(), ringTime,
                                  [](double t, const State::SeekPoint& point) { return t < point.time; });
    if (after == points.begin()) return points.front().offset;
    return std::prev(after)->offset;
}

std::optional<double> QvTimeshiftRing::keyframeTime(double ringTime) const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    const auto& points = _state->seekPoints;
    if (points.empty()) return std::nullopt;
    auto after = std::upper_bound(points.begin(), points.end(), ringTime,
                                  [](double t, const State::SeekPoint& point) { return t < point.time; });
    if (after == points.begin()) return points.front().time;
    return std::prev(after)->time;
}

bool QvTimeshiftRing::usable() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->usable;
}

std::string QvTimeshiftRing::failure() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->failure;
}

bool QvTimeshiftRing::ended() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->ended;
}

uint64_t QvTimeshiftRing::bytesOnDisk() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->bytesOnDisk;
}

const fs::path& QvTimeshiftRing::folder() const { return _state->folder; }

uint64_t QvTimeshiftRing::droppedPackets() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->dropped;
}

std::unique_ptr<QvTimeshiftReader> QvTimeshiftRing::openReader() {
    int64_t first = 0;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->closed) return nullptr;
        first = _state->firstByte();
    }
    std::unique_ptr<QvTimeshiftReader> reader(new QvTimeshiftReader(_state));
    reader->_cursor->position = first;
    return reader;
}

// ---------------------------------------------------------------------------------------------

QvTimeshiftReader::QvTimeshiftReader(std::shared_ptr<QvTimeshiftRing::State> state)
    : _state(std::move(state)), _cursor(std::make_unique<Cursor>()) {}

QvTimeshiftReader::~QvTimeshiftReader() = default;

int QvTimeshiftReader::read(uint8_t* buffer, int size, const std::function<bool()>& interrupted) {
    if (size <= 0) return 0;
    auto& s = *_state;
    auto& cursor = *_cursor;
    int64_t available = 0;
    int number = 0;
    int64_t start = 0;
    fs::path path;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        for (;;) {
            if (s.closed) return AVERROR_EOF;
            if (cursor.position < s.firstByte()) return AVERROR(EIO);
            if (cursor.position < s.newestByte) break;
            if (s.ended || !s.usable) return AVERROR_EOF;
            lock.unlock();
            const bool stop = interrupted && interrupted();
            lock.lock();
            if (stop) return AVERROR_EXIT;
            if (cursor.position < s.newestByte || s.closed || s.ended || !s.usable) continue;
            s.grown.wait_for(lock, kReaderWaitSlice);
        }
        const auto* segment = s.segmentAt(cursor.position);
        if (!segment) return AVERROR(EIO);
        available = segment->start + segment->length - cursor.position;
        number = segment->number;
        start = segment->start;
        if (cursor.segment != number) path = segment->path;
    }
    if (cursor.segment != number) {
        cursor.closeSegment();
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return AVERROR(EIO);  // trimmed away meanwhile
        cursor.fd = fd;
        cursor.segment = number;
        cursor.segmentStart = start;
    }
    const auto wanted = static_cast<size_t>(std::min<int64_t>(available, size));
    for (;;) {
        const ssize_t got = ::pread(cursor.fd, buffer, wanted, cursor.position - cursor.segmentStart);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return AVERROR(EIO);
        cursor.position += got;
        return static_cast<int>(got);
    }
}

int64_t QvTimeshiftReader::seek(int64_t offset, int whence) {
    auto& s = *_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = _cursor->position + offset;
        break;
    case SEEK_END:
        target = s.newestByte + offset;
        break;
    case AVSEEK_SIZE:
        return -1;  // it grows
    default:
        return AVERROR(EINVAL);
    }
    if (target < s.firstByte() || target > s.newestByte) return AVERROR(EINVAL);
    _cursor->position = target;
    return target;
}

int64_t QvTimeshiftReader::position() const { return _cursor->position; }

}  // namespace qvplayer

#pragma once
// The timeshift ring: the last half hour (by default) of the live channel being watched, kept
// on disk so that live television pauses, rewinds and catches up.
//
// The watched stream's packets arrive as read (QvPacketSink) and are remuxed, without
// decoding, into one continuous MPEG-TS byte stream cut into segment files of a few seconds
// each, every segment starting at a picture that decodes (a keyframe). The oldest segments are
// deleted to keep the window within its time, its size, and the disk's free-space floor.
// Writing happens on the ring's own thread: the reader that feeds it never waits on the disk;
// when the writer falls behind, packets are dropped (and the ring says so in the log).
//
// Reading back: a QvTimeshiftReader reads the byte stream from any kept keyframe on, and at the
// newest byte waits for more, so that a decoder reading it follows the live stream a few
// seconds behind. Times are on the ring's own continuous timeline (see QvPacketRemuxer), not
// the source's; ringTime() translates the source's picture times.
//
// Each ring lives in a folder of its own, "<pid>-<n>" under the root, deleted with the ring;
// folders of processes no longer running are crash leftovers (removeLeftovers). Two copies of
// the application never share a ring.
//
// Threads: any thread may call any method.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qvplayer/QvPacketSink.h"

namespace qvplayer {

struct QvTimeshiftLimits {
    double windowSeconds = 30 * 60;
    uint64_t maxBytes = 2ull << 30;       // at most this much on disk
    uint64_t minFreeBytes = 1ull << 30;   // never leaves less free on the disk
    double segmentSeconds = 4;            // the window is trimmed one segment at a time
    // Free bytes on the disk holding `folder` (statvfs by default; the suites fake a full disk).
    std::function<std::optional<uint64_t>(const std::filesystem::path& folder)> freeSpace;
};

class QvTimeshiftReader;
class QvTimeshiftWriter;

class QvTimeshiftRing : public QvPacketSink, public std::enable_shared_from_this<QvTimeshiftRing> {
public:
    // $XDG_CACHE_HOME/doriva-tv/timeshift, or ~/.cache/doriva-tv/timeshift.
    static std::filesystem::path defaultRoot();
    // Deletes the ring folders under `root` whose process is no longer running; how many.
    static int removeLeftovers(const std::filesystem::path& root);
    // A ring in a new folder of its own under `root` (made when missing); null, logged, when
    // the folder cannot be made.
    static std::shared_ptr<QvTimeshiftRing> create(const std::filesystem::path& root, QvTimeshiftLimits limits = {});
    ~QvTimeshiftRing() override;  // stops writing and deletes the folder
    // The same, earlier; readers then end. Idempotent.
    void close();

    // QvPacketSink: the watched stream's reader.
    void packetRead(const QvStreamLayoutRef& layout, const AVPacket& packet) override;
    void sourceEnded(int error, bool detached) override;

    // What is kept, on the ring's timeline in seconds: from the earliest kept keyframe to the
    // latest packet written. None before the first keyframe is written.
    struct Window {
        double start = 0;
        double end = 0;
    };
    std::optional<Window> window() const;
    // The ring's time of a picture time of the source (the live decoder's positions); none
    // when that picture is not kept (not yet written, or already dropped).
    std::optional<double> ringTime(double sourceTime) const;
    // The byte offset of the kept keyframe at or before `ringTime` (the first kept when
    // earlier); none when nothing is kept.
    std::optional<int64_t> keyframeOffset(double ringTime) const;
    // The time of that keyframe.
    std::optional<double> keyframeTime(double ringTime) const;
    // False once the ring cannot work (nothing it can carry, the folder gone and not made
    // again, a write failing): the player then plays live without it. failure() says why.
    bool usable() const;
    std::string failure() const;
    // The source ended (reading then ends at the last byte instead of waiting).
    bool ended() const;
    uint64_t bytesOnDisk() const;
    const std::filesystem::path& folder() const;
    // Packets dropped because the writer fell behind.
    uint64_t droppedPackets() const;

    // A reader of the byte stream, at its first kept byte.
    std::unique_ptr<QvTimeshiftReader> openReader();

private:
    friend class QvTimeshiftReader;
    friend class QvTimeshiftWriter;  // the ring's writing thread (QvTimeshiftRing.cpp)
    struct State;
    QvTimeshiftRing(std::filesystem::path folder, QvTimeshiftLimits limits);
    std::shared_ptr<State> _state;
};

// Reads a ring's byte stream for FFmpeg (its read and seek callbacks). One thread at a time.
class QvTimeshiftReader {
public:
    ~QvTimeshiftReader();
    // Up to `size` bytes at the position. At the newest byte it waits for more, asking
    // `interrupted` every few milliseconds: AVERROR_EXIT when it says so, AVERROR_EOF when the
    // ring ended or closed; a position no longer kept (trimmed away) is AVERROR(EIO).
    int read(uint8_t* buffer, int size, const std::function<bool()>& interrupted);
    // FFmpeg's seek: SEEK_SET, SEEK_CUR and SEEK_END (from the newest byte); AVSEEK_SIZE is
    // -1 (the stream grows). A position outside what is kept is refused (negative).
    int64_t seek(int64_t offset, int whence);
    int64_t position() const;

private:
    friend class QvTimeshiftRing;
    struct Cursor;
    explicit QvTimeshiftReader(std::shared_ptr<QvTimeshiftRing::State> state);
    std::shared_ptr<QvTimeshiftRing::State> _state;
    std::unique_ptr<Cursor> _cursor;
};

}  // namespace qvplayer

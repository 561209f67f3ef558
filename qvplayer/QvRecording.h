#pragma once
// A recording: a channel's packets remuxed (never re-encoded) into one file, MPEG-TS by
// default, Matroska when a stream's codec cannot go into MPEG-TS.
//
// Its packets come from the reader of the player watching the channel (attach it to that
// decoder's packetTap) or, when it has none or the viewer zaps away, from a connection of its
// own to the channel's URL (read on its own thread, with the player's input rules: the
// protocol whitelist, the HTTP headers, the live reconnect rules). The file is written on the
// recording's own thread; nothing it does waits on the reader that feeds it.
//
// It ends, with a playable file, when stopped, when the stream ends or fails past the
// reconnect rules, when the disk's free space falls below the floor ("The disk is full"), or
// when it cannot write. on_ended then tells why, on the main thread.
//
// Threads: any thread may call any method; on_ended runs on the main queue.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qvplayer/QvHttpHeaders.h"
#include "qvplayer/QvPacketRemuxer.h"
#include "qvplayer/QvPacketSink.h"

namespace qvplayer {

enum class QvRecordingEnd {
    Stopped,        // asked to stop (the user, the schedule's end, the application quitting)
    StreamEnded,    // the stream ended by itself
    StreamFailed,   // the stream broke off past its retries, or could not be opened
    DiskFull,       // the free space fell below the floor
    WriteFailed,    // the file could not be made or written
    CannotRecord,   // no stream of the channel can be written in any container
};

struct QvRecordingRequest {
    std::string url;           // the channel's stream, for a connection of its own
    QvHttpHeaders headers;
    // The file, with the extension ".ts"; when the fallback to Matroska is taken the extension
    // becomes ".mkv". An existing file is never overwritten: " (2)", " (3)"... is added.
    std::filesystem::path file;
    uint64_t minFreeBytes = 1ull << 30;
    // Free bytes on the disk holding `folder` (statvfs by default; the suites fake a full disk).
    std::function<std::optional<uint64_t>(const std::filesystem::path& folder)> freeSpace;
};

class QvRecording : public QvPacketSink, public std::enable_shared_from_this<QvRecording> {
public:
    static std::shared_ptr<QvRecording> make(QvRecordingRequest request);
    ~QvRecording() override;  // stops and waits for the file to be finished

    // Reads the stream on a connection of its own from now on (a scheduled recording; done by
    // the recording itself when the reader it was attached to is detached from it).
    void connect();
    // Finishes the file and stops reading; returns at once (on_ended follows). Idempotent.
    void stop();
    // Waits (up to `seconds`) until the file is finished; whether it is.
    bool waitFinished(double seconds);

    // QvPacketSink.
    void packetRead(const QvStreamLayoutRef& layout, const AVPacket& packet) override;
    void sourceEnded(int error, bool detached) override;

    // Main queue; the message is the user's sentence for the end ("" for Stopped).
    std::function<void(QvRecordingEnd end, const std::string& message)> on_ended;

    // The file written (its extension known once the first packet came).
    std::filesystem::path path() const;
    // Seconds of the stream written, and bytes.
    double recordedSeconds() const;
    uint64_t bytesWritten() const;
    bool finished() const;
    std::optional<QvRecordingEnd> end() const;

private:
    struct State;
    explicit QvRecording(QvRecordingRequest request);
    std::shared_ptr<State> _state;
};

}  // namespace qvplayer

#pragma once
// The packet path of a live stream: one reader (a decoder reading its input) hands every
// packet it reads, as read and before any decoding, to any number of sinks: the timeshift
// ring, recordings. A sink never holds up the reader: it takes a reference to the packet and
// queues it for its own thread, and drops what it cannot keep up with.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qvplayer/FFmpegDeleters.h"

namespace qvplayer {

struct AVCodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, AVCodecParametersDeleter>;

// The streams of an input as a sink needs them to write its packets elsewhere: by the input's
// stream index, each stream's codec parameters and time base. Made once the input is open and
// never changed; a stream that appears later has no entry, and its packets are not offered.
struct QvStreamLayout {
    struct Stream {
        AVCodecParametersPtr parameters;
        AVRational timeBase{1, 90000};
    };
    std::vector<Stream> streams;

    // A copy of the open input's streams; null when it has none.
    static std::shared_ptr<const QvStreamLayout> of(const AVFormatContext* input);
};
using QvStreamLayoutRef = std::shared_ptr<const QvStreamLayout>;

class QvPacketSink {
public:
    virtual ~QvPacketSink() = default;
    // The reader's thread. Must return at once (a reference, a queue); `layout` describes the
    // packet's stream (packet.stream_index indexes it) and stays the same for one source.
    virtual void packetRead(const QvStreamLayoutRef& layout, const AVPacket& packet) = 0;
    // The source stopped feeding this sink: its input ended (`error` 0) or failed past its
    // retries (FFmpeg's error), or, with `detached`, the viewer left the stream and the sink
    // was taken off it while the input goes on being read elsewhere or is closed. Any thread;
    // told once per attachment.
    virtual void sourceEnded(int error, bool detached) = 0;
};

// The sinks attached to one reader. Sinks are attached and detached on any thread while the
// reader offers packets on its own.
class QvPacketTap {
public:
    void attach(std::shared_ptr<QvPacketSink> sink);
    // Takes the sink off and tells it so (sourceEnded(0, true)); false when it was not attached.
    bool detach(const std::shared_ptr<QvPacketSink>& sink);
    // Takes every sink off, telling each (sourceEnded(error, detached)).
    void detachAll(int error, bool detached);
    bool empty() const;
    bool has(const std::shared_ptr<QvPacketSink>& sink) const;

    // The reader: the input's layout, set when it opens (before any packet is offered).
    void setLayout(QvStreamLayoutRef layout);
    // The reader, for each packet read. Cheap when nothing is attached.
    void offer(const AVPacket& packet);

private:
    mutable std::mutex _mutex;
    QvStreamLayoutRef _layout;
    std::vector<std::shared_ptr<QvPacketSink>> _sinks;
};

}  // namespace qvplayer

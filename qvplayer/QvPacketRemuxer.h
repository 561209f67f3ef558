#pragma once
// Writes a source's packets into a container as they are, without decoding: MPEG-TS (the ring
// and recordings) or Matroska (recordings of codecs MPEG-TS cannot carry).
//
// The output's timeline is continuous whatever the source does: it starts at kOutputStart,
// and a jump of the source's clock (an MPEG-TS wrap, a new HLS segment's discontinuity, a
// reconnection, another connection to the same channel) is closed up, so that the file plays
// and seeks from end to end. Each stream's decoding times only ever grow.
//
// One thread at a time (the writer's own).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvplayer/QvPacketSink.h"

namespace qvplayer {

enum class QvContainer { MpegTs, Matroska };

class QvPacketRemuxer {
public:
    // Where the output's timeline begins, seconds: MPEG-TS leaves its decoders a little room
    // (as broadcast streams do); Matroska starts at 0, and counts its duration from there.
    static constexpr double kOutputStart = 1.0;
    static constexpr double kMatroskaOutputStart = 0.0;
    // A step of the source's clock beyond these is a discontinuity, not the stream's own pace.
    static constexpr double kLargestForwardStep = 10.0;   // seconds
    static constexpr double kLargestBackwardStep = 3.0;   // seconds

    // Where the bytes go: a write that fails (a full disk) returns FFmpeg's error.
    using WriteBytes = std::function<int(const uint8_t* bytes, int size)>;

    // Whether the container can carry the codec.
    static bool carries(QvContainer container, AVCodecID codec);
    // The file name extension of the container (".ts", ".mkv").
    static const char* extension(QvContainer container);

    // A muxer for the layout's video, audio and subtitle streams that the container carries
    // (the others are left out); its header is written at once. Null, with the reason, when
    // no video or audio stream of the layout can be carried or the output cannot be opened.
    static std::unique_ptr<QvPacketRemuxer> toFile(const QvStreamLayoutRef& layout, QvContainer container,
                                                   const std::string& path, std::string* why);
    static std::unique_ptr<QvPacketRemuxer> toBytes(const QvStreamLayoutRef& layout, QvContainer container,
                                                    WriteBytes write, std::string* why);
    ~QvPacketRemuxer();
    QvPacketRemuxer(const QvPacketRemuxer&) = delete;
    QvPacketRemuxer& operator=(const QvPacketRemuxer&) = delete;

    struct Written {
        double time = 0;          // the packet's presentation time on the output's timeline, seconds
        double sourceTime = 0;    // the same on the source's clock (its stream time), seconds
        int64_t byteOffset = 0;   // bytes of the output before the packet
        bool videoKeyframe = false;
    };
    // Writes a packet of the layout's source. Nothing (and no error) for a packet that is not
    // written: a stream left out, no time stamp yet, or video before the first keyframe (the
    // output starts with a picture that decodes). `error` gets FFmpeg's error when writing failed.
    std::optional<Written> write(const AVPacket& packet, int* error = nullptr);
    // Writes the trailer and flushes; false when that failed. Once only; the destructor does it
    // when not done.
    bool finish();

    // The layout's streams that are written, by the layout's index.
    bool writes(int sourceStream) const;
    bool hasVideo() const { return _videoSource >= 0; }
    int64_t bytesWritten() const;
    // Where the output's timeline begins (kOutputStart or kMatroskaOutputStart).
    double outputStart() const { return _outputStart; }
    // The latest decoding time written, on the output's timeline (outputStart() before any).
    double lastTime() const { return _lastTime; }
    // Whether the source's stream layout matches the one this muxer was made for (the same
    // kinds and codecs, in order), so that another connection's packets can follow.
    bool sameShape(const QvStreamLayout& layout) const;
    // Takes a new source of the same shape: its packets follow the ones written, closing up
    // the clock's jump between the two.
    void followSource(const QvStreamLayoutRef& layout);

private:
    QvPacketRemuxer() = default;
    static std::unique_ptr<QvPacketRemuxer> open(const QvStreamLayoutRef& layout, QvContainer container,
                                                 const std::string* path, WriteBytes write, std::string* why);
    static int writeThunk(void* opaque, uint8_t* bytes, int size);

    QvStreamLayoutRef _layout;
    AVFormatContextPtr _output;
    WriteBytes _write;
    bool _ownsFile = false;
    bool _finished = false;
    bool _headerWritten = false;
    std::vector<int> _outputIndex;      // by source stream: the output stream, or -1
    std::vector<int64_t> _lastDts;      // by output stream, in its time base
    int _videoSource = -1;              // the source's video stream written, or -1
    bool _sawKeyframe = false;
    bool _started = false;
    bool _resync = false;               // the next packet's time follows the last one written
    double _offset = 0;                 // output time minus source time, seconds
    double _outputStart = kOutputStart;
    double _lastTime = kOutputStart;
    double _lastSourceTime = 0;
};

}  // namespace qvplayer

/*
 * Copies compressed packets into an MPEG-TS or Matroska output through FFmpeg's muxers, rewriting
 * their stream index and time stamps on the way. Both factories go through open, which maps source
 * streams to output streams, opens the destination and writes the header; write then places
 * packets one at a time, and finish adds the trailer. One offset, shared by the streams, turns
 * source seconds into output seconds, so picture and sound move together when a jump is closed up.
 * followSource changes the source in mid-output and makes the next timed packet set that offset
 * again.
 */
#include "qvplayer/QvPacketRemuxer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/ConsoleLog.h"

namespace qvplayer {

using platform::consoleLog;

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// A packet without a duration after a discontinuity follows the last one by this much.
constexpr double kStepAcrossJump = 0.02;  // seconds

const char* formatName(QvContainer container) {
    return container == QvContainer::MpegTs ? "mpegts" : "matroska";
}

bool isTimed(int64_t value) { return value != AV_NOPTS_VALUE; }

}  // namespace

bool QvPacketRemuxer::carries(QvContainer container, AVCodecID codec) {
    if (container == QvContainer::MpegTs) {
        // What the MPEG-TS muxer gives a stream type to and a broadcast receiver expects.
        switch (codec) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_CAVS:
        case AV_CODEC_ID_VC1:
        case AV_CODEC_ID_DIRAC:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
        case AV_CODEC_ID_AC3:
        case AV_CODEC_ID_EAC3:
        case AV_CODEC_ID_DTS:
        case AV_CODEC_ID_TRUEHD:
        case AV_CODEC_ID_OPUS:
        case AV_CODEC_ID_DVB_SUBTITLE:
        case AV_CODEC_ID_DVB_TELETEXT:
            return true;
        default:
            return false;
        }
    }
    // Matroska's answer comes from FFmpeg itself. Only a clear yes (1) counts: a "no", an
    // "unknown" and a build without the muxer all give false.
    const AVOutputFormat* format = av_guess_format(formatName(container), nullptr, nullptr);
    return format && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

const char* QvPacketRemuxer::extension(QvContainer container) {
    return container == QvContainer::MpegTs ? ".ts" : ".mkv";
}

std::unique_ptr<QvPacketRemuxer> QvPacketRemuxer::toFile(const QvStreamLayoutRef& layout, QvContainer container,
                                                         const std::string& path, std::string* why) {
    return open(layout, container, &path, nullptr, why);
}

std::unique_ptr<QvPacketRemuxer> QvPacketRemuxer::toBytes(const QvStreamLayoutRef& layout, QvContainer container,
                                                          WriteBytes write, std::string* why) {
    if (!write) {
        if (why) *why = "nowhere to write";
        return nullptr;
    }
    return open(layout, container, nullptr, std::move(write), why);
}

// Exactly one destination is used: a file when `path` is set, otherwise `write`. Each early return
// destroys the half-built remuxer, whose destructor copes with that because finish writes a
// trailer only after a header.
std::unique_ptr<QvPacketRemuxer> QvPacketRemuxer::open(const QvStreamLayoutRef& layout, QvContainer container,
                                                       const std::string* path, WriteBytes write, std::string* why) {
    const auto fail = [why](std::string reason) -> std::unique_ptr<QvPacketRemuxer> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    if (!layout || layout->streams.empty()) return fail("the stream has no tracks");

    std::unique_ptr<QvPacketRemuxer> remuxer(new QvPacketRemuxer());
    remuxer->_layout = layout;
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, formatName(container), nullptr) < 0 || !output) {
        return fail("the container cannot be made");
    }
    remuxer->_output.reset(output);

    bool picturesOrSound = false;
    std::string leftOut;
    remuxer->_outputIndex.assign(layout->streams.size(), -1);
    for (size_t i = 0; i < layout->streams.size(); ++i) {
        const AVCodecParameters* parameters = layout->streams[i].parameters.get();
        const AVMediaType type = parameters->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
        // One picture stream: the first real one (an attached cover is not a picture stream).
        if (type == AVMEDIA_TYPE_VIDEO && remuxer->_videoSource >= 0) continue;
        // A video stream that is turned down here leaves _videoSource at -1, so a later one that
        // the container carries can still be chosen. Dropped subtitles are not reported.
        if (!carries(container, parameters->codec_id)) {
            if (type != AVMEDIA_TYPE_SUBTITLE) {
                if (!leftOut.empty()) leftOut += ", ";
                leftOut += avcodec_get_name(parameters->codec_id);
            }
            continue;
        }
        AVStream* stream = avformat_new_stream(output, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0) {
            return fail("the container cannot be made");
        }
        stream->codecpar->codec_tag = 0;  // the source container's tag means nothing here
        // Only a hint: avformat_write_header may replace it (MPEG-TS uses 1/90000), which is why
        // write reads the time base back from the output stream for each packet.
        stream->time_base = layout->streams[i].timeBase;
        remuxer->_outputIndex[i] = stream->index;
        if (type == AVMEDIA_TYPE_VIDEO) remuxer->_videoSource = static_cast<int>(i);
        if (type != AVMEDIA_TYPE_SUBTITLE) picturesOrSound = true;
    }
    if (!picturesOrSound) {
        return fail(leftOut.empty() ? std::string("the stream has no pictures or sound")
                                    : std::string("the container cannot carry ") + leftOut);
    }
    if (!leftOut.empty()) consoleLog("remux: %s left out of %s", leftOut.c_str(), formatName(container));

    if (path) {
        if (avio_open(&output->pb, path->c_str(), AVIO_FLAG_WRITE) < 0) return fail("the file cannot be written");
        remuxer->_ownsFile = true;
    } else {
        remuxer->_write = std::move(write);
        // FFmpeg may replace this buffer later, so it has to come from av_malloc, and the
        // destructor frees whatever the context then holds, not this pointer.
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (!buffer) return fail("out of memory");
        // The context keeps a raw pointer to the remuxer for writeThunk. The object is on the heap
        // and cannot be copied, so the address holds for as long as the context does.
        output->pb = avio_alloc_context(buffer, kIoBufferSize, 1, remuxer.get(), nullptr, &writeThunk, nullptr);
        if (!output->pb) {
            av_free(buffer);
            return fail("out of memory");
        }
        // A reader follows right behind: each packet is handed over as soon as it is written.
        output->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        output->flush_packets = 1;
    }

    if (avformat_write_header(output, nullptr) < 0) return fail("the container's header cannot be written");
    remuxer->_headerWritten = true;
    remuxer->_lastDts.assign(output->nb_streams, AV_NOPTS_VALUE);
    remuxer->_outputStart = container == QvContainer::MpegTs ? kOutputStart : kMatroskaOutputStart;
    remuxer->_lastTime = remuxer->_outputStart;
    return remuxer;
}

int QvPacketRemuxer::writeThunk(void* opaque, uint8_t* bytes, int size) {
    return static_cast<QvPacketRemuxer*>(opaque)->_write(bytes, size);
}

QvPacketRemuxer::~QvPacketRemuxer() {
    // The trailer still goes out through the I/O context, and with toBytes through _write, so this
    // comes before the context is freed. Whatever _write uses must therefore outlive the remuxer.
    finish();
    if (_output && _output->pb) {
        if (_ownsFile) {
            avio_closep(&_output->pb);
        } else {
            av_freep(&_output->pb->buffer);
            avio_context_free(&_output->pb);
        }
    }
}

bool QvPacketRemuxer::finish() {
    if (_finished || !_output) return true;
    _finished = true;
    bool good = true;
    if (_headerWritten) good = av_write_trailer(_output.get()) >= 0;
    if (_output->pb) {
        avio_flush(_output->pb);
        // The context remembers a write that failed earlier, so the result covers more than the
        // trailer.
        good = good && _output->pb->error >= 0;
        // The close stands on the left of && so that it runs even after a failure. It also nulls
        // the context, after which bytesWritten returns 0 for a file.
        if (_ownsFile) good = avio_closep(&_output->pb) >= 0 && good;
    }
    return good;
}

bool QvPacketRemuxer::writes(int sourceStream) const {
    return sourceStream >= 0 && static_cast<size_t>(sourceStream) < _outputIndex.size() &&
           _outputIndex[static_cast<size_t>(sourceStream)] >= 0;
}

int64_t QvPacketRemuxer::bytesWritten() const {
    return _output && _output->pb ? avio_tell(_output->pb) : 0;
}

// Needed before followSource, because _outputIndex goes on being looked up by source index. Only
// kinds and codecs are compared, not picture size or sampling rate.
bool QvPacketRemuxer::sameShape(const QvStreamLayout& layout) const {
    if (!_layout || layout.streams.size() != _layout->streams.size()) return false;
    for (size_t i = 0; i < layout.streams.size(); ++i) {
        const AVCodecParameters* a = layout.streams[i].parameters.get();
        const AVCodecParameters* b = _layout->streams[i].parameters.get();
        if (a->codec_type != b->codec_type || a->codec_id != b->codec_id) return false;
    }
    return true;
}

// The stream map, the last decoding times and _started stay as they are, so the output goes on
// instead of starting over.
void QvPacketRemuxer::followSource(const QvStreamLayoutRef& layout) {
    if (!layout) return;
    _layout = layout;
    _resync = true;
    // The new connection's first pictures decode only from its first keyframe.
    _sawKeyframe = false;
}

std::optional<QvPacketRemuxer::Written> QvPacketRemuxer::write(const AVPacket& packet, int* error) {
    if (error) *error = 0;
    if (_finished || !writes(packet.stream_index)) return std::nullopt;
    const auto source = static_cast<size_t>(packet.stream_index);
    const int out = _outputIndex[source];
    const bool isVideo = packet.stream_index == _videoSource;
    const bool keyframe = isVideo && (packet.flags & AV_PKT_FLAG_KEY);

    // Packets of the other streams are held back too until the first video keyframe. Without
    // video, the first packet opens the gate.
    if (!_sawKeyframe) {
        if (hasVideo() && !keyframe) return std::nullopt;
        _sawKeyframe = true;
    }

    const AVRational sourceBase = _layout->streams[source].timeBase;
    const double sourceUnit = av_q2d(sourceBase);
    const int64_t sourceDts = isTimed(packet.dts) ? packet.dts : packet.pts;
    if (!isTimed(sourceDts) && !_started) return std::nullopt;

    AVStream* stream = _output->streams[out];
    const double outputUnit = av_q2d(stream->time_base);
    int64_t outDts;
    int64_t outPts;
    double time;
    double sourceTime;
    if (isTimed(sourceDts)) {
        const double sourceDtsSeconds = static_cast<double>(sourceDts) * sourceUnit;
        if (!_started) {
            // For example, a first decoding time of 5400000 at 1/90000 is 60 s; in MPEG-TS the
            // offset becomes 1 - 60 = -59, and the packet lands at 1 s.
            _offset = _outputStart - sourceDtsSeconds;
            _started = true;
        }
        double dtsTime = sourceDtsSeconds + _offset;
        // Suppose the last time is 50, the offset 0 and the next packet is stamped 200 s with a
        // duration of 0.04 s. As 200 exceeds 50 + 10, the offset becomes 50.04 - 200 = -149.96 and
        // the packet lands at 50.04. Smaller steps keep the offset, so ordinary gaps and the
        // interleaving of streams survive.
        if (_resync || dtsTime > _lastTime + kLargestForwardStep || dtsTime < _lastTime - kLargestBackwardStep) {
            const double step = packet.duration > 0 ? static_cast<double>(packet.duration) * sourceUnit : kStepAcrossJump;
            const double newOffset = _lastTime + step - sourceDtsSeconds;
            if (!_resync) consoleLog("remux: the source's clock jumped %.3f s; closed up", dtsTime - _lastTime);
            _offset = newOffset;
            _resync = false;
            dtsTime = sourceDtsSeconds + _offset;
        }
        const double ptsSeconds = isTimed(packet.pts) ? static_cast<double>(packet.pts) * sourceUnit : sourceDtsSeconds;
        sourceTime = ptsSeconds;
        time = ptsSeconds + _offset;
        outDts = std::llround(dtsTime / outputUnit);
        // Muxers refuse a presentation time before the decoding time, which rounding or a bad
        // source could produce.
        outPts = std::max<int64_t>(std::llround(time / outputUnit), outDts);
    } else {
        // No time stamp: just after the stream's last packet.
        outDts = isTimed(_lastDts[static_cast<size_t>(out)]) ? _lastDts[static_cast<size_t>(out)] + 1
                                                             : std::llround(_lastTime / outputUnit);
        outPts = outDts;
        time = static_cast<double>(outPts) * outputUnit;
        sourceTime = time - _offset;
    }
    // Each stream's decoding times only grow: a muxer refuses anything else.
    const int64_t last = _lastDts[static_cast<size_t>(out)];
    // Both stamps move by the same amount, which keeps the distance between them. With a last
    // value of 9000, a packet at 8990 with presentation time 12590 is moved by 11, to 9001 and
    // 12601.
    if (isTimed(last) && outDts <= last) {
        outPts += last + 1 - outDts;
        outDts = last + 1;
    }

    // The caller's packet is const and stays untouched; the clone shares its data by reference
    // where it can and carries the new stamps.
    AVPacketPtr copy(av_packet_clone(&packet));
    if (!copy) {
        if (error) *error = AVERROR(ENOMEM);
        return std::nullopt;
    }
    copy->stream_index = out;
    copy->dts = outDts;
    copy->pts = outPts;
    copy->duration = packet.duration > 0 ? av_rescale_q(packet.duration, sourceBase, stream->time_base) : 0;
    copy->pos = -1;

    Written written;
    // Computed from outPts again, since the step above may have moved it.
    written.time = static_cast<double>(outPts) * outputUnit;
    written.sourceTime = sourceTime;
    // Read before the write, so that it marks where this packet begins. av_write_frame does no
    // interleaving of its own, so packets reach the muxer in the order of the calls.
    written.byteOffset = bytesWritten();
    written.videoKeyframe = keyframe;
    const int result = av_write_frame(_output.get(), copy.get());
    if (result < 0) {
        if (error) *error = result;
        return std::nullopt;
    }
    // Reached only after a successful write, so a failed packet does not push later ones forward.
    _lastDts[static_cast<size_t>(out)] = outDts;
    // Streams arrive interleaved and one may lag behind another, so the maximum keeps this from
    // stepping back.
    _lastTime = std::max(_lastTime, static_cast<double>(outDts) * outputUnit);
    _lastSourceTime = sourceTime;
    return written;
}

}  // namespace qvplayer

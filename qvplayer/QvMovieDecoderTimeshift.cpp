// A timeshift ring as the decoder's input: the ring's reader behind a custom I/O context, and
// seeking by the ring's keyframe index.

#include "qvplayer/QvMovieDecoder.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <cassert>

#include "platform/foundation/ConsoleLog.h"
#include "qvplayer/QvTimeshiftRing.h"

namespace qvplayer {

namespace {
constexpr int kReadBufferSize = 32 * 1024;  // bytes
}  // namespace

struct QvTimeshiftInput {
    std::unique_ptr<QvTimeshiftReader> reader;
    QvMovieDecoder* decoder = nullptr;
    AVIOContext* io = nullptr;

    ~QvTimeshiftInput() {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* input = static_cast<QvTimeshiftInput*>(opaque);
        QvMovieDecoder* decoder = input->decoder;
        return input->reader->read(buffer, size, [decoder] { return decoder && interrupt_callback(decoder) != 0; });
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        return static_cast<QvTimeshiftInput*>(opaque)->reader->seek(offset, whence & ~AVSEEK_FORCE);
    }
};

void QvTimeshiftInputDeleter::operator()(QvTimeshiftInput* input) const { delete input; }

bool QvMovieDecoder::openTimeshift(std::shared_ptr<QvTimeshiftRing> ring, double ringTime, platform::Error* error) {
    assert(!_formatCtx && "already open");
    if (!ring) return false;
    auto reader = ring->openReader();
    if (!reader) return false;
    if (const auto offset = ring->keyframeOffset(ringTime)) reader->seek(*offset, SEEK_SET);
    _timeshiftInput.reset(new QvTimeshiftInput);
    _timeshiftInput->reader = std::move(reader);
    _timeshiftInput->decoder = this;
    _timeshiftRing = std::move(ring);
    // openFile's failure path closes the input, which drops the ring as well.
    if (!openFile("timeshift:" + _timeshiftRing->folder().filename().string(), error)) return false;
    _isNetwork = true;
    _dropBefore = ringTime;
    return true;
}

bool QvMovieDecoder::attachTimeshiftInput(AVFormatContext* formatCtx) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBufferSize));
    if (!buffer) return false;
    AVIOContext* io = avio_alloc_context(buffer, kReadBufferSize, 0, _timeshiftInput.get(), &QvTimeshiftInput::read,
                                         nullptr, &QvTimeshiftInput::seek);
    if (!io) {
        av_free(buffer);
        return false;
    }
    // The reader's positions are the ring's byte offsets (keyframeOffset, seekTimeshift): the
    // context counts from where the reader stands, not from 0.
    io->pos = _timeshiftInput->reader->position();
    _timeshiftInput->io = io;
    formatCtx->pb = io;
    formatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

void QvMovieDecoder::seekTimeshift(double seconds) {
    _position = seconds;
    _nextVideoPosition = seconds;
    _nextAudioPosition = seconds;
    _isEOF = false;
    _readError = 0;
    // By byte, to the keyframe's packet: FFmpeg's own byte seek clamps to the input's size,
    // and a ring has none (it grows).
    const auto offset = _timeshiftRing->keyframeOffset(seconds);
    if (!offset) {
        platform::consoleLog("timeshift: cannot seek to %.3f", seconds);
        return;
    }
    avformat_flush(_formatCtx.get());
    if (avio_seek(_formatCtx->pb, *offset, SEEK_SET) < 0) {
        platform::consoleLog("timeshift: cannot seek to %.3f", seconds);
        return;
    }
    _formatCtx->io_repositioned = 1;
    if (_videoCodecCtx) avcodec_flush_buffers(_videoCodecCtx.get());
    if (_audioCodecCtx) avcodec_flush_buffers(_audioCodecCtx.get());
    if (_subtitleCodecCtx) avcodec_flush_buffers(_subtitleCodecCtx.get());
    _dropBefore = seconds;
}

}  // namespace qvplayer

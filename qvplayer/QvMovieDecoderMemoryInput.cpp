// Inputs held in memory: the format context reads them through a custom I/O context.

#include "qvplayer/QvMovieDecoder.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qvplayer {

namespace {
constexpr int kReadBufferSize = 32 * 1024;  // bytes
}  // namespace

struct QvMemoryInput {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    QvMovieDecoder* decoder = nullptr;
    AVIOContext* io = nullptr;

    ~QvMemoryInput() {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* input = static_cast<QvMemoryInput*>(opaque);
        // Nothing blocks here, so FFmpeg's interrupt hook is asked on every read: a slow
        // demuxer or decoder on hostile bytes still ends when the caller gives up (or the
        // opening outgrows its memory budget).
        if (input->decoder && interrupt_callback(input->decoder)) return AVERROR_EXIT;
        const size_t left = input->bytes.size() - input->offset;
        if (left == 0 || size <= 0) return AVERROR_EOF;
        const size_t count = std::min(left, static_cast<size_t>(size));
        std::memcpy(buffer, input->bytes.data() + input->offset, count);
        input->offset += count;
        return static_cast<int>(count);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* input = static_cast<QvMemoryInput*>(opaque);
        const auto size = static_cast<int64_t>(input->bytes.size());
        int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<int64_t>(input->offset); break;
        case SEEK_END: base = size; break;
        default: return AVERROR(EINVAL);
        }
        // Both within 0..size, so the sum cannot overflow.
        if (offset < -size || offset > size) return AVERROR(EINVAL);
        const int64_t target = base + offset;
        if (target < 0 || target > size) return AVERROR(EINVAL);
        input->offset = static_cast<size_t>(target);
        return target;
    }
};

void QvMemoryInputDeleter::operator()(QvMemoryInput* input) const { delete input; }

bool QvMovieDecoder::openData(std::vector<uint8_t> bytes, const std::string& name, platform::Error* error) {
    assert(!_formatCtx && "already open");
    _memoryInput.reset(new QvMemoryInput);
    _memoryInput->bytes = std::move(bytes);
    _memoryInput->decoder = this;
    // openFile's failure path closes the input, which drops the bytes as well.
    return openFile(name, error);
}

bool QvMovieDecoder::attachMemoryInput(AVFormatContext* formatCtx) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBufferSize));
    if (!buffer) return false;
    AVIOContext* io = avio_alloc_context(buffer, kReadBufferSize, 0, _memoryInput.get(),
                                         &QvMemoryInput::read, nullptr, &QvMemoryInput::seek);
    if (!io) {
        av_free(buffer);
        return false;
    }
    _memoryInput->io = io;
    formatCtx->pb = io;
    formatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

}  // namespace qvplayer

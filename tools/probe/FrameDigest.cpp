/*
 * Reduces a frame to a hex MD5: frameMd5 finds the concrete frame type and passes that type's
 * buffers, in a fixed order, to md5Hex.
 */
#include "tools/probe/FrameDigest.h"

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "qvplayer/FFmpegDeleters.h"

namespace probe {
namespace {

using qvplayer::DataRef;

// All parts feed one running hash, so the result is the MD5 of their bytes joined together,
// without any mark between them. Null and empty parts add nothing; if all are such, the result is
// the MD5 of no input, while an empty string means the context could not be allocated.
std::string md5Hex(const std::vector<DataRef>& parts) {
    std::unique_ptr<AVMD5, qvplayer::AVMemoryDeleter> context(av_md5_alloc());
    if (!context) {
        return {};
    }
    av_md5_init(context.get());
    for (const DataRef& part : parts) {
        if (part && part->length() > 0) {
            av_md5_update(context.get(), part->bytes(), part->length());
        }
    }
    uint8_t digest[16];
    av_md5_final(context.get(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        // High half first: 0x3F gives "3f".
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

}  // namespace

std::string frameMd5(const qvplayer::QvMovieFrame& frame) {
    if (const auto* yuv = dynamic_cast<const qvplayer::QvVideoFrameYUV*>(&frame)) {
        return md5Hex({yuv->luma(), yuv->chromaB(), yuv->chromaR()});
    }
    if (const auto* rgb = dynamic_cast<const qvplayer::QvVideoFrameRGB*>(&frame)) {
        return md5Hex({rgb->rgb()});
    }
    if (const auto* audio = dynamic_cast<const qvplayer::QvAudioFrame*>(&frame)) {
        return md5Hex({audio->samples()});
    }
    if (const auto* artwork = dynamic_cast<const qvplayer::QvArtworkFrame*>(&frame)) {
        return md5Hex({artwork->picture()});
    }
    return {};
}

}  // namespace probe

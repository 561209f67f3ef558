#pragma once
// Owning pointers for FFmpeg objects: every FFmpeg allocation of the player package lives in
// one of these, so no free call is written by hand elsewhere.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace qvplayer {

struct AVFormatContextCloser {
    // Opened inputs are closed; contexts that never opened are freed. The interrupt
    // callback is detached first so that closing never asks whether to give up.
    void operator()(AVFormatContext* context) const {
        context->interrupt_callback = AVIOInterruptCB{nullptr, nullptr};
        if (context->iformat) {
            avformat_close_input(&context);
        } else {
            avformat_free_context(context);
        }
    }
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AVPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AVFilterGraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct AVMemoryDeleter {
    void operator()(void* memory) const { av_free(memory); }
};
struct AVSubtitleReleaser {
    void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextCloser>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, AVFilterGraphDeleter>;
using AVMemoryPtr = std::unique_ptr<uint8_t, AVMemoryDeleter>;
// Frees what a decoded subtitle holds (not the record itself, which lives on the stack).
using AVSubtitleScope = std::unique_ptr<AVSubtitle, AVSubtitleReleaser>;

}  // namespace qvplayer

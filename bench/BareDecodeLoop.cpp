/*
 * Demuxes a file and decodes its best video and best audio stream on the calling thread, counting
 * the frames and discarding them. Both decoders are opened first, then one packet and one frame
 * are reused for the whole run. The time taken covers reading, decoding and the final drain, but
 * not opening or probing.
 */
#include "bench/BareDecodeLoop.h"

#include <cstdio>

#include "platform/foundation/Clock.h"
#include "qvplayer/FFmpegDeleters.h"

namespace bench {
namespace {

using namespace qvplayer;

// An opened decoder for one stream, threads left at FFmpeg's default (1) like the player's.
AVCodecContextPtr openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        return nullptr;
    }
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return nullptr;
    }
    // Codec parameters carry no time base, so it is copied from the stream, before the decoder
    // opens.
    context->pkt_timebase = stream->time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return context;
}

// Sends one packet (nullptr drains) and receives every frame it completes.
int64_t decodePacket(AVCodecContext* context, const AVPacket* packet, AVFrame* frame) {
    // A packet the decoder rejects counts as 0 frames and the run goes on.
    if (avcodec_send_packet(context, packet) < 0) {
        return 0;
    }
    int64_t frames = 0;
    // One packet may yield no frame or several; receiving until the decoder has none left also
    // makes room for the next send.
    while (avcodec_receive_frame(context, frame) >= 0) {
        ++frames;
        av_frame_unref(frame);
    }
    return frames;
}

}  // namespace

PhaseResult bareDecodeLoop(const std::string& path) {
    PhaseResult result;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "bare loop: cannot open %s\n", path.c_str());
        return result;
    }
    // Ownership passes only after a successful open, since FFmpeg frees the context itself on
    // failure.
    AVFormatContextPtr format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return result;
    }
    const int videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex < 0 || audioIndex < 0) {
        std::fprintf(stderr, "bare loop: no video or no audio stream\n");
        return result;
    }
    AVCodecContextPtr video = openDecoder(format->streams[videoIndex]);
    AVCodecContextPtr audio = openDecoder(format->streams[audioIndex]);
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr frame(av_frame_alloc());
    if (!video || !audio || !packet || !frame) {
        return result;
    }

    const auto clock = platform::Clock::shared();
    const double began = clock->now();
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == videoIndex) {
            result.videoFrames += decodePacket(video.get(), packet.get(), frame.get());
        } else if (packet->stream_index == audioIndex) {
            result.audioFrames += decodePacket(audio.get(), packet.get(), frame.get());
        }
        // Runs for packets of other streams too, as each read hands over a new reference.
        av_packet_unref(packet.get());
    }
    // Decoders may hold back delayed frames, so both are drained before the clock is read.
    result.videoFrames += decodePacket(video.get(), nullptr, frame.get());
    result.audioFrames += decodePacket(audio.get(), nullptr, frame.get());
    result.seconds = clock->now() - began;
    result.ok = true;
    return result;
}

}  // namespace bench

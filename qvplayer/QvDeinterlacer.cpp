#include "qvplayer/QvDeinterlacer.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cstdio>

namespace qvplayer {

bool QvDeinterlacer::configure(const AVFrame* frame) {
    _graph.reset();
    _source = nullptr;
    _sink = nullptr;
    _width = frame->width;
    _height = frame->height;
    _format = frame->format;
    _usable = false;

    AVFilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) return false;
    // One thread: the pictures are small work next to decoding, and the graph stays cheap.
    graph->nb_threads = 1;

    char sourceArgs[160];
    std::snprintf(sourceArgs, sizeof sourceArgs,
                  "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1", frame->width,
                  frame->height, frame->format);
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFilterContext* postprocess = nullptr;
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", sourceArgs,
                                     nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&postprocess, avfilter_get_by_name("pp"), "deinterlace",
                                     "fd", nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph.get()) < 0 ||
        avfilter_link(source, 0, postprocess, 0) < 0 || avfilter_link(postprocess, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0) {
        return false;
    }
    _graph = std::move(graph);
    _source = source;
    _sink = sink;
    if (!_filtered) _filtered.reset(av_frame_alloc());
    _usable = _filtered != nullptr;
    return _usable;
}

bool QvDeinterlacer::deinterlace(AVFrame* frame) {
    if (!_graph || frame->width != _width || frame->height != _height || frame->format != _format) {
        if (_width == frame->width && _height == frame->height && _format == frame->format && !_usable) {
            return false;  // this shape already failed
        }
        if (!configure(frame)) return false;
    }
    if (!_usable) return false;

    // The filter keeps time stamps, but the picture's own fields are what the decoder reads,
    // so they are carried over explicitly.
    const int64_t bestEffortTimestamp = frame->best_effort_timestamp;
    const int64_t packetDuration = frame->pkt_duration;
    const int repeatPict = frame->repeat_pict;

    if (av_buffersrc_add_frame_flags(_source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(_sink, _filtered.get()) < 0) {
        // Give up on this shape rather than leave a picture stuck inside the graph.
        _graph.reset();
        _usable = false;
        return false;
    }
    av_frame_unref(frame);
    av_frame_move_ref(frame, _filtered.get());
    frame->best_effort_timestamp = bestEffortTimestamp;
    frame->pkt_duration = packetDuration;
    frame->repeat_pict = repeatPict;
    return true;
}

}  // namespace qvplayer

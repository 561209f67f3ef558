#pragma once
// Deinterlaces decoded pictures in place with libpostproc's linear-blend filter (pp=fd):
// every second line is rebuilt from its neighbours, the picture keeps its size, format and
// time stamps, and no picture is held back. Decoding queue only.

#include <memory>

#include "qvplayer/FFmpegDeleters.h"

namespace qvplayer {

class QvDeinterlacer {
public:
    // Replaces the picture with its deinterlaced form. Pictures of a format the filter does
    // not take are left as they are (false).
    bool deinterlace(AVFrame* frame);

private:
    bool configure(const AVFrame* frame);

    AVFilterGraphPtr _graph;
    AVFilterContext* _source = nullptr;  // owned by _graph
    AVFilterContext* _sink = nullptr;    // owned by _graph
    AVFramePtr _filtered;
    // The shape the graph was built for; a failed build is remembered so it is not retried
    // for every picture of the same shape.
    int _width = 0;
    int _height = 0;
    int _format = -1;
    bool _usable = false;
};

}  // namespace qvplayer

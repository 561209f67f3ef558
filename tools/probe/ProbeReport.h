#pragma once
// What doriva-probe prints: the decoder's view of the input, each frame and each
// decodeFrames call, either as one JSON object per line or as readable text.

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "qvplayer/QvMovieDecoder.h"

namespace probe {

// The outcome of opening: error is set when opening failed.
struct OpenResult {
    bool opened = false;
    std::optional<platform::Error> error;
};

// Non-const decoder: info() is built on first use.
std::string describeJson(qvplayer::QvMovieDecoder& decoder, const OpenResult& result);
std::string describeText(qvplayer::QvMovieDecoder& decoder, const OpenResult& result);

std::string frameJson(const qvplayer::QvMovieFrame& frame, bool withMd5);
std::string frameText(const qvplayer::QvMovieFrame& frame, bool withMd5);

struct BatchSummary {
    int index = 0;
    size_t frames = 0;
    float position = 0;  // seconds
    bool isEOF = false;
};

std::string batchJson(const BatchSummary& batch);
std::string batchText(const BatchSummary& batch);

}  // namespace probe

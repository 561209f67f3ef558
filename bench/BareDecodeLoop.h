#pragma once
// The limit the decoder is measured against: FFmpeg's own send/receive loop over the best
// video and audio streams, decoding only (no picture copy, no conversion, no resampling).

#include <string>

#include "bench/PhaseRunner.h"

namespace bench {

PhaseResult bareDecodeLoop(const std::string& path);

}  // namespace bench

#pragma once
// The benchmark's input, made once with the ffmpeg tool and kept in a cache folder.

#include <optional>
#include <string>

namespace bench {

// 10 seconds of 1080p25 H.264 (yuv420p, with B-frames) and 48 kHz stereo AAC in MP4.
// Returns its path, or nothing (after telling why on stderr) when it cannot be made.
std::optional<std::string> ensureFixture(const std::string& directory);

}  // namespace bench

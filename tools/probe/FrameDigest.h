#pragma once
// MD5 of the bytes a frame carries, so that a decode can be compared with FFmpeg's own.

#include <string>

#include "qvplayer/QvMovieFrame.h"

namespace probe {

// Hex MD5 of: a YUV picture's luma, then chromaB, then chromaR; an RGB picture's buffer;
// a sound block's float samples as stored; an artwork's picture. Empty for subtitles.
std::string frameMd5(const qvplayer::QvMovieFrame& frame);

}  // namespace probe

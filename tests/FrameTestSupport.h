/*
 * Builds video, audio and subtitle frames in memory, with no file or decoder, so that a test picks
 * positions and durations itself. The helpers share no state, and each call returns a new frame.
 */
#pragma once
// Small frames made by hand for the player's buffer and clock suites.

#include <algorithm>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "qvplayer/QvMovieFrame.h"

namespace doriva::test {

// A black 64x48 YUV picture.
inline std::shared_ptr<qvplayer::QvVideoFrameYUV> videoFrame(float position, float duration = 0.04f) {
    auto frame = std::make_shared<qvplayer::QvVideoFrameYUV>();
    frame->setWidth(64);
    frame->setHeight(48);
    frame->setLuma(platform::Data::zeroed(64 * 48));
    // Chroma is halved both ways, so these planes take 768 bytes each against 3072 for luma; a new
    // picture size means changing all three.
    frame->setChromaB(platform::Data::zeroed(32 * 24));
    frame->setChromaR(platform::Data::zeroed(32 * 24));
    frame->setPosition(position);
    frame->setDuration(duration);
    return frame;
}

// `frames` stereo sample frames at 44.1 kHz, every sample `value`.
inline std::shared_ptr<qvplayer::QvAudioFrame> audioFrame(float position, uint32_t frames, float value) {
    auto frame = std::make_shared<qvplayer::QvAudioFrame>();
    auto samples = platform::Data::uninitialized(size_t(frames) * 2 * sizeof(float));
    // The buffer starts uninitialised, so the fill has to reach its end.
    std::fill_n(reinterpret_cast<float*>(samples->mutableBytes()), size_t(frames) * 2, value);
    frame->setSamples(samples);
    frame->setPosition(position);
    // Channels do not count here: 4410 sample frames last 0.1 s, though they hold 8820 floats.
    frame->setDuration(frames / 44100.0f);
    return frame;
}

inline std::shared_ptr<qvplayer::QvSubtitleFrame> subtitleFrame(float position, float duration, const std::string& text) {
    auto frame = std::make_shared<qvplayer::QvSubtitleFrame>();
    frame->setPosition(position);
    frame->setDuration(duration);
    frame->setText(text);
    return frame;
}

}  // namespace doriva::test

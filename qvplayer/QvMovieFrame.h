#pragma once
// Media frames: what the decoder hands to the player. One decoded picture, one block of
// sound, one subtitle or one attached picture, each stamped with its place on the stream's
// timeline. The decoder fills a frame once; afterwards it is shared read-only by the
// decoder's result list and the player's buffers, on any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"

namespace platform {
class Image;
}

namespace qvplayer {

using platform::DataRef;

enum QvFrameKind : int32_t {
    QvFrameKindAudio = 0,
    QvFrameKindVideo = 1,
    QvFrameKindArtwork = 2,
    QvFrameKindSubtitle = 3,
};

enum QvVideoFormat : int32_t {
    QvVideoFormatRGB = 0,
    QvVideoFormatYUV = 1,
};

class QvMovieFrame {
public:
    virtual ~QvMovieFrame() = default;

    virtual QvFrameKind type() const { return _type; }
    // Seconds on the stream's timeline, in double precision: live channels stamp their frames
    // tens of thousands of seconds in, where a float would step in milliseconds.
    double position() const { return _position; }
    void setPosition(double position) { _position = position; }
    float duration() const { return _duration; }  // seconds
    void setDuration(float duration) { _duration = duration; }

protected:
    QvMovieFrame() = default;

private:
    QvFrameKind _type = QvFrameKindAudio;  // never set: concrete kinds answer their constant
    double _position = 0;
    float _duration = 0;
};

// 32-bit float samples interleaved by channel, in the audio output's channel count and rate.
class QvAudioFrame final : public QvMovieFrame {
public:
    QvFrameKind type() const override { return QvFrameKindAudio; }
    const DataRef& samples() const { return _samples; }
    void setSamples(DataRef samples) { _samples = std::move(samples); }

private:
    DataRef _samples;
};

class QvVideoFrame : public QvMovieFrame {
public:
    QvFrameKind type() const override { return QvFrameKindVideo; }
    uint32_t width() const { return _width; }  // pixels
    void setWidth(uint32_t width) { _width = width; }
    uint32_t height() const { return _height; }  // pixels
    void setHeight(uint32_t height) { _height = height; }
    virtual QvVideoFormat format() const { return _format; }

protected:
    QvVideoFrame() = default;

private:
    uint32_t _width = 0;
    uint32_t _height = 0;
    QvVideoFormat _format = QvVideoFormatRGB;  // never set: concrete layouts answer their constant
};

// Packed 24-bit pixels (R, G, B), top row first, `height` rows of `linesize` bytes.
class QvVideoFrameRGB final : public QvVideoFrame {
public:
    QvVideoFormat format() const override { return QvVideoFormatRGB; }
    // A new image of the picture, or nullptr.
    std::shared_ptr<platform::Image> asImage() const;
    uint32_t linesize() const { return _linesize; }  // bytes
    void setLinesize(uint32_t linesize) { _linesize = linesize; }
    const DataRef& rgb() const { return _rgb; }
    void setRgb(DataRef rgb) { _rgb = std::move(rgb); }

private:
    uint32_t _linesize = 0;
    DataRef _rgb;
};

// Planar 4:2:0: luma width x height bytes, each chroma plane (width/2) x (height/2) bytes.
class QvVideoFrameYUV final : public QvVideoFrame {
public:
    QvVideoFormat format() const override { return QvVideoFormatYUV; }
    const DataRef& chromaR() const { return _chromaR; }
    void setChromaR(DataRef chromaR) { _chromaR = std::move(chromaR); }
    const DataRef& luma() const { return _luma; }
    void setLuma(DataRef luma) { _luma = std::move(luma); }
    const DataRef& chromaB() const { return _chromaB; }
    void setChromaB(DataRef chromaB) { _chromaB = std::move(chromaB); }

private:
    DataRef _luma;
    DataRef _chromaB;
    DataRef _chromaR;
};

// The attached picture (cover art) exactly as the container stores it.
class QvArtworkFrame final : public QvMovieFrame {
public:
    QvFrameKind type() const override { return QvFrameKindArtwork; }
    // A new image of the picture when it is a JPEG, else nullptr.
    std::shared_ptr<platform::Image> asImage() const;
    const DataRef& picture() const { return _picture; }
    void setPicture(DataRef picture) { _picture = std::move(picture); }

private:
    DataRef _picture;
};

// Plain text, lines separated by '\n'.
class QvSubtitleFrame final : public QvMovieFrame {
public:
    QvFrameKind type() const override { return QvFrameKindSubtitle; }
    const std::string& text() const { return _text; }
    void setText(std::string text) { _text = std::move(text); }

private:
    std::string _text;
};

using QvMovieFrameRef = std::shared_ptr<QvMovieFrame>;

}  // namespace qvplayer

// Read-only descriptions of the open movie: the information dictionary, start time,
// duration and stream properties.

#include "qvplayer/QvMovieDecoder.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cfloat>

namespace qvplayer {

namespace {

// FFmpeg's one-line description of a stream's codec, without its leading kind label.
std::string codecDescription(const AVStream* stream, std::string_view prefix) {
    // avcodec_string works on a codec context, while the stream carries only its parameters, so
    // they are copied into a temporary one. If that fails the result is an empty string.
    AVCodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return std::string();
    }
    char buffer[256];
    avcodec_string(buffer, sizeof buffer, context.get(), 1);
    std::string description(buffer);
    // With the prefix "Audio: ", "Audio: aac" becomes "aac"; text that starts otherwise is kept
    // whole.
    if (description.starts_with(prefix)) description.erase(0, prefix.size());
    return description;
}

// Gives one entry per index, in the order of `streams`, even when the codec text comes back empty,
// so entry n always describes streams[n]. With a language tag "eng" an entry reads "eng aac". The
// indices must be valid in formatCtx.
std::vector<std::string> streamDescriptions(const AVFormatContext* formatCtx,
                                            const std::vector<int>& streams,
                                            std::string_view prefix, bool withLanguage) {
    std::vector<std::string> descriptions;
    for (const int index : streams) {
        const AVStream* stream = formatCtx->streams[index];
        std::string description;
        if (withLanguage) {
            const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
            if (language && language->value) {
                description += language->value;
                description += ' ';
            }
        }
        description += codecDescription(stream, prefix);
        descriptions.push_back(std::move(description));
    }
    return descriptions;
}

}  // namespace

// Builds the description on the first call and keeps it in _info; while that is set, later calls
// return it without looking at the streams again. The reference points into _info and lasts only
// as long as its value.
const QvMovieInfo& QvMovieDecoder::info() {
    if (_info) return *_info;

    QvMovieInfo info;
    if (_formatCtx) {
        if (_formatCtx->iformat) info.format = _formatCtx->iformat->name;
        if (_formatCtx->bit_rate) info.bitrate = _formatCtx->bit_rate;
        if (_formatCtx->metadata) {
            std::vector<std::pair<std::string, std::string>> metadata;
            const AVDictionaryEntry* tag = nullptr;
            // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the
            // previous entry back moves the walk forward until it yields nullptr.
            while ((tag = av_dict_get(_formatCtx->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
                const std::string key = tag->key ? tag->key : "";
                const std::string value = tag->value ? tag->value : "";
                // Keys stay unique and in order of first appearance, the last value winning: a=1,
                // b=2, a=3 ends as a=3, b=2.
                auto same = std::find_if(metadata.begin(), metadata.end(),
                                         [&](const auto& entry) { return entry.first == key; });
                if (same != metadata.end()) {
                    same->second = value;
                } else {
                    metadata.emplace_back(key, value);
                }
            }
            info.metadata = std::move(metadata);
        }
        if (!_videoStreams.empty()) {
            info.video = streamDescriptions(_formatCtx.get(), _videoStreams, "Video: ", false);
        }
        if (!_audioStreams.empty()) {
            info.audio = streamDescriptions(_formatCtx.get(), _audioStreams, "Audio: ", true);
        }
        if (!_subtitleStreams.empty()) {
            info.subtitles = streamDescriptions(_formatCtx.get(), _subtitleStreams, "Subtitle: ", true);
        }
    }
    _info = std::move(info);
    return *_info;
}

// Seconds. A selected video stream decides the answer, and audio counts only without one. A
// start_time of 180000 with a time base of 1/90000 gives 2. A stream index other than -1 requires
// an open _formatCtx.
float QvMovieDecoder::startTime() const {
    if (_videoStream != -1) {
        const AVStream* stream = _formatCtx->streams[_videoStream];
        if (stream->start_time == AV_NOPTS_VALUE) return 0;
        return stream->start_time * _videoTimeBase;
    }
    if (_audioStream != -1) {
        const AVStream* stream = _formatCtx->streams[_audioStream];
        if (stream->start_time == AV_NOPTS_VALUE) return 0;
        return stream->start_time * _audioTimeBase;
    }
    return 0;
}

// Without a video decoder there is no value; an empty string means the pixel format is not set,
// and "?" that FFmpeg has no name for it.
std::optional<std::string> QvMovieDecoder::videoStreamFormatName() const {
    if (!_videoCodecCtx) return std::nullopt;
    if (_videoCodecCtx->pix_fmt == AV_PIX_FMT_NONE) return std::string();
    const char* name = av_get_pix_fmt_name(_videoCodecCtx->pix_fmt);
    return std::string(name ? name : "?");
}

// Seconds, with FLT_MAX standing for no known end. FFmpeg counts in AV_TIME_BASE units, so
// 90500000 gives 90.5.
float QvMovieDecoder::duration() const {
    if (!_formatCtx) return 0;
    // A ring grows while it is read: live, whatever the demuxer estimated from its first bytes.
    if (_timeshiftRing || _formatCtx->duration == AV_NOPTS_VALUE) return FLT_MAX;
    return static_cast<float>(_formatCtx->duration) / AV_TIME_BASE;
}

float QvMovieDecoder::sampleRate() const {
    return _audioCodecCtx ? static_cast<float>(_audioCodecCtx->sample_rate) : 0;
}

uint32_t QvMovieDecoder::frameWidth() const {
    return _videoCodecCtx ? static_cast<uint32_t>(_videoCodecCtx->width) : 0;
}

uint32_t QvMovieDecoder::frameHeight() const {
    return _videoCodecCtx ? static_cast<uint32_t>(_videoCodecCtx->height) : 0;
}

}  // namespace qvplayer

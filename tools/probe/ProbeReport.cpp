/*
 * Turns decoder state, single frames and batch summaries into strings, with a JSON and a
 * plain-text variant of each. Nothing is printed here: each public function returns its text
 * without a final newline of its own, except describeText, whose every line ends in one. The JSON
 * variants fill a JsonObject and return its string, while the text variants append pieces built by
 * a local printf-style helper. No state is kept between calls, so the functions can be called in
 * any order. The decoder or frame passed in must stay valid only for the duration of the call.
 */
#include "tools/probe/ProbeReport.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>

#include "tools/probe/FrameDigest.h"
#include "tools/probe/ProbeJson.h"

namespace probe {
namespace {

using namespace qvplayer;

// The attribute makes the compiler check the arguments against the pattern, which is parameter 1,
// with the values starting at parameter 2. It sits on a separate declaration because GCC does not
// accept it in this position on a definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    // The measuring pass consumes the list it is given, so it works on a copy and leaves args
    // intact for the writing pass.
    va_copy(copy, args);
    // With a null buffer and size 0 nothing is written; the result is the length needed without
    // the terminator, or negative on an encoding error, which ends up as an empty string.
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        // The size includes the terminator, which lands on the string's own closing null. For "%d"
        // with 42, length is 2 and the size passed is 3; passing 2 would cut the text to "4".
        std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    }
    va_end(args);
    return text;
}

const char* kindName(QvFrameKind kind) {
    switch (kind) {
    case QvFrameKindVideo: return "video";
    case QvFrameKindAudio: return "audio";
    case QvFrameKindArtwork: return "artwork";
    case QvFrameKindSubtitle: return "subtitle";
    }
    // Reached only for a value outside the four enumerators. Without a default case in the switch,
    // compilers can warn when a new kind is added and not named here.
    return "unknown";
}

const char* layoutName(QvVideoFormat layout) {
    // Every value other than QvVideoFormatYUV is reported as "rgb", so a third layout would need
    // its own branch.
    return layout == QvVideoFormatYUV ? "yuv" : "rgb";
}

// Fields that are not set are left out instead of being written as null, so a reader of the JSON
// must test for each key.
std::string infoJson(const QvMovieInfo& info) {
    JsonObject object;
    if (info.format) object.addString("format", *info.format);
    if (info.bitrate) object.addInteger("bitrate", *info.bitrate);
    if (info.metadata) {
        JsonObject metadata;
        for (const auto& [key, value] : *info.metadata) {
            metadata.addString(key, value);
        }
        // The nested object is already serialized, so it goes in raw; addString would turn it into
        // a quoted string. An empty but present map still yields the key, unlike in describeText.
        object.addRaw("metadata", metadata.str());
    }
    if (info.video) object.addRaw("video", jsonStringArray(*info.video));
    if (info.audio) object.addRaw("audio", jsonStringArray(*info.audio));
    if (info.subtitles) object.addRaw("subtitles", jsonStringArray(*info.subtitles));
    return object.str();
}

// FLT_MAX stands for an unknown time and is matched exactly. Other values get three decimals, so
// 1.5 gives "1.500 s".
std::string seconds(float value) {
    return value == FLT_MAX ? std::string("unknown") : format("%.3f s", value);
}

}  // namespace

std::string describeJson(QvMovieDecoder& decoder, const OpenResult& result) {
    JsonObject object;
    object.addString("path", decoder.path());
    object.addBool("opened", result.opened);
    if (result.error) {
        object.addRaw("error", JsonObject()
                                   .addString("domain", result.error->domain)
                                   .addInteger("code", result.error->code)
                                   .addString("message", result.error->localizedDescription)
                                   .str());
    }
    // These are written whether or not opening succeeded, so the set of top-level keys stays the
    // same apart from "error".
    object.addBool("isNetwork", decoder.isNetwork())
        .addNumber("duration", decoder.duration())
        .addNumber("fps", decoder.fps())
        .addInteger("frameWidth", decoder.frameWidth())
        .addInteger("frameHeight", decoder.frameHeight())
        .addNumber("sampleRate", decoder.sampleRate())
        .addBool("validVideo", decoder.validVideo())
        .addBool("validAudio", decoder.validAudio())
        .addBool("validSubtitles", decoder.validSubtitles())
        .addInteger("audioStreamsCount", decoder.audioStreamsCount())
        .addInteger("subtitleStreamsCount", decoder.subtitleStreamsCount())
        .addInteger("selectedAudioStream", decoder.selectedAudioStream())
        .addInteger("selectedSubtitleStream", decoder.selectedSubtitleStream())
        .addNumber("startTime", decoder.startTime());
    if (const auto name = decoder.videoStreamFormatName()) {
        object.addString("videoStreamFormatName", *name);
    } else {
        // An explicit null keeps the key present when there is no format name.
        object.addNull("videoStreamFormatName");
    }
    object.addRaw("info", infoJson(decoder.info()));
    return object.str();
}

std::string describeText(QvMovieDecoder& decoder, const OpenResult& result) {
    std::string text = "Input:       " + decoder.path() + "\n";
    if (result.opened) {
        text += "Opened:      yes\n";
    } else if (result.error) {
        text += format("Opened:      no: %s (%s, code %d)\n", result.error->localizedDescription.c_str(),
                       result.error->domain.c_str(), result.error->code);
    } else {
        // Not opened and no error given: the line carries no reason.
        text += "Opened:      no\n";
    }
    text += format("Network:     %s\n", decoder.isNetwork() ? "yes" : "no");
    const QvMovieInfo& info = decoder.info();
    if (info.format) text += "Format:      " + *info.format + "\n";
    // The cast matches %lld whatever integer type the bitrate has.
    if (info.bitrate) text += format("Bitrate:     %lld bit/s\n", static_cast<long long>(*info.bitrate));
    text += "Duration:    " + seconds(decoder.duration()) + "\n";
    text += "Start time:  " + seconds(decoder.startTime()) + "\n";
    if (decoder.validVideo()) {
        const auto pixelFormat = decoder.videoStreamFormatName();
        text += format("Video:       %ux%u, %.3f fps, %s\n", decoder.frameWidth(), decoder.frameHeight(),
                       decoder.fps(), pixelFormat ? pixelFormat->c_str() : "");
    } else {
        text += "Video:       none\n";
    }
    if (decoder.validAudio()) {
        text += format("Audio:       stream %d of %u, %.0f Hz\n", decoder.selectedAudioStream(),
                       decoder.audioStreamsCount(), decoder.sampleRate());
    } else {
        text += format("Audio:       none of %u\n", decoder.audioStreamsCount());
    }
    if (decoder.validSubtitles()) {
        text += format("Subtitles:   stream %d of %u\n", decoder.selectedSubtitleStream(),
                       decoder.subtitleStreamsCount());
    } else {
        text += format("Subtitles:   off, %u available\n", decoder.subtitleStreamsCount());
    }
    // A list that is not set adds nothing. The kind is padded to nine characters so that the
    // stream descriptions line up.
    const auto listStreams = [&text](const char* kind, const std::optional<std::vector<std::string>>& list) {
        if (!list) return;
        for (const std::string& line : *list) {
            text += format("  %-9s %s\n", kind, line.c_str());
        }
    };
    // The heading appears as soon as one list is set, even if that list is empty.
    if (info.video || info.audio || info.subtitles) {
        text += "Streams:\n";
        listStreams("video", info.video);
        listStreams("audio", info.audio);
        listStreams("subtitle", info.subtitles);
    }
    if (info.metadata && !info.metadata->empty()) {
        text += "Metadata:\n";
        for (const auto& [key, value] : *info.metadata) {
            text += "  " + key + ": " + value + "\n";
        }
    }
    return text;
}

std::string frameJson(const QvMovieFrame& frame, bool withMd5) {
    JsonObject object;
    object.addString("kind", kindName(frame.type()))
        .addNumber("position", frame.position())
        .addNumber("duration", frame.duration());
    // The extra fields follow the object's actual class, while "kind" comes from type(). A frame
    // of none of these classes keeps just the common fields.
    if (const auto* video = dynamic_cast<const QvVideoFrame*>(&frame)) {
        object.addInteger("width", video->width())
            .addInteger("height", video->height())
            .addString("format", layoutName(video->format()));
        // Nested in the video branch because an RGB frame is also a video frame; only this class
        // supplies a line size.
        if (const auto* rgb = dynamic_cast<const QvVideoFrameRGB*>(&frame)) {
            object.addInteger("linesize", rgb->linesize());
        }
    } else if (const auto* audio = dynamic_cast<const QvAudioFrame*>(&frame)) {
        // A frame without a sample buffer reports 0 bytes.
        object.addInteger("bytes", audio->samples() ? static_cast<int64_t>(audio->samples()->length()) : 0);
    } else if (const auto* artwork = dynamic_cast<const QvArtworkFrame*>(&frame)) {
        object.addInteger("bytes", artwork->picture() ? static_cast<int64_t>(artwork->picture()->length()) : 0);
    } else if (const auto* subtitle = dynamic_cast<const QvSubtitleFrame*>(&frame)) {
        object.addString("text", subtitle->text());
    }
    // Subtitle frames get no digest even when one is requested; their text is already in the
    // output.
    if (withMd5 && frame.type() != QvFrameKindSubtitle) {
        object.addString("md5", frameMd5(frame));
    }
    return object.str();
}

std::string frameText(const QvMovieFrame& frame, bool withMd5) {
    // Fixed widths keep the columns aligned across frames: the kind is padded on the right to 8,
    // and a position of 12.5 becomes "12.500" with four spaces before it.
    std::string text = format("%-8s %10.3f %8.3f", kindName(frame.type()), frame.position(), frame.duration());
    if (const auto* video = dynamic_cast<const QvVideoFrame*>(&frame)) {
        text += format("  %ux%u %s", video->width(), video->height(), layoutName(video->format()));
        if (const auto* rgb = dynamic_cast<const QvVideoFrameRGB*>(&frame)) {
            text += format(" linesize %u", rgb->linesize());
        }
    } else if (const auto* audio = dynamic_cast<const QvAudioFrame*>(&frame)) {
        text += format("  %zu bytes", audio->samples() ? audio->samples()->length() : 0);
    } else if (const auto* artwork = dynamic_cast<const QvArtworkFrame*>(&frame)) {
        text += format("  %zu bytes", artwork->picture() ? artwork->picture()->length() : 0);
    } else if (const auto* subtitle = dynamic_cast<const QvSubtitleFrame*>(&frame)) {
        // One line per frame: show line breaks as the escape.
        std::string shown;
        for (char c : subtitle->text()) {
            // A newline becomes the two characters backslash and n; every other character is
            // copied unchanged.
            shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        text += "  " + shown;
    }
    if (withMd5 && frame.type() != QvFrameKindSubtitle) {
        text += "  md5 " + frameMd5(frame);
    }
    return text;
}

std::string batchJson(const BatchSummary& batch) {
    return JsonObject()
        .addInteger("batch", batch.index)
        .addInteger("frames", static_cast<int64_t>(batch.frames))
        .addNumber("position", batch.position)
        .addBool("isEOF", batch.isEOF)
        .str();
}

// Index 3 with 12 frames at 1.5 on the last batch gives "batch 3: 12 frames, position 1.500, end
// of input".
std::string batchText(const BatchSummary& batch) {
    return format("batch %d: %zu frames, position %.3f%s", batch.index, batch.frames, batch.position,
                  batch.isEOF ? ", end of input" : "");
}

}  // namespace probe

// Opening, stream choice, switching and closing.

#include "qvplayer/QvMovieDecoder.h"

#include <atomic>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

#include <cassert>
#include <cstdio>

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/LocalizedString.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvDeinterlacer.h"
#include "qvplayer/QvFFmpegLog.h"
#include "qvplayer/QvInputGuard.h"
#include "qvplayer/QvMovieSubtitleASSParser.h"

using platform::consoleLog;

namespace qvplayer {

const char* const qvplayerErrorDomain = "tv.doriva.qvplayer";

namespace {

// Set once the network layer is up; the player opens one decoder at a time.
bool needNetworkInit = false;

// Trailing slashes go first, so "/a/b/" gives "b", while "/" alone stays as it is. Here the result
// only names the input in log output.
std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed.size() == 1) return trimmed;
    return trimmed.substr(slash + 1);
}

// Shapes of sound and picture beyond any real stream: a damaged or hostile header claiming them
// would cost the resampler or scaler seconds and gigabytes.
constexpr int kLowestSampleRate = 1000;      // Hz
constexpr int kHighestSampleRate = 768000;   // Hz
constexpr int kMostChannels = 64;
constexpr int kLargestPictureSide = 16384;   // pixels

// Both ends of each range are allowed. A rate or channel count of 0, as a header that leaves it
// out gives, is refused.
bool soundShapeUsable(int sampleRate, int channels) {
    return sampleRate >= kLowestSampleRate && sampleRate <= kHighestSampleRate && channels >= 1 &&
           channels <= kMostChannels;
}

// The container's stream indexes of one kind, in container order. Positions in these lists are
// what the selected-stream getters and setters speak in, so the order must not change while an
// input is open.
std::vector<int> collectStreams(const AVFormatContext* formatCtx, AVMediaType codecType) {
    std::vector<int> streams;
    for (unsigned i = 0; i < formatCtx->nb_streams; ++i) {
        if (formatCtx->streams[i]->codecpar->codec_type == codecType) {
            streams.push_back(static_cast<int>(i));
        }
    }
    return streams;
}

// In pixels. Full HD is often coded 1088 lines high, a multiple of 16, so 1920 x 1088 = 2,088,960
// still counts as full HD; 2560 x 1440 = 3,686,400 is above it.
constexpr int64_t kLargestSingleThreadedPicture = 1920 * 1088;

// Divides as double and narrows once at the end: 30000/1001 gives 29.97. The denominator must not
// be 0, which the callers check first.
float fraction(AVRational rational) {
    return static_cast<float>(static_cast<double>(rational.num) / rational.den);
}

// A decoder context for a stream: parameters copied in, timestamps in the stream's base.
AVCodecContextPtr makeCodecContext(const AVStream* stream, const AVCodec* codec) {
    // Null on either failure, and the smart pointer frees a half-prepared context. The callers
    // still have to open the codec, after any settings that must precede avcodec_open2.
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->pkt_timebase = stream->time_base;
    return context;
}

}  // namespace

// Each side is checked by itself, and 0 or a negative size is refused. At the limit, 16384 x 16384
// pixels of 3 bytes are 805,306,368 bytes, which still fits a 32-bit int.
bool pictureSizeUsable(int width, int height) {
    return width > 0 && height > 0 && width <= kLargestPictureSide && height <= kLargestPictureSide;
}

// An empty string means no error and nullopt a code not listed here; the callers in this file turn
// nullopt into an empty message.
std::optional<std::string> errorMessage(int32_t code) {
    switch (code) {
    case QvDecoderErrorNone: return std::string();
    case QvDecoderErrorOpenInput: return platform::localizedString("Unable to open file");
    case QvDecoderErrorNoStreamInfo: return platform::localizedString("Unable to find stream information");
    case QvDecoderErrorNoStream: return platform::localizedString("Unable to find stream");
    case QvDecoderErrorNoCodec: return platform::localizedString("Unable to find codec");
    case QvDecoderErrorOpenCodec: return platform::localizedString("Unable to open codec");
    case QvDecoderErrorNoFrame: return platform::localizedString("Unable to allocate frame");
    case QvDecoderErrorScaler: return platform::localizedString("Unable to setup scaler");
    case QvDecoderErrorResampler: return platform::localizedString("Unable to setup resampler");
    case QvDecoderErrorUnsupported: return platform::localizedString("The ability is not supported");
    default: return std::nullopt;
    }
}

// FFmpeg asks this during blocking work and gives up the operation on a non-zero answer. `context`
// is the decoder that openInput put into the format context. The memory budget is asked only when
// nobody has asked to stop; after openingFinished it takes no new measurements, but an overrun
// already found keeps answering true.
int interrupt_callback(void* context) {
    if (!context) return 0;
    const auto* decoder = static_cast<const QvMovieDecoder*>(context);
    const bool interrupt = decoder->interruptDecoder() || decoder->openingOverMemoryBudget();
    if (interrupt) consoleLog("DEBUG: INTERRUPT_CALLBACK!");
    return interrupt ? 1 : 0;
}

// Takes the first usable source for each value: for the time base the stream, then the codec
// context, then the default; for the rate the average, then r_frame_rate, then the inverse of the
// time base. Either output pointer may be null. A stream with time base 1/90000 and average rate
// 25/1 gives 25 fps and about 0.0000111 s.
void avStreamFPSTimeBase(const AVStream* stream, const AVCodecContext* codecContext,
                         double defaultTimeBase, float* pFPS, double* pTimeBase) {
    double timebase;
    // Both parts must be non-zero: a zero denominator cannot be divided by, and 0/1 is how FFmpeg
    // marks an unknown value.
    if (stream->time_base.den && stream->time_base.num) {
        timebase = av_q2d(stream->time_base);
    } else if (codecContext && codecContext->time_base.den && codecContext->time_base.num) {
        timebase = av_q2d(codecContext->time_base);
    } else {
        timebase = defaultTimeBase;
    }

    if (codecContext && codecContext->ticks_per_frame != 1) {
        consoleLog("WARNING: st.codec.ticks_per_frame=%d", codecContext->ticks_per_frame);
    }

    float fps;
    if (stream->avg_frame_rate.den && stream->avg_frame_rate.num) {
        fps = fraction(stream->avg_frame_rate);
    } else if (stream->r_frame_rate.den && stream->r_frame_rate.num) {
        fps = fraction(stream->r_frame_rate);
    } else {
        // Needs the time base settled above. With neither time base nor rates known, the video
        // default of 0.04 s gives 25 fps.
        fps = static_cast<float>(1.0 / timebase);
    }

    if (pFPS) *pFPS = fps;
    if (pTimeBase) *pTimeBase = timebase;
}

namespace {
std::atomic<int> gLiveDecoders{0};
}  // namespace

QvMovieDecoder::QvMovieDecoder() { ++gLiveDecoders; }

QvMovieDecoder::~QvMovieDecoder() {
    consoleLog("<QvMovieDecoder: %p> dealloc", static_cast<const void*>(this));
    closeFile();
    // Counted down only after closeFile, so a decoder still busy closing its input is included in
    // liveCount.
    --gLiveDecoders;
}

int QvMovieDecoder::liveCount() { return gLiveDecoders.load(); }

// The decoder is returned even when opening failed, then with its input closed again; only `error`
// tells the two apart, so callers should pass one.
std::shared_ptr<QvMovieDecoder> QvMovieDecoder::movieDecoderWithContentPath(
    const std::string& path, platform::Error* error) {
    auto decoder = std::make_shared<QvMovieDecoder>();
    decoder->openFile(path, error);
    return decoder;
}

// Opens the input, then its streams. A failure in either closes whatever was opened, so the
// decoder is left without an input, and reports the code both in the log and through `error` when
// given. It must not be called while an input is open.
bool QvMovieDecoder::openFile(const std::string& path, platform::Error* error) {
    assert(!_formatCtx && "already open");
    installFFmpegLog();

    const auto colon = path.find(':');
    _isNetwork = colon != std::string::npos && path.compare(0, colon, "file") != 0;

    if (_isNetwork && !needNetworkInit) {
        needNetworkInit = true;
        avformat_network_init();
    }

    _path = path;
    _isEOF = false;
    _readError = 0;

    QvDecoderError errCode = openInput(path);
    if (errCode == QvDecoderErrorNone) errCode = openStreams();

    if (errCode != QvDecoderErrorNone) {
        // This also lets go of a memory or timeshift input set beforehand, so another attempt
        // needs it set again.
        closeFile();
        const std::string message = errorMessage(errCode).value_or(std::string());
        consoleLog("%s, %s", message.c_str(), lastPathComponent(path).c_str());
        if (error) *error = platform::Error{qvplayerErrorDomain, errCode, message};
        return false;
    }
    return true;
}

// One working kind is enough: a file with only sound, or only pictures, opens. When both fail, the
// video error is the one reported, so sound without a codec in a file without video gives "Unable
// to find stream". Subtitle streams are only listed here; setSelectedSubtitleStream opens one.
QvDecoderError QvMovieDecoder::openStreams() {
    const QvDecoderError videoErr = openVideoStream();
    // Tried whatever the video result was, since it also fills the list of sound streams to choose
    // from.
    const QvDecoderError audioErr = openAudioStream();
    _subtitleStream = -1;
    if (videoErr != QvDecoderErrorNone && audioErr != QvDecoderErrorNone) return videoErr;
    _subtitleStreams = collectStreams(_formatCtx.get(), AVMEDIA_TYPE_SUBTITLE);
    _packetTap.setLayout(QvStreamLayout::of(_formatCtx.get()));
    return QvDecoderErrorNone;
}

// The context changes owner on the way: it is freed by hand until avformat_open_input, by FFmpeg
// when that call fails, and by the smart pointer afterwards. `_formatCtx` is set only at the very
// end, so it stays null after any failure.
QvDecoderError QvMovieDecoder::openInput(const std::string& path) {
    AVFormatContext* formatCtx = avformat_alloc_context();
    if (!formatCtx) return QvDecoderErrorOpenInput;
    // Every open below this input, the first included, goes through the guard, and its memory
    // budget is asked whenever FFmpeg checks for an interruption.
    const bool customInput = _memoryInput || _timeshiftInput;
    _inputGuard = std::make_unique<QvInputGuard>(customInput ? QvInputGuard::forBytesInMemory(path)
                                                             : QvInputGuard(path));
    // These three must be in place before avformat_open_input, which already connects and reads.
    // ioOpen finds its guard through `opaque`; with that unset it refuses every open.
    formatCtx->interrupt_callback = AVIOInterruptCB{interrupt_callback, this};
    formatCtx->opaque = _inputGuard.get();
    formatCtx->io_open = &QvInputGuard::ioOpen;
    if ((_memoryInput && !attachMemoryInput(formatCtx)) || (_timeshiftInput && !attachTimeshiftInput(formatCtx))) {
        // Nothing has been opened on the context yet, so freeing it is enough and there is no
        // input to close.
        avformat_free_context(formatCtx);
        return QvDecoderErrorOpenInput;
    }
    // The ring is our own MPEG-TS, its streams described in its first packets: no guessing,
    // and no waiting at the live edge for seconds of analysis.
    const AVInputFormat* inputFormat = nullptr;
    if (_timeshiftInput) {
        inputFormat = av_find_input_format("mpegts");
        // The limit is counted in units of 1/AV_TIME_BASE second, so this allows one second of
        // stream.
        formatCtx->max_analyze_duration = AV_TIME_BASE;
    }

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", _inputGuard->protocolWhitelist(), 0);
    // A playlist's requests each open a connection of their own, so that each one is checked
    // and counted; a kept-alive connection would fetch the next ones unseen.
    av_dict_set(&options, "http_persistent", "0", 0);
    _httpHeaders.applyTo(&options);
    const int opened = avformat_open_input(&formatCtx, path.c_str(), inputFormat, &options);
    // FFmpeg leaves the options it did not use in the dictionary, on success and on failure, so it
    // is freed before the result is looked at.
    av_dict_free(&options);
    if (opened < 0) {
        // FFmpeg has already freed the context and cleared the pointer.
        return QvDecoderErrorOpenInput;
    }
    AVFormatContextPtr input(formatCtx);

    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return QvDecoderErrorNoStreamInfo;
    }
    // Only after the stream information is found, because that step can still fetch playlists and
    // segments, which should count against the request limits and the memory budget. Left out, a
    // live channel would be cut off during playback after 200 requests.
    _inputGuard->openingFinished();

    av_dump_format(input.get(), 0, lastPathComponent(path).c_str(), 0);
    _formatCtx = std::move(input);
    return QvDecoderErrorNone;
}

// Opens the first video stream that works, moving on past those that fail; when none does, the
// last failure is returned. Attached pictures (covers) are never opened as video, only remembered
// as artwork, so a song with a cover gives QvDecoderErrorNoStream here and plays by its sound. The
// search ends at the stream that opens, so a cover listed after it is not noted; the frame buffers
// take artwork only without video.
QvDecoderError QvMovieDecoder::openVideoStream() {
    QvDecoderError errCode = QvDecoderErrorNoStream;
    _videoStream = -1;
    // The field is unsigned, so "none" is 4294967295 rather than -1.
    _artworkStream = static_cast<uint32_t>(-1);
    _videoStreams = collectStreams(_formatCtx.get(), AVMEDIA_TYPE_VIDEO);
    for (const int stream : _videoStreams) {
        if ((_formatCtx->streams[stream]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            errCode = openVideoStream(stream);
            if (errCode == QvDecoderErrorNone) break;
        } else {
            _artworkStream = static_cast<uint32_t>(stream);
        }
    }
    return errCode;
}

// Works on locals and hands them to the members only once every step has succeeded, so a failed
// attempt leaves `_videoStream` at -1 and the caller can try the next stream.
QvDecoderError QvMovieDecoder::openVideoStream(int videoStream) {
    AVStream* stream = _formatCtx->streams[videoStream];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return QvDecoderErrorNoCodec;

    AVCodecContextPtr codecCtx = makeCodecContext(stream, codec);
    // Widened to 64 bits before multiplying, since the sizes come from the file, are not yet
    // checked and could overflow an int.
    if (codecCtx && int64_t{codecCtx->width} * codecCtx->height > kLargestSingleThreadedPicture) {
        // Up to full HD one core keeps up, with the least memory and delay; larger pictures
        // get as many decoding threads as FFmpeg finds cores.
        codecCtx->thread_count = 0;
        // Threading has to be set before avcodec_open2, which starts the threads; a thread count
        // of 0 lets FFmpeg choose.
        codecCtx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (!codecCtx || avcodec_open2(codecCtx.get(), codec, nullptr) < 0) {
        return QvDecoderErrorOpenCodec;
    }
    // A stream whose size is still unknown (0) once its codec is open is refused too, not only an
    // oversized one.
    if (!pictureSizeUsable(codecCtx->width, codecCtx->height)) return QvDecoderErrorOpenCodec;

    AVFramePtr frame(av_frame_alloc());
    if (!frame) return QvDecoderErrorNoFrame;

    _videoStream = videoStream;
    _videoCodecCtx = std::move(codecCtx);
    _videoFrame = std::move(frame);

    avStreamFPSTimeBase(stream, _videoCodecCtx.get(), 0.04, &_fps, &_videoTimeBase);

    consoleLog("video codec size: %d:%d fps: %.3f tb: %f", _videoCodecCtx->width,
               _videoCodecCtx->height, _fps, _videoTimeBase);
    consoleLog("video start time %f", stream->start_time * _videoTimeBase);
    consoleLog("video disposition %d", stream->disposition);
    return QvDecoderErrorNone;
}

// Like its video counterpart: the first stream that opens is used, and the last error is kept when
// none does.
QvDecoderError QvMovieDecoder::openAudioStream() {
    QvDecoderError errCode = QvDecoderErrorNoStream;
    _audioStream = -1;
    _audioStreams = collectStreams(_formatCtx.get(), AVMEDIA_TYPE_AUDIO);
    for (const int stream : _audioStreams) {
        errCode = openAudioStream(stream);
        if (errCode == QvDecoderErrorNone) break;
    }
    return errCode;
}

// Prepares the conversion from the given sound to the output's rate and channels in 16-bit
// interleaved samples. True with a null `_swrContext` means no conversion is needed: 48000 Hz
// stereo S16 on a 48000 Hz stereo output passes unchanged, while the same sound at 44100 Hz gets a
// resampler. False leaves `_swrContext` null as well, so the result must be checked, not the
// pointer.
bool QvMovieDecoder::setupResampler(int sampleFormat, int sampleRate, int channels) {
    const auto audioManager = QvAudioManager::audioManager();
    const int outputRate = static_cast<int>(audioManager->samplingRate());
    const int outputChannels = static_cast<int>(audioManager->numOutputChannels());

    _swrContext.reset();
    if (!soundShapeUsable(sampleRate, channels)) {
        _swrSourceFormat = -1;  // nothing chosen: the next frame asks again
        return false;
    }
    _swrSourceFormat = sampleFormat;
    _swrSourceRate = sampleRate;
    _swrSourceChannels = channels;

    const bool matchesOutput = sampleFormat == AV_SAMPLE_FMT_S16 && sampleRate == outputRate &&
                               channels == outputChannels;
    if (matchesOutput) return true;

    AVChannelLayout outputLayout;
    AVChannelLayout sourceLayout;
    // Both layouts are FFmpeg's default for their channel count; the stream's own speaker order is
    // not consulted.
    av_channel_layout_default(&outputLayout, outputChannels);
    av_channel_layout_default(&sourceLayout, channels);
    SwrContext* swrContext = nullptr;
    const int allocated = swr_alloc_set_opts2(&swrContext, &outputLayout, AV_SAMPLE_FMT_S16,
                                              outputRate, &sourceLayout,
                                              static_cast<AVSampleFormat>(sampleFormat),
                                              sampleRate, 0, nullptr);
    // swr_alloc_set_opts2 keeps copies of the layouts, so these can go whether it succeeded or
    // not.
    av_channel_layout_uninit(&outputLayout);
    av_channel_layout_uninit(&sourceLayout);
    SwrContextPtr resampler(swrContext);
    if (allocated < 0 || !resampler || swr_init(resampler.get()) != 0) return false;
    _swrContext = std::move(resampler);
    return true;
}

QvDecoderError QvMovieDecoder::openAudioStream(int audioStream) {
    AVStream* stream = _formatCtx->streams[audioStream];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return QvDecoderErrorNoCodec;

    AVCodecContextPtr codecCtx = makeCodecContext(stream, codec);
    if (!codecCtx || avcodec_open2(codecCtx.get(), codec, nullptr) < 0) {
        return QvDecoderErrorOpenCodec;
    }

    // Comes before the members are set: sound of an unusable shape is turned down here, and the
    // next stream can be tried.
    if (!setupResampler(codecCtx->sample_fmt, codecCtx->sample_rate,
                        codecCtx->ch_layout.nb_channels)) {
        return QvDecoderErrorResampler;
    }

    AVFramePtr frame(av_frame_alloc());
    if (!frame) {
        // The resampler is already a member at this point, unlike the codec context, so it has to
        // be dropped by hand.
        _swrContext.reset();
        return QvDecoderErrorNoFrame;
    }

    _audioStream = audioStream;
    _audioCodecCtx = std::move(codecCtx);
    _audioFrame = std::move(frame);

    // No frame rate is wanted for sound; 0.025 s is the time base if neither stream nor codec
    // gives one.
    avStreamFPSTimeBase(stream, _audioCodecCtx.get(), 0.025, nullptr, &_audioTimeBase);

    consoleLog("audio codec smr: %.d fmt: %d chn: %d tb: %f %s", _audioCodecCtx->sample_rate,
               _audioCodecCtx->sample_fmt, _audioCodecCtx->ch_layout.nb_channels,
               _audioTimeBase, _swrContext ? "resample" : "");
    return QvDecoderErrorNone;
}

// Opens one text subtitle stream; bitmap kinds are turned down before a codec context is made. The
// previous stream must be closed first, as setSelectedSubtitleStream does.
QvDecoderError QvMovieDecoder::openSubtitleStream(int subtitleStream) {
    AVStream* stream = _formatCtx->streams[subtitleStream];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return QvDecoderErrorNoCodec;

    const AVCodecDescriptor* codecDesc = avcodec_descriptor_get(stream->codecpar->codec_id);
    if (codecDesc && (codecDesc->props & AV_CODEC_PROP_BITMAP_SUB)) {
        // Only text subtitles can be shown.
        return QvDecoderErrorUnsupported;
    }

    AVCodecContextPtr codecCtx = makeCodecContext(stream, codec);
    if (!codecCtx || avcodec_open2(codecCtx.get(), codec, nullptr) < 0) {
        return QvDecoderErrorOpenCodec;
    }

    _subtitleStream = subtitleStream;
    _subtitleCodecCtx = std::move(codecCtx);

    consoleLog("subtitle codec: '%s' mode: %d enc: %s", codecDesc ? codecDesc->name : "(null)",
               _subtitleCodecCtx->sub_charenc_mode,
               _subtitleCodecCtx->sub_charenc ? _subtitleCodecCtx->sub_charenc : "(null)");

    // The number of fields in an ASS event line, or -1 when the header gives none that can be
    // used. Fields Layer, Start, End and Text would give 4. Text has to come last because it may
    // hold commas itself: only as the last field can it be taken as the rest of the line.
    _subtitleASSEvents = -1;
    if (_subtitleCodecCtx->subtitle_header_size) {
        const std::string header(reinterpret_cast<const char*>(_subtitleCodecCtx->subtitle_header),
                                 static_cast<size_t>(_subtitleCodecCtx->subtitle_header_size));
        if (!header.empty()) {
            const auto fields = QvMovieSubtitleASSParser::parseEvents(header);
            if (fields && !fields->empty() && fields->back() == "Text") {
                _subtitleASSEvents = static_cast<int32_t>(fields->size());
                std::string joined;
                for (const auto& field : *fields) {
                    if (!joined.empty()) joined += ',';
                    joined += field;
                }
                consoleLog("subtitle ass events: %s", joined.c_str());
            }
        }
    }
    return QvDecoderErrorNone;
}

// Turns the container's stream index back into a position in `_audioStreams`: with streams {1, 3}
// and stream 3 open the answer is 1. -1 means sound is off.
int32_t QvMovieDecoder::selectedAudioStream() const {
    if (_audioStream == -1) return -1;
    for (size_t i = 0; i < _audioStreams.size(); ++i) {
        if (_audioStreams[i] == _audioStream) return static_cast<int32_t>(i);
    }
    return -1;
}

// `selected` is a position in `_audioStreams`, not a container index. The old stream is closed
// before the new one is opened, so if opening fails sound stays off; the caller learns this from
// selectedAudioStream, which then returns -1.
void QvMovieDecoder::setSelectedAudioStream(int32_t selected) {
    assert(selected >= -1 && selected < static_cast<int64_t>(_audioStreams.size()));
    if (selected == -1) {  // sound off, as for subtitles
        closeAudioStream();
        return;
    }
    // The assert is gone in release builds; there a position out of range leaves the current sound
    // playing.
    if (selected < 0 || static_cast<size_t>(selected) >= _audioStreams.size()) return;
    const int audioStream = _audioStreams[static_cast<size_t>(selected)];
    closeAudioStream();
    const QvDecoderError errCode = openAudioStream(audioStream);
    if (errCode != QvDecoderErrorNone) {
        consoleLog("%s", errorMessage(errCode).value_or(std::string()).c_str());
    }
}

int32_t QvMovieDecoder::selectedSubtitleStream() const {
    if (_subtitleStream == -1) return -1;
    for (size_t i = 0; i < _subtitleStreams.size(); ++i) {
        if (_subtitleStreams[i] == _subtitleStream) return static_cast<int32_t>(i);
    }
    return -1;
}

// Closes first in every case, so a position out of range or a stream that fails to open turns
// subtitles off, where the sound setter keeps the old stream for a bad position.
void QvMovieDecoder::setSelectedSubtitleStream(int32_t selected) {
    closeSubtitleStream();
    if (selected == -1) return;
    if (selected < 0 || static_cast<size_t>(selected) >= _subtitleStreams.size()) return;
    const QvDecoderError errCode = openSubtitleStream(_subtitleStreams[static_cast<size_t>(selected)]);
    if (errCode != QvDecoderErrorNone) {
        consoleLog("%s", errorMessage(errCode).value_or(std::string()).c_str());
    }
}

// Releases what belongs to the open stream, the scaler and its picture included. The stream list
// stays until closeFile.
void QvMovieDecoder::closeVideoStream() {
    _videoStream = -1;
    closeScaler();
    _deinterlacer.reset();
    _videoFrame.reset();
    _videoCodecCtx.reset();
}

// `_audioStreams` is kept so that another stream can be selected afterwards. The buffer's size is
// zeroed with the buffer, so that it is never taken for one still there.
void QvMovieDecoder::closeAudioStream() {
    _audioStream = -1;
    _swrBuffer.reset();
    _swrBufferSize = 0;
    _swrContext.reset();
    _swrSourceFormat = -1;
    _audioFrame.reset();
    _audioCodecCtx.reset();
}

void QvMovieDecoder::closeSubtitleStream() {
    _subtitleStream = -1;
    _subtitleCodecCtx.reset();
}

void QvMovieDecoder::closeScaler() {
    _swsContext.reset();
    if (_pictureValid) {
        // av_image_alloc makes one block for all planes, starting at data[0], so this single call
        // frees the whole picture. Clearing the rest drops the other pointers into it.
        av_freep(&_picture.data[0]);
        _picture = Picture{};
        _pictureValid = false;
    }
}

// After a failed opening this runs twice, in openFile and again in the destructor, so every step
// has to cope with members that are already empty.
void QvMovieDecoder::closeFile() {
    closeAudioStream();
    closeVideoStream();
    closeSubtitleStream();
    _videoStreams.clear();
    _audioStreams.clear();
    _subtitleStreams.clear();
    // Whatever reads on elsewhere (a recording's own connection) takes over from here.
    _packetTap.detachAll(0, true);
    _formatCtx.reset();  // detaches the interrupt callback before closing
    _memoryInput.reset();
    _timeshiftInput.reset();
    // The ring itself stays named until the decoder goes: the main thread may still ask for it.
    _dropBefore = -1;
    // Goes after the format context, whose `opaque` points at the guard and whose interrupt
    // callback asks it, until the context is closed.
    _inputGuard.reset();
}

// Builds the converter to RGB24 for the picture now in `_videoFrame`, which must hold a decoded
// one, replacing any earlier converter and its buffer.
bool QvMovieDecoder::setupScaler() {
    closeScaler();
    // The decoded picture's own shape: a stream may change size or format midway.
    const int width = _videoFrame->width;
    const int height = _videoFrame->height;
    const auto pixelFormat = static_cast<AVPixelFormat>(_videoFrame->format);
    // Alignment 1 packs the rows without padding: a picture 1920 wide has rows of 5760 bytes.
    _pictureValid = av_image_alloc(_picture.data, _picture.linesize, width, height,
                                   AV_PIX_FMT_RGB24, 1) >= 0;
    if (!_pictureValid) return false;

    // Source and target sizes are equal, so only the pixel format changes.
    _swsContext.reset(sws_getCachedContext(nullptr, width, height, pixelFormat, width, height,
                                           AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr,
                                           nullptr, nullptr));
    // Kept so that a later picture can be compared with the shape this converter was built for.
    _swsSourceWidth = width;
    _swsSourceHeight = height;
    _swsSourceFormat = pixelFormat;
    // On failure the picture buffer stays allocated and marked valid; the next closeScaler frees
    // it.
    return _swsContext != nullptr;
}

// The abort flag wins without asking the callback; with neither set, reading goes on.
bool QvMovieDecoder::interruptDecoder() const {
    if (_abortReading.load()) return true;
    return _interruptCallback ? _interruptCallback() : false;
}

bool QvMovieDecoder::openingOverMemoryBudget() const {
    // There is no guard before openInput makes one or after closeFile, and then no budget applies.
    return _inputGuard && _inputGuard->openingOverMemoryBudget();
}

}  // namespace qvplayer

#pragma once
// QvMovieDecoder: the player's only contact with the media. Opens one URL or file through
// FFmpeg, chooses and opens one video, audio and (on request) subtitle stream, and turns
// packets into frames.
//
// Threads: the decoder takes no lock. openFile runs on a background queue; afterwards
// decodeFrames, setPosition, stream switching and closeFile run on the player's one serial
// decoding queue, so they never overlap. info, startTime, setupVideoFrameFormat and the
// read-only properties may be read from the main thread while decoding runs (those that
// decoding changes, the open streams, the position and the end, are atomics).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "qvplayer/FFmpegDeleters.h"
#include "qvplayer/QvHttpHeaders.h"
#include "qvplayer/QvMovieFrame.h"
#include "qvplayer/QvPacketSink.h"

namespace qvplayer {

enum QvDecoderError : int32_t {
    QvDecoderErrorNone = 0,
    QvDecoderErrorOpenInput = 1,
    QvDecoderErrorNoStreamInfo = 2,
    QvDecoderErrorNoStream = 3,
    QvDecoderErrorNoCodec = 4,
    QvDecoderErrorOpenCodec = 5,
    QvDecoderErrorNoFrame = 6,
    QvDecoderErrorScaler = 7,
    QvDecoderErrorResampler = 8,
    QvDecoderErrorUnsupported = 9,
};

extern const char* const qvplayerErrorDomain;

// The message of a code (empty for 0), localized with the English text as key; nothing for
// codes outside the table.
std::optional<std::string> errorMessage(int32_t code);

// A picture of this size can be shown: neither side zero nor beyond 16384 pixels.
bool pictureSizeUsable(int width, int height);

// The information dictionary: each member is present only when the input has it.
struct QvMovieInfo {
    std::optional<std::string> format;   // demuxer short name
    std::optional<int64_t> bitrate;      // bits per second
    std::optional<std::vector<std::pair<std::string, std::string>>> metadata;  // FFmpeg's order
    std::optional<std::vector<std::string>> video;
    std::optional<std::vector<std::string>> audio;
    std::optional<std::vector<std::string>> subtitles;
};

class QvDeinterlacer;
class QvTimeshiftRing;

class QvInputGuard;
struct QvMemoryInput;
// Defined with QvMemoryInput, so that only its own file needs to know it.
struct QvMemoryInputDeleter {
    void operator()(QvMemoryInput* input) const;
};
struct QvTimeshiftInput;
struct QvTimeshiftInputDeleter {
    void operator()(QvTimeshiftInput* input) const;
};

class QvMovieDecoder {
public:
    using InterruptCallback = std::function<bool()>;

    QvMovieDecoder();
    ~QvMovieDecoder();
    // Decoders alive in the process (any thread): after a zap, one (checked by the suites).
    static int liveCount();
    QvMovieDecoder(const QvMovieDecoder&) = delete;
    QvMovieDecoder& operator=(const QvMovieDecoder&) = delete;

    // Makes a decoder and opens the path; the decoder is returned whatever the outcome.
    static std::shared_ptr<QvMovieDecoder> movieDecoderWithContentPath(const std::string& path,
                                                                       platform::Error* error);

    // YES when the input is open with at least one video or audio stream. On failure the
    // error (if asked for) carries qvplayerErrorDomain, the code and its message.
    bool openFile(const std::string& path, platform::Error* error);
    // The same for bytes held in memory (a received file, a test input); `name` stands for the
    // path in logs and path(). Such an input counts as a network source and opens nothing
    // further: no local file, no URL it names. The interrupt callback also ends its reads.
    bool openData(std::vector<uint8_t> bytes, const std::string& name, platform::Error* error);
    // Opens a timeshift ring's byte stream as the input, positioned at `ringTime` (see
    // setPosition). Such an input counts as a live network source (no duration, network
    // buffering); at the ring's newest byte, reading waits for more.
    bool openTimeshift(std::shared_ptr<QvTimeshiftRing> ring, double ringTime, platform::Error* error);
    // Closes the input. Sinks still attached to the packet tap are told the source is gone
    // (detached: the stream goes on elsewhere).
    void closeFile();

    // Every packet read (by decodeFrames or readPacket) is offered to the sinks attached here,
    // before it is decoded. The end of reading is told to them and takes them off.
    QvPacketTap& packetTap() { return _packetTap; }
    // Reads one packet and only offers it to the tap: a reader kept going while nothing is
    // decoded (the timeshift ring's, a recording's own connection). 0, or FFmpeg's error at the
    // end of reading (isEOF and readError are set then, and the sinks told).
    int readPacket();
    // Makes any blocking read give up from now on (any thread).
    void abortReading() { _abortReading = true; }

    // At least minDuration seconds of pictures (or sound, without video), all frames in
    // decoding order; nothing when neither a video nor an audio stream is open.
    std::optional<std::vector<QvMovieFrameRef>> decodeFrames(float minDuration);

    bool setupVideoFrameFormat(QvVideoFormat format);
    const QvMovieInfo& info();
    float startTime() const;
    std::optional<std::string> videoStreamFormatName() const;

    // Properties.
    const std::string& path() const { return _path; }
    bool isNetwork() const { return _isNetwork; }
    bool isEOF() const { return _isEOF; }
    // Why reading ended: 0 at the input's own end, else FFmpeg's error (a live connection lost
    // past its retries, say). Read on any thread.
    int readError() const { return _readError.load(); }
    double position() const { return _position; }
    void setPosition(float seconds);  // seeks
    float duration() const;
    float fps() const { return _fps; }
    float sampleRate() const;
    uint32_t frameWidth() const;
    uint32_t frameHeight() const;
    uint32_t audioStreamsCount() const { return static_cast<uint32_t>(_audioStreams.size()); }
    uint32_t subtitleStreamsCount() const { return static_cast<uint32_t>(_subtitleStreams.size()); }
    int32_t selectedAudioStream() const;
    // A position in audioStreams(), or -1 for no sound.
    void setSelectedAudioStream(int32_t selected);
    int32_t selectedSubtitleStream() const;
    void setSelectedSubtitleStream(int32_t selected);
    bool validVideo() const { return _videoStream != -1; }
    bool validAudio() const { return _audioStream != -1; }
    bool validSubtitles() const { return _subtitleStream != -1; }
    // The timeshift ring read, when the input is one.
    const std::shared_ptr<QvTimeshiftRing>& timeshiftRing() const { return _timeshiftRing; }
    QvVideoFormat videoFrameFormat() const { return _videoFrameFormat; }
    bool disableDeinterlacing() const { return _disableDeinterlacing; }
    void setDisableDeinterlacing(bool disable) { _disableDeinterlacing = disable; }
    const InterruptCallback& interruptCallback() const { return _interruptCallback; }
    // Takes effect for the next input opened.
    void setInterruptCallback(InterruptCallback callback) { _interruptCallback = std::move(callback); }
    // The user agent and referrer of the next input's HTTP requests.
    void setHttpHeaders(QvHttpHeaders headers) { _httpHeaders = std::move(headers); }

    bool interruptDecoder() const;
    // An opening that keeps growing memory is given up (see QvInputGuard).
    bool openingOverMemoryBudget() const;

    // Diagnostics: container index of the attached picture (-1 as unsigned when none) and
    // the field count of the subtitle stream's ASS event format (-1 when not found).
    uint32_t artworkStream() const { return _artworkStream; }
    int32_t subtitleASSEvents() const { return _subtitleASSEvents; }
    // Container indexes of every stream of a kind, in container order.
    const std::vector<int>& videoStreams() const { return _videoStreams; }
    const std::vector<int>& audioStreams() const { return _audioStreams; }
    const std::vector<int>& subtitleStreams() const { return _subtitleStreams; }

private:
    friend int interrupt_callback(void* context);

    QvDecoderError openInput(const std::string& path);
    // Gives the format context the bytes of openData to read; false when it cannot.
    bool attachMemoryInput(AVFormatContext* formatCtx);
    // The same for a timeshift ring's reader.
    bool attachTimeshiftInput(AVFormatContext* formatCtx);
    // Opens the streams of an input already open (openFile, openTimeshift).
    QvDecoderError openStreams();
    // setPosition within a timeshift ring: to the keyframe before, then frames up to the
    // position are dropped.
    void seekTimeshift(double seconds);
    // Tells the sinks that reading ended (once per input).
    void readingEnded(int error);
    QvDecoderError openVideoStream();
    QvDecoderError openVideoStream(int videoStream);
    QvDecoderError openAudioStream();
    QvDecoderError openAudioStream(int audioStream);
    QvDecoderError openSubtitleStream(int subtitleStream);
    void closeVideoStream();
    void closeAudioStream();
    void closeSubtitleStream();
    void closeScaler();
    bool setupScaler();
    // Chooses (or drops) the resampler for sound of the given shape; false when needed
    // but it cannot be made.
    bool setupResampler(int sampleFormat, int sampleRate, int channels);

    // Decoding steps.
    void receiveVideoFrames(std::vector<QvMovieFrameRef>& frames, float& decodedDuration,
                            float minDuration, bool& finished);
    void receiveAudioFrames(std::vector<QvMovieFrameRef>& frames, float& decodedDuration,
                            float minDuration, bool& finished);
    void decodeSubtitlePacket(const struct AVPacket* packet, std::vector<QvMovieFrameRef>& frames);
    void drainDecoders(std::vector<QvMovieFrameRef>& frames, float minDuration);
    std::shared_ptr<QvVideoFrame> handleVideoFrame();
    std::shared_ptr<QvAudioFrame> handleAudioFrame();
    std::shared_ptr<QvSubtitleFrame> handleSubtitle(const AVSubtitle& subtitle);

    // Destination of the RGB converter: RGB24 rows packed with alignment 1.
    struct Picture {
        uint8_t* data[4] = {};
        int linesize[4] = {};
    };

    std::unique_ptr<QvInputGuard> _inputGuard;  // outlives the input it guards
    std::unique_ptr<QvMemoryInput, QvMemoryInputDeleter> _memoryInput;  // openData's bytes; outlives the input too
    std::shared_ptr<QvTimeshiftRing> _timeshiftRing;
    std::unique_ptr<QvTimeshiftInput, QvTimeshiftInputDeleter> _timeshiftInput;  // outlives the input too
    // Frames before this position are dropped after a seek within a timeshift ring, which lands
    // on the keyframe before it (decoding queue).
    double _dropBefore = -1;
    QvPacketTap _packetTap;
    std::atomic<bool> _abortReading{false};
    AVFormatContextPtr _formatCtx;
    AVCodecContextPtr _videoCodecCtx;
    AVCodecContextPtr _audioCodecCtx;
    AVCodecContextPtr _subtitleCodecCtx;
    AVFramePtr _videoFrame;
    AVFramePtr _audioFrame;
    // Written on the decoding queue (a stream closed, switched or opened), read on any thread.
    std::atomic<int32_t> _videoStream{-1};
    std::atomic<int32_t> _audioStream{-1};
    std::atomic<int32_t> _subtitleStream{-1};
    Picture _picture;
    bool _pictureValid = false;
    SwsContextPtr _swsContext;
    double _videoTimeBase = 0;  // seconds per tick
    double _audioTimeBase = 0;  // seconds per tick
    std::atomic<double> _position{0};  // seconds; written on the decoding queue, read on any thread
    // Where a frame without a time stamp goes: just after the one before it (decoding queue).
    double _nextVideoPosition = 0;
    double _nextAudioPosition = 0;
    std::vector<int> _videoStreams;
    std::vector<int> _audioStreams;
    std::vector<int> _subtitleStreams;
    SwrContextPtr _swrContext;
    AVMemoryPtr _swrBuffer;
    uint32_t _swrBufferSize = 0;  // bytes
    std::optional<QvMovieInfo> _info;
    QvVideoFormat _videoFrameFormat = QvVideoFormatRGB;
    uint32_t _artworkStream = static_cast<uint32_t>(-1);
    int32_t _subtitleASSEvents = -1;
    std::string _path;
    bool _isNetwork = false;
    InterruptCallback _interruptCallback;
    QvHttpHeaders _httpHeaders;
    float _fps = 0;  // frames per second
    bool _disableDeinterlacing = false;
    std::atomic<bool> _isEOF{false};  // written on the decoding queue, read on any thread
    std::atomic<int> _readError{0};

    std::unique_ptr<QvDeinterlacer> _deinterlacer;
    // The shape of sound the resampler (or its absence) was chosen for.
    int _swrSourceFormat = -1;
    int _swrSourceRate = 0;
    int _swrSourceChannels = 0;
    // The picture shape the RGB converter was made for.
    int _swsSourceWidth = 0;
    int _swsSourceHeight = 0;
    int _swsSourceFormat = -1;
};

// FFmpeg's interrupt hook: non-zero makes a blocking FFmpeg call give up.
int interrupt_callback(void* context);

// Time base and frame rate of a stream (fps and timeBase may be null).
void avStreamFPSTimeBase(const AVStream* stream, const AVCodecContext* codecContext,
                         double defaultTimeBase, float* pFPS, double* pTimeBase);

// The plane's rows trimmed to min(linesize, width) bytes and stored back to back.
DataRef copyFrameData(const uint8_t* source, int linesize, int width, int height);

}  // namespace qvplayer

// Decoding packets into frames, picture and sound conversion, seeking.

#include "qvplayer/QvMovieDecoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>

#include "platform/audio/VectorOps.h"
#include "platform/foundation/ConsoleLog.h"
#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvDeinterlacer.h"
#include "qvplayer/QvMovieSubtitleASSParser.h"

using platform::consoleLog;

namespace qvplayer {

namespace {

// A picture the YUV layout can carry as it is: planar 4:2:0, 8 bits.
bool isPlanar420(int pixelFormat) {
    // The J format has the same plane layout and differs only in its colour range, so both can be
    // copied plane by plane.
    return pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

// FFmpeg pads rows to linesize, while the copy keeps only the visible bytes. With linesize 768,
// width 720 and height 576, the source advances 768 bytes per row and the result holds 720 x 576 =
// 414720 bytes.
DataRef copyFrameData(const uint8_t* source, int linesize, int width, int height) {
    width = std::min(linesize, width);
    // A zero or negative linesize also ends up here through the minimum above, so the caller gets
    // empty data rather than null.
    if (width <= 0 || height <= 0) return platform::Data::zeroed(0);
    // Widened before the multiplication below, so that the byte count is not computed in int.
    const size_t rowLength = static_cast<size_t>(width);
    // Every byte is written below.
    auto data = platform::Data::uninitialized(rowLength * static_cast<size_t>(height));
    uint8_t* destination = data->mutableBytes();
    for (int row = 0; row < height; ++row) {
        std::memcpy(destination, source, rowLength);
        destination += rowLength;
        source += linesize;
    }
    return data;
}

std::optional<std::vector<QvMovieFrameRef>> QvMovieDecoder::decodeFrames(float minDuration) {
    // No value means that nothing can be decoded, whereas an empty list means that this call
    // produced no frames.
    if (_videoStream == -1 && _audioStream == -1) return std::nullopt;

    std::vector<QvMovieFrameRef> result;
    float decodedDuration = 0;
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) return result;

    bool finished = false;
    // The flag is tested only between packets, so every frame the last packet yields is kept and
    // the result may run past minDuration. At 0.04 s per picture and a minDuration of 0.1, the sum
    // goes 0.04, 0.08, 0.12 and reading stops after the third picture.
    while (!finished) {
        if (const int read = av_read_frame(_formatCtx.get(), packet.get()); read < 0) {
            // Pictures and sound that the decoders still hold are delivered before the end.
            drainDecoders(result, minDuration);
            _isEOF = true;
            // The input's own end is stored as 0, and any other failure keeps FFmpeg's negative
            // code. readingEnded passes the same value on to the sinks.
            _readError = read == AVERROR_EOF ? 0 : read;
            readingEnded(_readError);
            break;
        }
        // Offered whatever stream it belongs to, so sinks also get packets of streams that are not
        // decoded here.
        _packetTap.offer(*packet);

        const int streamIndex = packet->stream_index;
        if (streamIndex == _videoStream) {
            // The receive call that follows a successful send takes out frames until the decoder
            // asks for input, which leaves it room for the next packet. A refused packet is
            // skipped and reading goes on.
            if (avcodec_send_packet(_videoCodecCtx.get(), packet.get()) < 0) {
                consoleLog("decode video error, skip packet");
            } else {
                receiveVideoFrames(result, decodedDuration, minDuration, finished);
            }
        } else if (streamIndex == _audioStream) {
            if (avcodec_send_packet(_audioCodecCtx.get(), packet.get()) < 0) {
                consoleLog("decode audio error, skip packet");
            } else {
                receiveAudioFrames(result, decodedDuration, minDuration, finished);
            }
        } else if (static_cast<uint32_t>(streamIndex) == _artworkStream) {
            // With no attached picture, _artworkStream is -1 as unsigned, which no packet's index
            // equals. An empty packet yields no artwork frame.
            if (packet->size) {
                auto frame = std::make_shared<QvArtworkFrame>();
                // Copied because the packet's bytes are released at the end of this pass, while
                // the frame lives on in the result.
                frame->setPicture(platform::Data::copy(packet->data, static_cast<size_t>(packet->size)));
                result.push_back(std::move(frame));
            }
        } else if (streamIndex == _subtitleStream) {
            decodeSubtitlePacket(packet.get(), result);
        }
        // av_read_frame overwrites the packet without releasing what it held, so each pass has to
        // drop its reference first.
        av_packet_unref(packet.get());
    }
    return result;
}

void QvMovieDecoder::receiveVideoFrames(std::vector<QvMovieFrameRef>& frames,
                                        float& decodedDuration, float minDuration,
                                        bool& finished) {
    // One packet may give no picture or several, as decoders hold pictures back to reorder them,
    // so this loops until the decoder has nothing more to give.
    for (;;) {
        const int received = avcodec_receive_frame(_videoCodecCtx.get(), _videoFrame.get());
        // EAGAIN means that the decoder wants another packet, and AVERROR_EOF that draining is
        // complete. Both are normal ends of the loop.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) {
            consoleLog("decode video error, skip packet");
            return;
        }
        // Must come before handleVideoFrame, which copies or converts the pixels out of this same
        // _videoFrame.
        if (!_disableDeinterlacing && _videoFrame->interlaced_frame) {
            if (!_deinterlacer) _deinterlacer = std::make_unique<QvDeinterlacer>();
            _deinterlacer->deinterlace(_videoFrame.get());
        }
        auto frame = handleVideoFrame();
        av_frame_unref(_videoFrame.get());
        if (frame && _dropBefore >= 0) {
            // A seek within a timeshift ring lands on the keyframe before the asked position.
            if (frame->position() + 0.5 * frame->duration() < _dropBefore) continue;
            // The first picture kept ends the dropping for sound as well, since receiveAudioFrames
            // tests the same field.
            _dropBefore = -1;
        }
        if (frame) {
            _position = frame->position();
            decodedDuration += frame->duration();
            // The comparison is strict, so a minDuration of 0 still asks for one picture with a
            // duration above zero.
            if (decodedDuration > minDuration) finished = true;
            frames.push_back(std::move(frame));
        }
    }
}

void QvMovieDecoder::receiveAudioFrames(std::vector<QvMovieFrameRef>& frames,
                                        float& decodedDuration, float minDuration,
                                        bool& finished) {
    for (;;) {
        const int received = avcodec_receive_frame(_audioCodecCtx.get(), _audioFrame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) {
            consoleLog("decode audio error, skip packet");
            return;
        }
        auto frame = handleAudioFrame();
        av_frame_unref(_audioFrame.get());
        if (frame && _dropBefore >= 0) {
            // Only sound that ends by the asked position is dropped; a block that straddles it is
            // kept whole. For 10 s, a block from 9.97 to 9.99 goes and one from 9.99 to 10.01
            // stays.
            if (frame->position() + frame->duration() <= _dropBefore) continue;
            // With video open, the mark is left for receiveVideoFrames to clear. Clearing it here
            // would let through the pictures between the keyframe and the asked position.
            if (_videoStream == -1) _dropBefore = -1;
        }
        if (frame) {
            // Sound counts towards minDuration and moves _position only when there is no video.
            // Otherwise the pictures set the pace and sound is just added to the list.
            if (_videoStream == -1) {
                _position = frame->position();
                decodedDuration += frame->duration();
                if (decodedDuration > minDuration) finished = true;
            }
            frames.push_back(std::move(frame));
        }
    }
}

void QvMovieDecoder::drainDecoders(std::vector<QvMovieFrameRef>& frames, float minDuration) {
    // This count and flag are local and the flag is not acted on, so everything the decoders still
    // hold is delivered, however long it lasts.
    float decodedDuration = 0;
    bool finished = false;
    // A null packet puts the decoder into draining: it gives out its held pictures and then
    // reports AVERROR_EOF, which ends the receive loop.
    if (_videoCodecCtx && avcodec_send_packet(_videoCodecCtx.get(), nullptr) >= 0) {
        receiveVideoFrames(frames, decodedDuration, minDuration, finished);
    }
    if (_audioCodecCtx && avcodec_send_packet(_audioCodecCtx.get(), nullptr) >= 0) {
        receiveAudioFrames(frames, decodedDuration, minDuration, finished);
    }
    // Drained decoders take no packets until flushed; a later read that succeeds (a live
    // source that recovers) must find them ready.
    if (_videoCodecCtx) avcodec_flush_buffers(_videoCodecCtx.get());
    if (_audioCodecCtx) avcodec_flush_buffers(_audioCodecCtx.get());
}

void QvMovieDecoder::decodeSubtitlePacket(const AVPacket* packet,
                                          std::vector<QvMovieFrameRef>& frames) {
    // This copies the struct without taking a reference, so it must not be released; decodeFrames
    // still owns the packet. Moving data and size here leaves the original untouched.
    AVPacket remaining = *packet;  // a view of the bytes not yet consumed
    while (remaining.size > 0) {
        AVSubtitle subtitle{};
        int gotSubtitle = 0;
        const int consumed =
            avcodec_decode_subtitle2(_subtitleCodecCtx.get(), &subtitle, &gotSubtitle, &remaining);
        if (consumed < 0) {
            consoleLog("decode subtitle error, skip packet");
            break;
        }
        if (gotSubtitle) {
            AVSubtitleScope release(&subtitle);
            // handleSubtitle copies the text into a string of its own, so the frame does not
            // depend on the AVSubtitle after this block.
            if (auto frame = handleSubtitle(subtitle)) frames.push_back(std::move(frame));
        }
        // Without this stop, a decoder that consumes nothing would be handed the same bytes
        // forever. Otherwise the view shrinks: of 120 bytes with 50 consumed, 70 are left for the
        // next pass.
        if (consumed == 0) break;
        remaining.data += consumed;
        remaining.size -= consumed;
    }
}

std::shared_ptr<QvVideoFrame> QvMovieDecoder::handleVideoFrame() {
    const AVFrame* picture = _videoFrame.get();
    if (!picture->data[0]) return nullptr;

    // The picture's own size: after a size change midway the codec context may not agree.
    const int width = picture->width;
    const int height = picture->height;
    if (!pictureSizeUsable(width, height)) return nullptr;

    std::shared_ptr<QvVideoFrame> frame;
    if (_videoFrameFormat == QvVideoFormatYUV) {
        // The layout was granted for a 4:2:0 stream; a picture in another format cannot be
        // carried in it.
        if (!isPlanar420(picture->format)) return nullptr;
        auto yuvFrame = std::make_shared<QvVideoFrameYUV>();
        yuvFrame->setLuma(copyFrameData(picture->data[0], picture->linesize[0], width, height));
        yuvFrame->setChromaB(copyFrameData(picture->data[1], picture->linesize[1], width / 2, height / 2));
        yuvFrame->setChromaR(copyFrameData(picture->data[2], picture->linesize[2], width / 2, height / 2));
        frame = std::move(yuvFrame);
    } else {
        // A live stream can change its picture size or pixel format midway, so the converter is
        // made again whenever the shape differs from the one it was built for.
        if (!_swsContext || width != _swsSourceWidth || height != _swsSourceHeight ||
            picture->format != _swsSourceFormat) {
            if (!setupScaler()) {
                consoleLog("fail setup video scaler");
                return nullptr;
            }
        }
        sws_scale(_swsContext.get(), picture->data, picture->linesize, 0, height, _picture.data,
                  _picture.linesize);
        auto rgbFrame = std::make_shared<QvVideoFrameRGB>();
        rgbFrame->setLinesize(static_cast<uint32_t>(_picture.linesize[0]));
        // _picture is the converter's single destination and the next picture overwrites it, so
        // each frame takes its own copy. At 1920 x 1080, that is 5760 bytes per row and 6220800
        // bytes in all.
        rgbFrame->setRgb(platform::Data::copy(
            _picture.data[0], static_cast<size_t>(_picture.linesize[0]) * static_cast<size_t>(height)));
        frame = std::move(rgbFrame);
    }

    frame->setWidth(static_cast<uint32_t>(width));
    frame->setHeight(static_cast<uint32_t>(height));
    // Time stamps count ticks of the stream's time base: with 1/90000 s per tick, 900000 becomes
    // 10 s.
    frame->setPosition(picture->best_effort_timestamp != AV_NOPTS_VALUE
                           ? static_cast<double>(picture->best_effort_timestamp) * _videoTimeBase
                           : _nextVideoPosition);

    const int64_t frameDuration = picture->pkt_duration;
    if (frameDuration) {
        const double duration = static_cast<double>(frameDuration) * _videoTimeBase;
        frame->setDuration(static_cast<float>(duration + (picture->repeat_pict * _videoTimeBase) * 0.5));
    } else {
        // Without a duration from the packet, the picture lasts one frame interval, 0.04 s at 25
        // fps.
        frame->setDuration(1.0f / _fps);
    }
    // A picture without a time stamp follows the one before it.
    _nextVideoPosition = frame->position() + frame->duration();
    return frame;
}

std::shared_ptr<QvAudioFrame> QvMovieDecoder::handleAudioFrame() {
    const AVFrame* sound = _audioFrame.get();
    if (!sound->data[0]) return nullptr;

    const auto audioManager = QvAudioManager::audioManager();
    const uint32_t numChannels = audioManager->numOutputChannels();
    const double samplingRate = audioManager->samplingRate();

    // The resampler was chosen for the shape of sound the stream declared; live streams
    // change it (stereo to 5.1 at a programme break), so a new shape chooses again.
    const int sourceChannels = sound->ch_layout.nb_channels;
    // Also keeps the channel division below from dividing by zero.
    if (sourceChannels <= 0) return nullptr;
    if (sound->format != _swrSourceFormat || sound->sample_rate != _swrSourceRate ||
        sourceChannels != _swrSourceChannels) {
        if (!setupResampler(sound->format, sound->sample_rate, sourceChannels)) {
            consoleLog("fail resample audio");
            return nullptr;
        }
    }

    const void* audioData;
    uint32_t numFrames;
    if (_swrContext) {
        const double sampleRatio = samplingRate / sound->sample_rate;
        const uint32_t channelRatio = numChannels / static_cast<uint32_t>(sourceChannels);
        // Room for the converted sound, doubled to leave space for samples the resampler held
        // back. From 44100 to 48000 Hz in stereo, 1.088 x 1 x 2 is cut to 2, so 1024 samples get
        // room for 2048 per channel, or 8192 bytes, where about 1115 are expected.
        const uint32_t ratio = static_cast<uint32_t>(std::max(sampleRatio, 1.0) *
                                                     std::max(channelRatio, 1u) * 2);
        const int bufSize = av_samples_get_buffer_size(
            nullptr, static_cast<int>(numChannels), static_cast<int>(ratio) * sound->nb_samples,
            AV_SAMPLE_FMT_S16, 1);
        if (bufSize < 0) {
            consoleLog("fail resample audio");
            return nullptr;
        }
        // The buffer is kept between calls and only grows, so blocks of a steady size cause no
        // further allocation.
        if (!_swrBuffer || _swrBufferSize < static_cast<uint32_t>(bufSize)) {
            _swrBufferSize = static_cast<uint32_t>(bufSize);
            _swrBuffer.reset(static_cast<uint8_t*>(av_realloc(_swrBuffer.release(), _swrBufferSize)));
            if (!_swrBuffer) {
                _swrBufferSize = 0;
                consoleLog("fail resample audio");
                return nullptr;
            }
        }
        // Interleaved 16-bit output has a single plane, so only the first pointer is used.
        uint8_t* outbuf[2] = {_swrBuffer.get(), nullptr};
        // extended_data: planar sound of more than eight channels has planes past data[].
        const int converted = swr_convert(_swrContext.get(), outbuf,
                                          static_cast<int>(ratio) * sound->nb_samples,
                                          const_cast<const uint8_t**>(sound->extended_data), sound->nb_samples);
        if (converted < 0) {
            consoleLog("fail resample audio");
            return nullptr;
        }
        audioData = _swrBuffer.get();
        // swr_convert returns samples per channel, which may be fewer than the room offered, so
        // the sizes below follow this count.
        numFrames = static_cast<uint32_t>(converted);
    } else {
        // Without a resampler the bytes are read below as interleaved 16-bit samples, so any other
        // format has to be refused.
        if (sound->format != AV_SAMPLE_FMT_S16) {
            consoleLog("bucheck, audio format is invalid");
            return nullptr;
        }
        audioData = sound->data[0];
        numFrames = static_cast<uint32_t>(sound->nb_samples);
    }

    const size_t numElements = static_cast<size_t>(numFrames) * numChannels;
    auto samples = platform::Data::uninitialized(numElements * sizeof(float));
    float* floats = reinterpret_cast<float*>(samples->mutableBytes());
    // Maps 32767 to 1.0; the lowest value, -32768, lands just below -1.0.
    const float scale = 1.0f / 32767.0f;
    platform::vDSP_vflt16(static_cast<const int16_t*>(audioData), 1, floats, 1, numElements);
    platform::vDSP_vsmul(floats, 1, &scale, floats, 1, numElements);

    auto frame = std::make_shared<QvAudioFrame>();
    // What the samples last at the output's rate: the resampler may hand out more or fewer
    // than the packet held.
    const double samplesDuration = static_cast<double>(samples->length()) / (numChannels * 4 * samplingRate);
    frame->setPosition(sound->best_effort_timestamp != AV_NOPTS_VALUE
                           ? static_cast<double>(sound->best_effort_timestamp) * _audioTimeBase
                           : _nextAudioPosition);
    // Advances by the length of the samples, not by the packet's stated duration, so blocks
    // without time stamps follow on without gap or overlap.
    _nextAudioPosition = frame->position() + samplesDuration;
    frame->setDuration(static_cast<float>(static_cast<double>(sound->pkt_duration) * _audioTimeBase));
    if (frame->duration() == 0) {
        // Sound without a packet duration lasts as long as its samples.
        frame->setDuration(static_cast<float>(samplesDuration));
    }
    frame->setSamples(std::move(samples));
    return frame;
}

std::shared_ptr<QvSubtitleFrame> QvMovieDecoder::handleSubtitle(const AVSubtitle& subtitle) {
    std::string text;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (!rect) continue;
        // Plain text wins over ASS. An ASS event is used only when the stream's event format was
        // found, that is, when _subtitleASSEvents is not -1.
        if (rect->text && rect->text[0]) {
            text += rect->text;
        } else if (rect->ass && _subtitleASSEvents != -1) {
            const std::string_view event(rect->ass);
            if (event.empty()) continue;
            // FFmpeg gives the event's fields (ReadOrder, Layer, Style, Name, MarginL,
            // MarginR, MarginV, Effect, Text) without the "Dialogue:" prefix and timing;
            // whole dialogue lines follow the stream's own event format.
            const auto fields = event.starts_with("Dialogue:")
                ? QvMovieSubtitleASSParser::parseDialogue(event, static_cast<uint32_t>(_subtitleASSEvents))
                : QvMovieSubtitleASSParser::parseDialogue("Dialogue:" + std::string(event), 9);
            // The text is the last field of an event; the fields before it are not shown.
            if (fields && !fields->empty() && !fields->back().empty()) {
                text += QvMovieSubtitleASSParser::removeCommandsFromEventText(fields->back());
            }
        }
    }
    // Bitmap subtitles carry neither text nor ASS, so they end here and give no frame.
    if (text.empty()) return nullptr;

    auto frame = std::make_shared<QvSubtitleFrame>();
    frame->setText(std::move(text));
    // The presentation time keeps its fraction of a second: cutting it to whole seconds
    // would show a cue up to a second early.
    frame->setPosition(static_cast<float>(static_cast<double>(subtitle.pts) / 1000000.0 +
                                          subtitle.start_display_time / 1000.0));
    frame->setDuration(static_cast<float>(subtitle.end_display_time - subtitle.start_display_time) /
                       1000.0f);
    return frame;
}

// Nothing is decoded or drained here, so frames the decoders hold stay where they are. At the
// input's own end, the caller gets AVERROR_EOF while readError() reports 0.
int QvMovieDecoder::readPacket() {
    if (!_formatCtx) return AVERROR(EINVAL);
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) return AVERROR(ENOMEM);
    const int read = av_read_frame(_formatCtx.get(), packet.get());
    if (read < 0) {
        _isEOF = true;
        _readError = read == AVERROR_EOF ? 0 : read;
        readingEnded(_readError);
        return read;
    }
    _packetTap.offer(*packet);
    return 0;
}

void QvMovieDecoder::readingEnded(int error) {
    // Given up on purpose (a zap, a stop): the stream itself did not end.
    if (interruptDecoder()) {
        _packetTap.detachAll(0, true);
    } else {
        _packetTap.detachAll(error, false);
    }
}

void QvMovieDecoder::setPosition(float seconds) {
    if (_timeshiftRing) {
        seekTimeshift(seconds);
        return;
    }
    // Set at once, so that position() shows the target before the first frame after the seek is
    // decoded. Frames without time stamps are counted from there too.
    _position = seconds;
    _nextVideoPosition = seconds;
    _nextAudioPosition = seconds;
    // Clears the previous end, so that an input read to its end can be played again from the new
    // position.
    _isEOF = false;
    _readError = 0;

    if (_videoStream != -1) {
        const auto ts = static_cast<int64_t>(seconds / _videoTimeBase);
        avformat_seek_file(_formatCtx.get(), _videoStream, ts, ts, ts, AVSEEK_FLAG_FRAME);
        // Drops the pictures decoded before the seek; otherwise they would come out first, with
        // their old times.
        avcodec_flush_buffers(_videoCodecCtx.get());
    }
    if (_audioStream != -1) {
        const auto ts = static_cast<int64_t>(seconds / _audioTimeBase);
        avformat_seek_file(_formatCtx.get(), _audioStream, ts, ts, ts, AVSEEK_FLAG_FRAME);
        avcodec_flush_buffers(_audioCodecCtx.get());
    }
}

// Picks the layout handleVideoFrame produces from now on. False means that YUV was refused and RGB
// is in force, so the caller must then expect RGB frames.
bool QvMovieDecoder::setupVideoFrameFormat(QvVideoFormat format) {
    if (format == QvVideoFormatYUV && _videoCodecCtx && isPlanar420(_videoCodecCtx->pix_fmt)) {
        _videoFrameFormat = QvVideoFormatYUV;
        return true;
    }
    _videoFrameFormat = QvVideoFormatRGB;
    return format == QvVideoFormatRGB;
}

}  // namespace qvplayer

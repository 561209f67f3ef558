// Decoding: the stopping rule, picture layouts, sound conversion, subtitles, the end of the
// input and seeking.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/DecoderTestSupport.h"

using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::decodeToEnd;
using doriva::test::fixturePath;
using doriva::test::framesOf;

namespace {

class DecoderDecodeTest : public ::testing::Test {
protected:
    void SetUp() override { doriva::test::activateAudioOutput(44100, 2); }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DecoderDecodeTest, ACallEndsOnceMoreThanTheMinimumIsDecoded) {
    // 25 fps: two pictures make 0.08 s, not more than 0.1; the third makes 0.12.
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("h264.ts"), nullptr));
    auto frames = decoder.decodeFrames(0.1f);
    ASSERT_TRUE(frames);
    auto video = framesOf<QvVideoFrame>(*frames, QvFrameKindVideo);
    ASSERT_EQ(video.size(), 3u);
    for (const auto& frame : video) EXPECT_FLOAT_EQ(frame->duration(), 0.04f);
    EXPECT_FLOAT_EQ(decoder.position(), video.back()->position());

    // A minimum of 0: the decoder holds back the first packets of a B-frame stream, and
    // the call goes on until one completes a picture.
    QvMovieDecoder zero;
    ASSERT_TRUE(zero.openFile(fixturePath("h264.ts"), nullptr));
    frames = zero.decodeFrames(0);
    ASSERT_TRUE(frames);
    EXPECT_EQ(framesOf<QvVideoFrame>(*frames, QvFrameKindVideo).size(), 1u);
}

TEST_F(DecoderDecodeTest, EveryPictureComesOutAndTheEndIsReported) {
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("h264.ts"), nullptr));
    EXPECT_NEAR(decoder.startTime(), 1.48f, 1e-4f);
    auto all = decodeToEnd(decoder);
    auto video = framesOf<QvVideoFrame>(all, QvFrameKindVideo);
    // The two pictures that B-frame decoding holds back arrive too.
    ASSERT_EQ(video.size(), 25u);
    for (size_t i = 1; i < video.size(); ++i) {
        EXPECT_NEAR(video[i]->position() - video[i - 1]->position(), 0.04f, 1e-4f) << i;
    }
    EXPECT_NEAR(video.front()->position(), 1.48f, 1e-4f);  // time stamps are not shifted

    auto after = decoder.decodeFrames(0.1f);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    EXPECT_TRUE(decoder.isEOF());

    decoder.setPosition(0);
    EXPECT_FALSE(decoder.isEOF());
    EXPECT_FLOAT_EQ(decoder.position(), 0);
    EXPECT_EQ(framesOf<QvVideoFrame>(decodeToEnd(decoder), QvFrameKindVideo).size(), 25u);
}

TEST_F(DecoderDecodeTest, YuvPlanesAreTrimmedToThePictureSize) {
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("h264-aac.mp4"), nullptr));
    ASSERT_TRUE(decoder.setupVideoFrameFormat(QvVideoFormatYUV));
    auto frames = decoder.decodeFrames(0.1f);
    ASSERT_TRUE(frames);
    auto video = framesOf<QvVideoFrameYUV>(*frames, QvFrameKindVideo);
    ASSERT_FALSE(video.empty());
    const auto& frame = video.front();
    EXPECT_EQ(frame->format(), QvVideoFormatYUV);
    EXPECT_EQ(frame->width(), 64u);
    EXPECT_EQ(frame->height(), 48u);
    EXPECT_EQ(frame->luma()->length(), 64u * 48u);
    EXPECT_EQ(frame->chromaB()->length(), 32u * 24u);
    EXPECT_EQ(frame->chromaR()->length(), 32u * 24u);
}

TEST(CopyFrameData, DropsRowPaddingAndKeepsRowOrder) {
    struct Case {
        int linesize, width, height;
        size_t expected;
    };
    const Case cases[] = {
        {10 + 64, 10, 3, 30},  // luma rows with 64 spare bytes
        {5 + 32, 5, 2, 10},    // chroma rows with 32 spare bytes
        {4, 6, 2, 8},          // a line shorter than the width bounds the row
        {8, 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linesize);
        std::vector<uint8_t> plane(static_cast<size_t>(c.linesize * c.height));
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i);
        auto data = copyFrameData(plane.data(), c.linesize, c.width, c.height);
        ASSERT_EQ(data->length(), c.expected);
        const size_t row = c.height ? c.expected / static_cast<size_t>(c.height) : 0;
        for (size_t i = 0; i < data->length(); ++i) {
            const size_t r = i / row, x = i % row;
            EXPECT_EQ(data->bytes()[i], plane[r * static_cast<size_t>(c.linesize) + x]) << i;
        }
    }
}

TEST_F(DecoderDecodeTest, LayoutChoiceFollowsThePixelFormat) {
    QvMovieDecoder yuv420;
    ASSERT_TRUE(yuv420.openFile(fixturePath("h264-aac.mp4"), nullptr));
    EXPECT_TRUE(yuv420.setupVideoFrameFormat(QvVideoFormatYUV));
    EXPECT_TRUE(yuv420.setupVideoFrameFormat(QvVideoFormatRGB));

    QvMovieDecoder yuv422;
    ASSERT_TRUE(yuv422.openFile(fixturePath("h264-422.mkv"), nullptr));
    EXPECT_FALSE(yuv422.setupVideoFrameFormat(QvVideoFormatYUV));
    auto frames = yuv422.decodeFrames(0.1f);
    ASSERT_TRUE(frames);
    auto video = framesOf<QvVideoFrameRGB>(*frames, QvFrameKindVideo);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0]->format(), QvVideoFormatRGB);
    EXPECT_EQ(video[0]->linesize(), 3u * 64u);
    EXPECT_EQ(video[0]->rgb()->length(), 3u * 64u * 48u);
    auto image = video[0]->asImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 64u);

    QvMovieDecoder soundOnly;
    ASSERT_TRUE(soundOnly.openFile(fixturePath("s16-44100-stereo.wav"), nullptr));
    EXPECT_FALSE(soundOnly.setupVideoFrameFormat(QvVideoFormatYUV));
}

TEST_F(DecoderDecodeTest, SoundIsSixteenBitScaledToFloat) {
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("s16-44100-stereo.wav"), nullptr));
    auto all = decodeToEnd(decoder);
    auto audio = framesOf<QvAudioFrame>(all, QvFrameKindAudio);
    ASSERT_FALSE(audio.empty());

    // The file's own samples, after its 44-byte header.
    const std::string wav = readFile(fixturePath("s16-44100-stereo.wav"));
    const auto* pcm = reinterpret_cast<const int16_t*>(wav.data() + 44);
    size_t offset = 0;
    for (const auto& frame : audio) {
        const auto* samples = reinterpret_cast<const float*>(frame->samples()->bytes());
        const size_t count = frame->samples()->length() / sizeof(float);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(samples[i], static_cast<float>(pcm[offset + i]) * (1.0f / 32767.0f)) << offset + i;
        }
        offset += count;
    }
    EXPECT_EQ(offset, 22050u * 2);
    // 1024 sample frames of two channels: 8192 bytes lasting 1024 / 44100 s.
    EXPECT_EQ(audio[0]->samples()->length(), 8192u);
    EXPECT_NEAR(audio[0]->duration(), 1024.0f / 44100, 1e-6f);
    EXPECT_FLOAT_EQ(audio[1]->position(), 1024.0f / 44100);
    // Without video, sound drives the position.
    EXPECT_FLOAT_EQ(decoder.position(), audio.back()->position());
}

// Decodes to the end: the bytes of float sound delivered and its largest magnitude.
struct SoundTotals {
    size_t bytes = 0;
    float peak = 0;
};

SoundTotals soundToTheEnd(QvMovieDecoder& decoder) {
    SoundTotals totals;
    for (const auto& frame : framesOf<QvAudioFrame>(decodeToEnd(decoder), QvFrameKindAudio)) {
        totals.bytes += frame->samples()->length();
        const auto* samples = reinterpret_cast<const float*>(frame->samples()->bytes());
        for (size_t i = 0; i < frame->samples()->length() / 4; ++i) {
            totals.peak = std::max(totals.peak, std::fabs(samples[i]));
        }
    }
    return totals;
}

TEST_F(DecoderDecodeTest, ResampledSoundKeepsItsLengthInTheOutputFormat) {
    const std::pair<const char*, double> cases[] = {
        {"f32-48000-stereo.wav", 0.5},
        {"s16-22050-mono.wav", 0.5},  // up-sampled and up-mixed: the buffer grows 8-fold
    };
    for (const auto& [file, seconds] : cases) {
        SCOPED_TRACE(file);
        QvMovieDecoder decoder;
        ASSERT_TRUE(decoder.openFile(fixturePath(file), nullptr));
        const auto [bytes, peak] = soundToTheEnd(decoder);
        const double expected = seconds * 44100 * 2 * sizeof(float);
        EXPECT_NEAR(static_cast<double>(bytes), expected, expected * 0.02);
        EXPECT_GT(peak, 0.05f);  // the sine (amplitude 1/8, -3 dB when spread) survives
        EXPECT_LE(peak, 1.0f);
    }
}

// Planes past the eighth live only in the frame's extended data; resampling every channel
// (44.1 to 48 kHz) reads them all.
TEST_F(DecoderDecodeTest, SoundOfSixteenPlanesIsResampledWhole) {
    doriva::test::activateAudioOutput(48000, 2);
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("vorbis-16ch.mka"), nullptr));
    const auto [bytes, peak] = soundToTheEnd(decoder);
    const double expected = 0.5 * 48000 * 2 * sizeof(float);
    EXPECT_NEAR(static_cast<double>(bytes), expected, expected * 0.03);
    EXPECT_GT(peak, 0.05f);
    doriva::test::activateAudioOutput(44100, 2);
}

TEST_F(DecoderDecodeTest, SoundFollowsTheOutputChannelCount) {
    doriva::test::activateAudioOutput(48000, 1);
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("f32-48000-stereo.wav"), nullptr));
    auto audio = framesOf<QvAudioFrame>(decodeToEnd(decoder), QvFrameKindAudio);
    ASSERT_FALSE(audio.empty());
    size_t bytes = 0;
    for (const auto& frame : audio) bytes += frame->samples()->length();
    EXPECT_NEAR(static_cast<double>(bytes), 0.5 * 48000 * 1 * 4, 0.5 * 48000 * 4 * 0.02);
    doriva::test::activateAudioOutput(44100, 2);
}

TEST_F(DecoderDecodeTest, SubtitlesArePlainTextAtTheirTime) {
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("tracks.mkv"), nullptr));
    decoder.setSelectedSubtitleStream(0);
    auto subtitles = framesOf<QvSubtitleFrame>(decodeToEnd(decoder), QvFrameKindSubtitle);
    ASSERT_EQ(subtitles.size(), 2u);
    EXPECT_EQ(subtitles[0]->text(), "First line");
    // The muxer shifted every stream by the sound's priming delay; the video's start time
    // tells how much.
    const float start = decoder.startTime();
    EXPECT_NEAR(start, 0.023f, 0.002f);
    EXPECT_NEAR(subtitles[0]->position() - start, 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(subtitles[0]->duration(), 0.5f);
    EXPECT_EQ(subtitles[1]->text(), "Second line one\nline two, with comma");
    // Fractions of a second are kept: the cue starts at 1.5 s, not at 1 s.
    EXPECT_NEAR(subtitles[1]->position() - start, 1.5f, 1e-4f);
    EXPECT_FLOAT_EQ(subtitles[1]->duration(), 1.0f);

    // Subtitles off: none.
    QvMovieDecoder off;
    ASSERT_TRUE(off.openFile(fixturePath("tracks.mkv"), nullptr));
    EXPECT_TRUE(framesOf<QvSubtitleFrame>(decodeToEnd(off), QvFrameKindSubtitle).empty());
}

TEST_F(DecoderDecodeTest, SeekingLandsOnAKeyframeNearTheTarget) {
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(fixturePath("h264-aac.mp4"), nullptr));
    decoder.setPosition(0.6f);
    EXPECT_FLOAT_EQ(decoder.position(), 0.6f);
    auto frames = decoder.decodeFrames(0.1f);
    ASSERT_TRUE(frames);
    auto video = framesOf<QvVideoFrame>(*frames, QvFrameKindVideo);
    ASSERT_FALSE(video.empty());
    // Keyframes every 12 pictures (0.48 s): decoding resumes at one of the two around the
    // target, never from the start.
    const float first = video.front()->position();
    EXPECT_TRUE(std::fabs(first - 0.48f) < 1e-3f || std::fabs(first - 0.96f) < 1e-3f) << first;
    auto audio = framesOf<QvAudioFrame>(*frames, QvFrameKindAudio);
    ASSERT_FALSE(audio.empty());
    EXPECT_GT(audio.front()->position(), 0.4f);
}

TEST_F(DecoderDecodeTest, InterlacedPicturesAreDeinterlacedUnlessDisabled) {
    std::vector<std::string> lumas[2];
    for (int disabled = 0; disabled < 2; ++disabled) {
        QvMovieDecoder decoder;
        decoder.setDisableDeinterlacing(disabled == 1);
        ASSERT_TRUE(decoder.openFile(fixturePath("h264-interlaced.mkv"), nullptr));
        ASSERT_TRUE(decoder.setupVideoFrameFormat(QvVideoFormatYUV));
        for (const auto& frame : framesOf<QvVideoFrameYUV>(decodeToEnd(decoder), QvFrameKindVideo)) {
            EXPECT_EQ(frame->luma()->length(), 64u * 48u);
            lumas[disabled].emplace_back(reinterpret_cast<const char*>(frame->luma()->bytes()),
                                         frame->luma()->length());
        }
    }
    ASSERT_EQ(lumas[0].size(), 10u);
    ASSERT_EQ(lumas[0].size(), lumas[1].size());
    for (size_t i = 0; i < lumas[0].size(); ++i) {
        EXPECT_NE(lumas[0][i], lumas[1][i]) << i;
        // The filter rebuilds every second line only.
        EXPECT_EQ(lumas[0][i].substr(0, 64), lumas[1][i].substr(0, 64)) << i;
    }
}

TEST_F(DecoderDecodeTest, CorruptPacketsAreSkippedAndDecodingGoesOn) {
    std::string bytes = readFile(fixturePath("h264.ts"));
    ASSERT_GT(bytes.size(), 12000u);
    // Spoil the payload of a few transport packets in the middle, leaving their headers.
    for (size_t packet = 40; packet < 48; ++packet) {
        for (size_t i = 8; i < 188; ++i) bytes[packet * 188 + i] = static_cast<char>((i * 37) & 0xff);
    }
    const std::string path = fixturePath("corrupt-test.ts");
    std::ofstream(path, std::ios::binary) << bytes;

    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(path, nullptr));
    auto video = framesOf<QvVideoFrame>(decodeToEnd(decoder), QvFrameKindVideo);
    EXPECT_GT(video.size(), 12u);
    EXPECT_NEAR(video.back()->position(), 1.48f + 24 * 0.04f, 0.01f);
}

}  // namespace

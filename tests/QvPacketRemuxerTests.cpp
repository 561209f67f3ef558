// The packet remuxer: a source's packets into MPEG-TS or Matroska without decoding, on a
// timeline that stays continuous across the source clock's wraps and jumps, with keyframe byte
// offsets a reader can start from; and the container's refusal of codecs it cannot carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvPacketRemuxer.h"
#include "tests/DecoderTestSupport.h"
#include "tests/PacketPathTestSupport.h"

namespace {

namespace fs = std::filesystem;
using doriva::test::packetClips;
using qvplayer::QvContainer;
using qvplayer::QvPacketRemuxer;

constexpr double kFrame = 0.04;  // seconds: the fixtures' 25 pictures a second

struct Remuxed {
    std::vector<QvPacketRemuxer::Written> written;
    bool finished = false;
};

// Every packet of the input through a remuxer to `output`; null with the reason when the
// remuxer cannot be made.
std::optional<Remuxed> remux(const std::string& input, QvContainer container, const std::string& output,
                             std::string* why) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, input.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open " << input;
        return std::nullopt;
    }
    qvplayer::AVFormatContextPtr context(opened);
    EXPECT_GE(avformat_find_stream_info(opened, nullptr), 0);
    auto remuxer = QvPacketRemuxer::toFile(qvplayer::QvStreamLayout::of(opened), container, output, why);
    if (!remuxer) return std::nullopt;
    Remuxed result;
    qvplayer::AVPacketPtr packet(av_packet_alloc());
    while (av_read_frame(opened, packet.get()) == 0) {
        int error = 0;
        if (const auto written = remuxer->write(*packet, &error)) result.written.push_back(*written);
        EXPECT_EQ(error, 0);
        av_packet_unref(packet.get());
    }
    result.finished = remuxer->finish();
    return result;
}

std::vector<double> decodedPictures(const std::string& path) { return doriva::test::readBack(path).pictures; }

class QvPacketRemuxerTest : public ::testing::Test {
protected:
    void SetUp() override {
        doriva::test::activateAudioOutput();
        ASSERT_TRUE(packetClips().made) << "ffmpeg could not make the fixtures";
        _output = packetClips().folder / ("out-" + std::to_string(++_count));
        fs::create_directories(_output);
    }
    void TearDown() override { fs::remove_all(_output); }
    std::string output(const char* name) const { return (_output / name).string(); }

private:
    fs::path _output;
    static inline int _count = 0;
};

// A source whose clock wraps or jumps still makes a file that plays from end to end.
TEST_F(QvPacketRemuxerTest, TimelineStaysContinuousAcrossWrapsAndJumps) {
    struct Row {
        const char* source;
        double seconds;  // of pictures
    };
    for (const Row& row : {Row{"wrap.ts", 8}, Row{"jump.ts", 8}}) {
        SCOPED_TRACE(row.source);
        std::string why;
        const auto remuxed = remux(packetClips().path(row.source), QvContainer::MpegTs, output("out.ts"), &why);
        ASSERT_TRUE(remuxed) << why;
        EXPECT_TRUE(remuxed->finished);
        // What the remuxer says it wrote only moves forward.
        double latestKeyframe = 0;
        int64_t latestOffset = -1;
        for (const auto& written : remuxed->written) {
            if (!written.videoKeyframe) continue;
            EXPECT_GT(written.time, latestKeyframe);
            EXPECT_GT(written.byteOffset, latestOffset);
            latestKeyframe = written.time;
            latestOffset = written.byteOffset;
        }

        const auto source = decodedPictures(packetClips().path(row.source));
        const auto pictures = decodedPictures(output("out.ts"));
        ASSERT_EQ(pictures.size(), source.size());
        EXPECT_NEAR(pictures.front(), QvPacketRemuxer::kOutputStart, 2 * kFrame);
        ASSERT_TRUE(doriva::test::onlyGrows(pictures));
        EXPECT_LE(doriva::test::largestGap(pictures), kFrame + 0.1);
        EXPECT_NEAR(pictures.back() - pictures.front() + kFrame, row.seconds, 0.3);
    }
}

// A keyframe's byte offset is where a reader can start: the bytes from there decode from
// that picture on (the ring's seeks rely on it).
TEST_F(QvPacketRemuxerTest, KeyframeOffsetsStartAPictureThatDecodes) {
    std::string why;
    const auto remuxed = remux(packetClips().path("wrap.ts"), QvContainer::MpegTs, output("out.ts"), &why);
    ASSERT_TRUE(remuxed) << why;
    std::vector<QvPacketRemuxer::Written> keyframes;
    for (const auto& written : remuxed->written) {
        if (written.videoKeyframe) keyframes.push_back(written);
    }
    ASSERT_GE(keyframes.size(), 6u);
    EXPECT_EQ(keyframes.front().byteOffset, 0);
    std::ifstream in(output("out.ts"), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Past the wrap, and the last one.
    for (size_t k : {size_t{5}, keyframes.size() - 1}) {
        SCOPED_TRACE(k);
        const auto& keyframe = keyframes[k];
        ASSERT_LT(static_cast<size_t>(keyframe.byteOffset), bytes.size());
        EXPECT_EQ(keyframe.byteOffset % 188, 0);
        {
            std::ofstream tail(output("tail.ts"), std::ios::binary);
            tail.write(bytes.data() + keyframe.byteOffset, static_cast<std::streamsize>(bytes.size() - keyframe.byteOffset));
        }
        const auto pictures = decodedPictures(output("tail.ts"));
        ASSERT_FALSE(pictures.empty());
        EXPECT_NEAR(pictures.front(), keyframe.time, 1e-3);
    }
}

TEST_F(QvPacketRemuxerTest, CodecMpegTsCannotCarryFallsToMatroska) {
    std::string why;
    EXPECT_FALSE(remux(packetClips().path("lossless.mkv"), QvContainer::MpegTs, output("out.ts"), &why));
    EXPECT_NE(why.find("ffv1"), std::string::npos) << why;
    EXPECT_FALSE(QvPacketRemuxer::carries(QvContainer::MpegTs, AV_CODEC_ID_FFV1));
    EXPECT_TRUE(QvPacketRemuxer::carries(QvContainer::Matroska, AV_CODEC_ID_FFV1));

    why.clear();
    const std::string mkv = output((std::string("out") + QvPacketRemuxer::extension(QvContainer::Matroska)).c_str());
    const auto remuxed = remux(packetClips().path("lossless.mkv"), QvContainer::Matroska, mkv, &why);
    ASSERT_TRUE(remuxed) << why;
    EXPECT_TRUE(remuxed->finished);
    const auto source = decodedPictures(packetClips().path("lossless.mkv"));
    const auto pictures = decodedPictures(mkv);
    EXPECT_EQ(pictures.size(), source.size());
    EXPECT_TRUE(std::is_sorted(pictures.begin(), pictures.end()));
}

}  // namespace

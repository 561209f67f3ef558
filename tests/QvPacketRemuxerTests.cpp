// The packet remuxer: a source's packets into MPEG-TS or Matroska without decoding, on a
// timeline that stays continuous across the source clock's wraps and jumps, with keyframe byte
// offsets a reader can start from; and the container's refusal of codecs it cannot carry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvPacketRemuxer.h"
#include "tests/DecoderTestSupport.h"

namespace {

namespace fs = std::filesystem;
using qvplayer::QvContainer;
using qvplayer::QvPacketRemuxer;

constexpr double kFrame = 0.04;  // seconds: the fixtures' 25 pictures a second

bool runFfmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// The suite's media, made once per run in a temp folder of its own.
struct Media {
    fs::path folder;
    bool made = false;
    Media() {
        folder = fs::temp_directory_path() / ("doriva-remux-media-" + std::to_string(getpid()));
        fs::create_directories(folder);
        const std::string picture = "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 ";
        const std::string codecs = "-c:v mpeg2video -g 25 -bf 0 -c:a mp2 -b:a 64k ";
        // The 33-bit clock of MPEG-TS wraps at 95443.7 s: 3.7 s into this one.
        made = runFfmpeg(picture + "-t 8 " + codecs + "-output_ts_offset 95440 " + path("wrap.ts")) &&
               runFfmpeg(picture + "-t 4 " + codecs + path("a.ts")) &&
               runFfmpeg(picture + "-t 4 " + codecs + "-output_ts_offset 5000 " + path("b.ts")) &&
               runFfmpeg("-f lavfi -i testsrc2=size=160x90:rate=25 -t 2 -c:v ffv1 " + path("lossless.mkv"));
        if (made) {
            // A new segment's discontinuity: two streams back to back.
            std::ofstream joined(folder / "jump.ts", std::ios::binary);
            for (const char* part : {"a.ts", "b.ts"}) {
                std::ifstream in(folder / part, std::ios::binary);
                joined << in.rdbuf();
            }
        }
    }
    ~Media() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string path(const char* name) const { return (folder / name).string(); }
};

const Media& media() {
    static Media shared;
    return shared;
}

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

std::vector<double> decodedPictures(const std::string& path) {
    qvplayer::QvMovieDecoder decoder;
    EXPECT_TRUE(decoder.openFile(path, nullptr)) << path;
    std::vector<double> positions;
    for (const auto& frame : doriva::test::decodeToEnd(decoder)) {
        if (frame->type() == qvplayer::QvFrameKindVideo) positions.push_back(frame->position());
    }
    return positions;
}

class QvPacketRemuxerTest : public ::testing::Test {
protected:
    void SetUp() override {
        doriva::test::activateAudioOutput();
        ASSERT_TRUE(media().made) << "ffmpeg could not make the fixtures";
        _output = media().folder / ("out-" + std::to_string(++_count));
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
        const auto remuxed = remux(media().path(row.source), QvContainer::MpegTs, output("out.ts"), &why);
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

        const auto source = decodedPictures(media().path(row.source));
        const auto pictures = decodedPictures(output("out.ts"));
        ASSERT_EQ(pictures.size(), source.size());
        EXPECT_NEAR(pictures.front(), QvPacketRemuxer::kOutputStart, 2 * kFrame);
        double largestStep = 0;
        for (size_t i = 1; i < pictures.size(); ++i) {
            ASSERT_GT(pictures[i], pictures[i - 1]) << "picture " << i;
            largestStep = std::max(largestStep, pictures[i] - pictures[i - 1]);
        }
        EXPECT_LE(largestStep, kFrame + 0.1);
        EXPECT_NEAR(pictures.back() - pictures.front() + kFrame, row.seconds, 0.3);
    }
}

// A keyframe's byte offset is where a reader can start: the bytes from there decode from
// that picture on (the ring's seeks rely on it).
TEST_F(QvPacketRemuxerTest, KeyframeOffsetsStartAPictureThatDecodes) {
    std::string why;
    const auto remuxed = remux(media().path("wrap.ts"), QvContainer::MpegTs, output("out.ts"), &why);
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
    EXPECT_FALSE(remux(media().path("lossless.mkv"), QvContainer::MpegTs, output("out.ts"), &why));
    EXPECT_NE(why.find("ffv1"), std::string::npos) << why;
    EXPECT_FALSE(QvPacketRemuxer::carries(QvContainer::MpegTs, AV_CODEC_ID_FFV1));
    EXPECT_TRUE(QvPacketRemuxer::carries(QvContainer::Matroska, AV_CODEC_ID_FFV1));

    why.clear();
    const std::string mkv = output((std::string("out") + QvPacketRemuxer::extension(QvContainer::Matroska)).c_str());
    const auto remuxed = remux(media().path("lossless.mkv"), QvContainer::Matroska, mkv, &why);
    ASSERT_TRUE(remuxed) << why;
    EXPECT_TRUE(remuxed->finished);
    const auto source = decodedPictures(media().path("lossless.mkv"));
    const auto pictures = decodedPictures(mkv);
    EXPECT_EQ(pictures.size(), source.size());
    EXPECT_TRUE(std::is_sorted(pictures.begin(), pictures.end()));
}

}  // namespace

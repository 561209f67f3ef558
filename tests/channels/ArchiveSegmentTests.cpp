// Catch-up segments made with the real ffmpeg tool and read back with FFmpeg's libraries: the
// clock they show is the time they aired at, their timestamps follow from that time so that a
// playlist of them plays as one stream, and each is made once.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <latch>
#include <map>

#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/CatchupArchive.h"

using namespace channels;
using doriva::test::ScratchFolder;

namespace {

constexpr int64_t kTicks = 90000;  // per second
// 11:46:46 UTC on 1 June 2026: 42406 seconds into the day, 0b1010010110100110, so the clock
// strip has cells of both colours.
constexpr int64_t kAired = 1780272000 + 42406;

struct SegmentFacts {
    bool opened = false;
    std::vector<AVCodecID> codecs;
    int width = 0;
    int height = 0;
    int64_t firstVideoPts = INT64_MIN;  // 90 kHz
    int64_t firstAudioPts = INT64_MIN;  // 90 kHz
    int64_t audioEnd = INT64_MIN;       // 90 kHz, of the last sound packet
    int64_t audioPackets = 0;
    int corrupt = 0;       // packets the demuxer marked corrupt
    int backwards = 0;     // packets whose decoding time is not after the last of their stream
    std::map<int64_t, int64_t> clock;   // each picture's pts -> the second its clock strip reads
};

// The number the strip shows: cell i, read at its middle, is bit i.
int64_t readStrip(const AVFrame* frame) {
    const int y = static_cast<int>(frame->height * (kClockStripTop + kClockStripBottom) / 2);
    int64_t value = 0;
    for (int i = 0; i < kClockStripCells; ++i) {
        const int x = static_cast<int>((i + 0.5) * frame->width / kClockStripCells);
        if (frame->data[0][y * frame->linesize[0] + x] > 128) value |= int64_t{1} << i;
    }
    return value;
}

SegmentFacts readSegment(const std::string& path) {
    SegmentFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return facts;
    AVCodecContext* decoder = nullptr;
    int video = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        facts.opened = true;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* parameters = format->streams[i]->codecpar;
            facts.codecs.push_back(parameters->codec_id);
            if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            video = static_cast<int>(i);
            facts.width = parameters->width;
            facts.height = parameters->height;
            const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
            decoder = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoder, parameters);
            if (avcodec_open2(decoder, codec, nullptr) != 0) avcodec_free_context(&decoder);
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            facts.clock[frame->best_effort_timestamp] = readStrip(frame);
            av_frame_unref(frame);
        }
    };
    std::map<int, int64_t> lastDts;
    while (facts.opened && av_read_frame(format, packet) >= 0) {
        const bool isVideo = packet->stream_index == video;
        int64_t& first = isVideo ? facts.firstVideoPts : facts.firstAudioPts;
        if (first == INT64_MIN || packet->pts < first) first = packet->pts;
        if (!isVideo) {
            facts.audioEnd = std::max(facts.audioEnd, packet->pts + packet->duration);
            ++facts.audioPackets;
        }
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) ++facts.corrupt;
        const auto last = lastDts.find(packet->stream_index);
        if (last != lastDts.end() && packet->dts <= last->second) ++facts.backwards;
        lastDts[packet->stream_index] = packet->dts;
        if (isVideo && decoder != nullptr && avcodec_send_packet(decoder, packet) == 0) receive();
        av_packet_unref(packet);
    }
    if (decoder != nullptr) {
        avcodec_send_packet(decoder, nullptr);
        receive();
        avcodec_free_context(&decoder);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return facts;
}

ArchiveMaker::Made timed(ArchiveMaker& maker, ArchiveChannel channel, int64_t second, const char* what) {
    const auto started = std::chrono::steady_clock::now();
    ArchiveMaker::Made made = maker.segment(channel, second);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("made %s in %.2f s\n", what, took.count());
    ::testing::Test::RecordProperty(what, std::to_string(took.count()));
    return made;
}

// Where the sound of the segment that airs at `second` starts: the first AAC frame of the day's
// grid (1024 samples at 48 kHz, 1920 ticks) that begins within it.
int64_t soundStart(int64_t second) {
    const int64_t picture = archiveTimestampOffset(second) * kTicks;
    const int64_t margin = kArchiveTimestampMargin * kTicks;
    return margin + (picture - margin + 1919) / 1920 * 1920;
}

// Each picture's strip reads the second it aired at, and its timestamp is that second's place
// in the day; the sound starts on the day's grid of AAC frames.
TEST(ArchiveSegmentTest, TheTestCardShowsWhenItAiredInItsPicturesAndItsTimestamps) {
    ScratchFolder scratch;
    const struct {
        const char* what;
        MediaSize size;
        int width;
        int height;
    } cases[] = {
        {"a small test card segment", MediaSize::Small, 320, 180},
        {"a full test card segment", MediaSize::Full, 1280, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveMaker maker(scratch / sizeFolder(c.size), c.size);
        const ArchiveMaker::Made made = timed(maker, ArchiveChannel::TestCard, kAired, c.what);
        ASSERT_TRUE(made.error.empty()) << made.error;
        const SegmentFacts facts = readSegment(made.path);
        ASSERT_TRUE(facts.opened);
        EXPECT_EQ(facts.codecs, (std::vector<AVCodecID>{AV_CODEC_ID_H264, AV_CODEC_ID_AAC}));
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);

        const int64_t start = archiveTimestampOffset(kAired) * kTicks;
        EXPECT_EQ(start, (kArchiveTimestampMargin + kAired - 1780272000) * kTicks);
        EXPECT_EQ(facts.firstVideoPts, start);
        EXPECT_EQ(facts.firstAudioPts, soundStart(kAired));
        EXPECT_EQ(facts.audioEnd, soundStart(kAired + 2));

        ASSERT_EQ(facts.clock.size(), 50u);  // 2 s at 25 pictures a second
        EXPECT_EQ(facts.clock.begin()->first, start);
        for (const auto& [pts, shown] : facts.clock) {
            const int64_t aired = kAired + (pts - start) / kTicks;
            ASSERT_EQ(shown, aired % 86400) << "picture at " << pts - start;
        }
    }
}

// Segments made apart, read through a playlist as a player's demuxer reads them: one stream,
// nothing lost, nothing going back, the clock running on.
TEST(ArchiveSegmentTest, SegmentsInAPlaylistPlayAsOneStream) {
    ScratchFolder scratch;
    ArchiveMaker maker(scratch.path(), MediaSize::Small);
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (int64_t second = kAired; second < kAired + 6; second += 2) {
        const ArchiveMaker::Made made = maker.segment(ArchiveChannel::TestCard, second);
        ASSERT_TRUE(made.error.empty()) << made.error;
        playlist += "#EXTINF:2.000000,\n" + std::filesystem::path(made.path).filename().string() + "\n";
    }
    const SegmentFacts facts = readSegment(scratch.write("catch-up.m3u8", playlist + "#EXT-X-ENDLIST\n"));
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.corrupt, 0);
    EXPECT_EQ(facts.backwards, 0);
    const int64_t start = archiveTimestampOffset(kAired) * kTicks;
    EXPECT_EQ(facts.firstVideoPts, start);
    // Sound without gap or overlap: as many frames as fit between its start and end.
    EXPECT_EQ(facts.firstAudioPts, soundStart(kAired));
    EXPECT_EQ(facts.audioEnd, soundStart(kAired + 6));
    EXPECT_EQ(facts.audioPackets * 1920, facts.audioEnd - facts.firstAudioPts);
    ASSERT_EQ(facts.clock.size(), 150u);
    for (const auto& [pts, shown] : facts.clock) {
        ASSERT_EQ(shown, (kAired + (pts - start) / kTicks) % 86400) << "picture at " << pts - start;
    }
}

TEST(ArchiveSegmentTest, TheRadioIsSoundOnlyOnTheSameTimeline) {
    ScratchFolder scratch;
    ArchiveMaker maker(scratch.path(), MediaSize::Small);
    const ArchiveMaker::Made made = timed(maker, ArchiveChannel::Radio, kAired, "a radio segment");
    ASSERT_TRUE(made.error.empty()) << made.error;
    const SegmentFacts facts = readSegment(made.path);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.codecs, std::vector<AVCodecID>{AV_CODEC_ID_AAC});
    EXPECT_EQ(facts.firstAudioPts, soundStart(kAired));
    EXPECT_EQ(facts.audioEnd, soundStart(kAired + 2));
}

TEST(ArchiveSegmentTest, ASegmentIsMadeOnceAndOnlyTheMostRecentlyAskedForAreKept) {
    ScratchFolder scratch;
    const std::string folder = scratch / "archive";
    ArchiveMaker maker(folder, MediaSize::Small, "ffmpeg", 2);

    // Asked for twice at the same time: made once.
    std::latch together(2);
    const auto ask = [&] {
        together.arrive_and_wait();
        return maker.segment(ArchiveChannel::Radio, kAired);
    };
    auto one = std::async(std::launch::async, ask);
    auto other = std::async(std::launch::async, ask);
    const ArchiveMaker::Made first = one.get();
    const ArchiveMaker::Made again = other.get();
    ASSERT_TRUE(first.error.empty()) << first.error;
    EXPECT_EQ(again.path, first.path);
    EXPECT_EQ(maker.makings(), 1u);

    // Two more: the first, least recently asked for, makes way.
    const std::string second = maker.segment(ArchiveChannel::Radio, kAired + 2).path;
    EXPECT_EQ(maker.segment(ArchiveChannel::Radio, kAired).path, first.path);  // kept: asked for again
    const std::string third = maker.segment(ArchiveChannel::Radio, kAired + 4).path;
    EXPECT_EQ(maker.makings(), 3u);
    EXPECT_TRUE(std::filesystem::exists(first.path));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(third));

    // A service started later serves what is there.
    ArchiveMaker later(folder, MediaSize::Small, "ffmpeg", 2);
    EXPECT_EQ(later.segment(ArchiveChannel::Radio, kAired + 4).path, third);
    EXPECT_EQ(later.makings(), 0u);

    // Without the tool: why, and nothing half-made left.
    ArchiveMaker broken(scratch / "broken", MediaSize::Small, "/nonexistent/ffmpeg");
    const ArchiveMaker::Made failed = broken.segment(ArchiveChannel::TestCard, kAired);
    EXPECT_TRUE(failed.path.empty());
    EXPECT_NE(failed.error.find("ffmpeg tool (/nonexistent/ffmpeg) was not found"), std::string::npos) << failed.error;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "broken")) {
        EXPECT_FALSE(entry.path().extension() == ".ts") << entry.path();
    }
}

}  // namespace

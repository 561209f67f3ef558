// Making the channel media with the real ffmpeg tool (the small set, a few seconds), and how
// failures are told.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <httplib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/ChannelServer.h"
#include "tools/channels/LivePlaylist.h"
#include "tools/channels/MediaCache.h"

using namespace channels;
using doriva::test::ScratchFolder;

namespace {

struct StreamFacts {
    AVMediaType type;
    AVCodecID codec;
    std::string language;
    int width = 0;
    int height = 0;
    int channels = 0;
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
};

struct MediaFacts {
    bool opened = false;
    std::string title;
    double duration = 0;  // seconds
    std::vector<StreamFacts> streams;
};

MediaFacts probe(const std::string& path) {
    MediaFacts facts;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return facts;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        facts.opened = true;
        if (const AVDictionaryEntry* title = av_dict_get(context->metadata, "title", nullptr, 0)) facts.title = title->value;
        facts.duration = context->duration > 0 ? static_cast<double>(context->duration) / AV_TIME_BASE : 0;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
            facts.streams.push_back({stream->codecpar->codec_type, stream->codecpar->codec_id,
                                     language ? language->value : "", stream->codecpar->width,
                                     stream->codecpar->height, stream->codecpar->ch_layout.nb_channels,
                                     stream->codecpar->field_order});
        }
    }
    avformat_close_input(&context);
    return facts;
}

// What the sync test is made of, decoded: 90 kHz timestamps of the packets of each kind, of the
// white pictures, and of the starts of the beeps that come after a tenth of a second of quiet.
struct SyncFacts {
    struct Span {
        int64_t first = INT64_MAX;
        int64_t end = INT64_MIN;  // of the last packet
    };
    Span video;
    Span audio;
    std::vector<int64_t> flashes;
    std::vector<int64_t> beeps;
};

SyncFacts syncFacts(const std::string& path) {
    SyncFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return facts;
    avformat_find_stream_info(format, nullptr);
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
        if (codec == nullptr) continue;
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], format->streams[i]->codecpar);
        decoders[i]->pkt_timebase = format->streams[i]->time_base;
        if (avcodec_open2(decoders[i], codec, nullptr) != 0) avcodec_free_context(&decoders[i]);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool white = false;
    int quiet = 0;  // samples
    const auto receive = [&](AVCodecContext* decoder) {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const int64_t pts = frame->best_effort_timestamp;
            if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                const bool now = frame->data[0][frame->height / 2 * frame->linesize[0] + frame->width / 2] > 128;
                if (now && !white) facts.flashes.push_back(pts);
                white = now;
            } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    if (std::abs(samples[i]) < 0.1f) {
                        ++quiet;
                        continue;
                    }
                    if (quiet >= frame->sample_rate / 10) facts.beeps.push_back(pts + av_rescale(i, 90000, frame->sample_rate));
                    quiet = 0;
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const AVMediaType type = format->streams[packet->stream_index]->codecpar->codec_type;
        SyncFacts::Span& span = type == AVMEDIA_TYPE_VIDEO ? facts.video : facts.audio;
        span.first = std::min(span.first, packet->pts);
        span.end = std::max(span.end, packet->pts + packet->duration);
        AVCodecContext* decoder = decoders[packet->stream_index];
        if (decoder != nullptr && avcodec_send_packet(decoder, packet) == 0) receive(decoder);
        av_packet_unref(packet);
    }
    for (AVCodecContext*& decoder : decoders) {
        if (decoder == nullptr) continue;
        avcodec_send_packet(decoder, nullptr);
        receive(decoder);
        avcodec_free_context(&decoder);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return facts;
}

std::vector<std::string> made(const MediaCache& cache, const MediaSet& set, std::optional<std::string>& error) {
    std::vector<std::string> lines;
    error = cache.prepare(set, [&](const std::string& line) {
        if (line.starts_with("making ")) lines.push_back(line.substr(7, line.find(" into ") - 7));
    });
    return lines;
}

// One generation for the suite: it is the slow part.
class MediaCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _scratch = new ScratchFolder;
        const MediaCache cache(_scratch->path());
        _firstMade = made(cache, mediaSet(MediaSize::Small), _firstError);
    }
    static void TearDownTestSuite() {
        delete _scratch;
        _scratch = nullptr;
    }

    static ScratchFolder* _scratch;
    static std::vector<std::string> _firstMade;
    static std::optional<std::string> _firstError;
};

ScratchFolder* MediaCacheTest::_scratch = nullptr;
std::vector<std::string> MediaCacheTest::_firstMade;
std::optional<std::string> MediaCacheTest::_firstError;

TEST_F(MediaCacheTest, TheSmallSetIsMadeAsEachChannelNeeds) {
    ASSERT_FALSE(_firstError) << *_firstError;
    EXPECT_EQ(_firstMade, (std::vector<std::string>{"images", "Doriva Test Card", "Doriva Radio", "Doriva Sync Test",
                                                    "Night News", "Film Club"}));
    const MediaSet set = mediaSet(MediaSize::Small);
    const MediaCache cache(_scratch->path());

    // Live test card and sync test: more segments than the window, of 2 s each and as long in
    // all as the server takes one pass to be, each H.264 picture and stereo AAC.
    const std::pair<const MediaRecipe*, double> lives[] = {{&set.testCard, set.liveDuration},
                                                           {&set.syncTest, set.syncTestDuration}};
    for (const auto& [live, loop] : lives) {
        SCOPED_TRACE(live->title);
        std::ifstream index(cache.folder(set.size, *live) + "/index.m3u8");
        const auto segments = parseMediaPlaylist(std::string(std::istreambuf_iterator<char>(index), {}));
        ASSERT_TRUE(segments);
        EXPECT_GT(segments->size(), 6u);
        double total = 0;
        for (const HlsSegment& segment : *segments) {
            EXPECT_NEAR(segment.duration, 2.0, 0.05) << segment.uri;
            total += segment.duration;
        }
        EXPECT_NEAR(total, loop, 0.001);
        const MediaFacts facts = probe(cache.folder(set.size, *live) + "/seg001.ts");
        ASSERT_TRUE(facts.opened);
        ASSERT_EQ(facts.streams.size(), 2u);
        EXPECT_EQ(facts.streams[0].codec, AV_CODEC_ID_H264);
        EXPECT_EQ(facts.streams[1].codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(facts.streams[1].channels, 2);
    }

    // Radio: sound only.
    MediaFacts facts = probe(cache.folder(set.size, set.radio) + "/seg000.ts");
    ASSERT_TRUE(facts.opened);
    ASSERT_EQ(facts.streams.size(), 1u);
    EXPECT_EQ(facts.streams[0].codec, AV_CODEC_ID_AAC);

    // Film: a title, two languages of sound and of subtitles (SRT and ASS).
    facts = probe(cache.folder(set.size, set.film) + "/film-club.mkv");
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.title, "Film Club");
    EXPECT_NEAR(facts.duration, 20.0, 0.5);
    std::vector<std::tuple<AVMediaType, AVCodecID, std::string>> streams;
    for (const StreamFacts& stream : facts.streams) streams.emplace_back(stream.type, stream.codec, stream.language);
    EXPECT_EQ(streams, (std::vector<std::tuple<AVMediaType, AVCodecID, std::string>>{
                           {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, ""},
                           {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, "eng"},
                           {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, "spa"},
                           {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, "eng"},
                           {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS, "spa"},
                       }));

    // News: interlaced, top field first, 720x576, with MP2 sound, in a transport stream.
    facts = probe(cache.folder(set.size, set.news) + "/night-news.ts");
    ASSERT_TRUE(facts.opened);
    ASSERT_EQ(facts.streams.size(), 2u);
    EXPECT_EQ(facts.streams[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(facts.streams[0].width, 720);
    EXPECT_EQ(facts.streams[0].height, 576);
    EXPECT_EQ(facts.streams[0].fieldOrder, AV_FIELD_TT);
    EXPECT_EQ(facts.streams[1].codec, AV_CODEC_ID_MP2);
    EXPECT_NEAR(facts.duration, set.newsDuration, 0.5);

    facts = probe(cache.folder(set.size, set.images) + "/house-ad.png");
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.streams.at(0).codec, AV_CODEC_ID_PNG);
}

// The sync test as a player gets it from the service, through the wrap of the loop: each
// segment's sound starts with its picture, and a white picture and a beep start together at
// every whole second of the stream, on into the second pass.
TEST_F(MediaCacheTest, TheServedSyncTestKeepsSoundAndPictureTogetherAcrossTheWrap) {
    ASSERT_FALSE(_firstError) << *_firstError;
    const MediaSet set = mediaSet(MediaSize::Small);
    const MediaCache cache(_scratch->path());
    const auto folder = [&](const MediaRecipe& recipe) { return cache.folder(set.size, recipe); };
    // On the air: the first segment of the second pass.
    ChannelServer server(std::make_shared<platform::VirtualClock>(set.syncTestDuration), RequestLog::None);
    ASSERT_FALSE(server.bind("127.0.0.1", 0));
    ASSERT_FALSE(server.load({folder(set.testCard), folder(set.radio), folder(set.syncTest), folder(set.film),
                              folder(set.news), folder(set.images), set.newsDuration, set.liveDuration,
                              set.syncTestDuration}));
    auto running = std::async(std::launch::async, [&] { return server.run(); });
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5, 0);

    const auto count = static_cast<size_t>(std::lround(set.syncTestDuration / kLiveSegmentDuration));
    const auto playlist = client.Get("/live/sync-test/index.m3u8");
    ASSERT_TRUE(playlist);
    EXPECT_NE(playlist->body.find(std::to_string(count - 1) + ".ts\n#EXT-X-DISCONTINUITY\n"), std::string::npos)
        << playlist->body;
    // The whole first pass and the first segment of the second.
    ScratchFolder served;
    std::vector<SyncFacts> segments;
    std::string stream;
    for (size_t sequence = 0; sequence <= count; ++sequence) {
        const std::string name = std::to_string(sequence) + ".ts";
        const auto segment = client.Get("/live/sync-test/" + name);
        ASSERT_TRUE(segment && segment->status == 200) << name;
        segments.push_back(syncFacts(served.write(name, segment->body)));
        stream += segment->body;
    }
    server.stop();
    EXPECT_TRUE(running.get());

    constexpr int64_t kAacFrame = 1920;  // 1024 samples at 48 kHz, in 90 kHz ticks
    for (size_t sequence = 0; sequence <= count; ++sequence) {
        SCOPED_TRACE(sequence);
        const SyncFacts& segment = segments[sequence];
        // A cut every 2 s falls inside an AAC frame (93.75 a segment), which goes with the
        // segment before; a pass starts with both together.
        const int64_t lead = segment.audio.first - segment.video.first;
        EXPECT_GE(lead, 0);
        EXPECT_LT(lead, kAacFrame);
        if (sequence % count == 0) {
            EXPECT_EQ(lead, 0);
        }
        // Neither gap nor overlap from the segment before, at the wrap too.
        if (sequence > 0) {
            EXPECT_EQ(segment.video.first, segments[sequence - 1].video.end);
            EXPECT_EQ(segment.audio.first, segments[sequence - 1].audio.end);
        }
    }

    const SyncFacts whole = syncFacts(served.write("all.ts", stream));
    ASSERT_EQ(whole.video.end - whole.video.first, static_cast<int64_t>(count + 1) * 2 * 90000);
    std::vector<int64_t> seconds;  // every whole second from the first picture to the end
    for (int64_t t = whole.video.first; t <= whole.video.end; t += 90000) seconds.push_back(t);
    // A white picture at each but the end...
    EXPECT_EQ(whole.flashes, std::vector<int64_t>(seconds.begin(), seconds.end() - 1));
    // ...and a beep at each but the first, which has no quiet before it to be told by; the
    // AAC frame that straddles the end carries the start of the next beep.
    ASSERT_EQ(whole.beeps.size(), seconds.size() - 1) << ::testing::PrintToString(whole.beeps);
    for (size_t k = 1; k < seconds.size(); ++k) EXPECT_NEAR(whole.beeps[k - 1], seconds[k], 90) << k;  // 1 ms
}

TEST_F(MediaCacheTest, OnlyAChangedOrDamagedMediumIsRemade) {
    ASSERT_FALSE(_firstError) << *_firstError;
    const MediaCache cache(_scratch->path());
    MediaSet set = mediaSet(MediaSize::Small);
    std::optional<std::string> error;
    EXPECT_TRUE(made(cache, set, error).empty());
    EXPECT_FALSE(error);

    // A changed recipe: the house ad in another colour.
    auto& arguments = set.images.steps[0].arguments;
    const auto colour = std::find(arguments.begin(), arguments.end(), "color=c=0x1f4e8c:size=320x50");
    ASSERT_NE(colour, arguments.end());
    *colour = "color=c=0x8c1f4e:size=320x50";
    EXPECT_FALSE(cache.isCurrent(set.size, set.images));
    EXPECT_EQ(made(cache, set, error), std::vector<std::string>{"images"});
    EXPECT_FALSE(error) << *error;
    EXPECT_TRUE(cache.isCurrent(set.size, set.images));

    // A file gone from a medium.
    std::filesystem::remove(cache.folder(set.size, set.images) + "/logo-radio.png");
    EXPECT_EQ(made(cache, set, error), std::vector<std::string>{"images"});
    EXPECT_TRUE(std::filesystem::exists(cache.folder(set.size, set.images) + "/logo-radio.png"));
}

TEST(MediaCacheFailureTest, AMissingToolOrAFailedStepIsNamed) {
    ScratchFolder scratch;
    const MediaSet set = mediaSet(MediaSize::Small);
    std::optional<std::string> error = MediaCache(scratch.path(), "/nonexistent/ffmpeg").prepare(set, nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("making images failed at step 'images: house ad'"), std::string::npos) << *error;
    EXPECT_NE(error->find("ffmpeg tool (/nonexistent/ffmpeg) was not found"), std::string::npos) << *error;

    MediaSet broken = set;
    broken.images.steps[1].arguments.push_back("--no-such-option");
    error = MediaCache(scratch.path()).prepare(broken, nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("failed at step 'images: logo test-card': ffmpeg exited with status"), std::string::npos)
        << *error;
    EXPECT_NE(error->find("images.log"), std::string::npos) << *error;
    // Nothing half-made is left where the medium belongs.
    EXPECT_FALSE(std::filesystem::exists(MediaCache(scratch.path()).folder(set.size, set.images)));
}

}  // namespace

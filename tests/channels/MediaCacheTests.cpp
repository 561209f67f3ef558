// Making the channel media with the real ffmpeg tool (the small set, a few seconds), and how
// failures are told.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/channels/ChannelsTestSupport.h"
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
    EXPECT_EQ(_firstMade, (std::vector<std::string>{"images", "Doriva Test Card", "Doriva Radio", "Night News",
                                                    "Film Club"}));
    const MediaSet set = mediaSet(MediaSize::Small);
    const MediaCache cache(_scratch->path());

    // Live test card: more segments than the window, each H.264 picture and stereo AAC.
    std::ifstream index(cache.folder(set.size, set.testCard) + "/index.m3u8");
    const auto segments = parseMediaPlaylist(std::string(std::istreambuf_iterator<char>(index), {}));
    ASSERT_TRUE(segments);
    EXPECT_GT(segments->size(), 6u);
    for (const HlsSegment& segment : *segments) EXPECT_NEAR(segment.duration, 2.0, 0.05) << segment.uri;
    MediaFacts facts = probe(cache.folder(set.size, set.testCard) + "/seg001.ts");
    ASSERT_TRUE(facts.opened);
    ASSERT_EQ(facts.streams.size(), 2u);
    EXPECT_EQ(facts.streams[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(facts.streams[1].codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(facts.streams[1].channels, 2);

    // Radio: sound only.
    facts = probe(cache.folder(set.size, set.radio) + "/seg000.ts");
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

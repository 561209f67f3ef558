/*
 * Checks what each kind of movie frame reports about itself and which frames can be turned into an
 * image. Frames are filled through their setters with small hand-made buffers, then asked for
 * their type, their video format or the result of asImage(). A null result is the expected answer
 * for unusable data, so the failure cases run as tables, with a fresh frame for each row.
 */
#include "qvplayer/QvMovieFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>


#include "platform/ui/Image.h"
#include "tests/support/ImageEncoding.h"

namespace qvplayer {
namespace {

using doriva::test::Bytes;
using doriva::test::encodeJPEG;
using doriva::test::encodePNG;

// Callers pass temporaries that die at the end of the statement, so the result must own its bytes
// rather than point into them.
DataRef dataOf(const Bytes& bytes) { return platform::Data::copy(bytes.data(), bytes.size()); }

TEST(QvMovieFrameTests, KindAndLayoutAreFixedByClass) {
    // Filled-in properties must not sway the answers.
    auto rgb = std::make_shared<QvVideoFrameRGB>();
    rgb->setWidth(4);
    rgb->setHeight(2);
    rgb->setLinesize(12);
    rgb->setRgb(dataOf(Bytes(24)));
    auto yuv = std::make_shared<QvVideoFrameYUV>();
    yuv->setWidth(2);
    yuv->setHeight(2);
    yuv->setLuma(dataOf(Bytes(4)));
    auto audio = std::make_shared<QvAudioFrame>();
    audio->setSamples(dataOf(Bytes(8)));
    audio->setPosition(1.5f);
    auto subtitle = std::make_shared<QvSubtitleFrame>();
    subtitle->setText("hello");

    struct Case {
        const char* name;
        QvMovieFrameRef frame;
        QvFrameKind kind;
    };
    const Case cases[] = {
        {"audio", audio, QvFrameKindAudio},
        {"RGB video", rgb, QvFrameKindVideo},
        {"YUV video", yuv, QvFrameKindVideo},
        {"artwork", std::make_shared<QvArtworkFrame>(), QvFrameKindArtwork},
        {"subtitle", subtitle, QvFrameKindSubtitle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame->type(), c.kind);
    }

    // Bound to the base class so that format() is asked through the interface shared by both
    // layouts.
    const QvVideoFrame& rgbVideo = *rgb;
    const QvVideoFrame& yuvVideo = *yuv;
    EXPECT_EQ(rgbVideo.format(), QvVideoFormatRGB);
    EXPECT_EQ(yuvVideo.format(), QvVideoFormatYUV);
}

TEST(QvMovieFrameTests, RGBFrameGivesImageOfItsPixels) {
    QvVideoFrameRGB frame;
    frame.setWidth(2);
    frame.setHeight(1);
    frame.setLinesize(6);
    frame.setRgb(dataOf({0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    auto image = frame.asImage();
    // ASSERT rather than EXPECT: the lines below dereference the image, so a null one must end the
    // test here.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 2u);
    EXPECT_EQ(image->height(), 1u);
    // Pixels read as 0xAARRGGBB: the bytes FF 00 00 become FFFF0000, with an opaque alpha that the
    // three-byte source lacks.
    EXPECT_EQ(image->pixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image->pixelAt(1, 0), 0xFF00FF00u);
}

TEST(QvMovieFrameTests, RGBFrameWithoutEnoughPixelsGivesNoImage) {
    struct Case {
        const char* name;
        DataRef rgb;
    };
    // Two rows of 6 bytes need 12, so the last case holds exactly half of the picture.
    const Case cases[] = {
        {"no buffer", nullptr},
        {"empty buffer", dataOf({})},
        {"one row of two", dataOf(Bytes(6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvVideoFrameRGB frame;
        frame.setWidth(2);
        frame.setHeight(2);
        frame.setLinesize(6);
        frame.setRgb(c.rgb);
        EXPECT_EQ(frame.asImage(), nullptr);
    }
}

TEST(QvMovieFrameTests, ArtworkFrameGivesImageOnlyForJPEG) {
    QvArtworkFrame jpeg;
    jpeg.setPicture(dataOf(encodeJPEG(24, 16, {0, 0, 255})));
    auto image = jpeg.asImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 24u);
    EXPECT_EQ(image->height(), 16u);
    // Sampled at the centre of the 24 × 16 picture; bits 16 to 23 hold red and the low byte blue.
    const uint32_t pixel = image->pixelAt(12, 8);
    EXPECT_LT((pixel >> 16) & 0xFF, 16u);  // lossy: near, not exactly, pure blue
    EXPECT_GT(pixel & 0xFF, 240u);

    struct Case {
        const char* name;
        DataRef picture;
    };
    const Case cases[] = {
        {"PNG", dataOf(encodePNG(8, 8))},
        {"empty", dataOf({})},
        {"none", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvArtworkFrame frame;
        frame.setPicture(c.picture);
        EXPECT_EQ(frame.asImage(), nullptr);
    }
}

}  // namespace
}  // namespace qvplayer

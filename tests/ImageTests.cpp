#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ImageEncoding.h"

namespace {

using doriva::test::Bytes;
using doriva::test::encodeJPEG;
using doriva::test::encodePNG;
using doriva::test::RGB;
using platform::Image;

// JPEG is lossy: a decoded colour is close to the encoded one, not equal.
void expectNear(uint32_t argb, RGB expected) {
    const int tolerance = 8;
    EXPECT_EQ(argb >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((argb >> 16) & 0xFF), expected.r, tolerance);
    EXPECT_NEAR(static_cast<int>((argb >> 8) & 0xFF), expected.g, tolerance);
    EXPECT_NEAR(static_cast<int>(argb & 0xFF), expected.b, tolerance);
}

TEST(ImageTests, FromRGB24ReadsPackedRowsInRedGreenBlueOrder) {
    const uint8_t rgb[] = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
    auto image = Image::fromRGB24(rgb, sizeof rgb, 2, 1, 6);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 2u);
    EXPECT_EQ(image->height(), 1u);
    EXPECT_EQ(image->pixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image->pixelAt(1, 0), 0xFF00FF00u);
}

TEST(ImageTests, FromRGB24SkipsRowPadding) {
    // Two rows of 2 pixels, each row padded to 8 bytes with bytes that must not show.
    const uint8_t rgb[] = {
        0x00, 0x00, 0xFF, 0x12, 0x34, 0x56, 0xEE, 0xEE,  //
        0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xEE, 0xEE,  //
    };
    auto image = Image::fromRGB24(rgb, sizeof rgb, 2, 2, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelAt(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image->pixelAt(1, 0), 0xFF123456u);
    EXPECT_EQ(image->pixelAt(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(image->pixelAt(1, 1), 0xFF000000u);
    EXPECT_EQ(image->pixelAt(2, 0), 0u);
    EXPECT_EQ(image->pixelAt(0, 2), 0u);
}

TEST(ImageTests, FromRGB24RefusesSizesThatDoNotFitTheBuffer) {
    const std::vector<uint8_t> buffer(64 * 3 * 2, 0x80);
    struct Case {
        const char* name;
        size_t length;
        uint32_t width, height, linesize;
    };
    const Case cases[] = {
        {"zero width", buffer.size(), 0, 2, 6},
        {"zero height", buffer.size(), 2, 0, 6},
        {"zero length", 0, 2, 1, 6},
        {"linesize below three bytes a pixel", buffer.size(), 2, 2, 5},
        {"zero linesize", buffer.size(), 2, 2, 0},
        {"one byte short of the last row", 2 * 6 - 1, 2, 2, 6},
        {"rows beyond the buffer", buffer.size(), 64, 3, 64 * 3},
        {"wider than a surface can be", buffer.size(), 40000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Image::fromRGB24(buffer.data(), c.length, c.width, c.height, c.linesize),
                  nullptr);
    }
    EXPECT_EQ(Image::fromRGB24(nullptr, 6, 2, 1, 6), nullptr);
}

TEST(ImageTests, FromJPEGDecodesColourPictures) {
    // Left half red, right half blue, split on a block boundary so the halves stay clean;
    // wider than tall so swapped sizes or channels show.
    const Bytes jpeg = encodeJPEG(32, 16, false, [](uint32_t x, uint32_t) {
        return x < 16 ? RGB{255, 0, 0} : RGB{0, 0, 255};
    });
    auto image = Image::fromJPEG(jpeg.data(), jpeg.size());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 32u);
    EXPECT_EQ(image->height(), 16u);
    expectNear(image->pixelAt(0, 0), {255, 0, 0});
    expectNear(image->pixelAt(4, 15), {255, 0, 0});
    expectNear(image->pixelAt(31, 0), {0, 0, 255});
    expectNear(image->pixelAt(27, 15), {0, 0, 255});
}

TEST(ImageTests, FromJPEGDecodesGrayscalePicturesAsGray) {
    const Bytes jpeg = encodeJPEG(8, 24, true, [](uint32_t, uint32_t y) {
        return y < 8 ? RGB{40, 40, 40} : RGB{200, 200, 200};
    });
    auto image = Image::fromJPEG(jpeg.data(), jpeg.size());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 8u);
    EXPECT_EQ(image->height(), 24u);
    expectNear(image->pixelAt(3, 2), {40, 40, 40});
    expectNear(image->pixelAt(3, 20), {200, 200, 200});
}

TEST(ImageTests, FromJPEGRefusesWhatIsNotAWholeJPEG) {
    // Noise keeps most of the file in the entropy-coded data, so cuts land inside it.
    const Bytes jpeg = encodeJPEG(64, 64, false, [](uint32_t x, uint32_t y) {
        const uint32_t n = (x * 7919u + y * 104729u) ^ (x * y * 31u);
        return RGB{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 3),
                   static_cast<uint8_t>(n >> 6)};
    });
    ASSERT_NE(Image::fromJPEG(jpeg.data(), jpeg.size()), nullptr);

    // Height and width of the start-of-frame segment (FF C0, length, precision, H, W) set to 0.
    Bytes zeroSize = jpeg;
    const uint8_t startOfFrame[] = {0xFF, 0xC0};
    auto frame = std::search(zeroSize.begin(), zeroSize.end(), startOfFrame, startOfFrame + 2);
    ASSERT_LT(frame + 9, zeroSize.end());
    std::fill(frame + 5, frame + 9, 0);
    const std::string text = "not a picture at all";

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"PNG", encodePNG(4, 4)},
        {"text", Bytes(text.begin(), text.end())},
        {"start marker only", Bytes(jpeg.begin(), jpeg.begin() + 2)},
        {"cut inside the headers", Bytes(jpeg.begin(), jpeg.begin() + 100)},
        {"cut inside the picture data", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 4)},
        {"zero picture size", zeroSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Image::fromJPEG(c.bytes.data(), c.bytes.size()), nullptr);
    }
}

}  // namespace

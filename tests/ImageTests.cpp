/*
 * Checks how pictures are made from raw RGB rows, JPEG and PNG bytes, and how they are shrunk to
 * fit a box. Inputs are encoded in memory, partly by two local builders that write PNG and
 * progressive JPEG bytes directly, which makes unusual sizes and scan counts cheap to get. Decoded
 * pixels are read back as 0xAARRGGBB and compared exactly for raw rows, within a tolerance after
 * lossy coding or scaling. The refusal tests expect a null image, and mostly decode a sound
 * relative of the broken input too, so that a refusal can be put down to the damage.
 */
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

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
    // JPEG carries no alpha, so the decoder has to fill it in: opaque exactly, with no tolerance.
    EXPECT_EQ(argb >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((argb >> 16) & 0xFF), expected.r, tolerance);
    EXPECT_NEAR(static_cast<int>((argb >> 8) & 0xFF), expected.g, tolerance);
    EXPECT_NEAR(static_cast<int>(argb & 0xFF), expected.b, tolerance);
}

TEST(ImageTests, FromRGB24ReadsPackedRowsInRedGreenBlueOrder) {
    const uint8_t rgb[] = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
    // A linesize of 6 is 2 pixels of 3 bytes, so these rows have no padding.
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
    // One step outside the 2 x 2 picture reads as 0, which differs from the opaque black
    // (0xFF000000) of the last real pixel.
    EXPECT_EQ(image->pixelAt(2, 0), 0u);
    EXPECT_EQ(image->pixelAt(0, 2), 0u);
}

TEST(ImageTests, FromRGB24RefusesSizesThatDoNotFitTheBuffer) {
    // 384 bytes: exactly two packed rows of 64 pixels, so a third row of that width would need
    // 576.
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
    // The sizes agree with each other here (6 bytes for 2 pixels), which leaves the null pointer
    // as the only reason to refuse.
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
    // The change of shade at y = 8 lies on a block boundary, and the rows read below, 2 and 20,
    // are well inside their bands.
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
        // Unsigned arithmetic wraps, so the pattern is the same on each run; the shifts below give
        // the three channels different bits of it.
        const uint32_t n = (x * 7919u + y * 104729u) ^ (x * y * 31u);
        return RGB{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 3),
                   static_cast<uint8_t>(n >> 6)};
    });
    // The undamaged file must decode, or the refusals below would prove nothing.
    ASSERT_NE(Image::fromJPEG(jpeg.data(), jpeg.size()), nullptr);

    // Height and width of the start-of-frame segment (FF C0, length, precision, H, W) set to 0.
    Bytes zeroSize = jpeg;
    const uint8_t startOfFrame[] = {0xFF, 0xC0};
    auto frame = std::search(zeroSize.begin(), zeroSize.end(), startOfFrame, startOfFrame + 2);
    ASSERT_LT(frame + 9, zeroSize.end());
    // Counted from the marker: 2 bytes of marker, 2 of length and 1 of precision put the height at
    // offsets 5 and 6 and the width at 7 and 8.
    std::fill(frame + 5, frame + 9, 0);
    const std::string text = "not a picture at all";

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each entry is handed over with its own length, so the decoder has to notice the missing end
    // by itself. The empty one may also pass a null data pointer.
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

// Appends the low `length` bytes of the value, highest first: 4100 (0x1004) with length 2 gives 10
// 04. Higher bytes are dropped without notice, and the length must not exceed 4, the size of the
// value.
void appendBigEndian(Bytes& out, uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A PNG of 8-bit pixels, rows one after the other (colour type 0: grey, 6: RGBA), made with zlib.
Bytes encodeRawPNG(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& pixels) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&out](const char* type, const Bytes& data) {
        appendBigEndian(out, static_cast<uint32_t>(data.size()), 4);
        // Taken after the length field, because a chunk's CRC leaves the length out.
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));  // type and data
        appendBigEndian(out, static_cast<uint32_t>(crc), 4);
    };
    Bytes header;
    appendBigEndian(header, width, 4);
    appendBigEndian(header, height, 4);
    // Bit depth and colour type, then compression, filter and interlace methods, all 0. With the
    // two sizes this makes the 13 bytes an IHDR must have.
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    chunk("IHDR", header);
    // The row length comes from the data, not from the width: 480000 bytes over 300 rows give
    // 1600, or 400 RGBA pixels. The height must not be 0, and the caller has to pass whole rows
    // that match the width and colour type.
    const size_t rowLength = pixels.size() / height;
    Bytes rows;  // each row behind filter type 0 (none)
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), pixels.begin() + y * rowLength, pixels.begin() + (y + 1) * rowLength);
    }
    // An upper bound for the buffer only. compress() writes the real length back into
    // packedLength, and the resize below cuts off the unused tail, which would otherwise end up in
    // the IDAT chunk.
    uLongf packedLength = compressBound(rows.size());
    Bytes packed(packedLength);
    EXPECT_EQ(compress(packed.data(), &packedLength, rows.data(), rows.size()), Z_OK);
    packed.resize(packedLength);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

// A progressive grey JPEG written by hand: `scans` DC-only scans of the whole picture, each
// giving every block a DC difference of 0 (a mid-grey picture). The one Huffman code, "0",
// makes a scan's data ceil(blocks / 8) bytes.
Bytes progressiveJPEG(uint32_t width, uint32_t height, int scans) {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // quantisation table 0: all 1
    out.insert(out.end(), 64, 1);
    // The segment length 0x0B covers the 11 bytes from the length field to the end of the
    // component entry, so it spans the next three statements as well. Adding a component means
    // raising it.
    out.insert(out.end(), {0xFF, 0xC2, 0x00, 0x0B, 8});  // progressive frame, 8 bits
    appendBigEndian(out, height, 2);
    appendBigEndian(out, width, 2);
    out.insert(out.end(), {1, 1, 0x11, 0});  // one component, no subsampling, table 0
    // DC table 0: one code of length 1, for difference category 0.
    out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Sizes round up to whole 8 x 8 blocks: 4100 pixels need 513 blocks, so a 4100 x 4100 picture
    // has 263169.
    const size_t blocks = size_t{(width + 7) / 8} * ((height + 7) / 8);
    for (int i = 0; i < scans; ++i) {
        // Each scan repeats the same header and data, so the file grows by the scan count while
        // the picture stays as it is.
        out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0x00});  // DC, first pass
        out.insert(out.end(), blocks / 8, 0x00);
        // The blocks left over take one 0 bit each and 1s fill the byte. For 263169 blocks, 32896
        // zero bytes are followed by 0x7F; a single block is just 0x7F. With no remainder the byte
        // is left out, so no 0xFF, which would read as a marker, gets into the data.
        if (blocks % 8 != 0) out.push_back(static_cast<uint8_t>(0xFF >> (blocks % 8)));  // padded with 1s
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Compares channel by channel, as a difference of 1 in red would be 65536 in the packed value.
// Unlike expectNear, alpha gets the tolerance too, which half-transparent pixels need after
// scaling.
void expectARGBNear(uint32_t argb, uint32_t expected, int tolerance) {
    for (int shift : {24, 16, 8, 0}) {
        EXPECT_NEAR(static_cast<int>((argb >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), tolerance)
            << std::hex << "0x" << argb << " against 0x" << expected;
    }
}

std::shared_ptr<Image> fitting(const Bytes& bytes, uint32_t maxWidth, uint32_t maxHeight) {
    return Image::fromBytesFitting(bytes.data(), bytes.size(), maxWidth, maxHeight);
}

// Corners and quadrant centres of a picture in four quadrants keep their colours.
void expectQuadrants(const Image& image, const uint32_t (&colours)[4], int tolerance) {
    const uint32_t w = image.width(), h = image.height();
    // Entry 0 of each array is a corner and entry 1 a quadrant centre. For 64 x 48 the columns are
    // 0 and 16 on the left, 63 and 48 on the right; the rows are 0 and 12 at the top, 47 and 36 at
    // the bottom. Colours go top left, top right, bottom left, bottom right.
    const uint32_t left[] = {0, w / 4}, right[] = {w - 1, w * 3 / 4}, top[] = {0, h / 4}, bottom[] = {h - 1, h * 3 / 4};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "corners" : "centres");
        expectARGBNear(image.pixelAt(left[i], top[i]), colours[0], tolerance);
        expectARGBNear(image.pixelAt(right[i], top[i]), colours[1], tolerance);
        expectARGBNear(image.pixelAt(left[i], bottom[i]), colours[2], tolerance);
        expectARGBNear(image.pixelAt(right[i], bottom[i]), colours[3], tolerance);
    }
}

TEST(ImageTests, FromBytesFittingShrinksAJPEGKeepingItsShapeAndColours) {
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    const Bytes jpeg = encodeJPEG(1024, 768, false, [&](uint32_t x, uint32_t y) {
        // The lower half adds 2 and the right half adds 1, so (600, 100) takes colour 1, green.
        // This is the order expectQuadrants reads.
        const uint32_t c = colours[(y < 384 ? 0 : 2) + (x < 512 ? 0 : 1)];
        return RGB{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    });
    struct Case {
        uint32_t maxWidth, maxHeight;
        uint32_t width, height;
    };
    // The tighter side sets the scale: in a 100 x 30 box the height allows 30/768, and 1024 *
    // 30/768 = 40. In the 1 x 1 box the height would come to 0.75, yet a side never drops to 0.
    const Case cases[] = {
        {64, 64, 64, 48},        // decoded at 1/8, then shrunk
        {100, 30, 40, 30},       // the height decides
        {1000, 10000, 1000, 750},  // decoded whole: 1/2 would be too small
        {1024, 768, 1024, 768},
        {4000, 4000, 1024, 768},  // never enlarged
        {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxWidth << " x " << c.maxHeight);
        const auto image = fitting(jpeg, c.maxWidth, c.maxHeight);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        // A single pixel blends all four quadrants, so the 1 x 1 result has no colours to check.
        if (c.width >= 16) expectQuadrants(*image, colours, 12);
    }
}

TEST(ImageTests, FromBytesFittingShrinksAPNGKeepingItsTransparency) {
    // Opaque red, opaque green, half-transparent blue, transparent (premultiplied when read).
    const uint8_t rgba[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}, {0, 0, 0, 0}};
    // Premultiplied, the blue of 255 at alpha 128 becomes 128, hence 0x80000080.
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0x80000080, 0x00000000};
    Bytes pixels;
    for (uint32_t y = 0; y < 300; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            const uint8_t* p = rgba[(y < 150 ? 0 : 2) + (x < 200 ? 0 : 1)];
            pixels.insert(pixels.end(), p, p + 4);
        }
    }
    const Bytes png = encodeRawPNG(400, 300, 6, pixels);
    const auto image = fitting(png, 40, 40);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 40u);
    EXPECT_EQ(image->height(), 30u);
    // PNG is lossless and the 10 to 1 reduction puts the quadrant edges on whole output pixels (20
    // and 15), so a much smaller tolerance than for JPEG will do.
    expectQuadrants(*image, colours, 2);

    // A picture that fits already is the picture itself, never enlarged.
    const auto small = fitting(encodePNG(16, 8), 64, 64);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width(), 16u);
    EXPECT_EQ(small->height(), 8u);
    // Compares pointers: when nothing has to shrink, the same object comes back, not a copy.
    EXPECT_EQ(small->scaledToFit(16, 8), small);
    // The width decides: 16 to 8 is one half, so the height goes from 8 to 4 although 100 is
    // allowed.
    const auto halved = small->scaledToFit(8, 100);
    ASSERT_NE(halved, nullptr);
    EXPECT_EQ(halved->width(), 8u);
    EXPECT_EQ(halved->height(), 4u);
    EXPECT_EQ(small->scaledToFit(0, 8), nullptr);
}

TEST(ImageTests, FromBytesFittingRefusesBrokenPicturesAndHugeDeclaredSizes) {
    // 4096 x 4096 is the most allowed; one picture just over it, valid and cheap to make.
    const Bytes allowed = progressiveJPEG(4096, 4096, 1);
    const auto grey = fitting(allowed, 64, 64);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->width(), 64u);
    // A DC difference of 0 in each block leaves the samples at the middle of their range, 128.
    expectNear(grey->pixelAt(10, 50), {128, 128, 128});
    // 4100 x 4100 is 16810000 pixels, against 16777216 for 4096 x 4096.
    const Bytes hugeJPEG = progressiveJPEG(4100, 4100, 1);
    ASSERT_NE(Image::fromJPEG(hugeJPEG.data(), hugeJPEG.size()), nullptr);  // a real picture
    const Bytes hugePNG = encodeRawPNG(4100, 4100, 0, Bytes(size_t{4100} * 4100, 0));
    // fromPNG and fromJPEG both take pictures of this size, so the pixel limit tested below
    // belongs to the fitting path.
    ASSERT_NE(Image::fromPNG(hugePNG.data(), hugePNG.size()), nullptr);

    // Thousands of scans of a small picture: libjpeg would go over it once for each.
    const Bytes fewScans = progressiveJPEG(8, 8, 5);
    // Five scans pass, which shows that it is their number, not the progressive format, that gets
    // the next file refused.
    ASSERT_NE(fitting(fewScans, 8, 8), nullptr);
    // A scan here costs 11 bytes (10 of header, 1 of data), so 5000 of them make a file of about
    // 55 KB for 64 pixels.
    const Bytes manyScans = progressiveJPEG(8, 8, 5000);

    const Bytes jpeg = encodeJPEG(64, 64, {10, 200, 30});
    Bytes png = encodeRawPNG(64, 64, 0, Bytes(64 * 64, 90));
    const Bytes cutPNG(png.begin(), png.begin() + png.size() / 2);
    const std::string text = "GIF89a, or any other thing";
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t maxSide;
    };
    const Case cases[] = {
        {"JPEG over the pixel limit", hugeJPEG, 64},
        {"PNG over the pixel limit", hugePNG, 64},
        {"too many scans", manyScans, 8},
        {"empty", {}, 64},
        {"neither PNG nor JPEG", Bytes(text.begin(), text.end()), 64},
        {"PNG cut short", cutPNG, 64},
        {"PNG signature only", Bytes(png.begin(), png.begin() + 8), 64},
        {"JPEG cut short", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), 32},
        {"JPEG start only", Bytes(jpeg.begin(), jpeg.begin() + 3), 32},
        {"empty box", jpeg, 0},
    };
    // Each entry goes through a square box. The last one is a sound JPEG, so only its box of side
    // 0 can cause the refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitting(c.bytes, c.maxSide, c.maxSide), nullptr);
    }
    // Unlike the pixel limit, the limit on scans holds for plain decoding too.
    EXPECT_EQ(Image::fromJPEG(manyScans.data(), manyScans.size()), nullptr);
    // The whole versions of the two cut files decode, so it was the cut that got them refused.
    EXPECT_NE(fitting(jpeg, 32, 32), nullptr);
    EXPECT_NE(fitting(png, 32, 32), nullptr);
}

}  // namespace

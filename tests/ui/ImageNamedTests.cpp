// Images found by name in resource folders and bundles, images made from pixels, and where an
// image view places its picture.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"

using namespace platform;
using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

// Writes a PNG of one colour (0xAARRGGBB, straight alpha).
void writePng(const fs::path& path, int width, int height, uint32_t argb) {
    // Lets callers name files in folders that do not exist yet, such as a bundle.
    fs::create_directories(path.parent_path());
    const std::vector<uint32_t> pixels(static_cast<size_t>(width * height), argb);
    auto image = Image::fromPixels(pixels.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // A failed ASSERT returns from this helper only, which is why it must return void; the caller
    // carries on after it.
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(cairo_surface_write_to_png(image->surface(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

// Lays out two resource roots in a temporary folder, with files that differ in size or colour so
// that a lookup shows which one it found. The roots are shared by the whole process, so they are
// saved and put back.
class ImageNamedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/doriva-images-XXXXXX";
        // mkdtemp writes the real folder name into the array, so the pattern must be writable and
        // is copied only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        _saved = Image::resourceRoots();
        // Two roots: the first one's files win.
        writePng(_dir / "a/plain.png", 4, 3, 0xFFFF0000);
        // Same name as in the first root but 9 wide and green, so a wrong search order shows.
        writePng(_dir / "b/plain.png", 9, 9, 0xFF00FF00);
        writePng(_dir / "b/only-b.png", 2, 2, 0xFF0000FF);
        writePng(_dir / "a/sharp@2x.png", 8, 6, 0xFF00FF00);
        writePng(_dir / "a/qvplayer.bundle/playback_play.png", 40, 40, 0xFFFFFFFF);
        writePng(_dir / "a/qvplayer.bundle/music_icon@2x.png", 20, 20, 0xFFFFFFFF);
        fs::create_directories(_dir / "a/folder-not-image");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // any lookup.
        std::ofstream(_dir / "a/broken.png") << "not a png";
        Image::setResourceRoots({(_dir / "a").string(), (_dir / "b").string()});
    }
    void TearDown() override {
        Image::setResourceRoots(_saved);
        fs::remove_all(_dir);
    }

    fs::path _dir;
    std::vector<std::string> _saved;
};

TEST_F(ImageNamedTest, ResolvesNamesInOrder) {
    struct Case {
        const char* name;
        uint32_t width;   // 0 = not found
        double scale;
        uint32_t pixel;
    };
    // A name works with or without ".png", and finds an "@2x" file without mentioning the suffix.
    // "sharp" is 8 pixels wide at scale 2, so it measures 4 points. "only-b" is found by falling
    // through to the second root.
    const Case cases[] = {
        {"plain", 4, 1, 0xFFFF0000},
        {"plain.png", 4, 1, 0xFFFF0000},
        {"only-b", 2, 1, 0xFF0000FF},
        {"sharp", 8, 2, 0xFF00FF00},
        {"qvplayer.bundle/playback_play", 40, 1, 0xFFFFFFFF},
        {"qvplayer.bundle/music_icon.png", 20, 2, 0xFFFFFFFF},
        {"missing", 0, 0, 0},
        {"qvplayer.bundle/missing", 0, 0, 0},
        {"folder-not-image", 0, 0, 0},
        {"broken", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Image::named(c.name);
        // Leaves early because the checks below dereference the image.
        if (c.width == 0) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->scale(), c.scale);
        EXPECT_EQ(image->pointWidth(), c.width / c.scale);
        EXPECT_EQ(image->pixelAt(0, 0), c.pixel);
        // The image carries the name as it was asked for: "plain" and "plain.png" show the same
        // picture but each reports its own spelling.
        EXPECT_EQ(image->resourceName(), c.name);
        EXPECT_EQ(Image::named(c.name), image);  // found once, then kept
    }
}

TEST_F(ImageNamedTest, NewRootsForgetKeptImages) {
    auto before = Image::named("plain");
    ASSERT_NE(before, nullptr);
    Image::setResourceRoots({(_dir / "b").string()});
    auto after = Image::named("plain");
    ASSERT_NE(after, nullptr);
    // The image kept from the first root is 4 wide, so 9 proves that the lookup was made afresh.
    EXPECT_EQ(after->width(), 9u);
    Image::setResourceRoots({});
    // With no roots nothing is found, although "plain" was found just before.
    EXPECT_EQ(Image::named("plain"), nullptr);
}

TEST(ImageData, FromPixelsAndPng) {
    // Straight alpha in, premultiplied out.
    const uint32_t pixels[] = {0xFFFF8000, 0x80FF0000, 0x00123456, 0xFF000000,  // row 0
                               0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF}; // padding row
    // Width 2, height 1, a stride of 4 counted in pixels, and scale 2. Only the first two entries
    // belong to the image; the rest is padding.
    auto image = Image::fromPixels(pixels, 2, 1, 4, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelAt(0, 0), 0xFFFF8000u);
    // Alpha 0x80 is 128, so full red becomes 255 * 128 / 255 = 128, giving 0x80800000.
    EXPECT_EQ(image->pixelAt(1, 0), 0x80800000u);
    // One pixel row at scale 2 is half a point high.
    EXPECT_EQ(image->pointHeight(), 0.5);
    EXPECT_EQ(Image::fromPixels(pixels, 4, 1, 2), nullptr);  // stride below width
    EXPECT_EQ(Image::fromPixels(pixels, 0, 1), nullptr);
    EXPECT_EQ(Image::fromPixels(nullptr, 1, 1), nullptr);

    char pattern[] = "/tmp/doriva-png-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path file = fs::path(pattern) / "dot.png";
    writePng(file, 3, 2, 0xFF102030);
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = Image::fromPNG(bytes.data(), bytes.size());
    ASSERT_NE(decoded, nullptr);
    // The last pixel of the 3 by 2 image, so the whole picture has to be decoded.
    EXPECT_EQ(decoded->pixelAt(2, 1), 0xFF102030u);
    EXPECT_TRUE(decoded->resourceName().empty());
    EXPECT_EQ(Image::fromPNG(bytes.data(), bytes.size() / 2), nullptr);  // cut short
    EXPECT_EQ(Image::fromPNGFile(file.string(), 2)->pointWidth(), 1.5);
    EXPECT_EQ(Image::fromPNGFile((fs::path(pattern) / "none.png").string()), nullptr);
    fs::remove_all(pattern);
}

TEST(ImagePlacement, ContentModes) {
    const Rect bounds(0, 0, 200, 100);
    struct Case {
        ContentMode mode;
        Size image;
        Rect expected;
    };
    // AspectFit takes the smaller ratio: 400 x 100 in 200 x 100 gives min(0.5, 1), so 200 x 50
    // placed at y = 25. AspectFill takes the larger: 50 x 50 gives max(4, 2), so 200 x 200
    // starting at y = -50. Center never scales, so a 300 wide image starts at x = -50. An empty
    // image gives an empty rect.
    const Case cases[] = {
        {ContentMode::ScaleToFill, {50, 50}, Rect(0, 0, 200, 100)},
        {ContentMode::AspectFit, {50, 50}, Rect(50, 0, 100, 100)},
        {ContentMode::AspectFit, {400, 100}, Rect(0, 25, 200, 50)},
        {ContentMode::AspectFill, {50, 50}, Rect(0, -50, 200, 200)},
        {ContentMode::Center, {60, 40}, Rect(70, 30, 60, 40)},
        {ContentMode::Center, {300, 40}, Rect(-50, 30, 300, 40)},
        {ContentMode::AspectFit, {0, 0}, Rect(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(placeImage(c.image, bounds, c.mode), c.expected);
    }

    // The view uses the image's size in points and names it in dumps.
    const std::vector<uint32_t> pixels(120 * 80, 0xFFFFFFFF);
    ImageView view(Rect(0, 0, 200, 100));
    EXPECT_FALSE(view.hasContent());
    // Stride 0 stands for rows without padding. At scale 2 the 120 x 80 pixels are 60 x 40 points,
    // which centres at (70, 30) as in the table above.
    view.setImage(Image::fromPixels(pixels.data(), 120, 80, 0, 2));
    view.setContentMode(ContentMode::Center);
    EXPECT_EQ(view.imageRect(), Rect(70, 30, 60, 40));
    EXPECT_TRUE(view.hasContent());
    EXPECT_EQ(view.className(), "ImageView");
}

}  // namespace

// The player screen's pictures in qvplayer/qvplayer.bundle: each is found by name at both scales
// with the point size the player lays out for, and the transport glyphs have the right shapes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

const fs::path kBundle = fs::path(DORIVA_SOURCE_DIR) / "qvplayer" / "qvplayer.bundle";

uint32_t alphaOf(uint32_t pixel) { return pixel >> 24; }

// Opaque and light: the glyphs are white or light grey.
bool whiteish(uint32_t pixel) {
    return alphaOf(pixel) == 0xFF && ((pixel >> 16) & 0xFF) >= 0xC0 && ((pixel >> 8) & 0xFF) >= 0xC0 &&
           (pixel & 0xFF) >= 0xC0;
}

// The pixel under a point, for an image of any scale.
uint32_t pixelAtPoint(const Image& image, double x, double y) {
    return image.pixelAt(static_cast<uint32_t>(x * image.scale()), static_cast<uint32_t>(y * image.scale()));
}

// named() prefers the scale 1 file when both exist, so the @2x files are reached through a root
// that holds only them.
class PlayerImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/doriva-player-images-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _retinaRoot = pattern;
        fs::create_directories(_retinaRoot / "qvplayer.bundle");
        for (const auto& entry : fs::directory_iterator(kBundle)) {
            const std::string file = entry.path().filename().string();
            if (file.find("@2x.png") != std::string::npos) {
                fs::copy_file(entry.path(), _retinaRoot / "qvplayer.bundle" / file);
            }
        }
        _saved = Image::resourceRoots();
    }
    void TearDown() override {
        Image::setResourceRoots(_saved);
        fs::remove_all(_retinaRoot);
    }

    // Loads a picture from the source tree at the given scale.
    std::shared_ptr<Image> load(const std::string& name, double scale) {
        Image::setResourceRoots({scale == 1 ? kBundle.parent_path().string() : _retinaRoot.string()});
        return Image::named(name);
    }

    fs::path _retinaRoot;
    std::vector<std::string> _saved;
};

TEST_F(PlayerImagesTest, EveryPictureLoadsAtBothScales) {
    struct Case {
        const char* name;
        double points;          // square side
        double glyphX, glyphY;  // a point well inside the white shape
    };
    const Case cases[] = {
        {"qvplayer.bundle/sliderthumb", 20, 10, 10},
        {"qvplayer.bundle/playback_rew", 40, 15, 20},
        {"qvplayer.bundle/playback_play", 40, 20, 20},
        {"qvplayer.bundle/playback_pause", 40, 14.5, 20},
        {"qvplayer.bundle/playback_ff", 40, 25, 20},
        {"qvplayer.bundle/music_icon.png", 120, 34, 89},
    };
    for (double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at scale " << scale);
            auto image = load(c.name, scale);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->scale(), scale);
            EXPECT_EQ(image->pointWidth(), c.points);
            EXPECT_EQ(image->pointHeight(), c.points);
            const uint32_t last = image->width() - 1;
            for (uint32_t x : {0u, last}) {
                for (uint32_t y : {0u, last}) EXPECT_EQ(alphaOf(image->pixelAt(x, y)), 0u) << x << "," << y;
            }
            EXPECT_TRUE(whiteish(pixelAtPoint(*image, c.glyphX, c.glyphY))) << std::hex
                << pixelAtPoint(*image, c.glyphX, c.glyphY);
        }
    }
}

TEST_F(PlayerImagesTest, TransportGlyphsHaveTheirShapes) {
    struct Case {
        const char* name;
        double x, y;
        bool white;
    };
    const Case cases[] = {
        // Play points right: wide on the left, narrow on the right.
        {"qvplayer.bundle/playback_play", 16, 13, true},
        {"qvplayer.bundle/playback_play", 28, 13, false},
        // Pause is two bars with a gap where play is solid.
        {"qvplayer.bundle/playback_pause", 20, 20, false},
        {"qvplayer.bundle/playback_pause", 25.5, 20, true},
        // Rewind and fast-forward are mirror images: each triangle is tall at its base.
        {"qvplayer.bundle/playback_rew", 18, 14, true},
        {"qvplayer.bundle/playback_rew", 22, 14, false},
        {"qvplayer.bundle/playback_ff", 18, 14, false},
        {"qvplayer.bundle/playback_ff", 22, 14, true},
    };
    for (double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << c.x << "," << c.y << " scale " << scale);
            auto image = load(c.name, scale);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(whiteish(pixelAtPoint(*image, c.x, c.y)), c.white);
        }
    }
}

}  // namespace

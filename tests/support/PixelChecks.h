#pragma once
// Reading colours back from screenshots.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ui/Image.h"

namespace doriva::test {

struct Rgb {
    int r, g, b;
};

inline Rgb rgbAt(const platform::Image& image, int x, int y) {
    const uint32_t p = image.pixelAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return Rgb{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

// Each channel of the pixel at (x, y) within `tolerance` of `expected`.
inline void expectColor(const platform::Image& image, int x, int y, Rgb expected, int tolerance,
                        const std::string& what) {
    SCOPED_TRACE(what);
    const Rgb got = rgbAt(image, x, y);
    EXPECT_NEAR(got.r, expected.r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.g, expected.g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.b, expected.b, tolerance) << "at " << x << "," << y;
}

}  // namespace doriva::test

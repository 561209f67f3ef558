#pragma once
// Small pictures encoded in memory, for tests of image decoding.

#include <cstdint>
#include <functional>
#include <vector>

namespace doriva::test {

using Bytes = std::vector<uint8_t>;

struct RGB {
    uint8_t r, g, b;
};

// A baseline JPEG of the given picture (grayscale or colour), made with libjpeg at high
// quality.
Bytes encodeJPEG(uint32_t width, uint32_t height, bool grayscale,
                 const std::function<RGB(uint32_t x, uint32_t y)>& pixel);
// A solid-colour JPEG.
Bytes encodeJPEG(uint32_t width, uint32_t height, RGB colour);
// A black PNG, made with Cairo.
Bytes encodePNG(int width, int height);

}  // namespace doriva::test

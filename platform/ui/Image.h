#pragma once
// A decoded picture held in memory (32-bit xRGB / ARGB premultiplied pixels), ready to be
// drawn by the view layer. Immutable once made; shared between threads read-only.

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Image {
public:
    // Packed 24-bit R, G, B rows of `linesize` bytes. nullptr when the sizes are zero or the
    // buffer is too small for height rows of linesize bytes (linesize >= 3 x width).
    static std::shared_ptr<Image> fromRGB24(const uint8_t* rgb, size_t length, uint32_t width,
                                            uint32_t height, uint32_t linesize);
    // A JPEG file's bytes; nullptr when they are not a decodable JPEG.
    static std::shared_ptr<Image> fromJPEG(const uint8_t* bytes, size_t length);

    uint32_t width() const { return _width; }
    uint32_t height() const { return _height; }
    // 0xAARRGGBB of one pixel (alpha 0xFF for opaque images); 0 outside the image.
    uint32_t pixelAt(uint32_t x, uint32_t y) const;

    // The backing surface, for the drawing code of the platform layer.
    cairo_surface_t* surface() const { return _surface.get(); }

    // Takes ownership of a Cairo image surface.
    explicit Image(cairo_surface_t* surface);

private:
    struct SurfaceRelease {
        void operator()(cairo_surface_t* surface) const;
    };
    std::unique_ptr<cairo_surface_t, SurfaceRelease> _surface;
    uint32_t _width;
    uint32_t _height;
};

}  // namespace platform

#pragma once
// A decoded picture held in memory (32-bit xRGB / ARGB premultiplied pixels), ready to be
// drawn by the view layer. Immutable once made; shared between threads read-only.
//
// Pictures of the application's resources are found by name (named()) in a list of resource
// folders; a name may go through bundle folders ("qvplayer.bundle/playback_play"). An image
// has a scale (pixels per point, 2 for "@2x" files) and keeps the name it was found by.
//
// Pictures from elsewhere (logos off the network) are decoded fitting a box: a JPEG is decoded
// at a fraction of its size by libjpeg itself, so a large one never exists at full size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Image : public std::enable_shared_from_this<Image> {
public:
    // The most pixels a picture decoded by fromBytesFitting() may declare: its header is read
    // first, so a small file claiming a huge picture is refused before anything is allocated.
    static constexpr uint64_t kMaxFittingPixels = 4096ull * 4096ull;


    // Packed 24-bit R, G, B rows of `linesize` bytes. nullptr when the sizes are zero or the
    // buffer is too small for height rows of linesize bytes (linesize >= 3 x width).
    static std::shared_ptr<Image> fromRGB24(const uint8_t* rgb, size_t length, uint32_t width,
                                            uint32_t height, uint32_t linesize);
    // A JPEG file's bytes; nullptr when they are not a decodable JPEG.
    static std::shared_ptr<Image> fromJPEG(const uint8_t* bytes, size_t length);
    // A PNG file's bytes or a PNG file; nullptr when they are not a decodable PNG.
    static std::shared_ptr<Image> fromPNG(const uint8_t* bytes, size_t length, double scale = 1);
    static std::shared_ptr<Image> fromPNGFile(const std::string& path, double scale = 1);
    // A PNG or JPEG file's bytes (told apart by their signatures) decoded to fit within
    // maxWidth x maxHeight pixels, keeping the aspect ratio and never enlarging. nullptr for
    // anything else, a broken picture, an empty box, or a picture declaring more than
    // kMaxFittingPixels.
    static std::shared_ptr<Image> fromBytesFitting(const uint8_t* bytes, size_t length, uint32_t maxWidth,
                                                   uint32_t maxHeight);
    // Straight (not premultiplied) 0xAARRGGBB pixels, rows of `stride` pixels (0 = width).
    // nullptr when a size is zero or too large, or the stride is below the width.
    static std::shared_ptr<Image> fromPixels(const uint32_t* argb, uint32_t width, uint32_t height,
                                             uint32_t stride = 0, double scale = 1);

    // A PNG resource: for each resource folder in order, the first of `name`, `name`.png and
    // `name`@2x.png (scale 2) that exists and decodes. Found images are kept for later calls;
    // nullptr when none is found. Any thread.
    static std::shared_ptr<Image> named(const std::string& name);
    // The folders named() searches, in order. By default: <exe dir>/resources,
    // <exe dir>/../resources and <exe dir> itself. Setting them forgets the kept images.
    static void setResourceRoots(std::vector<std::string> roots);
    static std::vector<std::string> resourceRoots();

    // Size in pixels.
    uint32_t width() const { return _width; }
    uint32_t height() const { return _height; }
    // Pixels per point; the size in points is width() / scale() by height() / scale().
    double scale() const { return _scale; }
    double pointWidth() const { return _width / _scale; }
    double pointHeight() const { return _height / _scale; }
    // The name named() found it by; empty for images made from data.
    const std::string& resourceName() const { return _resourceName; }
    // 0xAARRGGBB of one pixel (alpha 0xFF for opaque images); 0 outside the image.
    uint32_t pixelAt(uint32_t x, uint32_t y) const;

    // This picture shrunk with a smoothing filter to fit within maxWidth x maxHeight pixels,
    // aspect ratio kept (each side at least 1 pixel), with the same scale; the picture itself
    // when it fits already (never enlarged). nullptr for an empty box.
    std::shared_ptr<Image> scaledToFit(uint32_t maxWidth, uint32_t maxHeight) const;

    // The backing surface, for the drawing code of the platform layer.
    cairo_surface_t* surface() const { return _surface.get(); }

    // Takes ownership of a Cairo image surface.
    explicit Image(cairo_surface_t* surface, double scale = 1, std::string resourceName = std::string());

private:
    struct SurfaceRelease {
        void operator()(cairo_surface_t* surface) const;
    };
    std::unique_ptr<cairo_surface_t, SurfaceRelease> _surface;
    uint32_t _width;
    uint32_t _height;
    double _scale;
    std::string _resourceName;
};

}  // namespace platform

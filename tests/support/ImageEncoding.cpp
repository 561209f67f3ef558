/*
 * Builds small images in memory: JPEGs through libjpeg, a row at a time from a pixel callback, and
 * PNGs through cairo. The single-colour JPEG goes through the callback version, and each function
 * returns its own copy of the bytes.
 */
#include "tests/support/ImageEncoding.h"

#include <cairo.h>

#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>

#include <jpeglib.h>

namespace doriva::test {

Bytes encodeJPEG(uint32_t width, uint32_t height, bool grayscale,
                 const std::function<RGB(uint32_t x, uint32_t y)>& pixel) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Must be set before jpeg_create_compress, which reports through it. The standard handler
    // exits the process on a fatal error, such as a zero width.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Null and zero make jpeg_mem_dest allocate the buffer itself, hence the std::free below.
    unsigned char* out = nullptr;
    unsigned long outLength = 0;
    jpeg_mem_dest(&info, &out, &outLength);
    const J_COLOR_SPACE space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
    const int components = grayscale ? 1 : 3;
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    // Defaults depend on in_color_space, so they follow it; quality comes after, or they would
    // reset it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(size_t{width} * components);
    while (info.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x) {
            const RGB p = pixel(x, info.next_scanline);
            if (components == 1) {
                // Grayscale takes the red channel alone.
                row[x] = p.r;
            } else {
                row[3 * x] = p.r, row[3 * x + 1] = p.g, row[3 * x + 2] = p.b;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        // Advances next_scanline, which ends the loop.
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + outLength);
    std::free(out);
    return bytes;
}

// Nothing is painted, so the picture is black.
Bytes encodePNG(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    Bytes bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<Bytes*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

Bytes encodeJPEG(uint32_t width, uint32_t height, RGB colour) {
    return encodeJPEG(width, height, false, [colour](uint32_t, uint32_t) { return colour; });
}

}  // namespace doriva::test

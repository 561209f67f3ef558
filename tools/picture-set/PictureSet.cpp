/*
 * Renders each picture of a list into two PNG files, one per scale. writePictureSet checks the
 * arguments, makes the folder and calls writePicture for every picture and scale, stopping at the
 * first failure; files written before it stay on disk.
 */
#include "tools/picture-set/PictureSet.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/ui/CairoDeleters.h"

namespace pictures {
namespace {

bool writePicture(const std::filesystem::path& folder, const Picture& picture, int scale) {
    const int side = picture.points * scale;
    platform::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    platform::CairoContextPtr cr(cairo_create(surface.get()));
    // Scaling before drawing lets draw work in points: a 40-point picture at scale 2 gets an 80 x
    // 80 pixel surface, and its unchanged coordinates fill it.
    cairo_scale(cr.get(), scale, scale);
    picture.draw(cr.get());
    // Cairo keeps an error in the context, so one check here covers a failed surface, context or
    // drawing call.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", picture.file, cairo_status_to_string(cairo_status(cr.get())));
        return false;
    }
    cairo_surface_flush(surface.get());
    const std::string name = std::string(picture.file) + (scale == 1 ? ".png" : "@2x.png");
    const std::filesystem::path path = folder / name;
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), cairo_status_to_string(status));
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int writePictureSet(int argc, char** argv, std::span<const Picture> pictures) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // Creates missing parents too; a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    for (const Picture& picture : pictures) {
        for (int scale : {1, 2}) {
            if (!writePicture(folder, picture, scale)) return 1;
        }
    }
    return 0;
}

}  // namespace pictures

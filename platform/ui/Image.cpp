#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/ui/CairoDeleters.h"

namespace platform {

namespace {

// Cairo refuses image surfaces beyond this size in either direction.
constexpr uint32_t kMaxSurfaceSide = 32767;  // pixels

// Real encoders write about ten scans; a file of thousands of tiny scans would have libjpeg go
// over the whole picture once for each.
constexpr int kMaxJpegScans = 100;

struct PixelSize {
    uint32_t width;
    uint32_t height;
    bool operator==(const PixelSize&) const = default;
};

// The size of a width x height picture shrunk to fit the box, aspect ratio kept; the size
// itself when it fits.
PixelSize fittingSize(PixelSize picture, uint32_t maxWidth, uint32_t maxHeight) {
    if (picture.width <= maxWidth && picture.height <= maxHeight) return picture;
    const double factor = std::min(static_cast<double>(maxWidth) / picture.width,
                                   static_cast<double>(maxHeight) / picture.height);
    const auto side = [factor](uint32_t length, uint32_t max) {
        return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(length * factor)), 1, max);
    };
    return {side(picture.width, maxWidth), side(picture.height, maxHeight)};
}

uint32_t packRGB(uint8_t red, uint8_t green, uint8_t blue) {
    return (uint32_t{red} << 16) | (uint32_t{green} << 8) | uint32_t{blue};
}

// A blank RGB24 surface, or nullptr when Cairo cannot make one of that size.
CairoSurfacePtr makeSurface(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        return nullptr;
    }
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                       static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

uint32_t* surfaceRow(cairo_surface_t* surface, uint32_t y) {
    uint8_t* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    // Cairo keeps rows 4-byte aligned, so a row is an array of 32-bit pixels.
    return reinterpret_cast<uint32_t*>(data + stride * y);
}

// `source` drawn at `size`. Cairo's GOOD filter averages the pixels each one covers when
// shrinking (up to 16 to 1; beyond that it skips some).
CairoSurfacePtr resized(cairo_surface_t* source, PixelSize size) {
    const cairo_format_t format =
        cairo_image_surface_get_format(source) == CAIRO_FORMAT_RGB24 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    CairoSurfacePtr surface(
        cairo_image_surface_create(format, static_cast<int>(size.width), static_cast<int>(size.height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    CairoContextPtr cairo(cairo_create(surface.get()));
    cairo_scale(cairo.get(), static_cast<double>(size.width) / cairo_image_surface_get_width(source),
                static_cast<double>(size.height) / cairo_image_surface_get_height(source));
    cairo_set_source_surface(cairo.get(), source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo.get()), CAIRO_FILTER_GOOD);
    cairo_set_operator(cairo.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cairo.get());
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    return surface;
}

bool hasPNGSignature(const uint8_t* bytes, size_t length) {
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return length >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

bool hasJPEGSignature(const uint8_t* bytes, size_t length) {
    return length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// The size a PNG declares in its header chunk, which comes first; nothing when there is none.
std::optional<PixelSize> pngDeclaredSize(const uint8_t* bytes, size_t length) {
    if (length < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return std::nullopt;
    return PixelSize{bigEndian32(bytes + 16), bigEndian32(bytes + 20)};
}

bool tooManyPixels(PixelSize size) {
    return uint64_t{size.width} * size.height > Image::kMaxFittingPixels;
}

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back into
// the JpegDecode method under way instead, so bad data ends in nullptr rather than in exit().
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void jpegMessage(j_common_ptr info, int level) {
    // libjpeg pads data that ends early with an end marker and carries on; a picture cut
    // short is no picture for us. Other warnings are survivable and stay silent.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpegFail(info);
}

void jpegSilence(j_common_ptr) {}

// Called as libjpeg reads the scans of a multi-scan file, before any pixel comes out.
void jpegProgress(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) jpegFail(info);
}

// Everything a decode touches lives here rather than in the methods' frames: a longjmp
// must skip no destructors, and locals changed after setjmp would be indeterminate.
struct JpegDecode {
    JpegDecode() {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = jpegFail;
        errors.base.emit_message = jpegMessage;
        errors.base.output_message = jpegSilence;
        jpeg_create_decompress(&info);
        progress.progress_monitor = jpegProgress;
        info.progress = &progress;
    }
    ~JpegDecode() { jpeg_destroy_decompress(&info); }
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;

    // Reads the headers up to the picture data; afterwards declaredSize() is known.
    bool readHeader(const uint8_t* bytes, size_t length) {
        if (setjmp(errors.jump)) return false;
        jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
        jpeg_read_header(&info, TRUE);
        // Grayscale and YCbCr convert to RGB inside libjpeg; CMYK does not and fails in decode().
        info.out_color_space = JCS_RGB;
        return true;
    }

    PixelSize declaredSize() const { return {info.image_width, info.image_height}; }

    // Decodes into `surface` at the smallest of libjpeg's fractions of the picture (1/8, 1/4,
    // 1/2, whole) still at least `cover` in both directions: the smaller fractions skip most
    // of the inverse DCT work and never hold the picture's pixels at full size.
    bool decode(PixelSize cover) {
        if (setjmp(errors.jump)) return false;
        info.scale_num = 1;
        for (info.scale_denom = 8; info.scale_denom > 1; info.scale_denom /= 2) {
            jpeg_calc_output_dimensions(&info);
            if (info.output_width >= cover.width && info.output_height >= cover.height) break;
        }
        jpeg_calc_output_dimensions(&info);
        // Refuse sizes Cairo cannot hold before libjpeg allocates for them.
        surface = makeSurface(info.output_width, info.output_height);
        if (!surface) return false;
        const PixelSize made{info.output_width, info.output_height};
        jpeg_start_decompress(&info);
        if (PixelSize{info.output_width, info.output_height} != made || info.output_components != 3) return false;
        row = std::make_unique<uint8_t[]>(size_t{info.output_width} * 3);
        cairo_surface_flush(surface.get());
        while (info.output_scanline < info.output_height) {
            const uint32_t y = info.output_scanline;
            JSAMPROW rows[1] = {row.get()};
            jpeg_read_scanlines(&info, rows, 1);
            uint32_t* out = surfaceRow(surface.get(), y);
            for (uint32_t x = 0; x < info.output_width; ++x) {
                out[x] = packRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            }
        }
        cairo_surface_mark_dirty(surface.get());
        jpeg_finish_decompress(&info);
        return true;
    }

    JpegErrorManager errors;
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct info;
    CairoSurfacePtr surface;
    std::unique_ptr<uint8_t[]> row;
};

// A PNG read from memory through Cairo's stream reader.
struct PngSource {
    const uint8_t* bytes;
    size_t remaining;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<PngSource*>(closure);
    if (length > source->remaining) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, source->bytes, length);
    source->bytes += length;
    source->remaining -= length;
    return CAIRO_STATUS_SUCCESS;
}

// Cairo reports a failed load as a surface in an error state, never as nullptr.
std::shared_ptr<Image> imageFromPngSurface(cairo_surface_t* loaded, double scale, std::string name) {
    CairoSurfacePtr surface(loaded);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    if (cairo_image_surface_get_width(surface.get()) <= 0 || cairo_image_surface_get_height(surface.get()) <= 0) {
        return nullptr;
    }
    return std::make_shared<Image>(surface.release(), scale, std::move(name));
}

uint8_t premultiply(uint32_t channel, uint32_t alpha) {
    return static_cast<uint8_t>((channel * alpha + 127) / 255);
}

std::string executableDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
}

// The resource folders and the images found in them; named() may be called from any thread.
struct ResourceRegistry {
    std::mutex mutex;
    // --- protected by mutex
    bool rootsSet = false;
    uint64_t generation = 0;  // bumped when the roots change
    std::vector<std::string> roots;
    std::map<std::string, std::shared_ptr<Image>> found;

    const std::vector<std::string>& currentRoots() {
        if (!rootsSet) {
            const std::string exeDir = executableDirectory();
            roots = {exeDir + "/resources", exeDir + "/../resources", exeDir};
            rootsSet = true;
        }
        return roots;
    }
};

ResourceRegistry& registry() {
    static ResourceRegistry shared;
    return shared;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Files to try for a resource name, with their scales, in order of preference.
std::vector<std::pair<std::string, double>> candidateFiles(const std::string& name) {
    if (endsWith(name, ".png")) {
        return {{name, 1}, {name.substr(0, name.size() - 4) + "@2x.png", 2}};
    }
    return {{name, 1}, {name + ".png", 1}, {name + "@2x.png", 2}};
}

}  // namespace

void Image::SurfaceRelease::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

Image::Image(cairo_surface_t* surface, double scale, std::string resourceName)
    : _surface(surface),
      _width(surface ? static_cast<uint32_t>(cairo_image_surface_get_width(surface)) : 0),
      _height(surface ? static_cast<uint32_t>(cairo_image_surface_get_height(surface)) : 0),
      _scale(scale > 0 ? scale : 1),
      _resourceName(std::move(resourceName)) {}

std::shared_ptr<Image> Image::fromRGB24(const uint8_t* rgb, size_t length, uint32_t width,
                                        uint32_t height, uint32_t linesize) {
    if (!rgb || width == 0 || height == 0) return nullptr;
    if (size_t{linesize} < size_t{width} * 3 || length / linesize < height) return nullptr;
    CairoSurfacePtr surface = makeSurface(width, height);
    if (!surface) return nullptr;
    cairo_surface_flush(surface.get());
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgb + size_t{linesize} * y;
        uint32_t* out = surfaceRow(surface.get(), y);
        for (uint32_t x = 0; x < width; ++x, in += 3) out[x] = packRGB(in[0], in[1], in[2]);
    }
    cairo_surface_mark_dirty(surface.get());
    return std::make_shared<Image>(surface.release());
}

std::shared_ptr<Image> Image::fromJPEG(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return nullptr;
    auto decode = std::make_unique<JpegDecode>();
    if (!decode->readHeader(bytes, length) || !decode->decode(decode->declaredSize())) return nullptr;
    return std::make_shared<Image>(decode->surface.release());
}

std::shared_ptr<Image> Image::fromBytesFitting(const uint8_t* bytes, size_t length, uint32_t maxWidth,
                                               uint32_t maxHeight) {
    if (!bytes || length == 0 || maxWidth == 0 || maxHeight == 0) return nullptr;
    if (hasPNGSignature(bytes, length)) {
        // Cairo decodes a PNG only whole: its declared size is all there is to check first.
        const std::optional<PixelSize> declared = pngDeclaredSize(bytes, length);
        if (!declared || declared->width == 0 || declared->height == 0 || tooManyPixels(*declared)) return nullptr;
        const std::shared_ptr<Image> whole = fromPNG(bytes, length);
        return whole ? whole->scaledToFit(maxWidth, maxHeight) : nullptr;
    }
    if (!hasJPEGSignature(bytes, length)) return nullptr;
    auto decode = std::make_unique<JpegDecode>();
    if (!decode->readHeader(bytes, length) || tooManyPixels(decode->declaredSize())) return nullptr;
    // The final size comes from the declared one, not from the fraction decoded, so that it
    // does not depend on libjpeg's rounding.
    const PixelSize fitting = fittingSize(decode->declaredSize(), maxWidth, maxHeight);
    if (!decode->decode(fitting)) return nullptr;
    CairoSurfacePtr decoded = std::move(decode->surface);
    const PixelSize decodedSize{static_cast<uint32_t>(cairo_image_surface_get_width(decoded.get())),
                                static_cast<uint32_t>(cairo_image_surface_get_height(decoded.get()))};
    if (decodedSize == fitting) return std::make_shared<Image>(decoded.release());
    CairoSurfacePtr surface = resized(decoded.get(), fitting);
    return surface ? std::make_shared<Image>(surface.release()) : nullptr;
}

std::shared_ptr<Image> Image::fromPNG(const uint8_t* bytes, size_t length, double scale) {
    if (!bytes || length == 0) return nullptr;
    PngSource source{bytes, length};
    return imageFromPngSurface(cairo_image_surface_create_from_png_stream(readPng, &source), scale, {});
}

std::shared_ptr<Image> Image::fromPNGFile(const std::string& path, double scale) {
    return imageFromPngSurface(cairo_image_surface_create_from_png(path.c_str()), scale, {});
}

std::shared_ptr<Image> Image::fromPixels(const uint32_t* argb, uint32_t width, uint32_t height,
                                         uint32_t stride, double scale) {
    if (!argb || width == 0 || height == 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return nullptr;
    if (stride == 0) stride = width;
    if (stride < width) return nullptr;
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                       static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* in = argb + size_t{stride} * y;
        uint32_t* out = surfaceRow(surface.get(), y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t pixel = in[x];
            const uint32_t alpha = pixel >> 24;
            out[x] = (alpha << 24) | packRGB(premultiply((pixel >> 16) & 0xFF, alpha),
                                             premultiply((pixel >> 8) & 0xFF, alpha),
                                             premultiply(pixel & 0xFF, alpha));
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return std::make_shared<Image>(surface.release(), scale);
}

std::shared_ptr<Image> Image::named(const std::string& name) {
    if (name.empty()) return nullptr;
    ResourceRegistry& shared = registry();
    std::vector<std::string> roots;
    uint64_t generation = 0;
    {
        std::lock_guard lock(shared.mutex);
        if (auto it = shared.found.find(name); it != shared.found.end()) return it->second;
        roots = shared.currentRoots();
        generation = shared.generation;
    }
    // Decode outside the lock: another thread may look up a different name meanwhile.
    std::shared_ptr<Image> image;
    for (const std::string& root : roots) {
        for (const auto& [file, scale] : candidateFiles(name)) {
            const std::filesystem::path path = std::filesystem::path(root) / file;
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) continue;
            auto loaded = imageFromPngSurface(cairo_image_surface_create_from_png(path.c_str()), scale, name);
            if (loaded) {
                image = std::move(loaded);
                break;
            }
        }
        if (image) break;
    }
    if (!image) return nullptr;
    std::lock_guard lock(shared.mutex);
    if (shared.generation != generation) return image;  // found under roots since replaced
    // Keep the first one found if two threads raced for the same name.
    return shared.found.emplace(name, image).first->second;
}

void Image::setResourceRoots(std::vector<std::string> roots) {
    ResourceRegistry& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.roots = std::move(roots);
    shared.rootsSet = true;
    ++shared.generation;
    shared.found.clear();
}

std::vector<std::string> Image::resourceRoots() {
    ResourceRegistry& shared = registry();
    std::lock_guard lock(shared.mutex);
    return shared.currentRoots();
}

std::shared_ptr<Image> Image::scaledToFit(uint32_t maxWidth, uint32_t maxHeight) const {
    if (!_surface || maxWidth == 0 || maxHeight == 0) return nullptr;
    const PixelSize fitting = fittingSize({_width, _height}, maxWidth, maxHeight);
    if (fitting == PixelSize{_width, _height}) {
        // Images are immutable: handing out the same one is safe.
        if (auto self = weak_from_this().lock()) return std::const_pointer_cast<Image>(self);
    }
    CairoSurfacePtr surface = resized(_surface.get(), fitting);
    return surface ? std::make_shared<Image>(surface.release(), _scale) : nullptr;
}

uint32_t Image::pixelAt(uint32_t x, uint32_t y) const {
    if (!_surface || x >= _width || y >= _height) return 0;
    const uint32_t pixel = surfaceRow(_surface.get(), y)[x];
    if (cairo_image_surface_get_format(_surface.get()) == CAIRO_FORMAT_RGB24) {
        return 0xFF000000u | (pixel & 0x00FFFFFFu);
    }
    return pixel;
}

}  // namespace platform

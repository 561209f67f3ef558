/*
 * Works out where a picture goes inside a view and paints it there with cairo. The geometry and
 * the painting are free functions that keep no state, so they work without an ImageView. ImageView
 * passes its image's size in points, its bounds and its content mode to placeImage, then draws
 * into the rectangle that comes back.
 */
#include "platform/ui/ImageView.h"

#include <cairo.h>

#include <algorithm>

namespace platform::ui {

Rect placeImage(Size imageSize, const Rect& bounds, ContentMode mode) {
    const double w = imageSize.width;
    const double h = imageSize.height;
    // An image without area would put a zero into the divisions below.
    if (w <= 0 || h <= 0) return Rect(bounds.origin, Size{});
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return bounds;
    case ContentMode::AspectFit:
    case ContentMode::AspectFill: {
        const double sx = bounds.width() / w;
        const double sy = bounds.height() / h;
        // A 200x100 image in 100x100 bounds has sx 0.5 and sy 1. Fit takes 0.5 and gives 100x50,
        // with 25 free above and below; fill takes 1 and gives 200x100, reaching 50 past the left
        // and right edges.
        const double scale = mode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const Size size{w * scale, h * scale};
        return Rect(bounds.midX() - size.width / 2, bounds.midY() - size.height / 2, size.width, size.height);
    }
    case ContentMode::Center:
        return Rect(bounds.midX() - w / 2, bounds.midY() - h / 2, w, h);
    case ContentMode::Top:
        return Rect(bounds.midX() - w / 2, bounds.minY(), w, h);
    case ContentMode::Bottom:
        return Rect(bounds.midX() - w / 2, bounds.maxY() - h, w, h);
    case ContentMode::Left:
        return Rect(bounds.minX(), bounds.midY() - h / 2, w, h);
    case ContentMode::Right:
        return Rect(bounds.maxX() - w, bounds.midY() - h / 2, w, h);
    }
    return bounds;
}

void drawImage(cairo_t* cairo, const Image& image, const Rect& rect, double alpha) {
    if (!image.surface() || rect.isEmpty() || image.width() == 0 || image.height() == 0) return;
    cairo_save(cairo);
    cairo_rectangle(cairo, rect.x(), rect.y(), rect.width(), rect.height());
    // Painting covers the whole clip, and the padded source has no end, so without this clip the
    // edge pixels would smear past rect.
    cairo_clip(cairo);
    cairo_translate(cairo, rect.x(), rect.y());
    cairo_scale(cairo, rect.width() / image.width(), rect.height() / image.height());
    // Set after the translate and scale because cairo ties a source to the transform in force when
    // it is set.
    cairo_set_source_surface(cairo, image.surface(), 0, 0);
    // Pad so the edges do not fade into transparency when scaled up.
    cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cairo, alpha);
    cairo_restore(cairo);
}

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::shared_ptr<Image> image)
    : ImageView(image ? Rect(0, 0, image->pointWidth(), image->pointHeight()) : Rect()) {
    _image = std::move(image);
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    // Compares pointers, so setting the same Image object again requests no redraw.
    if (_image == image) return;
    _image = std::move(image);
    setNeedsDisplay();
}

Rect ImageView::imageRect() const {
    if (!_image) return Rect();
    return placeImage(Size{_image->pointWidth(), _image->pointHeight()}, bounds(), contentMode());
}

void ImageView::draw(cairo_t* cairo) {
    if (_image) drawImage(cairo, *_image, imageRect());
}

}  // namespace platform::ui

#pragma once
// A view that shows one image, placed by the view's content mode: scaled to fill, fitted or
// filled keeping the aspect ratio, or unscaled (centred, or against an edge or corner).
// Image views do not take touches unless enabled to.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = Rect());
    // Sized to the image's size in points, at the origin.
    explicit ImageView(std::shared_ptr<Image> image);

    std::string className() const override { return "ImageView"; }

    const std::shared_ptr<Image>& image() const { return _image; }
    void setImage(std::shared_ptr<Image> image);

    // Where the image lands inside bounds for the current content mode.
    Rect imageRect() const;

    bool hasContent() const override { return _image != nullptr; }
    void draw(cairo_t* cairo) override;
    std::string dumpImage() const override { return _image ? _image->resourceName() : std::string(); }

private:
    std::shared_ptr<Image> _image;
};

// Where an image of `imageSize` points lands inside `bounds` for the content mode; shared by
// the views that draw pictures.
Rect placeImage(Size imageSize, const Rect& bounds, ContentMode mode);

// Draws the image into rect (scaled to it), at the given opacity.
void drawImage(cairo_t* cairo, const Image& image, const Rect& rect, double alpha = 1);

}  // namespace platform::ui

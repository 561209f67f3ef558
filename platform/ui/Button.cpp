/*
 * Keeps a title, title colour and image for the normal and the highlighted state, and paints them
 * with Cairo. The setters write one state's StateContent and ask for a redraw; the getters read it
 * back and fall back to the normal state field by field, so a state may override just its image
 * and still share the title. draw() goes through the current... getters, so a change of highlight
 * picks other content without anything being copied. The info type takes a separate path and
 * ignores titles and images.
 */
#include "platform/ui/Button.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "platform/ui/ImageView.h"
#include "platform/ui/TextLayout.h"

namespace platform::ui {

namespace {

constexpr double kInfoDiameter = 18;   // points
constexpr double kGlowRadius = 20;     // points
// Used only when both an image and a title are present; either one alone is centred without it.
constexpr double kTitleImageGap = 4;   // points, between an image and a title shown together
constexpr double kHighlightDim = 0.3;  // black laid over an image that has no highlighted one

// Gives up our reference to a pattern when its unique_ptr goes out of scope.
struct PatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

}  // namespace

// White is the title colour that both states end up with until one is set. The 22 × 22 default
// applies just to an info button built with an empty frame, so a size given by the caller is kept.
Button::Button(ButtonType type, const Rect& frame) : Control(frame), _type(type) {
    _normal.titleColor = Color::whiteColor();
    _normal.hasTitleColor = true;
    if (type == ButtonType::InfoDark && frame.isEmpty()) setFrame(Rect(0, 0, 22, 22));
}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    return std::make_shared<Button>(type);
}

void Button::setTitle(std::string title, ControlState state) {
    StateContent& target = content(state);
    target.title = std::move(title);
    // The flag, not the text, marks the title as set: an empty title given to the highlighted
    // state hides the normal title instead of falling back to it.
    target.hasTitle = true;
    setNeedsDisplay();
}

std::string Button::title(ControlState state) const {
    const StateContent& own = content(state);
    return own.hasTitle ? own.title : _normal.title;
}

void Button::setTitleColor(const Color& color, ControlState state) {
    StateContent& target = content(state);
    target.titleColor = color;
    target.hasTitleColor = true;
    setNeedsDisplay();
}

Color Button::titleColor(ControlState state) const {
    const StateContent& own = content(state);
    return own.hasTitleColor ? own.titleColor : _normal.titleColor;
}

// Images have no flag as titles do: null means "none of its own", so setting null for the
// highlighted state brings the normal image back.
void Button::setImage(std::shared_ptr<Image> image, ControlState state) {
    content(state).image = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<Image> Button::image(ControlState state) const {
    const StateContent& own = content(state);
    return own.image ? own.image : _normal.image;
}

void Button::setTitleFont(const Font& font) {
    if (_titleFont == font) return;
    _titleFont = font;
    setNeedsDisplay();
}

void Button::setShowsTouchWhenHighlighted(bool shows) {
    if (_showsTouchWhenHighlighted == shows) return;
    _showsTouchWhenHighlighted = shows;
    setNeedsDisplay();
}

std::string Button::dumpImage() const {
    const std::shared_ptr<Image> shown = currentImage();
    return shown ? shown->resourceName() : std::string();
}

void Button::draw(cairo_t* cairo) {
    const Rect area = bounds();
    // The glow comes first so that the mark, image or title lies on top of it.
    if (_showsTouchWhenHighlighted && isHighlighted()) drawGlow(cairo);
    if (_type == ButtonType::InfoDark) {
        drawInfoMark(cairo);
        return;
    }

    const std::shared_ptr<Image> shownImage = currentImage();
    const std::string shownTitle = currentTitle();
    // An image larger than the button is fitted into it; a smaller one keeps its size.
    Size imageSize{};
    if (shownImage) {
        imageSize = {shownImage->pointWidth(), shownImage->pointHeight()};
        // The 1.0 keeps small images from growing, and one factor for both axes keeps the
        // proportions. An 80 × 80 image in a 100 × 40 button gets min(1, 1.25, 0.5) = 0.5 and is
        // drawn 40 × 40.
        const double scale = std::min({1.0, area.width() / imageSize.width, area.height() / imageSize.height});
        imageSize = {imageSize.width * scale, imageSize.height * scale};
    }
    Size titleSize{};
    if (!shownTitle.empty()) {
        // An image as wide as the button leaves a room of -4, so the width passed for measuring is
        // held at 1 or more.
        const double room = area.width() - (shownImage ? imageSize.width + kTitleImageGap : 0);
        titleSize = measureText(shownTitle, _titleFont, Size{std::max(room, 1.0), area.height()}, 1);
    }
    const double gap = shownImage && !shownTitle.empty() ? kTitleImageGap : 0;
    // Image, gap and title are centred as one group. In a button 100 wide, a 40 wide image and a
    // 30 wide title start at 50 - (40 + 4 + 30) / 2 = 13, and the title follows at 57.
    double x = area.midX() - (imageSize.width + gap + titleSize.width) / 2;

    if (shownImage) {
        const Rect imageRect(x, area.midY() - imageSize.height / 2, imageSize.width, imageSize.height);
        drawImage(cairo, *shownImage, imageRect);
        // Without a picture of its own for the pressed state, the image darkens.
        if (isHighlighted() && !_highlighted.image) {
            cairo_save(cairo);
            cairo_set_source_rgba(cairo, 0, 0, 0, kHighlightDim);
            cairo_translate(cairo, imageRect.x(), imageRect.y());
            // The mask surface is measured in pixels but imageRect in points, so the scale makes
            // the mask land exactly on the image. Masking with the image's own alpha leaves its
            // transparent parts undarkened.
            cairo_scale(cairo, imageRect.width() / shownImage->width(), imageRect.height() / shownImage->height());
            cairo_mask_surface(cairo, shownImage->surface(), 0, 0);
            cairo_restore(cairo);
        }
        x += imageSize.width + gap;
    }
    if (!shownTitle.empty()) {
        drawText(cairo, shownTitle, _titleFont, currentTitleColor(), TextAlignment::Center,
                 Rect(x, area.y(), titleSize.width, area.height()), 1);
    }
}

void Button::drawInfoMark(cairo_t* cairo) const {
    const Rect area = bounds();
    // The mark shrinks with a button smaller than 18 points and never grows beyond that.
    const double diameter = std::min({kInfoDiameter, area.width(), area.height()});
    const double radius = diameter / 2;
    const Point centre = area.center();
    cairo_save(cairo);
    cairo_new_path(cairo);
    // Half a point is taken off because the 1 point outline straddles the path: at diameter 18 the
    // path has radius 8.5 and the outline reaches 9.
    cairo_arc(cairo, centre.x, centre.y, radius - 0.5, 0, 2 * std::numbers::pi);
    cairo_set_source_rgba(cairo, 0.2, 0.2, 0.2, isHighlighted() ? 1.0 : 0.85);
    // The path is preserved so that the stroke can outline the same circle; the stroke then clears
    // it, and the dot starts a new path in the same white.
    cairo_fill_preserve(cairo);
    cairo_set_line_width(cairo, 1);
    cairo_set_source_rgba(cairo, 1, 1, 1, 0.9);
    cairo_stroke(cairo);
    // The "i": a dot over a stem.
    const double stem = diameter * 0.12;
    cairo_arc(cairo, centre.x, centre.y - radius * 0.45, stem * 0.75, 0, 2 * std::numbers::pi);
    cairo_fill(cairo);
    cairo_rectangle(cairo, centre.x - stem / 2, centre.y - radius * 0.15, stem, radius * 0.75);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

void Button::drawGlow(cairo_t* cairo) const {
    const Point centre = bounds().center();
    cairo_save(cairo);
    std::unique_ptr<cairo_pattern_t, PatternDeleter> glow(
        cairo_pattern_create_radial(centre.x, centre.y, 0, centre.x, centre.y, kGlowRadius));
    cairo_pattern_add_color_stop_rgba(glow.get(), 0, 1, 1, 1, 0.8);
    cairo_pattern_add_color_stop_rgba(glow.get(), 0.5, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(glow.get(), 1, 1, 1, 1, 0);
    // The context takes its own reference to the pattern, so ours may be released at the end of
    // the scope.
    cairo_set_source(cairo, glow.get());
    // Paints without a path: the last stop is fully transparent and extends outwards, so nothing
    // shows beyond the radius.
    cairo_paint(cairo);
    cairo_restore(cairo);
}

}  // namespace platform::ui

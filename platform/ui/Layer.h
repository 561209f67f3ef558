#pragma once
// Layers: rectangles that the compositor draws inside a view, below the view's subviews and
// above its own content (a gradient behind a bar's buttons, say). A layer's look is baked
// into a texture when it is first drawn or marked for display; moving it or fading its view
// only recomposites. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

struct ContentCache;  // the compositor's texture of a layer or view
struct ContentCacheDeleter {
    void operator()(ContentCache* cache) const;
};
using ContentCachePtr = std::unique_ptr<ContentCache, ContentCacheDeleter>;

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();

    // Frame in the coordinates of the superlayer (or of the owning view for top layers).
    const Rect& frame() const { return _frame; }
    void setFrame(const Rect& frame);
    Rect bounds() const { return Rect(0, 0, _frame.width(), _frame.height()); }

    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return _sublayers; }
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, size_t index);
    void removeFromSuperlayer();
    Layer* superlayer() const { return _superlayer; }

    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden);
    float opacity() const { return _opacity; }
    void setOpacity(float opacity);
    const Color& backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const Color& color);
    double cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return _masksToBounds; }
    void setMasksToBounds(bool masks);
    const Color& borderColor() const { return _borderColor; }
    void setBorderColor(const Color& color);
    double borderWidth() const { return _borderWidth; }
    void setBorderWidth(double width);

    // Marks the baked look as stale; it is redrawn before the next composite.
    void setNeedsDisplay();
    bool needsDisplay() const { return _needsDisplay; }

    // Draws the layer's look (background, own content, border; corner radius clipped when
    // masksToBounds) into a context of bounds() size in points. The compositor calls it.
    void drawLook(cairo_t* cairo);
    // Whether the layer has anything of its own to draw (a plain layer with a clear
    // background and no border draws nothing, only its sublayers).
    virtual bool hasLook() const;

    ContentCachePtr& contentCache() { return _contentCache; }

protected:
    // Subclasses draw their own content here (after the background, before the border).
    virtual void drawContent(cairo_t* cairo);

private:
    Rect _frame;
    std::vector<std::shared_ptr<Layer>> _sublayers;
    Layer* _superlayer = nullptr;
    bool _hidden = false;
    float _opacity = 1;
    Color _backgroundColor = Color::clear();
    double _cornerRadius = 0;
    bool _masksToBounds = false;
    Color _borderColor = Color::black();
    double _borderWidth = 0;
    bool _needsDisplay = true;
    ContentCachePtr _contentCache;
};

// A linear gradient from the top edge to the bottom edge (colours with alpha; locations in
// 0..1, evenly spread when empty).
class GradientLayer : public Layer {
public:
    const std::vector<Color>& colors() const { return _colors; }
    void setColors(std::vector<Color> colors);
    const std::vector<double>& locations() const { return _locations; }
    void setLocations(std::vector<double> locations);
    bool hasLook() const override;

protected:
    void drawContent(cairo_t* cairo) override;

private:
    std::vector<Color> _colors;
    std::vector<double> _locations;
};

}  // namespace platform::ui

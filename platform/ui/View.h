#pragma once
// The retained view tree. A view has a frame in its superview's coordinates (points), a
// bounds of the same size at (0, 0), subviews drawn back to front above it, and a layer whose
// sublayers are drawn between the view's own content and its subviews.
//
// Views that draw override draw() and hasContent(); their drawing is kept in a texture and
// redrawn only after setNeedsDisplay() (or a change of size). Views whose picture comes from
// GL (the movie view) answer glDrawable() instead. Hidden views and their subtrees are neither
// drawn nor touched; alpha multiplies down the tree.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

typedef struct _cairo cairo_t;

namespace platform::gl {
class GLDrawable;
}

namespace platform::ui {

class GestureRecognizer;
class Window;
struct KeyPress;
struct Touch;

// Bit values as the views' autoresizing masks have always had them.
enum AutoresizingMask : uint32_t {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode : int32_t {
    ScaleToFill = 0,
    AspectFit = 1,
    AspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
};

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = Rect());
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Class name for tree dumps ("View", "Label", ...).
    virtual std::string className() const { return "View"; }

    // --- geometry
    const Rect& frame() const { return _frame; }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return Rect(0, 0, _frame.width(), _frame.height()); }
    Point center() const { return _frame.center(); }
    void setCenter(Point center);
    uint32_t autoresizingMask() const { return _autoresizingMask; }
    void setAutoresizingMask(uint32_t mask) { _autoresizingMask = mask; }
    bool autoresizesSubviews() const { return _autoresizesSubviews; }
    void setAutoresizesSubviews(bool autoresizes) { _autoresizesSubviews = autoresizes; }

    // --- look
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden);
    float alpha() const { return _alpha; }
    void setAlpha(float alpha);
    const Color& backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const Color& color);
    bool isOpaque() const { return _opaque; }
    void setOpaque(bool opaque) { _opaque = opaque; }
    ContentMode contentMode() const { return _contentMode; }
    virtual void setContentMode(ContentMode mode);
    bool isUserInteractionEnabled() const { return _userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { _userInteractionEnabled = enabled; }
    // The root layer: its sublayers are drawn above the view's content, below subviews.
    const std::shared_ptr<Layer>& layer() const { return _layer; }

    // --- tree
    const std::vector<std::shared_ptr<View>>& subviews() const { return _subviews; }
    View* superview() const { return _superview; }
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, size_t index);
    void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* view) const;
    // The window the view is shown in, or nullptr.
    Window* window() const;

    // --- layout
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    bool needsLayout() const { return _needsLayout; }
    // Runs layoutSubviews on this view and its subtree where needed.
    void layoutIfNeeded();

    // --- drawing
    void setNeedsDisplay();
    bool needsDisplay() const { return _needsDisplay; }
    void clearNeedsDisplay() { _needsDisplay = false; }
    virtual bool hasContent() const { return false; }
    // Draws the view's content into a context of bounds() size, in points (the compositor
    // has applied the pixel scale). Called only for views that answer hasContent().
    virtual void draw(cairo_t* cairo);
    // GL-drawn views answer the drawable their picture lives in; everyone else nothing.
    virtual gl::GLDrawable* glDrawable() { return nullptr; }
    ContentCachePtr& contentCache() { return _contentCache; }

    // --- events
    // The deepest visible, interaction-enabled view under the point (bounds coordinates),
    // or nullptr. Views with alpha below 0.01 are not hit.
    virtual View* hitTest(Point point);
    virtual bool pointInside(Point point) const { return bounds().contains(point); }
    Point convertPointToView(Point point, const View* view) const;  // view nullptr = window
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    // Touches delivered to the hit view (controls override them).
    virtual void touchesBegan(const Touch&) {}
    virtual void touchesMoved(const Touch&) {}
    virtual void touchesEnded(const Touch&) {}
    virtual void touchesCancelled(const Touch&) {}
    // A mouse wheel turned over the view (see routeScrollWheel); answers whether the view
    // took it. Scrolling views do; the rest pass it on to their superview.
    virtual bool scrollWheel(double /*notches*/) { return false; }
    // The same for a sideways wheel (a tilt wheel, a touchpad, or the wheel with Shift held);
    // positive notches: towards the content on the right.
    virtual bool scrollWheelSideways(double /*notches*/) { return false; }

    // Keys and text reach the window's focused view (Window::setFocusedView) before the
    // screen in front; each answers whether the view used it (false passes it on).
    virtual bool keyPressed(const KeyPress&) { return false; }
    // Text committed by the keyboard or its input method (UTF-8).
    virtual bool textInput(const std::string&) { return false; }
    // The input method's text being composed, not yet committed (empty when composing ends),
    // with its cursor in characters from the composition's start.
    virtual bool textEditing(const std::string& /*composition*/, int /*cursor*/) { return false; }
    // Whether the window may make this view its focused view (buttons, tabs, fields, tables
    // with rows; FocusNavigation.h moves the focus between them with the keyboard).
    virtual bool canBecomeFocused() const { return false; }
    // Told by the window when the view became or stopped being its focused view.
    virtual void focusChanged(bool /*focused*/) {}
    // The view that shows this view's focus: the focus ring is drawn around it and tree dumps
    // mark it "focused". The view itself, or the part of it the keys act on (a table's
    // focused row); nullptr while that part is off the screen.
    virtual View* focusIndicatorView() { return this; }
    // A focus group (a tab bar, a bar of sections) is one stop for Tab and Shift+Tab; a move
    // into it from outside lands on its preferredFocusedView (nullptr: the nearest view).
    virtual bool isFocusGroup() const { return false; }
    virtual View* preferredFocusedView() { return nullptr; }

    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return _gestureRecognizers; }
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);

    // Tree dumps: the label's text, a button's title, an image's resource name.
    virtual std::string dumpText() const { return std::string(); }
    virtual std::string dumpImage() const { return std::string(); }
    // Further members of the view's tree-dump object, as (key, text) pairs.
    virtual std::vector<std::pair<std::string, std::string>> dumpProperties() const { return {}; }

protected:
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    // Called when the window this view belongs to changes (nullptr when removed).
    void notifyWindowChanged();

private:
    friend class Window;
    void resizeSubviews(const Size& oldSize);
    void autoresize(const Size& oldSuperSize, const Size& newSuperSize);
    void attach(std::shared_ptr<View> view, size_t index);

    Rect _frame;
    uint32_t _autoresizingMask = AutoresizingNone;
    bool _autoresizesSubviews = true;
    bool _hidden = false;
    float _alpha = 1;
    Color _backgroundColor = Color::clear();
    bool _opaque = true;
    ContentMode _contentMode = ContentMode::ScaleToFill;
    bool _userInteractionEnabled = true;
    std::shared_ptr<Layer> _layer;
    std::vector<std::shared_ptr<View>> _subviews;
    View* _superview = nullptr;
    Window* _window = nullptr;  // set on the root view by its window
    bool _needsLayout = true;
    bool _needsDisplay = true;
    ContentCachePtr _contentCache;
    std::vector<std::shared_ptr<GestureRecognizer>> _gestureRecognizers;
};

}  // namespace platform::ui

/*
 * Maintains a tree of views: geometry, order, layout and redraw flags, hit testing and conversion
 * of coordinates. A parent owns its subviews through shared pointers, while _superview is a plain
 * pointer back that attach, removeFromSuperview and the destructor keep in step. The add and
 * insert methods end in attach; a new size passes down through autoresizing, which calls setFrame
 * on the subviews. Changes to the picture only set flags and ask for a new composite, and
 * layoutIfNeeded later does the pending layout.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/ui/Animator.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/SceneChanges.h"

namespace platform::ui {

namespace {

// Shares a change of the superview's length among the flexible parts (leading margin,
// length, trailing margin) in proportion to their current sizes, or evenly when they are all
// zero, so that a bar with two flexible margins stays centred.
void distribute(double delta, bool flexLead, bool flexLength, bool flexTrail, double& lead,
                double& length, double trail) {
    // Fixed parts count as zero, so they neither receive a share nor affect the others'.
    const double parts[3] = {flexLead ? lead : 0, flexLength ? length : 0, flexTrail ? trail : 0};
    const int flexible = (flexLead ? 1 : 0) + (flexLength ? 1 : 0) + (flexTrail ? 1 : 0);
    if (flexible == 0 || delta == 0) return;
    const double total = parts[0] + parts[1] + parts[2];
    auto share = [&](int i, bool flex) {
        if (!flex) return 0.0;
        // With delta 40 and flexible margins of 10 and 30, the leading one grows by 10; if both
        // are zero, each gets 20. A total below zero, from a view overhanging its superview, is
        // split evenly too.
        return total > 0 ? delta * parts[i] / total : delta / flexible;
    };
    // The trailing share is not stored: it is the space left over once the lead and length are
    // set.
    lead += share(0, flexLead);
    length += share(1, flexLength);
}

}  // namespace

View::View(const Rect& frame) : _frame(frame), _layer(std::make_shared<Layer>()) {
    // The layer lives in the view's own coordinates, so it takes the bounds and not the frame.
    _layer->setFrame(bounds());
}

View::~View() {
    // A subview may outlive this view if someone else holds it, and must not keep a dangling
    // pointer.
    for (const auto& subview : _subviews) subview->_superview = nullptr;
}

void View::setFrame(const Rect& frame) {
    // The animator is told while _frame still holds the old value, and even when the new frame is
    // equal.
    Animator::shared().willChange(this, AnimatedProperty::Frame);
    if (frame == _frame) return;
    const Size oldSize = _frame.size;
    _frame = frame;
    _layer->setFrame(bounds());
    // A mere move needs only a new composite; layout and drawing depend on the size.
    if (oldSize != frame.size) {
        // _frame must already hold the new size here, because resizeSubviews reads it as such.
        if (_autoresizesSubviews) resizeSubviews(oldSize);
        setNeedsLayout();
        if (hasContent()) setNeedsDisplay();
    }
    setNeedsComposite();
}

void View::setCenter(Point center) {
    setFrame(Rect(center.x - _frame.width() / 2, center.y - _frame.height() / 2, _frame.width(), _frame.height()));
}

void View::resizeSubviews(const Size& oldSize) {
    for (const auto& subview : _subviews) subview->autoresize(oldSize, _frame.size);
}

void View::autoresize(const Size& oldSuperSize, const Size& newSuperSize) {
    if (_autoresizingMask == AutoresizingNone) return;
    double x = _frame.x(), width = _frame.width();
    distribute(newSuperSize.width - oldSuperSize.width, _autoresizingMask & AutoresizingFlexibleLeftMargin,
               _autoresizingMask & AutoresizingFlexibleWidth, _autoresizingMask & AutoresizingFlexibleRightMargin,
               x, width, oldSuperSize.width - _frame.maxX());
    double y = _frame.y(), height = _frame.height();
    distribute(newSuperSize.height - oldSuperSize.height, _autoresizingMask & AutoresizingFlexibleTopMargin,
               _autoresizingMask & AutoresizingFlexibleHeight, _autoresizingMask & AutoresizingFlexibleBottomMargin,
               y, height, oldSuperSize.height - _frame.maxY());
    // Shrinking can push a length below zero: a flexible width of 30 in a superview that loses 40
    // would become -10, so it stops at 0. Calling setFrame lets the change continue into this
    // view's own subviews.
    setFrame(Rect(x, y, std::max(0.0, width), std::max(0.0, height)));
}

void View::setHidden(bool hidden) {
    if (hidden == _hidden) return;
    _hidden = hidden;
    setNeedsComposite();
}

void View::setAlpha(float alpha) {
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    Animator::shared().willChange(this, AnimatedProperty::Alpha);
    if (alpha == _alpha) return;
    _alpha = alpha;
    setNeedsComposite();
}

void View::setBackgroundColor(const Color& color) {
    if (color == _backgroundColor) return;
    _backgroundColor = color;
    setNeedsComposite();
}

void View::setContentMode(ContentMode mode) {
    if (mode == _contentMode) return;
    _contentMode = mode;
    if (hasContent()) setNeedsDisplay();
}

// Refuses null, the view itself and any ancestor, which would close a loop in the tree. A view
// that has a superview is removed first, even when that is this one, so `index` counts positions
// after the removal. The hooks run once the view is in place, so they see the new superview and
// window.
void View::attach(std::shared_ptr<View> view, size_t index) {
    if (!view || view.get() == this || isDescendantOf(view.get())) return;
    if (view->_superview) {
        auto keepAlive = view;
        view->removeFromSuperview();
    }
    view->_superview = this;
    index = std::min(index, _subviews.size());
    _subviews.insert(_subviews.begin() + static_cast<ptrdiff_t>(index), view);
    view->didMoveToSuperview();
    view->notifyWindowChanged();
    setNeedsComposite();
}

void View::addSubview(std::shared_ptr<View> view) { attach(std::move(view), _subviews.size()); }

void View::insertSubview(std::shared_ptr<View> view, size_t index) { attach(std::move(view), index); }

// An unknown sibling puts the view at the back. To move A below C in [A, B, C], C's index 2 is
// lowered to 1, because removing A leaves [B, C]; the result is [B, A, C].
void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    auto found = std::find_if(_subviews.begin(), _subviews.end(), [&](const auto& v) { return v.get() == sibling; });
    const size_t index = found == _subviews.end() ? 0 : static_cast<size_t>(found - _subviews.begin());
    // Moving a view that already sits below the sibling must not shift the target index.
    if (view && view->_superview == this) {
        auto current = std::find(_subviews.begin(), _subviews.end(), view);
        if (current != _subviews.end() && current < found) {
            attach(std::move(view), index - 1);
            return;
        }
    }
    attach(std::move(view), index);
}

// An unknown sibling puts the view in front. To move A above B in [A, B, C], the index after B is
// 2, lowered to 1 since A's removal shifts the rest; the result is [B, A, C].
void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    auto found = std::find_if(_subviews.begin(), _subviews.end(), [&](const auto& v) { return v.get() == sibling; });
    if (found == _subviews.end()) {
        attach(std::move(view), _subviews.size());
        return;
    }
    size_t index = static_cast<size_t>(found - _subviews.begin()) + 1;
    if (view && view->_superview == this) {
        auto current = std::find(_subviews.begin(), _subviews.end(), view);
        if (current != _subviews.end() && current < found) --index;
    }
    attach(std::move(view), index);
}

void View::bringSubviewToFront(const View* view) {
    auto found = std::find_if(_subviews.begin(), _subviews.end(), [&](const auto& v) { return v.get() == view; });
    if (found == _subviews.end()) return;
    // Holds a reference while the entry is erased. Unlike attach, this reorders without calling
    // the didMove hooks.
    auto moved = *found;
    _subviews.erase(found);
    _subviews.push_back(std::move(moved));
    setNeedsComposite();
}

void View::removeFromSuperview() {
    View* parent = _superview;
    if (!parent) return;
    auto& siblings = parent->_subviews;
    auto found = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
    if (found == siblings.end()) return;
    auto keepAlive = *found;  // erasing must not destroy us in the middle of this call
    siblings.erase(found);
    // Cleared before the hooks run, so they already find the view detached.
    _superview = nullptr;
    didMoveToSuperview();
    notifyWindowChanged();
    setNeedsComposite();
}

// A view counts as its own descendant, which attach relies on; nullptr gives false.
bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->_superview) {
        if (v == view) return true;
    }
    return false;
}

Window* View::window() const {
    const View* root = this;
    while (root->_superview) root = root->_superview;
    return root->_window;
}

void View::notifyWindowChanged() {
    didMoveToWindow();
    // Walks a copy, because a didMoveToWindow override may add or remove subviews, which would
    // invalidate the iterators.
    for (const auto& subview : std::vector<std::shared_ptr<View>>(_subviews)) subview->notifyWindowChanged();
}

void View::setNeedsLayout() {
    _needsLayout = true;
    setNeedsComposite();
}

void View::layoutIfNeeded() {
    if (_needsLayout) {
        // Cleared before the call, so a setNeedsLayout made during layoutSubviews survives for the
        // next pass.
        _needsLayout = false;
        layoutSubviews();
    }
    // Subviews come after their parent, whose layout may resize them and so mark them for layout
    // in this same pass. The copy guards against changes to the list.
    for (const auto& subview : std::vector<std::shared_ptr<View>>(_subviews)) subview->layoutIfNeeded();
}

void View::setNeedsDisplay() {
    _needsDisplay = true;
    setNeedsComposite();
}

void View::draw(cairo_t*) {}

View* View::hitTest(Point point) {
    if (_hidden || !_userInteractionEnabled || _alpha < 0.01f) return nullptr;
    // A point outside this view also misses subviews that stick out of it.
    if (!pointInside(point)) return nullptr;
    // Goes from front to back, the reverse of drawing order, so the topmost view wins.
    for (auto it = _subviews.rbegin(); it != _subviews.rend(); ++it) {
        const View& subview = **it;
        // Subview coordinates start at its frame's origin: (50, 40) in a view is (20, 30) in a
        // subview placed at (30, 10).
        const Point inSubview{point.x - subview._frame.x(), point.y - subview._frame.y()};
        if (View* hit = (*it)->hitTest(inSubview)) return hit;
    }
    return this;
}

// Adds the frame origins up to the root to reach window coordinates, then has the target view
// subtract its own chain. The two conversions call each other, but with nullptr, which ends the
// exchange after one step.
Point View::convertPointToView(Point point, const View* view) const {
    for (const View* v = this; v; v = v->_superview) {
        point.x += v->_frame.x();
        point.y += v->_frame.y();
    }
    if (!view) return point;
    return view->convertPointFromView(point, nullptr);
}

Point View::convertPointFromView(Point point, const View* view) const {
    if (view) point = view->convertPointToView(point, nullptr);
    for (const View* v = this; v; v = v->_superview) {
        point.x -= v->_frame.x();
        point.y -= v->_frame.y();
    }
    return point;
}

Rect View::convertRectToView(const Rect& rect, const View* view) const {
    // Views are only offset from one another, never scaled, so the size carries over.
    return Rect(convertPointToView(rect.origin, view), rect.size);
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    recognizer->attachToView(this);
    _gestureRecognizers.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto found = std::find_if(_gestureRecognizers.begin(), _gestureRecognizers.end(),
                              [&](const auto& r) { return r.get() == recognizer; });
    if (found == _gestureRecognizers.end()) return;
    (*found)->attachToView(nullptr);
    // The recognizer is detached before this, since erasing may drop the last reference to it.
    _gestureRecognizers.erase(found);
}

}  // namespace platform::ui

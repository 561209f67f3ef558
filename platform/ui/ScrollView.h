#pragma once
// A view that shows part of a taller content area and scrolls it vertically: by dragging
// (with rubber banding past the ends, momentum after a flick and a bounce back to the end
// when let go past it), by the mouse wheel (each notch glides kWheelNotchDistance points
// further, stopping at the ends), or by setContentOffset.
//
// The content lives in contentView(), a subview whose frame origin is minus the content
// offset; put scrolled views there. The scroll view clips its subviews to its bounds.
// contentInset adds room around the content (a pull-to-refresh control rests in the top one).
//
// Momentum, the glide of the wheel and the bounce back to the ends run on main-queue timers
// of the shared clock, so virtual time drives them in tests. Velocity decays by
// kDecelerationRate per millisecond.
//
// Main thread only.

#include <memory>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

class PanGestureRecognizer;
class ScrollView;

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // decelerate: momentum or a bounce goes on after the finger lifted.
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*decelerate*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
};

class ScrollView : public View {
public:
    static constexpr double kDecelerationRate = 0.998;  // velocity kept per millisecond
    static constexpr double kWheelNotchDistance = 40;   // points glided per wheel notch
    static constexpr double kRubberBand = 0.5;          // share of a drag applied past an end
    static constexpr double kBounceTime = 0.08;         // seconds, time constant of the bounce back
    static constexpr double kGlideTime = 0.1;           // seconds, time constant of wheel and animated glides
    static constexpr double kMinimumVelocity = 5;       // points per second; slower momentum stops
    static constexpr double kFrameInterval = 1.0 / 60;  // seconds between momentum steps

    explicit ScrollView(const Rect& frame = Rect());
    ~ScrollView() override;

    std::string className() const override { return "ScrollView"; }

    // Where scrolled views go.
    const std::shared_ptr<View>& contentView() const { return _contentView; }

    Point contentOffset() const { return _contentOffset; }
    // Animated: glides there with the bounce's easing. Either way, stops any momentum.
    void setContentOffset(Point offset, bool animated = false);
    // The least scroll (none when it shows already) that brings a rectangle of the content
    // (contentView coordinates) into view, its top first when it is taller than the view.
    void scrollRectToVisible(const Rect& rect, bool animated = false);
    Size contentSize() const { return _contentSize; }
    void setContentSize(Size size);
    const EdgeInsets& contentInset() const { return _contentInset; }
    // Keeps the offset; a content offset now outside the range bounces back only on the next
    // drag or setContentOffset.
    void setContentInset(const EdgeInsets& inset);

    // The range the offset rests in: from -inset.top to the bottom of the content (inset
    // included) at the bottom edge of the view, never less than the start.
    double minimumContentOffsetY() const;
    double maximumContentOffsetY() const;

    bool isScrollEnabled() const { return _scrollEnabled; }
    void setScrollEnabled(bool enabled);
    bool isDragging() const { return _dragging; }
    // Momentum, wheel glide, bounce or animated offset under way.
    bool isDecelerating() const { return _motion != Motion::None; }
    // Whether the last touch went down while the content was moving (that touch only stops
    // it: a table does not select a row with it).
    bool touchStoppedMotion() const { return _touchStoppedMotion; }

    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { _delegate = std::move(delegate); }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return _delegate.lock(); }
    // Platform views that follow the scrolling (the refresh control) register here; they
    // remove themselves before they go away.
    void addObserver(ScrollViewDelegate* observer);
    void removeObserver(ScrollViewDelegate* observer);

    bool scrollWheel(double notches) override;

protected:
    // Subclasses lay out what became visible (tables tile their cells here).
    virtual void contentOffsetDidChange() {}

private:
    friend class ScrollPanRecognizer;
    enum class Motion { None, Momentum, Glide };

    void applyOffset(double y);
    void handlePan();
    void touchWentDown();
    void startMomentum(double velocity);
    void startGlide(double target, double timeConstant);
    void stopMotion();
    void scheduleTick();
    void tick();
    double clampY(double y) const;
    // Where a drag that moved the finger `y` points past the start shows the content.
    double rubberBanded(double y) const;
    template <typename Fn>
    void tell(Fn&& fn);

    std::shared_ptr<View> _contentView;
    std::shared_ptr<PanGestureRecognizer> _pan;
    Point _contentOffset;
    Size _contentSize;
    EdgeInsets _contentInset;
    bool _scrollEnabled = true;
    bool _dragging = false;
    bool _touchStoppedMotion = false;
    double _dragStartOffset = 0;
    Motion _motion = Motion::None;
    double _velocity = 0;      // points per second, of the offset
    double _glideTarget = 0;   // offset y a glide approaches
    double _glideTime = kGlideTime;  // seconds, its time constant
    double _lastTick = 0;      // shared-clock seconds
    TimerId _timer = 0;
    std::weak_ptr<ScrollViewDelegate> _delegate;
    std::vector<ScrollViewDelegate*> _observers;
};

}  // namespace platform::ui

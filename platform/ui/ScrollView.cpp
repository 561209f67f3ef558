/*
 * Keeps one vertical offset and moves the content view to match it. Offset changes go through
 * applyOffset, which also tells the subclass, the delegate and the observers. A drag computes the
 * offset from the pan's translation, while momentum and glides advance in tick on a timer set
 * again after each step. Starting a motion first stops the previous one, so at most one runs. When
 * a drag ends, handlePan chooses between a bounce, momentum and rest.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/PanGestureRecognizer.h"

namespace platform::ui {

namespace {

constexpr double kSnapDistance = 0.5;  // points: a glide this close to its target has arrived

// Seconds over which momentum velocity falls by a factor of e.
double momentumTimeConstant() { return -1.0 / (1000.0 * std::log(ScrollView::kDecelerationRate)); }

}  // namespace

// The scroll view's drag: a pan that also stops any glide the moment a finger goes down.
class ScrollPanRecognizer : public PanGestureRecognizer {
protected:
    void touchBegan(const Touch& touch) override {
        // Done at touch-down because the pan itself begins only after the finger has moved
        // kMinimumMovement points.
        if (auto* scrollView = dynamic_cast<ScrollView*>(view())) scrollView->touchWentDown();
        PanGestureRecognizer::touchBegan(touch);
    }
};

ScrollView::ScrollView(const Rect& frame) : View(frame) {
    layer()->setMasksToBounds(true);
    _contentView = std::make_shared<View>(Rect(0, 0, frame.width(), 0));
    _contentView->setAutoresizingMask(AutoresizingFlexibleWidth);
    addSubview(_contentView);
    _pan = std::make_shared<ScrollPanRecognizer>();
    addGestureRecognizer(_pan);
    _pan->addTarget([this](GestureRecognizer&) { handlePan(); });
}

ScrollView::~ScrollView() {
    if (_timer != 0) RunLoop::main().cancelTimer(_timer);
}

// The bottom edge is handled first and the top second, so the top wins. In a view 400 high at
// offset 0, a rectangle from 500 to 700 scrolls to 300, but one from 500 to 1000 gives 600 and
// then 500.
void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    const double top = _contentOffset.y, height = frame().height();
    double y = top;
    if (rect.maxY() > top + height) y = rect.maxY() - height;
    if (rect.minY() < y) y = rect.minY();
    y = clampY(y);
    if (y != top) setContentOffset(Point{_contentOffset.x, y}, animated);
}

// Only the height reaches the content view; its width follows ours by autoresizing. The offset is
// left as it is.
void ScrollView::setContentSize(Size size) {
    _contentSize = size;
    Rect frame = _contentView->frame();
    frame.size.height = std::max(0.0, size.height);
    _contentView->setFrame(frame);
}

void ScrollView::setContentInset(const EdgeInsets& inset) { _contentInset = inset; }

double ScrollView::minimumContentOffsetY() const { return -_contentInset.top; }

double ScrollView::maximumContentOffsetY() const {
    const double bottom = _contentSize.height + _contentInset.bottom - frame().height();
    // Content shorter than the view would give a maximum below the minimum, which std::clamp does
    // not allow. Content of 300 in a view of 400 gives -100, raised to 0 when there is no inset.
    return std::max(minimumContentOffsetY(), bottom);
}

double ScrollView::clampY(double y) const { return std::clamp(y, minimumContentOffsetY(), maximumContentOffsetY()); }

double ScrollView::rubberBanded(double y) const {
    const double low = minimumContentOffsetY(), high = maximumContentOffsetY();
    // With the range starting at 0, a drag to -100 shows the content at -50.
    if (y < low) return low + (y - low) * kRubberBand;
    if (y > high) return high + (y - high) * kRubberBand;
    return y;
}

void ScrollView::setScrollEnabled(bool enabled) {
    _scrollEnabled = enabled;
    _pan->setEnabled(enabled);
    if (!enabled) stopMotion();
}

// Uses only the y of the offset and does not clamp it; scrollRectToVisible clamps before calling.
void ScrollView::setContentOffset(Point offset, bool animated) {
    stopMotion();
    if (animated) {
        startGlide(offset.y, kGlideTime);
        return;
    }
    applyOffset(offset.y);
}

void ScrollView::applyOffset(double y) {
    // An unchanged offset sends no notifications.
    if (y == _contentOffset.y) return;
    _contentOffset.y = y;
    Rect frame = _contentView->frame();
    frame.origin = Point{-_contentOffset.x, -y};
    _contentView->setFrame(frame);
    // The subclass lays out for the new offset before listeners hear of it.
    contentOffsetDidChange();
    tell([this](ScrollViewDelegate& d) { d.scrollViewDidScroll(*this); });
}

template <typename Fn>
void ScrollView::tell(Fn&& fn) {
    // A listener may drop the last other reference to us.
    auto keepAlive = weak_from_this().lock();
    if (auto delegate = _delegate.lock()) fn(*delegate);
    // Iterates over a copy because a callback may add or remove observers. Looking each one up
    // again skips an observer removed by an earlier callback, whose pointer may no longer be
    // valid.
    for (ScrollViewDelegate* observer : std::vector<ScrollViewDelegate*>(_observers)) {
        if (std::find(_observers.begin(), _observers.end(), observer) != _observers.end()) fn(*observer);
    }
}

void ScrollView::addObserver(ScrollViewDelegate* observer) {
    if (observer && std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
        _observers.push_back(observer);
}

void ScrollView::removeObserver(ScrollViewDelegate* observer) { std::erase(_observers, observer); }

void ScrollView::touchWentDown() {
    // Read before stopMotion, which clears the motion this asks about.
    _touchStoppedMotion = isDecelerating();
    // A finger on the content holds it where it is; a bounce resumes when it lifts.
    stopMotion();
}

void ScrollView::handlePan() {
    switch (_pan->state()) {
    case GestureRecognizerState::Began: {
        _dragging = true;
        // Undo the rubber band so that the content does not jump under the finger.
        const double y = _contentOffset.y, low = minimumContentOffsetY(), high = maximumContentOffsetY();
        // This inverts rubberBanded: at -20 with the range starting at 0, the drag starts from
        // -40, which rubberBanded maps back to -20.
        _dragStartOffset = y < low ? low + (y - low) / kRubberBand : y > high ? high + (y - high) / kRubberBand : y;
        tell([this](ScrollViewDelegate& d) { d.scrollViewWillBeginDragging(*this); });
        [[fallthrough]];
    }
    case GestureRecognizerState::Changed:
        // Moving the finger down lowers the offset: from a start of 100, a translation of 30 shows
        // 70.
        applyOffset(rubberBanded(_dragStartOffset - _pan->translationInView(this).y));
        break;
    case GestureRecognizerState::Ended:
    case GestureRecognizerState::Cancelled: {
        if (!_dragging) return;
        _dragging = false;
        const double velocity =
            _pan->state() == GestureRecognizerState::Ended ? -_pan->velocityInView(this).y : 0;
        // Past an end the bounce wins, whatever the finger's speed.
        if (clampY(_contentOffset.y) != _contentOffset.y) {
            startGlide(clampY(_contentOffset.y), kBounceTime);
        } else if (std::abs(velocity) >= kMinimumVelocity) {
            startMomentum(velocity);
        }
        // Read once before the callbacks, so each listener gets the same answer even if one of
        // them starts or stops a motion.
        const bool decelerate = isDecelerating();
        tell([this, decelerate](ScrollViewDelegate& d) { d.scrollViewDidEndDragging(*this, decelerate); });
        break;
    }
    default:
        break;
    }
}

bool ScrollView::scrollWheel(double notches) {
    // Content that fits leaves no range to scroll, and a drag under way takes precedence over the
    // wheel.
    if (!_scrollEnabled || _dragging || maximumContentOffsetY() <= minimumContentOffsetY()) return false;
    // Notches add up: a quick spin glides further from where the last one was heading.
    const double from = _motion == Motion::Glide ? _glideTarget : _contentOffset.y;
    stopMotion();
    // From rest at 0, a notch of -1 heads for 40, and a second one before arrival heads for 80.
    startGlide(clampY(from - notches * kWheelNotchDistance), kGlideTime);
    return true;
}

void ScrollView::startMomentum(double velocity) {
    stopMotion();
    _motion = Motion::Momentum;
    _velocity = velocity;
    _lastTick = Clock::shared()->now();
    scheduleTick();
}

void ScrollView::startGlide(double target, double timeConstant) {
    stopMotion();
    // A target this near is applied at once, with no timer and no scrollViewDidEndDecelerating.
    if (std::abs(target - _contentOffset.y) < kSnapDistance) {
        applyOffset(target);
        return;
    }
    _motion = Motion::Glide;
    _glideTarget = target;
    _glideTime = timeConstant;
    // Measured from now, so the first step does not count time from an earlier motion.
    _lastTick = Clock::shared()->now();
    scheduleTick();
}

void ScrollView::stopMotion() {
    _motion = Motion::None;
    _velocity = 0;
    if (_timer != 0) RunLoop::main().cancelTimer(_timer);
    _timer = 0;
}

void ScrollView::scheduleTick() {
    // The timer holds only a weak reference, so a pending step does not keep the scroll view
    // alive. Without a std::shared_ptr owner the reference is empty and motions do not advance.
    std::weak_ptr<View> weak = weak_from_this();
    _timer = RunLoop::main().addTimer(kFrameInterval, [weak] {
        if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) {
            // This timer has fired, so its id is cleared before tick can stop the motion or
            // schedule the next step.
            self->_timer = 0;
            self->tick();
        }
    });
}

void ScrollView::tick() {
    const double now = Clock::shared()->now();
    const double dt = std::max(0.0, now - _lastTick);
    _lastTick = now;
    if (_motion == Motion::Momentum) {
        // Exact integral of an exponentially decaying velocity over the step.
        const double tau = momentumTimeConstant();
        const double decay = std::exp(-dt / tau);
        // The time constant is about 0.5 s, so a flick at 1000 points per second travels about 500
        // points in all. Using the real elapsed time makes the path independent of how often ticks
        // arrive.
        const double y = _contentOffset.y + _velocity * tau * (1 - decay);
        _velocity *= decay;
        const double clamped = clampY(y);
        applyOffset(clamped);
        // Momentum ends on reaching an end of the range, without overshooting, or once it is too
        // slow.
        if (clamped != y || std::abs(_velocity) < kMinimumVelocity) {
            stopMotion();
            tell([this](ScrollViewDelegate& d) { d.scrollViewDidEndDecelerating(*this); });
            return;
        }
    } else if (_motion == Motion::Glide) {
        // The remaining distance shrinks by a factor of e per time constant: 100 points left
        // become about 37 after 0.1 s with kGlideTime.
        const double y = _glideTarget + (_contentOffset.y - _glideTarget) * std::exp(-dt / _glideTime);
        if (std::abs(y - _glideTarget) < kSnapDistance) {
            const double target = _glideTarget;
            // Stopped before the last offset is applied, so listeners see the scroll view at rest
            // and may start a new motion.
            stopMotion();
            applyOffset(target);
            tell([this](ScrollViewDelegate& d) { d.scrollViewDidEndDecelerating(*this); });
            return;
        }
        applyOffset(y);
    } else {
        return;
    }
    // A listener told by applyOffset may have stopped the motion or started another with its own
    // timer, so both are checked to avoid a second timer.
    if (_motion != Motion::None && _timer == 0) scheduleTick();
}

}  // namespace platform::ui

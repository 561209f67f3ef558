/*
 * Draws a ring of fading spokes and turns it by moving the brightest spoke one place per timer
 * step. The timer is one-shot: each tick clears its id, advances the step, asks for a redraw and
 * arms the next one. Starting, stopping and moving between windows all go through one function
 * that compares the wanted state with the pending timer, so at most one timer is outstanding.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/foundation/Dispatch.h"

namespace platform::ui {

namespace {

constexpr int kSpokes = 12;
constexpr double kStepInterval = 1.0 / 12;  // seconds: one turn a second
constexpr double kLargeSide = 37;           // points
constexpr double kSmallSide = 20;           // points

}  // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect(0, 0, style == ActivityIndicatorViewStyle::WhiteLarge ? kLargeSide : kSmallSide,
                style == ActivityIndicatorViewStyle::WhiteLarge ? kLargeSide : kSmallSide)),
      _style(style) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() {
    // The callback holds only a weak reference, so a pending timer can outlive the view;
    // cancelling drops it early.
    if (_timer != 0) cancelDispatchAfter(_timer);
}

void ActivityIndicatorView::startAnimating() {
    if (_animating) return;
    _animating = true;
    setHidden(false);
    updateTimer();
}

void ActivityIndicatorView::stopAnimating() {
    if (!_animating) return;
    _animating = false;
    if (_hidesWhenStopped) setHidden(true);
    updateTimer();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    _hidesWhenStopped = hides;
    // While the wheel turns only the flag changes, and stopAnimating() reads it later. When
    // stopped it applies at once, so passing false shows a motionless wheel.
    if (!_animating) setHidden(hides);
}

void ActivityIndicatorView::didMoveToWindow() { updateTimer(); }

// A timer runs exactly while the wheel turns where it can be seen.
void ActivityIndicatorView::updateTimer() {
    const bool wanted = _animating && window() != nullptr;
    if (wanted && _timer == 0) {
        std::weak_ptr<View> weakSelf = weak_from_this();
        _timer = dispatchAfter(kStepInterval, [weakSelf] {
            if (auto self = weakSelf.lock()) static_cast<ActivityIndicatorView&>(*self).tick();
        });
    } else if (!wanted && _timer != 0) {
        cancelDispatchAfter(_timer);
        _timer = 0;
    }
}

void ActivityIndicatorView::tick() {
    // The timer has already fired, so its id is stale. Left in place, it would make updateTimer()
    // believe one is pending and the wheel would stop after a single step.
    _timer = 0;
    _step = (_step + 1) % kSpokes;
    setNeedsDisplay();
    updateTimer();
}

void ActivityIndicatorView::draw(cairo_t* cairo) {
    const Rect area = bounds();
    const double side = std::min(area.width(), area.height());
    if (side <= 0) return;
    const double outer = side / 2;
    const double inner = outer * 0.45;
    const double shade = _style == ActivityIndicatorViewStyle::Gray ? 0.5 : 1.0;
    cairo_save(cairo);
    cairo_translate(cairo, area.midX(), area.midY());
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cairo, side * 0.09);
    for (int i = 0; i < kSpokes; ++i) {
        // Spokes behind the brightest one fade out, like a trail.
        const int behind = (_step - i + kSpokes) % kSpokes;
        // With _step 2, spoke 11 is (2 - 11 + 12) % 12 = 3 behind, giving alpha 1 - 0.75 * 3 / 11,
        // about 0.80. The last spoke, 11 behind, keeps 0.25.
        const double alpha = 1.0 - 0.75 * behind / (kSpokes - 1);
        // The quarter turn back puts spoke 0 on the negative y axis and spoke 3 on the positive x
        // axis.
        const double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
        // Round caps reach half a line width, 0.045 of the side, past the end point, so this
        // margin keeps them inside the bounds.
        const double margin = side * 0.05;
        cairo_move_to(cairo, std::cos(angle) * inner, std::sin(angle) * inner);
        cairo_line_to(cairo, std::cos(angle) * (outer - margin), std::sin(angle) * (outer - margin));
        cairo_set_source_rgba(cairo, shade, shade, shade, alpha);
        cairo_stroke(cairo);
    }
    cairo_restore(cairo);
}

}  // namespace platform::ui

/*
 * Recognizes taps by comparing the tap count each touch carries with the last count seen. A
 * touch-down stops the interval timer and records the start point; a touch that ends in place
 * either completes the count or starts the timer that limits the wait for the next tap.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

#include "platform/foundation/Dispatch.h"

namespace platform::ui {

TapGestureRecognizer::~TapGestureRecognizer() { cancelIntervalTimer(); }

void TapGestureRecognizer::touchBegan(const Touch& touch) {
    cancelIntervalTimer();
    // The window counts taps; a count that did not go up means this touch starts a new series
    // (too late or too far from the last tap), so the series we were counting is over.
    if (_tapsSeen > 0 && touch.tapCount <= _tapsSeen) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    _start = touch.locationInWindow;
}

void TapGestureRecognizer::touchMoved(const Touch& touch) {
    if (movedTooFar(touch)) setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchEnded(const Touch& touch) {
    if (movedTooFar(touch)) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    // With two taps required, the first ends with count 1 and starts the timer; the second arrives
    // with count 2 and recognizes.
    _tapsSeen = touch.tapCount;
    if (touch.tapCount >= _numberOfTapsRequired) {
        recognizeWhenAllowed();
        return;
    }
    // The weak reference keeps a pending timer from prolonging the recognizer's life.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    _intervalTimer = dispatchAfter(kMultipleTapInterval, [weak] {
        if (auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock())) self->intervalExpired();
    });
}

void TapGestureRecognizer::touchCancelled(const Touch&) { setState(GestureRecognizerState::Failed); }

void TapGestureRecognizer::didReset() {
    cancelIntervalTimer();
    _tapsSeen = 0;
}

bool TapGestureRecognizer::movedTooFar(const Touch& touch) const {
    const double dx = touch.locationInWindow.x - _start.x;
    const double dy = touch.locationInWindow.y - _start.y;
    return std::hypot(dx, dy) > kAllowableMovement;
}

void TapGestureRecognizer::cancelIntervalTimer() {
    if (_intervalTimer != 0) cancelDispatchAfter(_intervalTimer);
    _intervalTimer = 0;
}

void TapGestureRecognizer::intervalExpired() {
    _intervalTimer = 0;
    // A touch already down may still complete the series, so expiry leaves it alone.
    if (state() == GestureRecognizerState::Possible && !isTouchDown()) setState(GestureRecognizerState::Failed);
}

}  // namespace platform::ui

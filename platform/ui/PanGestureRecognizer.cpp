/*
 * Turns a stream of touches into a drag with a translation and a velocity. Each touch but a
 * cancelled one passes through addSample, which updates the current point, the sample queue and
 * the velocity before the state changes, so targets told of a change read fresh values. touchBegan
 * must come first, as it sets the point translation is measured from.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include <cmath>

namespace platform::ui {

Point PanGestureRecognizer::translationInView(const View*) const {
    return {_current.x - _start.x, _current.y - _start.y};
}

Point PanGestureRecognizer::velocityInView(const View*) const { return _velocity; }

void PanGestureRecognizer::touchBegan(const Touch& touch) {
    _start = _current = touch.locationInWindow;
    _velocity = {};
    _samples.clear();
    addSample(touch);
}

void PanGestureRecognizer::touchMoved(const Touch& touch) {
    addSample(touch);
    if (state() == GestureRecognizerState::Possible) {
        const Point t = translationInView(nullptr);
        // The distance must exceed the minimum: a move of (6, 8) is exactly 10 points and does not
        // begin the drag.
        if (std::hypot(t.x, t.y) > kMinimumMovement) beginWhenAllowed();
        return;
    }
    setState(GestureRecognizerState::Changed);
}

void PanGestureRecognizer::touchEnded(const Touch& touch) {
    // The lift counts as a sample too, so a pause before it lowers the velocity. With the last
    // move at 1.0 s and a lift at the same place at 1.2 s, the 1.0 s sample becomes the anchor and
    // the velocity is zero.
    addSample(touch);
    if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed)
        setState(GestureRecognizerState::Ended);
    else
        setState(GestureRecognizerState::Failed);
}

void PanGestureRecognizer::touchCancelled(const Touch&) {
    if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed)
        setState(GestureRecognizerState::Cancelled);
    else
        setState(GestureRecognizerState::Failed);
}

void PanGestureRecognizer::didReset() { _samples.clear(); }

void PanGestureRecognizer::addSample(const Touch& touch) {
    _current = touch.locationInWindow;
    _samples.push_back({touch.timestamp, touch.locationInWindow});
    // Keep one sample at or before the window's start as the anchor, so that slow event rates
    // still give a velocity.
    const double windowStart = touch.timestamp - kVelocityWindow;
    while (_samples.size() > 2 && _samples[1].timestamp <= windowStart) _samples.pop_front();
    const Sample& first = _samples.front();
    const Sample& last = _samples.back();
    const double dt = last.timestamp - first.timestamp;
    // A lone sample, or several with one timestamp, gives no time to divide by, so the previous
    // velocity stays.
    if (dt > 0) {
        _velocity = {(last.location.x - first.location.x) / dt, (last.location.y - first.location.y) / dt};
    }
}

}  // namespace platform::ui

/*
 * A touch that lands inside starts tracking, moves refresh whether it is still inside, and an end
 * or cancel clears that state before the hooks run. The touch handlers, setEnabled and the
 * keyboard path share the tracking flag, and the highlight is worked out from it together with the
 * inside flag. Registered closures run through sendActions, which a finished tap and the Return
 * key both reach.
 */
#include "platform/ui/Control.h"

#include <algorithm>

#include "platform/ui/KeyPress.h"

namespace platform::ui {

Control::Control(const Rect& frame) : View(frame) {}

void Control::addTarget(ControlEvent event, Action action) {
    // An empty std::function is dropped, since calling it later would throw
    // std::bad_function_call.
    if (action) _targets.push_back(Target{event, std::move(action)});
}

void Control::removeTargets(ControlEvent event) {
    std::erase_if(_targets, [event](const Target& target) { return target.event == event; });
}

void Control::sendActions(ControlEvent event) {
    // An action may pop the screen that owns this control: hold it until all have run.
    const std::shared_ptr<View> keepAlive = weak_from_this().lock();
    // Matching actions are copied first because one may add or remove targets, which would
    // invalidate iterators into _targets. An action removed meanwhile still runs this time.
    std::vector<Action> actions;
    for (const Target& target : _targets) {
        if (target.event == event) actions.push_back(target.action);
    }
    for (const Action& action : actions) action(*this);
}

void Control::setHighlighted(bool highlighted) {
    if (_highlighted == highlighted) return;
    _highlighted = highlighted;
    stateDidChange();
}

void Control::setEnabled(bool enabled) {
    if (_enabled == enabled) return;
    _enabled = enabled;
    // The flags are cleared before the hook so that it sees tracking as over. _highlighted is
    // written directly, which leaves a single stateDidChange at the end.
    if (!enabled && _tracking) {
        _tracking = false;
        _touchInside = false;
        cancelTracking();
        _highlighted = false;
    }
    stateDidChange();
}

Point Control::localPoint(const Touch& touch) const {
    return convertPointFromView(touch.locationInWindow, nullptr);
}

void Control::touchesBegan(const Touch& touch) {
    if (!_enabled) return;
    const Point point = localPoint(touch);
    // Only a touch that lands on the control is followed.
    _touchInside = pointInside(point);
    if (!_touchInside) return;
    // Tracking from the start, so that actions sent while it begins see it.
    _tracking = true;
    if (!beginTracking(point)) {
        _tracking = false;
        _touchInside = false;
    }
    // The flags are read again because beginTracking may have disabled the control, which clears
    // both.
    setHighlighted(_tracking && _touchInside);
}

void Control::touchesMoved(const Touch& touch) {
    if (!_enabled || !_tracking) return;
    const Point point = localPoint(touch);
    _touchInside = pointInside(point);
    if (!continueTracking(point)) {
        _tracking = false;
        cancelTracking();
        _touchInside = false;
    }
    setHighlighted(_tracking && _touchInside);
}

void Control::touchesEnded(const Touch& touch) {
    if (!_enabled || !_tracking) return;
    // endTracking may already drop the last reference, before sendActions takes its own hold.
    const std::shared_ptr<View> keepAlive = weak_from_this().lock();
    const Point point = localPoint(touch);
    _touchInside = pointInside(point);
    // Saved now because finishTracking resets _touchInside.
    const bool inside = _touchInside;
    finishTracking();
    endTracking(point);
    if (inside) sendActions(ControlEvent::TouchUpInside);
}

void Control::touchesCancelled(const Touch&) {
    if (!_tracking) return;
    finishTracking();
    cancelTracking();
}

bool Control::keyPressed(const KeyPress& key) {
    const bool activates = (key.name == "Return" || key.name == "Keypad Enter") && !key.ctrl && !key.alt && !key.shift;
    // While a touch is tracked the key is left unhandled, so one press cannot add a second tap.
    if (!activates || !_enabled || _tracking) return false;
    if (key.repeat) return true;  // held down: one tap
    sendActions(ControlEvent::TouchUpInside);
    return true;
}

void Control::finishTracking() {
    _tracking = false;
    _touchInside = false;
    setHighlighted(false);
}

}  // namespace platform::ui

/*
 * Runs the state machine shared by gesture recognizers. handleTouch filters the touches and passes
 * them to the touch hooks; apart from reset, state changes go through setState, which calls the
 * actions and then the recognizers that wait for this one to fail. A final state lasts until the
 * touch is up, and reset then returns to Possible. Actions may disable, reset or release the
 * recognizer while it is calling them, so the state is read again afterwards and a shared pointer
 * is held meanwhile.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

#include "platform/ui/View.h"

namespace platform::ui {

namespace {

bool isTerminal(GestureRecognizerState state) {
    return state == GestureRecognizerState::Ended || state == GestureRecognizerState::Cancelled ||
           state == GestureRecognizerState::Failed;
}

bool isRecognizing(GestureRecognizerState state) {
    return state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed ||
           state == GestureRecognizerState::Ended;
}

}  // namespace

GestureRecognizer::GestureRecognizer() = default;

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled == _enabled) return;
    if (!enabled) {
        auto keepAlive = weak_from_this().lock();
        if (_state == GestureRecognizerState::Began || _state == GestureRecognizerState::Changed) {
            // Actions must hear that a begun gesture will not end normally.
            _touchDown = false;
            // With _touchDown already false, setState resets by itself once the actions have run.
            setState(GestureRecognizerState::Cancelled);
        }
        _enabled = false;
        // Also drops a recognition that was still pending and lets waiting recognizers go on.
        reset();
        return;
    }
    _enabled = true;
}

void GestureRecognizer::attachToView(View* view) {
    if (view == _view) return;
    _view = view;
    // reset sets the state directly, so a gesture under way is dropped without the actions being
    // called.
    reset();
}

void GestureRecognizer::addTarget(Action action) {
    if (action) _actions.push_back(std::move(action));
}

void GestureRecognizer::requireGestureRecognizerToFail(std::shared_ptr<GestureRecognizer> other) {
    if (!other || other.get() == this) return;
    _failureRequirements.push_back(other);
    // Needs this recognizer to be owned by a shared_ptr already; otherwise the stored entry is
    // empty and it would not be told when the other one fails. The links are weak both ways, so
    // neither keeps the other alive.
    other->_dependents.push_back(weak_from_this());
}

Point GestureRecognizer::locationInView(const View* view) const {
    return view ? view->convertPointFromView(_lastLocation, nullptr) : _lastLocation;
}

void GestureRecognizer::handleTouch(const Touch& touch) {
    if (!_enabled) return;
    auto keepAlive = weak_from_this().lock();  // actions may drop the last owner
    _lastLocation = touch.locationInWindow;
    // False while a recognition is pending: the gesture is decided and only waits for others, so
    // more touches must not alter it.
    const bool listening = [this] {
        return !_pendingRecognition &&
               (_state == GestureRecognizerState::Possible || _state == GestureRecognizerState::Began ||
                _state == GestureRecognizerState::Changed);
    }();
    switch (touch.phase) {
    case TouchPhase::Began:
        // A recognizer left over from a sequence that never ended starts afresh.
        if (isTerminal(_state)) reset();
        // Cleared here and not in reset, so the event router can still see a tap that recognized
        // and reset within the same Ended touch.
        _recognizedSinceTouchDown = false;
        _touchDown = true;
        _engaged = true;
        // Reads the state afresh instead of using listening, which was worked out before the reset
        // above.
        if (!_pendingRecognition && _state == GestureRecognizerState::Possible) touchBegan(touch);
        break;
    case TouchPhase::Moved:
        // Enabled in the middle of a sequence: wait for the next one.
        if (!_touchDown) break;
        if (listening) touchMoved(touch);
        break;
    case TouchPhase::Ended:
        if (!_touchDown) break;
        if (listening) touchEnded(touch);
        // Stays true during touchEnded so that setState does not reset in the middle of the hook;
        // the next line does it afterwards.
        _touchDown = false;
        resetIfSequenceOver();
        break;
    case TouchPhase::Cancelled:
        if (!_touchDown) break;
        if (listening) touchCancelled(touch);
        _touchDown = false;
        resetIfSequenceOver();
        break;
    }
}

void GestureRecognizer::reset() {
    // Noted before the fields are cleared. An idle recognizer held nobody up, so resetting it
    // again notifies no one.
    const bool wasHoldingUp = _engaged || _state != GestureRecognizerState::Possible;
    _state = GestureRecognizerState::Possible;
    _touchDown = false;
    _engaged = false;
    _pendingRecognition = false;
    didReset();
    // Those that waited for us may go now that we can no longer recognize.
    if (wasHoldingUp) notifyDependents();
}

void GestureRecognizer::setState(GestureRecognizerState state) {
    // Changed may repeat, since each movement of a continuous gesture is reported; other repeats
    // are ignored.
    if (state == _state && state != GestureRecognizerState::Changed) return;
    auto keepAlive = weak_from_this().lock();
    _state = state;
    if (state == GestureRecognizerState::Began || state == GestureRecognizerState::Ended) _recognizedSinceTouchDown = true;
    if (state != GestureRecognizerState::Possible && state != GestureRecognizerState::Failed) {
        const auto actions = _actions;  // an action may add another
        for (const auto& action : actions) action(*this);
        if (_state != state) return;  // an action disabled or reset us
    }
    // Failed arrives here without calling actions: those waiting may now recognize. After Began or
    // Ended they fail instead.
    if (state != GestureRecognizerState::Changed && state != GestureRecognizerState::Possible) notifyDependents();
    // Covers a recognition granted after the touch is up, when no further touch would bring the
    // reset.
    if (_state == state && isTerminal(state) && !_touchDown) reset();
}

void GestureRecognizer::recognizeWhenAllowed() {
    switch (requirementsState()) {
    case Requirement::Clear:
        _pendingRecognition = false;
        setState(GestureRecognizerState::Ended);
        break;
    case Requirement::Recognized:
        _pendingRecognition = false;
        setState(GestureRecognizerState::Failed);
        break;
    case Requirement::Waiting:
        // The state stays Possible until requirementChanged tries again. A single tap that
        // requires a double tap to fail waits here after the finger lifts and ends once the double
        // tap has failed.
        _pendingRecognition = true;
        break;
    }
}

bool GestureRecognizer::beginWhenAllowed() {
    switch (requirementsState()) {
    case Requirement::Clear:
        setState(GestureRecognizerState::Began);
        // An action may have disabled or reset the recognizer, so the answer is whether the begun
        // state still stands.
        return _state == GestureRecognizerState::Began;
    case Requirement::Recognized:
        setState(GestureRecognizerState::Failed);
        return false;
    case Requirement::Waiting:
        // Unlike recognizeWhenAllowed, nothing is remembered, so the caller has to ask again on a
        // later touch.
        return false;
    }
    return false;
}

GestureRecognizer::Requirement GestureRecognizer::requirementsState() const {
    bool waiting = false;
    for (const auto& weak : _failureRequirements) {
        auto other = weak.lock();
        if (!other) continue;  // gone counts as failed
        if (other->_enabled && isRecognizing(other->_state)) return Requirement::Recognized;
        // No early return, because a later requirement may have recognized, and that outweighs
        // waiting.
        if (other->holdsUpDependents()) waiting = true;
    }
    return waiting ? Requirement::Waiting : Requirement::Clear;
}

bool GestureRecognizer::holdsUpDependents() const {
    // Without _engaged, a requirement that has seen no touch would hold its dependents up with
    // nothing to make it decide.
    return _enabled && _engaged && _state == GestureRecognizerState::Possible;
}

void GestureRecognizer::notifyDependents() {
    std::erase_if(_dependents, [](const auto& weak) { return weak.expired(); });
    // Iterates over a copy, as a dependent's actions may add or remove entries.
    const auto dependents = _dependents;
    for (const auto& weak : dependents) {
        if (auto dependent = weak.lock()) dependent->requirementChanged();
    }
}

void GestureRecognizer::requirementChanged() {
    if (!_enabled) return;
    if (_pendingRecognition) {
        recognizeWhenAllowed();
        return;
    }
    // One that has seen touches but not decided yet loses to a requirement that recognized.
    if (_engaged && _state == GestureRecognizerState::Possible && requirementsState() == Requirement::Recognized)
        setState(GestureRecognizerState::Failed);
}

void GestureRecognizer::resetIfSequenceOver() {
    // A pending recognizer is still Possible, so it is left alone here and can be granted after
    // the touch is up.
    if (!_touchDown && isTerminal(_state)) reset();
}

}  // namespace platform::ui

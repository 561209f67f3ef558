#pragma once
// Gesture recognizers: watch the touches that reach a view (and its subviews) and turn them
// into taps, pans and the like. A recognizer is attached to one view at a time
// (View::addGestureRecognizer) and is fed by the event router, which hands it every touch
// of a sequence that began on its view or inside it.
//
// States: a discrete gesture (a tap) goes Possible -> Ended or Possible -> Failed; a
// continuous one (a pan) goes Possible -> Began -> Changed... -> Ended or Cancelled. Actions
// run on every change to Began, Changed, Ended and Cancelled. Once a sequence is over the
// recognizer goes back to Possible by itself.
//
// Recognizers are created with std::make_shared (failure requirements refer to them weakly).
// Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

namespace platform::ui {

class View;

enum class GestureRecognizerState {
    Possible,
    Began,
    Changed,
    Ended,  // also "recognized" for discrete gestures
    Cancelled,
    Failed,
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    GestureRecognizer();
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    GestureRecognizerState state() const { return _state; }

    // A disabled recognizer sees no touches; disabling one in the middle of a gesture cancels
    // a begun continuous gesture (its actions see Cancelled) and resets it.
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);

    // The view it is attached to, or nullptr. The view owns its recognizers.
    View* view() const { return _view; }
    // Called by View::addGestureRecognizer / removeGestureRecognizer only; detaching resets.
    void attachToView(View* view);

    // Several actions may be added; they run in the order added.
    void addTarget(Action action);

    // This recognizer recognizes only once `other` has failed: until then it waits, and if
    // `other` recognizes this one fails. A tap that must wait for a double tap uses it.
    void requireGestureRecognizerToFail(std::shared_ptr<GestureRecognizer> other);

    // Where the current (or last) touch is, in `view`'s bounds coordinates (nullptr = window).
    Point locationInView(const View* view) const;

    // --- fed by the event router
    // One touch of a sequence; ignored while disabled.
    void handleTouch(const Touch& touch);
    // Back to Possible, forgetting the sequence (subclasses add to didReset()).
    void reset();
    // Whether it began or recognized since the current (or last) touch went down; the router
    // asks after each touch, when a tap that recognized on lift has already been reset.
    bool hasRecognizedSinceTouchDown() const { return _recognizedSinceTouchDown; }

protected:
    // Subclasses see the touches of a sequence while the state is Possible, Began or Changed.
    virtual void touchBegan(const Touch& touch) = 0;
    virtual void touchMoved(const Touch& touch) = 0;
    virtual void touchEnded(const Touch& touch) = 0;
    virtual void touchCancelled(const Touch& touch) = 0;
    virtual void didReset() {}

    // Moves to `state` and runs the actions when the change is one that actions see.
    void setState(GestureRecognizerState state);
    // A discrete gesture calls this when it has seen everything it needs: it is recognized
    // now, later once its failure requirements have failed, or it fails when one of them
    // recognizes.
    void recognizeWhenAllowed();
    // A continuous gesture calls this when it would begin: it begins (true) when its failure
    // requirements allow, fails when one of them recognized, or stays Possible to try again.
    bool beginWhenAllowed();
    bool isTouchDown() const { return _touchDown; }
    Point lastLocationInWindow() const { return _lastLocation; }

private:
    enum class Requirement { Clear, Waiting, Recognized };
    Requirement requirementsState() const;
    // Whether this recognizer could still recognize and so holds up those that wait for it.
    bool holdsUpDependents() const;
    void notifyDependents();
    void requirementChanged();
    void resetIfSequenceOver();

    GestureRecognizerState _state = GestureRecognizerState::Possible;
    bool _enabled = true;
    View* _view = nullptr;
    std::vector<Action> _actions;
    std::vector<std::weak_ptr<GestureRecognizer>> _failureRequirements;
    std::vector<std::weak_ptr<GestureRecognizer>> _dependents;  // those that wait for us
    bool _touchDown = false;
    bool _engaged = false;             // has seen a touch since the last reset
    bool _pendingRecognition = false;  // recognized, waiting for requirements to fail
    bool _recognizedSinceTouchDown = false;
    Point _lastLocation;               // window coordinates
};

}  // namespace platform::ui

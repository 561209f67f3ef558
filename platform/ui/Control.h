#pragma once
// Controls: views that turn touches into events. A control tracks a touch that began inside
// it (touches that begin outside its bounds are ignored): it is highlighted while that touch is inside its bounds, and sends TouchUpInside when
// the touch ends inside. Subclasses (sliders) refine tracking through the protected hooks.
// A disabled control ignores touches. Targets are closures, run in the order added.
//
// Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class ControlEvent {
    TouchUpInside,
    ValueChanged,
    // Text fields: focus taken, text changed by the user, focus lost, Return pressed.
    EditingDidBegin,
    EditingChanged,
    EditingDidEnd,
    EditingDidEndOnExit,
};

class Control : public View {
public:
    using Action = std::function<void(Control&)>;

    explicit Control(const Rect& frame = Rect());

    std::string className() const override { return "Control"; }

    void addTarget(ControlEvent event, Action action);
    void removeTargets(ControlEvent event);
    // Runs every action registered for the event; actions may add or remove targets, or
    // drop the last reference to the control, while they run.
    void sendActions(ControlEvent event);

    bool isHighlighted() const { return _highlighted; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return _enabled; }
    // Disabling ends any tracking in progress without sending events.
    void setEnabled(bool enabled);
    // Whether a touch that began inside is being followed.
    bool isTracking() const { return _tracking; }
    // Whether the tracked touch is inside the bounds now.
    bool isTouchInside() const { return _touchInside; }

    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    // Return or the keypad's Enter on a focused, enabled control does what a tap does: it
    // sends TouchUpInside.
    bool keyPressed(const KeyPress& key) override;

protected:
    // Tracking hooks, with the touch in bounds coordinates. beginTracking answers whether to
    // follow the touch; continueTracking whether to keep following it.
    virtual bool beginTracking(Point) { return true; }
    virtual bool continueTracking(Point) { return true; }
    virtual void endTracking(Point) {}
    virtual void cancelTracking() {}
    // Called after highlighted or enabled changed; the default redraws.
    virtual void stateDidChange() { setNeedsDisplay(); }

private:
    Point localPoint(const Touch& touch) const;
    void finishTracking();

    struct Target {
        ControlEvent event;
        Action action;
    };
    std::vector<Target> _targets;
    bool _highlighted = false;
    bool _enabled = true;
    bool _tracking = false;
    bool _touchInside = false;
};

}  // namespace platform::ui

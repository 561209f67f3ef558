/*
 * Turns each window touch into calls on gesture recognizers and one view, using a single stored
 * route shared by all windows. A Began builds the route from the hit view and its ancestors, and
 * later touches reuse it without hit-testing again. Each touch goes through follow, which asks the
 * recognizers first and lets their answer decide what the view hears. The route holds weak
 * pointers, so it keeps no removed view alive. Wheel turns use no route and are hit-tested one by
 * one.
 */
#include "platform/ui/EventRouter.h"

#include <functional>

#include <memory>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

struct Route {
    // A default Route is the closed state, so assigning Route() is what ends a sequence.
    bool open = false;
    std::weak_ptr<View> view;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
    bool viewCancelled = false;
    Point lastLocation;  // window coordinates
};

Route& currentRoute() {
    static Route route;
    return route;
}

// Feeds the touch to the route's recognizers; true when one of them has taken the sequence.
bool feedRecognizers(const std::vector<std::weak_ptr<GestureRecognizer>>& recognizers, const Touch& touch) {
    bool taken = false;
    for (const auto& weak : recognizers) {
        auto recognizer = weak.lock();
        if (!recognizer) continue;
        recognizer->handleTouch(touch);
        // The loop goes on after one has taken the touch, because the others need each phase to
        // keep their own state in step.
        if (recognizer->hasRecognizedSinceTouchDown()) taken = true;
    }
    return taken;
}

void deliver(View& view, const Touch& touch) {
    switch (touch.phase) {
    case TouchPhase::Began: view.touchesBegan(touch); break;
    case TouchPhase::Moved: view.touchesMoved(touch); break;
    case TouchPhase::Ended: view.touchesEnded(touch); break;
    case TouchPhase::Cancelled: view.touchesCancelled(touch); break;
    }
}

void follow(const Touch& touch) {
    // A copy: recognizers' actions and the view may change the tree or route new touches.
    const Route route = currentRoute();
    const bool last = touch.phase == TouchPhase::Ended || touch.phase == TouchPhase::Cancelled;
    // The stored route is closed before anything is called, so an action that starts or cancels a
    // touch finds no open sequence and does not cancel this one again.
    if (last) {
        currentRoute() = Route();
    } else {
        currentRoute().lastLocation = touch.locationInWindow;
    }
    const bool taken = feedRecognizers(route.recognizers, touch);
    auto view = route.view.lock();
    if (!view || route.viewCancelled) return;
    // A tap recognized on Ended also comes here, so the view gets touchesCancelled in place of
    // touchesEnded.
    if (taken) {
        if (!last) currentRoute().viewCancelled = true;
        Touch cancelled = touch;
        cancelled.phase = TouchPhase::Cancelled;
        view->touchesCancelled(cancelled);
        return;
    }
    deliver(*view, touch);
}

}  // namespace

void cancelTouchRoute() {
    if (!currentRoute().open) return;
    Touch touch;
    touch.phase = TouchPhase::Cancelled;
    touch.locationInWindow = currentRoute().lastLocation;
    follow(touch);
}

void routeTouch(Window& window, const Touch& touch) {
    if (touch.phase != TouchPhase::Began) {
        // Moves and ends without an open route are dropped, as after a Began that hit nothing.
        if (currentRoute().open) follow(touch);
        return;
    }
    // Comes before the hit test because the cancelled view or an action may change the tree.
    cancelTouchRoute();
    View* hit = window.hitTest(touch.locationInWindow);
    if (!hit) return;
    Route fresh;
    fresh.open = true;
    fresh.view = hit->weak_from_this();
    // A tap on a control is the control's: the tap recognizers around it (a table's row
    // selection) stay out, so that a button in a row works. Drags still reach them all.
    const View* control = nullptr;
    for (View* v = hit; v && !control; v = v->superview()) {
        // A disabled control does not stop the search, so an enabled one further out can still be
        // found.
        if (const auto* c = dynamic_cast<const Control*>(v); c && c->isEnabled()) control = v;
    }
    bool aboveControl = false;
    for (View* v = hit; v; v = v->superview()) {
        for (const auto& recognizer : v->gestureRecognizers()) {
            if (!recognizer->isEnabled()) continue;
            if (aboveControl && dynamic_cast<const TapGestureRecognizer*>(recognizer.get())) continue;
            fresh.recognizers.push_back(recognizer);
        }
        // Set after the control's own recognizers were gathered, so its tap recognizers stay in
        // and only those of views above it are skipped.
        if (v == control) aboveControl = true;
    }
    fresh.lastLocation = touch.locationInWindow;
    // Must be stored before follow, which reads the route from there.
    currentRoute() = fresh;
    follow(touch);
}

namespace {

void offerWheel(Window& window, Point locationInWindow, const std::function<bool(View&)>& offer) {
    View* hit = window.hitTest(locationInWindow);
    if (!hit) return;
    // Holds the hit view while the offers run, since a handler may take it out of the tree.
    std::shared_ptr<View> keepAlive = hit->shared_from_this();
    for (View* v = hit; v; v = v->superview()) {
        if (offer(*v)) return;
    }
}

}  // namespace

void routeScrollWheel(Window& window, Point locationInWindow, double notches) {
    offerWheel(window, locationInWindow, [notches](View& view) { return view.scrollWheel(notches); });
}

void routeScrollWheelSideways(Window& window, Point locationInWindow, double notches) {
    offerWheel(window, locationInWindow, [notches](View& view) { return view.scrollWheelSideways(notches); });
}

}  // namespace platform::ui

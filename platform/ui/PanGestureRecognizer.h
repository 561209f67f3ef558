#pragma once
// Recognizes a drag: begins once the finger has moved kMinimumMovement points from where it
// went down, reports Changed on every move after that and Ended when the finger lifts.
// Translation is measured from the touch-down point, so it includes the first
// kMinimumMovement points; velocity is taken over the moves of the last kVelocityWindow
// seconds of touch timestamps (the shared clock), so a finger that stops before lifting ends
// with a velocity near zero. Main thread only.

#include <deque>

#include "platform/ui/GestureRecognizer.h"

namespace platform::ui {

class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMinimumMovement = 10;  // points
    static constexpr double kVelocityWindow = 0.1;  // seconds

    // Views are not scaled or rotated here, so both vectors are the same in every view; the
    // parameter keeps call sites explicit about which view they measure in.
    Point translationInView(const View* view) const;
    Point velocityInView(const View* view) const;  // points per second

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;
    void didReset() override;

private:
    struct Sample {
        double timestamp;  // seconds
        Point location;    // window coordinates
    };
    void addSample(const Touch& touch);

    Point _start;  // window coordinates
    Point _current;
    Point _velocity;
    std::deque<Sample> _samples;
};

}  // namespace platform::ui

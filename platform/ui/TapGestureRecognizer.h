#pragma once
// Recognizes one or more taps: the finger goes down and up without moving more than
// kAllowableMovement points, numberOfTapsRequired times in quick succession. A recognizer
// that needs more taps fails when the next one has not begun kMultipleTapInterval seconds
// (on the shared clock) after the last one ended. Main thread only.

#include <cstdint>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"

namespace platform::ui {

class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kAllowableMovement = 10;     // points
    static constexpr double kMultipleTapInterval = 0.3;  // seconds

    ~TapGestureRecognizer() override;

    int numberOfTapsRequired() const { return _numberOfTapsRequired; }
    void setNumberOfTapsRequired(int taps) { _numberOfTapsRequired = taps < 1 ? 1 : taps; }

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;
    void didReset() override;

private:
    bool movedTooFar(const Touch& touch) const;
    void cancelIntervalTimer();
    void intervalExpired();

    int _numberOfTapsRequired = 1;
    int _tapsSeen = 0;  // the tap count of the last tap that ended in this sequence
    Point _start;       // window coordinates of the current touch-down
    TimerId _intervalTimer = 0;
};

}  // namespace platform::ui

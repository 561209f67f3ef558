#pragma once
// View animations of alpha and frame, driven by the run loop.
//
//     Animator::shared().animate(0.2, 0, AnimationOptionNone,
//                                [&] { bar->setAlpha(0); },
//                                [](bool finished) { ... });
//
// `changes` runs at once; the alpha and frame values it sets on views are the targets. Each
// changed property then animates from the value it showed before `changes` (so an animation
// that interrupts another starts from where the other had got to) to its target, over
// `duration` seconds after `delay`, on the shared clock. During the animation the views hold
// the presented (interpolated) value, so alpha() and frame() read what is on screen; the
// target is reached at the end. Only alpha and frame change on each step: contents are not
// redrawn for an alpha animation.
//
// A new animation of the same property of the same view, or a change of it outside any
// animation, ends the running one there: its completion gets finished = false. Completions
// never run inside animate() or a setter: they run at the end of the next step() (an
// animation with nothing to animate, or a zero duration and delay, completes with
// finished = true at the next step).
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;

enum AnimationOptions : uint32_t {
    AnimationOptionNone = 0,
    // Always the behaviour here; accepted so that callers can say so.
    AnimationOptionBeginFromCurrentState = 1 << 2,
    // Timing curve, in bits 16..19; ease-in-out when none is given.
    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
};

enum class AnimatedProperty { Alpha, Frame };

class Animator {
public:
    static Animator& shared();

    void animate(double duration, double delay, uint32_t options, std::function<void()> changes,
                 std::function<void(bool finished)> completion);

    // Advances every animation to `now` (shared-clock seconds): applies the interpolated
    // values, ends the animations whose time is up and runs the completions that are due.
    // Returns whether anything is still animating (the run loop keeps stepping until false).
    bool step(double now);
    bool isAnimating() const { return !_tracks.empty() || !_readyGroups.empty(); }

    // Ends every animation where it is, finished = false at the next step (tests, teardown).
    void removeAllAnimations();

    // --- hook for View::setAlpha / View::setFrame, called before the view takes the new value
    void willChange(View* view, AnimatedProperty property) {
        if (_applying || (_captures.empty() && _tracks.empty())) return;
        noteChange(view, property);
    }

private:
    Animator() = default;

    struct Value {
        float alpha = 1;
        Rect frame;
    };
    struct Group {
        std::function<void(bool)> completion;
        int liveTracks = 0;
        bool finished = true;
    };
    struct Track {
        std::weak_ptr<View> view;
        const View* key;
        AnimatedProperty property;
        Value from;
        Value to;
        double start;     // seconds, shared clock
        double duration;  // seconds
        uint32_t curve;
        int depth;  // of the view in its tree when the animation began
        std::shared_ptr<Group> group;
    };
    struct Record {
        std::weak_ptr<View> view;
        const View* key;
        AnimatedProperty property;
        Value from;
    };

    void noteChange(View* view, AnimatedProperty property);
    // Ends the running animation of that property, if any, as interrupted.
    void interrupt(const View* view, AnimatedProperty property);
    void endTrack(size_t index, bool finished);
    void write(View& view, AnimatedProperty property, const Value& value);

    std::vector<Track> _tracks;
    std::vector<std::shared_ptr<Group>> _readyGroups;  // completions due at the next step
    std::vector<std::vector<Record>> _captures;        // one per animate() being captured
    bool _applying = false;                            // we are writing presented values
};

// The timing curves: progress in 0..1 for time in 0..1.
double animationCurveValue(uint32_t options, double time);

}  // namespace platform::ui

#pragma once
// The spinning wheel shown while something loads: twelve spokes whose brightness turns round
// about once a second while animating. By default it hides itself when stopped. It redraws
// from a main-queue timer only while it is animating and in a window.
//
// Main thread only.

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class ActivityIndicatorViewStyle { WhiteLarge, White, Gray };

class ActivityIndicatorView : public View {
public:
    // Large: 37 x 37 points; the others 20 x 20. Stopped (and so hidden) at first.
    explicit ActivityIndicatorView(ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::WhiteLarge);
    ~ActivityIndicatorView() override;

    std::string className() const override { return "ActivityIndicatorView"; }
    ActivityIndicatorViewStyle style() const { return _style; }

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return _animating; }
    bool hidesWhenStopped() const { return _hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);

    // Which spoke is brightest now (0..11); it moves on at every timer step.
    int animationStep() const { return _step; }

    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override;

protected:
    void didMoveToWindow() override;

private:
    void updateTimer();
    void tick();

    ActivityIndicatorViewStyle _style;
    bool _animating = false;
    bool _hidesWhenStopped = true;
    int _step = 0;
    TimerId _timer = 0;
};

}  // namespace platform::ui

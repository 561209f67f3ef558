#include "platform/ui/Animator.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

constexpr uint32_t kCurveMask = 0xF << 16;

// y of the cubic Bezier from (0,0) to (1,1) with control points (x1,y1), (x2,y2), at x.
double bezier(double x1, double y1, double x2, double y2, double x) {
    auto coord = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    // x(t) is increasing for these control points, so bisection always finds t.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (coord(x1, x2, t) < x) lo = t; else hi = t;
    }
    return coord(y1, y2, t);
}

}  // namespace

double animationCurveValue(uint32_t options, double time) {
    const double x = std::clamp(time, 0.0, 1.0);
    if (x <= 0 || x >= 1) return x;
    switch (options & kCurveMask) {
    case AnimationOptionCurveLinear: return x;
    case AnimationOptionCurveEaseIn: return bezier(0.42, 0, 1, 1, x);
    case AnimationOptionCurveEaseOut: return bezier(0, 0, 0.58, 1, x);
    default: return bezier(0.42, 0, 0.58, 1, x);
    }
}

Animator& Animator::shared() {
    static Animator animator;
    return animator;
}

void Animator::animate(double duration, double delay, uint32_t options, std::function<void()> changes,
                       std::function<void(bool finished)> completion) {
    _captures.emplace_back();
    if (changes) changes();
    const std::vector<Record> records = std::move(_captures.back());
    _captures.pop_back();

    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    const double start = Clock::shared()->now() + std::max(0.0, delay);
    const bool immediate = duration <= 0 && delay <= 0;
    // Read every target before putting any start value back: restoring a superview's frame
    // autoresizes its subviews, whose own targets were recorded too.
    std::vector<Value> targets;
    for (const Record& record : records) {
        Value to;
        if (auto view = record.view.lock()) {
            to.alpha = view->alpha();
            to.frame = view->frame();
        }
        targets.push_back(to);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        interrupt(record.key, record.property);
        auto view = record.view.lock();
        if (!view || immediate) continue;
        // Show the starting value until the first step moves it on.
        write(*view, record.property, record.from);
        // Superviews step before their subviews: a superview's frame autoresizes its subviews,
        // and a subview's own animation must have the last word.
        int depth = 0;
        for (const View* v = view->superview(); v; v = v->superview()) ++depth;
        auto at = std::find_if(_tracks.begin(), _tracks.end(), [depth](const Track& t) { return t.depth > depth; });
        _tracks.insert(at, {record.view, record.key, record.property, record.from, targets[i], start,
                            std::max(0.0, duration), options & kCurveMask, depth, group});
        ++group->liveTracks;
    }
    if (group->liveTracks == 0) _readyGroups.push_back(group);
}

bool Animator::step(double now) {
    for (size_t i = 0; i < _tracks.size();) {
        Track& track = _tracks[i];
        auto view = track.view.lock();
        if (!view) {
            endTrack(i, false);
            continue;
        }
        if (now < track.start) {
            ++i;
            continue;
        }
        const double time = track.duration > 0 ? (now - track.start) / track.duration : 1;
        if (time >= 1) {
            write(*view, track.property, track.to);
            endTrack(i, true);
            continue;
        }
        const double p = animationCurveValue(track.curve, time);
        Value value;
        value.alpha = static_cast<float>(track.from.alpha + (track.to.alpha - track.from.alpha) * p);
        const Rect& a = track.from.frame;
        const Rect& b = track.to.frame;
        value.frame = Rect(a.x() + (b.x() - a.x()) * p, a.y() + (b.y() - a.y()) * p,
                           a.width() + (b.width() - a.width()) * p, a.height() + (b.height() - a.height()) * p);
        write(*view, track.property, value);
        ++i;
    }
    // Completions may start new animations; those wait for the next step.
    const auto ready = std::move(_readyGroups);
    _readyGroups.clear();
    for (const auto& group : ready) {
        if (group->completion) group->completion(group->finished);
    }
    return isAnimating();
}

void Animator::removeAllAnimations() {
    while (!_tracks.empty()) endTrack(_tracks.size() - 1, false);
}

void Animator::noteChange(View* view, AnimatedProperty property) {
    if (_captures.empty()) {
        // A plain change outside any animation stands; the running animation ends there.
        interrupt(view, property);
        return;
    }
    auto& records = _captures.back();
    for (const Record& record : records) {
        if (record.key == view && record.property == property) return;  // the first value is the start
    }
    Value from;
    from.alpha = view->alpha();
    from.frame = view->frame();
    records.push_back({view->weak_from_this(), view, property, from});
}

void Animator::interrupt(const View* view, AnimatedProperty property) {
    for (size_t i = 0; i < _tracks.size(); ++i) {
        const Track& track = _tracks[i];
        if (track.key == view && track.property == property && !track.view.expired()) {
            endTrack(i, false);
            return;
        }
    }
}

void Animator::endTrack(size_t index, bool finished) {
    auto group = std::move(_tracks[index].group);
    _tracks.erase(_tracks.begin() + static_cast<ptrdiff_t>(index));
    if (!finished) group->finished = false;
    if (--group->liveTracks == 0) _readyGroups.push_back(std::move(group));
}

void Animator::write(View& view, AnimatedProperty property, const Value& value) {
    const bool wasApplying = _applying;
    _applying = true;
    if (property == AnimatedProperty::Alpha) {
        view.setAlpha(value.alpha);
    } else {
        view.setFrame(value.frame);
    }
    _applying = wasApplying;
}

}  // namespace platform::ui

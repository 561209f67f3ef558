/*
 * Turns arrow and Tab keys into a newly focused view. Each move walks the front tree into a flat
 * list of candidates with their visible rectangles. From that list moveFocus picks the first stop
 * when nothing is focused, a neighbouring stop for Tab, or the nearest rectangle for an arrow, and
 * focusFromKeyboard then asks the window and scrolls. Nothing is cached between moves: candidates
 * and stops hold raw view pointers, which are good only while the tree stays as it was collected.
 */
#include "platform/ui/FocusNavigation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

constexpr double kEpsilon = 0.5;  // points: edges closer than this count as level

struct Candidate {
    View* view = nullptr;
    View* group = nullptr;  // the nearest focus group around it, if any
    Rect rect;              // visible part, window points
};

// The view whose tree is in front: the topmost shown overlay, else the root view.
View* frontRoot(Window& window) {
    const auto& overlays = window.overlays();
    for (auto overlay = overlays.rbegin(); overlay != overlays.rend(); ++overlay) {
        if (!(*overlay)->isHidden()) return overlay->get();
    }
    return window.rootView().get();
}

bool takesPart(const View& view) {
    return !view.isHidden() && view.alpha() >= 0.01f && view.isUserInteractionEnabled();
}

// Walks depth first. The origin is this view's corner in window points, summed from the frames on
// the way down, and clip is the area the views around it leave visible.
void collect(View& view, Point origin, const Rect& clip, View* group, std::vector<Candidate>& out) {
    // Returning here drops the whole subtree, so a button in a hidden panel is no candidate
    // either.
    if (!takesPart(view)) return;
    const Rect rect(origin, view.frame().size);
    const Rect visible = rect.intersection(clip);
    // The walk stops at a focusable view even when it is clipped away completely, so its subviews
    // do not step in for it.
    if (view.canBecomeFocused()) {
        if (!visible.isEmpty()) out.push_back(Candidate{&view, group, visible});
        return;
    }
    // A view that does not clip passes on the outer clip, because its subviews may show outside
    // its bounds.
    const Rect inner = view.layer()->masksToBounds() ? visible : clip;
    if (inner.isEmpty()) return;
    // The innermost group wins: a group nested in another replaces it for everything below.
    View* innerGroup = view.isFocusGroup() ? &view : group;
    for (const auto& subview : view.subviews()) {
        const Point o = subview->frame().origin;
        collect(*subview, Point{origin.x + o.x, origin.y + o.y}, inner, innerGroup, out);
    }
}

std::vector<Candidate> candidates(Window& window) {
    std::vector<Candidate> out;
    if (View* root = frontRoot(window)) collect(*root, root->frame().origin, window.bounds(), nullptr, out);
    return out;
}

// The part of a view inside the window and the clipping views around it (window points).
Rect visibleRect(const View& view, const Window& window) {
    // A null target view means window coordinates, so all the rectangles intersected here share
    // one space.
    Rect rect = view.convertRectToView(view.bounds(), nullptr);
    for (const View* v = view.superview(); v; v = v->superview()) {
        if (v->layer()->masksToBounds()) rect = rect.intersection(v->convertRectToView(v->bounds(), nullptr));
    }
    return rect.intersection(window.bounds());
}

// A stop of Tab: a group or a candidate outside groups, with its members in tree order.
struct Stop {
    View* view = nullptr;
    Rect rect;
    // These point into the vector given to readingOrder, which must outlive the stops and not
    // change meanwhile.
    std::vector<const Candidate*> members;
};

// Stops in reading order: lines top to bottom, a stop joining a line when it begins above the
// middle of the line's first; each line left to right.
std::vector<Stop> readingOrder(Window& window, const std::vector<Candidate>& all) {
    std::vector<Stop> stops;
    for (const Candidate& candidate : all) {
        // Members of one group share this key, so they end up in a single stop wherever they lie
        // in the tree.
        View* key = candidate.group ? candidate.group : candidate.view;
        auto found = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.view == key; });
        if (found == stops.end()) {
            const Rect rect = candidate.group ? visibleRect(*candidate.group, window) : candidate.rect;
            // A group whose own area is empty or clipped away can still have visible members; the
            // first one's rectangle then places the stop.
            stops.push_back(Stop{key, rect.isEmpty() ? candidate.rect : rect, {}});
            // push_back may have moved the elements, so the iterator is taken anew.
            found = stops.end() - 1;
        }
        found->members.push_back(&candidate);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.rect.minY() < b.rect.minY(); });
    // The topmost stop of a line sets its limit. If it spans y 0 to 40, its middle is 20: a stop
    // beginning at 15 joins the line, one beginning at 25 opens the next. The limit is measured
    // before the line is sorted by x, which may put another stop first.
    for (size_t start = 0; start < stops.size();) {
        size_t end = start + 1;
        while (end < stops.size() && stops[end].rect.minY() < stops[start].rect.midY()) ++end;
        std::stable_sort(stops.begin() + static_cast<std::ptrdiff_t>(start), stops.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Stop& a, const Stop& b) { return a.rect.minX() < b.rect.minX(); });
        start = end;
    }
    return stops;
}

// Where a move into a stop lands: a group's preferred view when it is a candidate, else its
// first member in reading order.
View* entryOf(const Stop& stop) {
    // Past this line the stop is a group, since a view outside groups is its stop's sole member.
    if (stop.members.size() == 1) return stop.members.front()->view;
    if (View* preferred = stop.view->preferredFocusedView()) {
        for (const Candidate* member : stop.members) {
            if (member->view == preferred) return preferred;
        }
    }
    const Candidate* first = stop.members.front();
    for (const Candidate* member : stop.members) {
        const Rect& r = member->rect;
        // Tops within kEpsilon count as level, and then the smaller x wins: with tops at 10.0 and
        // 10.3 the left one is first.
        if (r.minY() < first->rect.minY() - kEpsilon ||
            (std::abs(r.minY() - first->rect.minY()) <= kEpsilon && r.minX() < first->rect.minX())) {
            first = member;
        }
    }
    return first->view;
}

// How far `to` lies from `from` in a direction, as a sortable key; not valid when it does not
// lie that way.
struct Distance {
    bool valid = false;
    int off = 0;       // 1 when not level with `from` across the direction
    double along = 0;  // the gap along the direction (plus the sideways gap when not level)
    double lineup = 0; // the difference of the leading edges across the direction
    // Compares off first, so a level candidate 300 points away beats one 10 points away that is
    // not level.
    bool operator<(const Distance& other) const {
        return std::tie(off, along, lineup) < std::tie(other.off, other.along, other.lineup);
    }
};

Distance distance(const Rect& from, const Rect& to, FocusMove move) {
    const bool vertical = move == FocusMove::Up || move == FocusMove::Down;
    const bool forward = move == FocusMove::Down || move == FocusMove::Right;
    // Along the move: a, across it: c.
    const auto a0 = [&](const Rect& r) { return vertical ? r.minY() : r.minX(); };
    const auto a1 = [&](const Rect& r) { return vertical ? r.maxY() : r.maxX(); };
    const auto am = [&](const Rect& r) { return vertical ? r.midY() : r.midX(); };
    const auto c0 = [&](const Rect& r) { return vertical ? r.minX() : r.minY(); };
    const auto c1 = [&](const Rect& r) { return vertical ? r.maxX() : r.maxY(); };
    Distance d;
    if (forward) {
        // Both the middle and the near edge must lie further on, so a taller view starting at the
        // same top is not below. Overlap is allowed, and its gap counts as 0.
        if (!(am(to) > am(from) + kEpsilon && a0(to) > a0(from) + kEpsilon)) return d;
        d.along = std::max(0.0, a0(to) - a1(from));
    } else {
        if (!(am(to) < am(from) - kEpsilon && a1(to) < a1(from) - kEpsilon)) return d;
        d.along = std::max(0.0, a0(from) - a1(to));
    }
    // The gap between the two spans across the move, 0 when they overlap or touch. For a move down
    // from x 0 to 100 towards x 130 to 200 it is 130 - 100 = 30.
    const double across = std::max(0.0, std::max(c0(to), c0(from)) - std::min(c1(to), c1(from)));
    // Sideways only to what is level: nothing jumps from a row of buttons to one below it.
    if (!vertical && across > 0) return d;
    d.valid = true;
    d.off = across > 0 ? 1 : 0;
    // Sideways distance weighs double: 20 points below with a sideways gap of 30 gives 20 + 60 =
    // 80.
    d.along += 2 * across;
    d.lineup = std::abs(c0(to) - c0(from));
    return d;
}

// Null means either that the view is in no group or that it is no candidate now; tabTarget tells
// the two apart by looking for the stop.
View* groupOf(const View& view, const std::vector<Candidate>& all) {
    for (const Candidate& candidate : all) {
        if (candidate.view == &view) return candidate.group;
    }
    return nullptr;
}

View* firstStop(Window& window, const std::vector<Candidate>& all, const View* area, bool last) {
    // The order is worked out over the whole front tree and the area only filters it, so the stops
    // inside keep their relative order.
    auto stops = readingOrder(window, all);
    if (area) {
        std::vector<Stop> inside;
        for (const Stop& stop : stops) {
            if (stop.view->isDescendantOf(area)) inside.push_back(stop);
        }
        if (!inside.empty()) stops = std::move(inside);
    }
    if (stops.empty()) return nullptr;
    return entryOf(last ? stops.back() : stops.front());
}

View* spatialTarget(Window& window, const std::vector<Candidate>& all, View& focused, FocusMove move) {
    View* indicator = focused.focusIndicatorView();
    Rect from = indicator ? visibleRect(*indicator, window) : Rect();
    // A missing indicator or one clipped away leaves an empty rectangle; the move then starts from
    // the focused view itself.
    if (from.isEmpty()) from = visibleRect(focused, window);
    const View* ownGroup = groupOf(focused, all);
    const Candidate* best = nullptr;
    Distance bestDistance;
    for (const Candidate& candidate : all) {
        if (candidate.view == &focused) continue;
        const Distance d = distance(from, candidate.rect, move);
        // An equal distance does not replace the best so far, so ties go to the earlier view in
        // tree order.
        if (!d.valid || (best && !(d < bestDistance))) continue;
        best = &candidate;
        bestDistance = d;
    }
    if (!best) return nullptr;
    // Only a move that enters another group is redirected to its preferred view. Inside the
    // focused view's own group the nearest member is taken as it is.
    if (best->group && best->group != ownGroup) {
        if (View* preferred = best->group->preferredFocusedView()) {
            for (const Candidate& candidate : all) {
                if (candidate.view == preferred) return preferred;
            }
        }
    }
    return best->view;
}

View* tabTarget(Window& window, const std::vector<Candidate>& all, View& focused, bool backwards) {
    const auto stops = readingOrder(window, all);
    if (stops.empty()) return nullptr;
    const View* group = groupOf(focused, all);
    const View* key = group ? group : &focused;
    const auto here = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.view == key; });
    // The focused view may have been hidden or scrolled out of sight and so have no stop; Tab then
    // starts at the first and Shift+Tab at the last.
    if (here == stops.end()) return entryOf(backwards ? stops.back() : stops.front());
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    // Adding count keeps the remainder from going negative: back from stop 0 of 4 is (0 - 1 + 4) %
    // 4 = 3.
    const std::ptrdiff_t index = ((here - stops.begin()) + (backwards ? -1 : 1) + count) % count;
    return entryOf(stops[static_cast<size_t>(index)]);
}

}  // namespace

std::vector<View*> focusCandidates(Window& window) {
    std::vector<View*> views;
    for (const Candidate& candidate : candidates(window)) views.push_back(candidate.view);
    return views;
}

bool focusFromKeyboard(Window& window, View& view) {
    // Owns the view for the whole call, as focusing and scrolling may run code that removes it.
    auto keep = view.shared_from_this();
    if (auto* field = dynamic_cast<TextField*>(&view)) field->selectAll();
    if (!window.setFocusedView(keep)) return false;
    // Goes from the innermost scroll view outwards and converts the rectangle anew each time, so
    // an outer one sees where the inner one has put the view.
    for (View* v = view.superview(); v; v = v->superview()) {
        auto* scrollView = dynamic_cast<ScrollView*>(v);
        if (!scrollView) continue;
        scrollView->scrollRectToVisible(view.convertRectToView(view.bounds(), scrollView->contentView().get()));
    }
    return true;
}

bool moveFocus(Window& window, FocusMove move, const View* area) {
    const auto all = candidates(window);
    auto focused = window.focusedViewInFront();
    View* target = nullptr;
    if (!focused) {
        target = firstStop(window, all, area, move == FocusMove::Previous);
    } else if (move == FocusMove::Next || move == FocusMove::Previous) {
        target = tabTarget(window, all, *focused, move == FocusMove::Previous);
    } else {
        target = spatialTarget(window, all, *focused, move);
    }
    // Landing on the view already focused counts as no move, so the key is reported as unhandled,
    // for example Tab with a single lone stop.
    if (!target || target == focused.get()) return false;
    return focusFromKeyboard(window, *target);
}

bool handleFocusKey(Window& window, const KeyPress& key, const View* area) {
    if (key.ctrl || key.alt) return false;
    const std::string& name = key.name;
    // Tested before Shift is refused, because for Tab Shift only reverses the direction.
    if (name == "Tab") return moveFocus(window, key.shift ? FocusMove::Previous : FocusMove::Next, area);
    if (key.shift) return false;
    if (name == "Up") return moveFocus(window, FocusMove::Up, area);
    if (name == "Down") return moveFocus(window, FocusMove::Down, area);
    if (name == "Left") return moveFocus(window, FocusMove::Left, area);
    if (name == "Right") return moveFocus(window, FocusMove::Right, area);
    return false;
}

bool handleFocusKeyForScreens(ViewController& outermost, const KeyPress& key) {
    if (!outermost.isViewLoaded()) return false;
    Window* window = outermost.view()->window();
    if (!window) return false;
    ViewController* front = &outermost;
    // Descends one container per turn. A presented screen is tried first, as it lies over whatever
    // its presenter shows, and the comparison with front keeps a controller that names itself from
    // looping forever.
    for (;;) {
        if (ViewController* presented = front->presentedViewController(); presented && presented != front) {
            front = presented;
        } else if (auto* stack = dynamic_cast<NavigationController*>(front); stack && stack->topViewController()) {
            front = stack->topViewController();
        } else if (auto* tabs = dynamic_cast<TabBarController*>(front); tabs && tabs->selectedViewController()) {
            front = tabs->selectedViewController();
        } else {
            break;
        }
    }
    // With no view loaded the area is null, and a first move then considers all stops.
    const View* area = front->isViewLoaded() ? front->view().get() : nullptr;
    return handleFocusKey(*window, key, area);
}

bool isBackKey(const KeyPress& key) {
    return (key.name == "Escape" || key.name == "Backspace") && !key.ctrl && !key.alt && !key.shift;
}

}  // namespace platform::ui

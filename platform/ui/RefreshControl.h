#pragma once
// Pull to refresh: a control that sits just above the first row of a scroll view (a table).
// Pulling the content down past kThreshold points while dragging starts a refresh: the
// control sends ValueChanged once for that pull, shows a spinner and keeps itself in view by
// adding its height to the top content inset, so the content rests below it when the finger
// lifts. endRefreshing stops the spinner, takes the inset back and glides the content back to
// where it rests without it.
//
// The scroll view owns the control (it is a subview of the scroll view's content); the
// control follows the scroll view's movements as an observer. Main thread only.

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class ActivityIndicatorView;
class Label;

class RefreshControl : public Control, private ScrollViewDelegate {
public:
    static constexpr double kHeight = 60;     // points, the room shown while refreshing
    static constexpr double kThreshold = 60;  // points pulled past the top that start a refresh

    // Makes a control and attaches it to the scroll view (held by std::shared_ptr), which
    // keeps it.
    static std::shared_ptr<RefreshControl> attachTo(ScrollView& scrollView);
    ~RefreshControl() override;

    std::string className() const override { return "RefreshControl"; }

    bool isRefreshing() const { return _refreshing; }
    // Shows the refreshing state without a pull (no event is sent).
    void beginRefreshing();
    void endRefreshing();

    // The spinner shown while refreshing.
    const std::shared_ptr<ActivityIndicatorView>& spinner() const { return _spinner; }

    void layoutSubviews() override;

    // Use attachTo; public for std::make_shared.
    RefreshControl();

private:
    void scrollViewDidScroll(ScrollView&) override;
    void scrollViewWillBeginDragging(ScrollView&) override;
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override;
    ScrollView* scrollView() const;
    void showRefreshing();

    // Owns us through its content view; weak so that we see it go away before we do.
    std::weak_ptr<View> _scrollView;
    bool _refreshing = false;
    bool _firedThisPull = false;
    bool _insetAdded = false;  // our height is in the scroll view's top inset
    std::shared_ptr<ActivityIndicatorView> _spinner;
    std::shared_ptr<Label> _hint;
};

}  // namespace platform::ui

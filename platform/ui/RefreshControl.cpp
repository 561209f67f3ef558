/*
 * Turns a drag past the top into a refresh through callbacks from the scroll view: the start of a
 * drag re-arms the trigger, scrolling fires it, and the end of the drag makes room for the
 * spinner. _refreshing holds from the trigger until endRefreshing, while _insetAdded records
 * whether the room was really added, so it is taken back only then.
 */
#include "platform/ui/RefreshControl.h"

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"

namespace platform::ui {

namespace {

constexpr double kHintFontSize = 13;  // points
const char* const kHintText = "Pull down to refresh";

}  // namespace

RefreshControl::RefreshControl() : Control(Rect(0, -kHeight, 320, kHeight)) {
    setAutoresizingMask(AutoresizingFlexibleWidth);
    setUserInteractionEnabled(false);
    _spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
    addSubview(_spinner);
    _hint = std::make_shared<Label>();
    _hint->setFontSize(kHintFontSize);
    _hint->setTextColor(Color::white(0.45));
    _hint->setTextAlignment(TextAlignment::Center);
    _hint->setText(kHintText);
    addSubview(_hint);
}

std::shared_ptr<RefreshControl> RefreshControl::attachTo(ScrollView& scrollView) {
    auto control = std::make_shared<RefreshControl>();
    const Rect content = scrollView.contentView()->frame();
    control->setFrame(Rect(0, -kHeight, content.width(), kHeight));
    scrollView.contentView()->addSubview(control);
    // This stays empty unless a std::shared_ptr holds the scroll view, and then scrollView()
    // answers null and pulls are ignored.
    control->_scrollView = scrollView.weak_from_this();
    scrollView.addObserver(control.get());
    return control;
}

RefreshControl::~RefreshControl() {
    // The scroll view keeps a raw pointer to us, so it must be removed here. If the scroll view is
    // already going away, the lock fails and there is nothing to undo.
    if (auto scrollView = _scrollView.lock()) static_cast<ScrollView&>(*scrollView).removeObserver(this);
}

ScrollView* RefreshControl::scrollView() const {
    // Taken out of the content, the control no longer follows that scroll view.
    auto view = _scrollView.lock();
    auto* scrollView = static_cast<ScrollView*>(view.get());
    if (!scrollView || !superview() || superview() != scrollView->contentView().get()) return nullptr;
    return scrollView;
}

void RefreshControl::layoutSubviews() {
    const Rect area = bounds();
    const Rect spinner = _spinner->frame();
    _spinner->setFrame(Rect(area.midX() - spinner.width() / 2, area.midY() - spinner.height() / 2, spinner.width(),
                            spinner.height()));
    _hint->setFrame(area);
}

void RefreshControl::scrollViewWillBeginDragging(ScrollView&) { _firedThisPull = false; }

void RefreshControl::scrollViewDidScroll(ScrollView& scrollView) {
    if (&scrollView != this->scrollView() || _refreshing || _firedThisPull || !scrollView.isDragging()) return;
    const double baseTop = scrollView.contentInset().top;
    // With no inset, an offset of -60 is a pull of 60 and fires. As the scroll view halves
    // movement past its end, that takes 120 points of finger travel from the top.
    const double pulled = -scrollView.contentOffset().y - baseTop;
    if (pulled < kThreshold) return;
    // Set before the event goes out, so a handler that calls endRefreshing at once does not cause
    // a second refresh in the same pull.
    _firedThisPull = true;
    // A handler may drop the last other reference to this control.
    auto keepAlive = weak_from_this().lock();
    showRefreshing();
    sendActions(ControlEvent::ValueChanged);
}

void RefreshControl::scrollViewDidEndDragging(ScrollView& scrollView, bool) {
    if (&scrollView != this->scrollView() || !_refreshing || _insetAdded) return;
    // The content rests below the spinner until the refresh ends.
    EdgeInsets inset = scrollView.contentInset();
    inset.top += kHeight;
    scrollView.setContentInset(inset);
    _insetAdded = true;
    // This replaces the bounce to the old top that the scroll view has just started. With no inset
    // before, the content now glides to -60 instead of 0.
    scrollView.setContentOffset(Point{scrollView.contentOffset().x, -inset.top}, true);
}

void RefreshControl::beginRefreshing() {
    if (_refreshing) return;
    showRefreshing();
    ScrollView* scroll = scrollView();
    // During a drag the inset waits for scrollViewDidEndDragging, so the content does not shift
    // under the finger.
    if (!scroll || scroll->isDragging()) return;
    scrollViewDidEndDragging(*scroll, false);
}

void RefreshControl::showRefreshing() {
    _refreshing = true;
    _hint->setHidden(true);
    _spinner->startAnimating();
}

void RefreshControl::endRefreshing() {
    if (!_refreshing) return;
    _refreshing = false;
    _spinner->stopAnimating();
    _hint->setHidden(false);
    ScrollView* scroll = scrollView();
    // A refresh that ends before the finger lifts has added no inset, so there is none to take
    // back.
    if (!scroll || !_insetAdded) {
        _insetAdded = false;
        return;
    }
    _insetAdded = false;
    EdgeInsets inset = scroll->contentInset();
    // Subtracting from the current inset, rather than restoring a saved one, keeps changes others
    // made during the refresh.
    inset.top -= kHeight;
    scroll->setContentInset(inset);
    // A finger still on the content lets the drag's own bounce put it back.
    if (!scroll->isDragging() && scroll->contentOffset().y < -inset.top)
        scroll->setContentOffset(Point{scroll->contentOffset().x, -inset.top}, true);
}

}  // namespace platform::ui

/*
 * Shows a modal card with a title, a message and a row of buttons, and reports which button was
 * pressed. The constructor builds the whole view tree, show() registers the alert and hands it to
 * the key window as an overlay, and layoutSubviews() sizes the card to its text. Button taps and
 * accepted key presses meet in buttonTapped(), which closes the alert before calling the delegate.
 * A list of weak references records the alerts on show, and the visible flag makes repeated shows
 * and dismissals harmless no-ops.
 */
#include "platform/ui/AlertView.h"

#include <cairo.h>

#include <algorithm>
#include <numbers>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

constexpr double kPanelWidth = 280;        // points, at most
constexpr double kWindowMargin = 20;       // points kept clear around the panel
constexpr double kPadding = 16;            // points inside the panel
constexpr double kTitleMessageGap = 8;     // points
constexpr double kButtonRowHeight = 44;    // points
constexpr double kCornerRadius = 10;       // points
constexpr double kTitleFontSize = 17;      // points
constexpr double kMessageFontSize = 15;    // points
constexpr double kButtonFontSize = 17;     // points

// Every alert being shown, in the order shown; the window's overlays keep them alive.
std::vector<std::weak_ptr<AlertView>>& shownAlerts() {
    static std::vector<std::weak_ptr<AlertView>> alerts;
    return alerts;
}

// Traces the corners from top right through bottom right and bottom left to top left. cairo_arc()
// joins each arc to the previous point with a straight line, which supplies the sides, and closing
// the path adds the top edge. The fresh sub-path prevents a stray line from an earlier current
// point. The radius should not exceed half the shorter side.
void roundedRect(cairo_t* cairo, const Rect& rect, double radius) {
    const double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x1 - radius, y0 + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cairo, x1 - radius, y1 - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cairo, x0 + radius, y1 - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cairo, x0 + radius, y0 + radius, radius, std::numbers::pi, 1.5 * std::numbers::pi);
    cairo_close_path(cairo);
}

// The alert's card: a rounded translucent panel with hairlines over and between the buttons.
class AlertPanel : public View {
public:
    std::string className() const override { return "AlertPanel"; }
    bool hasContent() const override { return true; }

    void setButtonCount(int count) {
        _buttonCount = count;
        setNeedsDisplay();
    }

    void draw(cairo_t* cairo) override {
        const Rect area = bounds();
        cairo_save(cairo);
        // Inset by half a point so that the one-point border, centred on the path, lies wholly
        // inside the bounds instead of being half clipped.
        roundedRect(cairo, Rect(0.5, 0.5, area.width() - 1, area.height() - 1), kCornerRadius);
        cairo_set_source_rgba(cairo, 0.12, 0.13, 0.16, 0.95);
        // Keeps the path after filling, because the border stroke below uses it again.
        cairo_fill_preserve(cairo);
        cairo_set_line_width(cairo, 1);
        cairo_set_source_rgba(cairo, 1, 1, 1, 0.35);
        cairo_stroke(cairo);
        if (_buttonCount > 0) {
            // Uses the same row height as layoutSubviews(), so the hairlines meet the button
            // frames; the two must change together.
            const double rowTop = area.height() - kButtonRowHeight;
            cairo_move_to(cairo, 0, rowTop + 0.5);
            cairo_line_to(cairo, area.width(), rowTop + 0.5);
            const double width = area.width() / _buttonCount;
            // Starts at 1 because lines go only between buttons: three buttons on a 280-point
            // panel give lines near 93 and 187.
            for (int i = 1; i < _buttonCount; ++i) {
                cairo_move_to(cairo, width * i + 0.5, rowTop);
                cairo_line_to(cairo, width * i + 0.5, area.height());
            }
            cairo_set_source_rgba(cairo, 1, 1, 1, 0.25);
            cairo_stroke(cairo);
        }
        cairo_restore(cairo);
    }

private:
    int _buttonCount = 0;
};

}  // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : _title(std::move(title)),
      _message(std::move(message)),
      _delegate(std::move(delegate)),
      _hasCancelButton(!cancelButtonTitle.empty()) {
    setBackgroundColor(Color::white(0, 0.4));
    setOpaque(false);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);

    // The cancel title goes in first, which is what makes its index 0. With "Cancel" and "OK", OK
    // is 1; with an empty cancel title OK is 0.
    if (_hasCancelButton) _buttonTitles.push_back(std::move(cancelButtonTitle));
    for (std::string& other : otherButtonTitles) _buttonTitles.push_back(std::move(other));

    auto panel = std::make_shared<AlertPanel>();
    panel->setOpaque(false);
    panel->setButtonCount(numberOfButtons());
    _panel = panel;
    addSubview(_panel);

    _titleLabel = std::make_shared<Label>();
    _titleLabel->setFont(Font::boldSystemFont(kTitleFontSize));
    _titleLabel->setTextColor(Color::whiteColor());
    _titleLabel->setTextAlignment(TextAlignment::Center);
    _titleLabel->setNumberOfLines(0);
    _titleLabel->setText(_title);
    _panel->addSubview(_titleLabel);

    _messageLabel = std::make_shared<Label>();
    _messageLabel->setFontSize(kMessageFontSize);
    _messageLabel->setTextColor(Color::whiteColor());
    _messageLabel->setTextAlignment(TextAlignment::Center);
    _messageLabel->setNumberOfLines(0);
    _messageLabel->setText(_message);
    _panel->addSubview(_messageLabel);

    for (int index = 0; index < numberOfButtons(); ++index) {
        auto button = std::make_shared<Button>(ButtonType::Custom);
        button->setTitle(_buttonTitles[static_cast<size_t>(index)], ControlState::Normal);
        button->setTitleColor(Color::rgba(0.55, 0.75, 1.0), ControlState::Normal);
        button->setTitleColor(Color::whiteColor(), ControlState::Highlighted);
        // Without a cancel button the index to match is -1, so no button gets the bold font.
        button->setTitleFont(index == cancelButtonIndex() ? Font::boldSystemFont(kButtonFontSize)
                                                          : Font::systemFont(kButtonFontSize));
        button->setShowsTouchWhenHighlighted(true);
        // shared_from_this() cannot be used during construction, and a strong pointer would form a
        // cycle through _buttons, so the closure holds a plain this. buttonTapped() takes its own
        // reference before closing anything.
        button->addTarget(ControlEvent::TouchUpInside, [this, index](Control&) { buttonTapped(index); });
        _panel->addSubview(button);
        _buttons.push_back(std::move(button));
    }
}

AlertView::~AlertView() = default;

std::string AlertView::buttonTitleAtIndex(int index) const {
    // An index out of range, including the -1 that stands for no cancel button, gives an empty
    // string.
    if (index < 0 || index >= numberOfButtons()) return std::string();
    return _buttonTitles[static_cast<size_t>(index)];
}

void AlertView::show() {
    Window* window = Window::keyWindow();
    if (_visible || !window) return;
    // Throws std::bad_weak_ptr if no shared_ptr owns the alert. Doing this before setting the flag
    // leaves the state unchanged in that case.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    _visible = true;
    shownAlerts().push_back(self);
    window->addOverlay(self);
    setNeedsLayout();
}

// Both arguments are ignored: the delegate is not told and nothing is animated. Calling it on an
// alert that is not showing does nothing.
void AlertView::dismissWithClickedButtonIndex(int, bool) {
    if (!_visible) return;
    auto keepAlive = shared_from_this();  // the window's overlay list may hold the last reference
    _visible = false;
    // Removes this alert's entry and, in the same pass, entries whose alerts have been destroyed.
    std::erase_if(shownAlerts(), [this](const std::weak_ptr<AlertView>& alert) {
        auto shown = alert.lock();
        return !shown || shown.get() == this;
    });
    if (Window* shownIn = window()) shownIn->removeOverlay(this);
}

void AlertView::buttonTapped(int index) {
    if (!_visible) return;
    // Closing may release the window's reference, and the alert must still exist when it is passed
    // to the delegate afterwards.
    auto keepAlive = shared_from_this();
    // Closing comes first so that the delegate sees the alert as not visible and can show another
    // one, or this one again, from its callback.
    dismissWithClickedButtonIndex(index, true);
    if (auto delegate = _delegate.lock()) delegate->alertViewClickedButtonAtIndex(*this, index);
}

bool AlertView::keyPressed(const KeyPress& key) {
    // A key still held down from before the alert appeared sends repeats; swallowing them keeps it
    // from pressing a button by accident.
    if (key.repeat) return true;
    if (key.name == "Escape" || key.name == "Return" || key.name == "Keypad Enter") {
        if (_hasCancelButton) {
            buttonTapped(cancelButtonIndex());
        } else if (key.name != "Escape" && numberOfButtons() == 1) {
            // Reached by Return or Enter only. Escape does nothing without a cancel button, and
            // with several buttons and no cancel button no key chooses among them.
            buttonTapped(0);
        }
    }
    return true;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
    std::vector<std::shared_ptr<AlertView>> alerts;
    for (const auto& weak : shownAlerts()) {
        if (auto alert = weak.lock()) alerts.push_back(std::move(alert));
    }
    return alerts;
}

void AlertView::layoutSubviews() {
    const Rect area = bounds();
    // A 1024-point window gives 280; a 300-point one gives 260, leaving 20 on each side.
    const double width = std::max(0.0, std::min(kPanelWidth, area.width() - 2 * kWindowMargin));
    // At least one point, so the labels are never measured against a zero or negative width.
    const double textWidth = std::max(1.0, width - 2 * kPadding);
    const double titleHeight = _titleLabel->sizeThatFits(Size{textWidth, 0}).height;
    const double messageHeight = _messageLabel->sizeThatFits(Size{textWidth, 0}).height;
    // The gap counts only when both texts take up height, so a lone title or message gets no extra
    // space.
    const double gap = titleHeight > 0 && messageHeight > 0 ? kTitleMessageGap : 0;
    const double textHeight = titleHeight + gap + messageHeight;
    const double rowHeight = numberOfButtons() > 0 ? kButtonRowHeight : 0;
    // A message too long for the window is cut off rather than pushing the buttons out of it.
    const double maxHeight = std::max(0.0, area.height() - 2 * kWindowMargin);
    // A title 20 high and a message 40 high give 16 + (20 + 8 + 40) + 16 + 44 = 144.
    const double height = std::min(maxHeight, kPadding + textHeight + kPadding + rowHeight);
    _panel->setFrame(Rect(area.midX() - width / 2, area.midY() - height / 2, width, height));

    _titleLabel->setFrame(Rect(kPadding, kPadding, textWidth, titleHeight));
    const double messageTop = kPadding + titleHeight + gap;
    // In that example the room is 144 - 44 - 16 - 44 = 40, just the message's height. In a window
    // 160 high the panel is capped at 120, and the message shrinks to 16. The title is not
    // shortened.
    const double messageRoom = std::max(0.0, height - rowHeight - kPadding - messageTop);
    _messageLabel->setFrame(Rect(kPadding, messageTop, textWidth, std::min(messageHeight, messageRoom)));

    if (_buttons.empty()) return;
    const double buttonWidth = width / static_cast<double>(_buttons.size());
    for (size_t i = 0; i < _buttons.size(); ++i) {
        // Equal shares along the panel's bottom edge: two buttons on 280 points get 140 each,
        // starting at 0 and 140.
        _buttons[i]->setFrame(Rect(buttonWidth * static_cast<double>(i), height - rowHeight, buttonWidth, rowHeight));
    }
}

}  // namespace platform::ui

/*
 * Builds a dimmed sheet with a text preview and two buttons on a bottom panel, and turns the
 * user's choice into one dismissal and one completion call. The controller creates the preview and
 * buttons and shares them with the sheet view, which lays them out and detects taps outside the
 * panel. Button taps and outside taps all end in finish(), which ignores any choice after the
 * first.
 */
#include "platform/ui/ActivityViewController.h"

#include <algorithm>
#include <utility>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

const char* const ActivityTypeCopyToPasteboard = "CopyToPasteboard";

namespace {

constexpr double kPanelWidth = 400;      // points, at most
constexpr double kMargin = 10;           // points around and between the panel's parts
constexpr double kPreviewHeight = 60;    // points
constexpr double kButtonHeight = 44;     // points
constexpr double kButtonFontSize = 17;   // points
constexpr double kPreviewFontSize = 14;  // points
constexpr double kCornerRadius = 8;      // points

// Puts a newline between items but not after the last: "a" and "b" give "a\nb". An empty list
// gives an empty string.
std::string joinLines(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += '\n';
        text += items[i];
    }
    return text;
}

std::shared_ptr<Button> makeSheetButton(const std::string& title, const Color& fill, const Color& titleColor) {
    auto button = std::make_shared<Button>(ButtonType::Custom);
    button->setTitle(title, ControlState::Normal);
    button->setTitleColor(titleColor, ControlState::Normal);
    button->setTitleFont(Font::boldSystemFont(kButtonFontSize));
    button->setShowsTouchWhenHighlighted(true);
    button->setOpaque(false);
    button->layer()->setBackgroundColor(fill);
    button->layer()->setCornerRadius(kCornerRadius);
    return button;
}

// The dimmed window with the sheet's panel along the bottom edge.
class SheetView : public View {
public:
    std::shared_ptr<View> panel = std::make_shared<View>();
    // loadView() fills in these pointers and the outside-tap callback. layoutSubviews()
    // dereferences the preview and both buttons unchecked, so they must be set before the first
    // layout.
    std::shared_ptr<Label> preview;
    std::shared_ptr<Button> copy;
    std::shared_ptr<Button> cancel;
    std::function<void()> tappedOutside;

    std::string className() const override { return "ActivitySheet"; }

    // Touches that reach the sheet itself landed on the dimmed window, not on the panel.
    void touchesBegan(const Touch&) override { _tracking = true; }
    void touchesCancelled(const Touch&) override { _tracking = false; }
    void touchesEnded(const Touch& touch) override {
        // Reads and clears the flag in one go, so a touch that began elsewhere or was cancelled
        // does not count as a tap.
        if (!std::exchange(_tracking, false)) return;
        const Point point = convertPointFromView(touch.locationInWindow, nullptr);
        // The release point matters too: a finger that goes down on the dimmed area but lifts over
        // the panel or beyond the sheet does not cancel.
        if (bounds().contains(point) && !panel->frame().contains(point) && tappedOutside) tappedOutside();
    }

    void layoutSubviews() override {
        const Rect area = bounds();
        // A 1024-point window gives the full 400; a 320-point one gives 300. Clamping at zero
        // keeps a very narrow window from producing a negative width.
        const double width = std::max(0.0, std::min(kPanelWidth, area.width() - 2 * kMargin));
        // The sum mirrors the stacking below: 10 + 60 + 10 + 44 + 10 + 44 + 10 = 188 points. A new
        // row needs its height and margin added here as well.
        const double height = kMargin + kPreviewHeight + kMargin + kButtonHeight + kMargin + kButtonHeight + kMargin;
        panel->setFrame(Rect(area.midX() - width / 2, area.height() - height, width, height));
        const double inner = std::max(0.0, width - 2 * kMargin);
        double y = kMargin;
        preview->setFrame(Rect(kMargin, y, inner, kPreviewHeight));
        y += kPreviewHeight + kMargin;
        copy->setFrame(Rect(kMargin, y, inner, kButtonHeight));
        y += kButtonHeight + kMargin;
        cancel->setFrame(Rect(kMargin, y, inner, kButtonHeight));
    }

private:
    // True from a touch beginning on the sheet until it ends or is cancelled.
    bool _tracking = false;
};

}  // namespace

ActivityViewController::ActivityViewController(std::vector<std::string> activityItems)
    : _items(std::move(activityItems)) {}

void ActivityViewController::loadView() {
    auto sheet = std::make_shared<SheetView>();
    Window* window = Window::keyWindow();
    // Without a key window the sheet starts at a fixed size; the flexible mask set next lets it
    // follow later size changes of its superview.
    sheet->setFrame(window ? window->bounds() : Rect(0, 0, 1024, 768));
    sheet->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    sheet->setBackgroundColor(Color::white(0, 0.4));
    sheet->setOpaque(false);

    sheet->panel->setBackgroundColor(Color::white(0.15, 0.96));
    sheet->addSubview(sheet->panel);

    _preview = std::make_shared<Label>();
    _preview->setFontSize(kPreviewFontSize);
    _preview->setTextColor(Color::white(0.85));
    _preview->setTextAlignment(TextAlignment::Center);
    _preview->setNumberOfLines(3);
    _preview->setText(joinLines(_items));
    sheet->preview = _preview;
    sheet->panel->addSubview(_preview);

    // The controller owns the buttons and the buttons own these closures, so capturing a strong
    // pointer would form a cycle. If the controller is gone when a closure runs, the lock yields
    // null and the tap does nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<ActivityViewController>(weak.lock()); };
    _copyButton = makeSheetButton("Copy", Color::rgba(0.16, 0.45, 0.85), Color::whiteColor());
    _copyButton->addTarget(ControlEvent::TouchUpInside, [self](Control&) {
        if (auto sheetController = self()) {
            // The clipboard's result becomes the completed flag, so a failed copy still closes the
            // sheet but reports false with the copy activity type.
            const bool copied = Pasteboard::general().setString(joinLines(sheetController->_items));
            sheetController->finish(ActivityTypeCopyToPasteboard, copied);
        }
    });
    _cancelButton = makeSheetButton("Cancel", Color::white(0.35), Color::whiteColor());
    _cancelButton->addTarget(ControlEvent::TouchUpInside, [self](Control&) {
        if (auto sheetController = self()) sheetController->finish(std::string(), false);
    });
    sheet->copy = _copyButton;
    sheet->cancel = _cancelButton;
    sheet->panel->addSubview(_copyButton);
    sheet->panel->addSubview(_cancelButton);

    sheet->tappedOutside = [self] {
        if (auto sheetController = self()) sheetController->finish(std::string(), false);
    };
    setView(sheet);
}

void ActivityViewController::finish(const std::string& activityType, bool completed) {
    // Further taps can arrive while the animated dismissal is under way; only the first choice is
    // reported.
    if (_finished) return;
    _finished = true;
    // Holds the controller until this function returns, in case dismissal releases the last other
    // reference to it.
    auto keepAlive = weak_from_this().lock();
    // The closure carries its own copy of the handler and so does not depend on the controller
    // still existing when the dismissal ends. A handler set after this point is not used for this
    // sheet.
    auto completion = _completion;
    dismissViewController(true, [completion, activityType, completed] {
        if (completion) completion(activityType, completed);
    });
}

}  // namespace platform::ui

#pragma once
// A modal alert: a title, a message and one row of buttons on a rounded panel in the middle of
// the key window, over a dimmed window. show() adds it as an overlay of the key window, which
// holds it while it is shown and gives it every touch. Tapping a button closes the alert,
// then tells the delegate which button it was (the cancel button is index 0, the others
// follow in order).
//
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/KeyPress.h"
#include "platform/ui/View.h"

namespace platform::ui {

class AlertView;
class Button;
class Label;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, int /*buttonIndex*/) {}
};

class AlertView : public View {
public:
    // An empty cancel title means no cancel button; other buttons then start at index 0.
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
    ~AlertView() override;

    std::string className() const override { return "AlertView"; }
    std::string dumpText() const override { return _title; }

    const std::string& title() const { return _title; }
    const std::string& message() const { return _message; }
    int numberOfButtons() const { return static_cast<int>(_buttonTitles.size()); }
    std::string buttonTitleAtIndex(int index) const;
    // 0 with a cancel button, -1 without.
    int cancelButtonIndex() const { return _hasCancelButton ? 0 : -1; }
    // The buttons in index order, for tests and tree walks.
    const std::vector<std::shared_ptr<Button>>& buttons() const { return _buttons; }

    // Shows the alert over the key window; nothing happens without one or when already shown.
    // The alert must be held by a std::shared_ptr.
    void show();
    bool isVisible() const { return _visible; }
    // Closes the alert without telling the delegate. Closing is immediate either way.
    void dismissWithClickedButtonIndex(int buttonIndex, bool animated);

    // Escape and Return press the cancel button (Return the only button when there is no
    // cancel button); other keys are swallowed while the alert is up.
    bool keyPressed(const KeyPress& key) override;

    // The alerts being shown, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

    void layoutSubviews() override;

private:
    void buttonTapped(int index);

    std::string _title;
    std::string _message;
    std::weak_ptr<AlertViewDelegate> _delegate;
    bool _hasCancelButton;
    std::vector<std::string> _buttonTitles;
    std::shared_ptr<View> _panel;
    std::shared_ptr<Label> _titleLabel;
    std::shared_ptr<Label> _messageLabel;
    std::vector<std::shared_ptr<Button>> _buttons;
    bool _visible = false;
};

}  // namespace platform::ui

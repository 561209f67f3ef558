#pragma once
// The share sheet: presented modally over the window with the text items it is given, it
// offers what this desktop can do with text, "Copy" (the items, one per line, to the system
// clipboard), and "Cancel". Either choice dismisses the sheet and then calls the completion
// handler with the activity chosen (ActivityTypeCopyToPasteboard, or empty for cancel) and
// whether it was carried out. A tap on the dimmed window around the panel cancels too.
//
// Made with std::make_shared and shown with presentViewController. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform::ui {

class Button;
class Label;

extern const char* const ActivityTypeCopyToPasteboard;

class ActivityViewController : public ViewController {
public:
    using CompletionHandler = std::function<void(const std::string& activityType, bool completed)>;

    // Application activities are not supported on this desktop; the sheet takes text items only.
    explicit ActivityViewController(std::vector<std::string> activityItems);

    const std::vector<std::string>& activityItems() const { return _items; }
    void setCompletionHandler(CompletionHandler handler) { _completion = std::move(handler); }

    // The sheet's buttons, for tests and tree walks (after the view has loaded).
    const std::shared_ptr<Button>& copyButton() const { return _copyButton; }
    const std::shared_ptr<Button>& cancelButton() const { return _cancelButton; }

    void loadView() override;

private:
    void finish(const std::string& activityType, bool completed);

    std::vector<std::string> _items;
    CompletionHandler _completion;
    bool _finished = false;
    std::shared_ptr<Label> _preview;
    std::shared_ptr<Button> _copyButton;
    std::shared_ptr<Button> _cancelButton;
};

}  // namespace platform::ui

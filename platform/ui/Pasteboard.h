#pragma once
// The system clipboard, for text: what "Copy" puts there and other applications paste. It
// goes through SDL, which needs the video subsystem (the application or a window has started
// it); without it, setString does nothing and string() answers empty.
//
// Main thread only.

#include <string>

namespace platform::ui {

class Pasteboard {
public:
    static Pasteboard& general();

    // false when the clipboard could not take it.
    bool setString(const std::string& text);
    std::string string() const;
    bool hasStrings() const;

private:
    Pasteboard() = default;
};

}  // namespace platform::ui

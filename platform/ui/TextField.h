#pragma once
// A field holding one line of editable text. Tapping it makes it the window's focused view
// and puts the caret at the tapped character; dragging selects. While focused it takes:
//  - typed text, inserted at the caret in place of any selection; the input method's text
//    being composed is shown underlined at the caret and becomes part of text() only when
//    committed;
//  - Left / Right (one character), Home / End, Shift with them extending the selection;
//    Backspace / Delete; Ctrl+A selects everything; Ctrl+C / Ctrl+X / Ctrl+V copy, cut and
//    paste through the system clipboard (Pasteboard);
//  - Tab / Shift+Tab: the focus moves to the window's next / previous stop (FocusNavigation.h:
//    fields, buttons, lists, bars), wrapping around, a field taking it with its text selected;
//  - Return: sends EditingDidEndOnExit; the field stays focused (the action may resign it).
// Escape, Up, Down, function keys and other Ctrl or Alt combinations are left to the screen
// in front. Plain character keys are kept (their text comes as text input), so a screen's
// one-key shortcuts stay quiet while the user types.
//
// The text is one line of valid UTF-8, at most kMaxLength bytes: what comes in loses its
// invalid bytes, line breaks and control characters, and is cut at the last whole character
// that fits (EditableText). Positions (caret, selection) are byte offsets into text().
//
// Control events: EditingDidBegin and EditingDidEnd as the focus comes and goes,
// EditingChanged after each change the user makes (setText sends nothing),
// EditingDidEndOnExit on Return.
//
// Looks: the text in textColor, the placeholder in grey while the text is empty, and, while
// focused, the caret and the selection; the text scrolls sideways to keep the caret in view.
// Background and border are the view's own (backgroundColor, layer). A disabled field cannot
// be focused and gives up the focus it has.
//
// A secure field (setSecureTextEntry) shows one bullet per character, in the window and in
// dumps, and never copies its text to the clipboard: for passwords.
//
// Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/Control.h"
#include "platform/ui/EditableText.h"
#include "platform/ui/Font.h"

namespace platform::ui {

class TextLine;

class TextField : public Control {
public:
    static constexpr size_t kMaxLength = EditableText::kMaxLength;  // bytes

    explicit TextField(const Rect& frame = Rect());
    ~TextField() override;

    std::string className() const override { return "TextField"; }

    const std::string& text() const { return _editor.text(); }
    // Replaces the text (cleaned up as above) and puts the caret at its end.
    void setText(std::string_view text);
    const std::string& placeholder() const { return _placeholder; }
    void setPlaceholder(std::string placeholder);
    const Font& font() const { return _font; }
    void setFont(const Font& font);
    double fontSize() const { return _font.pointSize; }
    // The system font at this size (regular weight).
    void setFontSize(double size) { setFont(Font::systemFont(size)); }
    const Color& textColor() const { return _textColor; }
    void setTextColor(const Color& color);
    bool isSecureTextEntry() const { return _secure; }
    void setSecureTextEntry(bool secure);

    size_t caret() const { return _editor.caret(); }
    TextRange selectedRange() const { return _editor.selectedRange(); }
    void setSelectedRange(TextRange range);
    void selectAll();
    // The input method's uncommitted text, empty when not composing.
    const std::string& composition() const { return _composition; }

    // Focus through the window (Window::setFocusedView). becomeFocused is false when the field
    // is not shown in a window or is disabled.
    bool becomeFocused();
    void resignFocused();
    bool isFocused() const { return _focused; }

    // --- View
    bool keyPressed(const KeyPress& key) override;
    bool textInput(const std::string& text) override;
    bool textEditing(const std::string& composition, int cursor) override;
    bool canBecomeFocused() const override { return isEnabled(); }
    void focusChanged(bool focused) override;
    void layoutSubviews() override;
    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override;
    std::string dumpText() const override;
    std::vector<std::pair<std::string, std::string>> dumpProperties() const override;

protected:
    bool beginTracking(Point point) override;
    bool continueTracking(Point point) override;
    void stateDidChange() override;

private:
    // What is shown: the text with the composition at the caret.
    const TextLine& line() const;
    // Where a position of text() (or the caret) stands in the shown line.
    size_t shownPosition(size_t position) const;
    size_t shownCaret() const;
    // The position of text() nearest a point in bounds coordinates.
    size_t positionAt(Point point) const;
    // After anything that changes what is shown: re-lay, keep the caret in view, redraw.
    void showChanges();
    // After a change the user made to text(): showChanges and EditingChanged.
    void userEdited();
    void scrollToCaret();
    void endComposition();
    void tellInputMethodWhereTheCaretIs();
    void moveFocus(int step);  // +1: next stop, -1: previous
    bool copySelection();

    EditableText _editor;
    std::string _placeholder;
    Font _font = Font::systemFont(17);
    Color _textColor = Color::black();
    std::string _composition;
    size_t _compositionCaret = 0;  // bytes into _composition
    bool _focused = false;
    bool _secure = false;
    double _scrollOffset = 0;  // points of the line scrolled out on the left
    mutable std::unique_ptr<TextLine> _line;
};

}  // namespace platform::ui

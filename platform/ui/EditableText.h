#pragma once
// One line of editable UTF-8 text with a caret and a selection: what a text field edits,
// without the drawing or the keys. Positions are byte offsets into text() that always fall
// on a character (code point) boundary; the caret moves one character at a time.
//
// The text is always valid UTF-8 of one line and at most kMaxLength bytes: whatever comes in
// (typing, pasting, setText) loses its invalid bytes, line breaks and control characters, and
// is cut at the last whole character that still fits.
//
// The selection runs between the anchor and the caret; with no selection both are equal.
//
// Plain value, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::ui {

struct TextRange {
    size_t start = 0;  // bytes
    size_t end = 0;    // bytes, >= start
    bool empty() const { return start == end; }
    bool operator==(const TextRange&) const = default;
};

// Whether a caret move keeps the anchor (Shift held) or drops the selection.
enum class CaretMove { Collapse, Extend };

class EditableText {
public:
    static constexpr size_t kMaxLength = 8192;  // bytes

    const std::string& text() const { return _text; }
    // Replaces the text (cleaned up as above); the caret goes to the end.
    void setText(std::string_view text);

    size_t caret() const { return _caret; }
    size_t anchor() const { return _anchor; }
    TextRange selectedRange() const;
    std::string selectedText() const;
    // Puts the caret at `position` (clamped to the text, moved back to a character start).
    void setCaret(size_t position, CaretMove move);
    void setSelectedRange(TextRange range);
    void selectAll();

    // One character left or right. Collapsing a selection without Extend lands on its edge
    // on that side instead of moving.
    void moveLeft(CaretMove move);
    void moveRight(CaretMove move);
    void moveToStart(CaretMove move);
    void moveToEnd(CaretMove move);

    // Each answers whether the text changed.
    // Replaces the selection (or inserts at the caret) with the cleaned-up text, as much of
    // it as fits; the caret ends after it. When nothing of it is left, nothing changes.
    bool insert(std::string_view text);
    // The selection, else the character before (Backspace) or after (Delete) the caret.
    bool deleteBackward();
    bool deleteForward();

    // The text as one line: valid UTF-8 without line breaks or control characters.
    static std::string oneLine(std::string_view text);

private:
    bool deleteRange(TextRange range);

    std::string _text;
    size_t _caret = 0;
    size_t _anchor = 0;
};

}  // namespace platform::ui

/*
 * Edits a string through two byte offsets, the caret and the anchor. New text enters through
 * insert, which cleans it with oneLine and cuts it to the room left; setText empties the string
 * and then inserts. Single moves go through setCaret, and both deletions end in deleteRange. The
 * helpers that step between characters depend on the valid UTF-8 that oneLine produces.
 */
#include "platform/ui/EditableText.h"

#include <glib.h>

#include <algorithm>

namespace platform::ui {
namespace {

// In UTF-8 every byte after a character's first has 10 as its top bits: "é" is C3 A9, and A9 & C0
// is 80.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The start of the character at or before `position` (valid UTF-8 assumed).
size_t characterStart(const std::string& text, size_t position) {
    // The end of the text is a valid caret position and is never used as an index. In "aé" (61 C3
    // A9), 2 moves back to 1, while 3 stays.
    position = std::min(position, text.size());
    while (position > 0 && position < text.size() && isContinuationByte(text[position])) --position;
    return position;
}

size_t previousCharacter(const std::string& text, size_t position) {
    if (position == 0) return 0;
    --position;
    while (position > 0 && isContinuationByte(text[position])) --position;
    return position;
}

size_t nextCharacter(const std::string& text, size_t position) {
    if (position >= text.size()) return text.size();
    ++position;
    while (position < text.size() && isContinuationByte(text[position])) ++position;
    return position;
}

bool keepsCharacter(gunichar c) {
    if (g_unichar_iscntrl(c)) return false;  // C0 (tabs, line feeds), DEL, C1
    const GUnicodeType type = g_unichar_type(c);
    return type != G_UNICODE_LINE_SEPARATOR && type != G_UNICODE_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string EditableText::oneLine(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        const char* validEnd = nullptr;
        // The result is ignored because validEnd alone tells how far the good run reaches.
        g_utf8_validate(p, end - p, &validEnd);
        // The valid run, character by character.
        while (p < validEnd) {
            const char* next = g_utf8_next_char(p);
            if (keepsCharacter(g_utf8_get_char(p))) result.append(p, next);
            p = next;
        }
        // Skipping a single byte and validating again keeps what follows: "a", FF, "b" becomes
        // "ab".
        if (p < end) ++p;  // an invalid byte (or a NUL, which g_utf8_validate stops at)
    }
    return result;
}

void EditableText::setText(std::string_view text) {
    // Cleared before inserting, so the full length is available and unusable input leaves the text
    // empty.
    _text.clear();
    _caret = _anchor = 0;
    insert(text);
}

TextRange EditableText::selectedRange() const {
    return TextRange{std::min(_caret, _anchor), std::max(_caret, _anchor)};
}

std::string EditableText::selectedText() const {
    const TextRange range = selectedRange();
    return _text.substr(range.start, range.end - range.start);
}

void EditableText::setCaret(size_t position, CaretMove move) {
    _caret = characterStart(_text, position);
    if (move == CaretMove::Collapse) _anchor = _caret;
}

void EditableText::setSelectedRange(TextRange range) {
    _anchor = characterStart(_text, range.start);
    // A reversed range such as 5 to 2 collapses to an empty selection at 5.
    _caret = characterStart(_text, std::max(range.start, range.end));
}

void EditableText::selectAll() {
    _anchor = 0;
    _caret = _text.size();
}

void EditableText::moveLeft(CaretMove move) {
    const TextRange range = selectedRange();
    // With 2 to 5 selected, a plain move left lands on 2, wherever the caret was.
    if (move == CaretMove::Collapse && !range.empty()) {
        setCaret(range.start, move);
    } else {
        setCaret(previousCharacter(_text, _caret), move);
    }
}

void EditableText::moveRight(CaretMove move) {
    const TextRange range = selectedRange();
    if (move == CaretMove::Collapse && !range.empty()) {
        setCaret(range.end, move);
    } else {
        setCaret(nextCharacter(_text, _caret), move);
    }
}

void EditableText::moveToStart(CaretMove move) { setCaret(0, move); }

void EditableText::moveToEnd(CaretMove move) { setCaret(_text.size(), move); }

bool EditableText::insert(std::string_view text) {
    std::string added = oneLine(text);
    const TextRange range = selectedRange();
    // Selected bytes count as free because they are about to be replaced: a full text with 10
    // bytes selected has room for 10. The length limit keeps the subtraction from wrapping.
    const size_t room = kMaxLength - (_text.size() - (range.end - range.start));
    // Cutting at a character start can leave nothing: "é" with room for 1 byte is cut to 0.
    if (added.size() > room) added.resize(characterStart(added, room));
    if (added.empty()) return false;  // nothing usable came: the selection stays
    _text.replace(range.start, range.end - range.start, added);
    _caret = _anchor = range.start + added.size();
    return true;
}

bool EditableText::deleteBackward() {
    const TextRange range = selectedRange();
    // At the start of the text both ends are 0, so the range is empty and deleteRange answers
    // false.
    return deleteRange(range.empty() ? TextRange{previousCharacter(_text, _caret), _caret} : range);
}

bool EditableText::deleteForward() {
    const TextRange range = selectedRange();
    return deleteRange(range.empty() ? TextRange{_caret, nextCharacter(_text, _caret)} : range);
}

bool EditableText::deleteRange(TextRange range) {
    if (range.empty()) return false;
    _text.erase(range.start, range.end - range.start);
    _caret = _anchor = range.start;
    return true;
}

}  // namespace platform::ui

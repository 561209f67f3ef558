/*
 * Edits one line of text and draws it, with selection, caret and an input method's unfinished
 * composition. Key presses, committed text and touches change _editor, and showChanges then
 * rebuilds the cached line, scrolls, redraws and reports the caret's place. The composition lives
 * outside _editor and is spliced in only for display, so byte positions in text() and in the shown
 * line can differ; shownPosition and positionAt translate between them. User edits go through
 * userEdited, which also sends EditingChanged.
 */
#include "platform/ui/TextField.h"

#include <SDL2/SDL.h>
#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "platform/ui/FocusNavigation.h"
#include "platform/ui/KeyPress.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TextLine.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

constexpr double kHorizontalInset = 4;  // points between the bounds and the text
constexpr double kCaretWidth = 1.5;     // points
constexpr double kUnderlineGap = 2;     // points below the baseline to the composition's underline
const Color kPlaceholderColor = Color::white(0.6);
const Color kSelectionColor = Color::rgba(0.25, 0.5, 1.0, 0.35);

// Keys whose press also types text (which comes separately as text input).
bool typesText(const std::string& name) {
    if (name == "Space") return true;
    if (name.rfind("Keypad ", 0) == 0) return name != "Keypad Enter";
    return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) &&
           g_utf8_strlen(name.data(), static_cast<gssize>(name.size())) == 1;
}

}  // namespace

TextField::TextField(const Rect& frame) : Control(frame) {}

// Defined here because the header only forward-declares TextLine, and destroying the unique_ptr to
// it needs the complete type.
TextField::~TextField() = default;

void TextField::setText(std::string_view text) {
    endComposition();
    _editor.setText(text);
    showChanges();
}

void TextField::setPlaceholder(std::string placeholder) {
    // Cleaned before the comparison, so a placeholder that differs only in what oneLine removes
    // causes no redraw.
    placeholder = EditableText::oneLine(placeholder);
    if (_placeholder == placeholder) return;
    _placeholder = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(const Font& font) {
    if (_font == font) return;
    _font = font;
    showChanges();
}

void TextField::setTextColor(const Color& color) {
    if (_textColor == color) return;
    _textColor = color;
    setNeedsDisplay();
}

void TextField::setSelectedRange(TextRange range) {
    endComposition();
    _editor.setSelectedRange(range);
    showChanges();
}

void TextField::selectAll() {
    endComposition();
    _editor.selectAll();
    showChanges();
}

bool TextField::becomeFocused() {
    Window* shownIn = window();
    // shared_from_this needs the field to be owned by a shared_ptr already.
    return shownIn && shownIn->setFocusedView(shared_from_this());
}

void TextField::resignFocused() {
    // The _focused check keeps a field without the focus from clearing another view's.
    if (Window* shownIn = window(); shownIn && _focused) shownIn->setFocusedView(nullptr);
}

void TextField::focusChanged(bool focused) {
    if (_focused == focused) return;
    // Set before the rest so that showChanges sees the new state: a field losing the focus no
    // longer reports a caret to the input method. The action goes last, when the field is already
    // consistent for its handlers.
    _focused = focused;
    if (!focused) endComposition();
    showChanges();
    sendActions(focused ? ControlEvent::EditingDidBegin : ControlEvent::EditingDidEnd);
}

void TextField::stateDidChange() {
    Control::stateDidChange();
    if (!isEnabled()) resignFocused();
}

bool TextField::keyPressed(const KeyPress& key) {
    if (!isEnabled()) return false;
    const std::string& name = key.name;
    // Ctrl together with Alt skips this block and is refused further down, so the screen in front
    // can have it.
    if (key.ctrl && !key.alt) {
        if (name == "A") {
            selectAll();
        } else if (name == "C") {
            copySelection();
        } else if (name == "X") {
            // copySelection is false for a secure field or an empty selection, so Ctrl+X then
            // deletes nothing; otherwise there is a selection for deleteBackward to remove.
            if (copySelection() && _editor.deleteBackward()) userEdited();
        } else if (name == "V") {
            if (_editor.insert(Pasteboard::general().string())) userEdited();
        } else {
            return false;
        }
        // The shortcut counts as handled even when it changed nothing, such as Ctrl+C without a
        // selection.
        return true;
    }
    // AltGr (reported as Alt) types characters on many layouts.
    if (!key.ctrl && typesText(name)) return true;
    if (key.ctrl || key.alt) return false;
    const CaretMove move = key.shift ? CaretMove::Extend : CaretMove::Collapse;
    if (name == "Left") {
        _editor.moveLeft(move);
    } else if (name == "Right") {
        _editor.moveRight(move);
    } else if (name == "Home") {
        _editor.moveToStart(move);
    } else if (name == "End") {
        _editor.moveToEnd(move);
    } else if (name == "Backspace") {
        if (_editor.deleteBackward()) userEdited();
        return true;
    } else if (name == "Delete") {
        if (_editor.deleteForward()) userEdited();
        return true;
    } else if (name == "Tab") {
        moveFocus(key.shift ? -1 : 1);
        return true;
    } else if (name == "Return" || name == "Keypad Enter") {
        sendActions(ControlEvent::EditingDidEndOnExit);
        return true;
    } else {
        return false;
    }
    // Reached by caret moves only. They alter no text, so they refresh the display without sending
    // EditingChanged.
    showChanges();
    return true;
}

bool TextField::textInput(const std::string& text) {
    if (!isEnabled()) return false;
    // Committing ends the composition, whatever of the text is kept.
    _composition.clear();
    _compositionCaret = 0;
    // Even when insert reports no change the line must be rebuilt, because the composition it
    // showed has just been cleared.
    if (_editor.insert(text)) {
        userEdited();
    } else {
        showChanges();
    }
    return true;
}

bool TextField::textEditing(const std::string& composition, int cursor) {
    if (!isEnabled()) return false;
    // A password is typed as it is, never shown composing.
    if (_secure) return true;
    _composition = EditableText::oneLine(composition);
    const glong characters = g_utf8_strlen(_composition.data(), static_cast<gssize>(_composition.size()));
    // The cursor counts characters while _compositionCaret counts bytes: with "éa" and cursor 1
    // the result is 2. Clamping covers a negative cursor and one beyond the text that oneLine
    // kept.
    const glong at = std::clamp<glong>(cursor, 0, characters);
    _compositionCaret = static_cast<size_t>(g_utf8_offset_to_pointer(_composition.c_str(), at) - _composition.c_str());
    showChanges();
    return true;
}

void TextField::endComposition() {
    // Without a composition nothing is touched, so callers can call this freely before changing
    // text or selection.
    if (_composition.empty()) return;
    _composition.clear();
    _compositionCaret = 0;
    // Dropped here as well as in showChanges, since beginTracking measures the line before it
    // calls showChanges.
    _line.reset();
    // The input method would otherwise carry on composing where the caret was.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ClearComposition();
}

bool TextField::copySelection() {
    if (_secure || selectedRange().empty()) return false;
    Pasteboard::general().setString(_editor.selectedText());
    return true;
}

void TextField::moveFocus(int step) {
    // Qualified because the member function of the same name hides the free one.
    if (Window* shownIn = window()) platform::ui::moveFocus(*shownIn, step > 0 ? FocusMove::Next : FocusMove::Previous);
}

namespace {

constexpr std::string_view kBullet = "\u2022";

size_t charactersBefore(const std::string& text, size_t position) {
    return static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(std::min(position, text.size()))));
}

std::string bullets(size_t count) {
    std::string shown;
    shown.reserve(count * kBullet.size());
    for (size_t i = 0; i < count; ++i) shown += kBullet;
    return shown;
}

}  // namespace

void TextField::setSecureTextEntry(bool secure) {
    if (_secure == secure) return;
    _secure = secure;
    // textEditing takes no composition while secure, so one begun earlier has to end here; line()
    // and shownCaret() leave it out for secure fields.
    endComposition();
    showChanges();
}

std::string TextField::dumpText() const {
    return _secure ? bullets(charactersBefore(text(), text().size())) : text();
}

const TextLine& TextField::line() const {
    // Built on first use and kept until showChanges or endComposition resets it. Whatever alters
    // the text, font, composition or secure state must reset it, or drawing and hit testing use
    // the old layout.
    if (!_line) {
        if (_secure) {
            _line = std::make_unique<TextLine>(bullets(charactersBefore(text(), text().size())), _font);
            return *_line;
        }
        std::string shown = text();
        shown.insert(caret(), _composition);
        _line = std::make_unique<TextLine>(std::move(shown), _font);
    }
    return *_line;
}

size_t TextField::shownPosition(size_t position) const {
    // Each character before the position becomes one three-byte bullet: in "héy", position 3
    // (after "é") is two characters in, so it maps to 6.
    if (_secure) return charactersBefore(text(), position) * kBullet.size();
    // With "abcd", the caret at 2 and the composition "xy", the line shows "abxycd": position 2
    // stays 2 and position 3 becomes 5.
    return position <= caret() ? position : position + _composition.size();
}

size_t TextField::shownCaret() const { return _secure ? shownPosition(caret()) : caret() + _compositionCaret; }

size_t TextField::positionAt(Point point) const {
    // Undoes the inset and the scrolling to get an x within the line. What follows is the inverse
    // of shownPosition: in "abxycd" with the caret at 2, shown position 3 lies inside the
    // composition and gives 2, while 5 gives 3.
    const size_t shown = line().positionAtX(point.x - kHorizontalInset + _scrollOffset);
    if (_secure) {
        const auto characters = static_cast<glong>(shown / kBullet.size());
        // Whole bullets are counted first, then walked as characters of the real text, so the
        // result falls on a character boundary.
        return static_cast<size_t>(g_utf8_offset_to_pointer(text().c_str(), characters) - text().c_str());
    }
    if (shown <= caret()) return shown;
    if (shown < caret() + _composition.size()) return caret();
    return shown - _composition.size();
}

void TextField::showChanges() {
    // The order matters: scrollToCaret measures the rebuilt line, and the caret rectangle for the
    // input method depends on the scroll offset it sets.
    _line.reset();
    scrollToCaret();
    setNeedsDisplay();
    tellInputMethodWhereTheCaretIs();
}

void TextField::userEdited() {
    showChanges();
    sendActions(ControlEvent::EditingChanged);
}

void TextField::scrollToCaret() {
    // The caret's own width is set aside so that it still fits after the last character. A field
    // 100 points wide has 90.5 of room; a caret at 120 then gives an offset of 29.5.
    const double room = bounds().width() - 2 * kHorizontalInset - kCaretWidth;
    if (room <= 0) {
        _scrollOffset = 0;
        return;
    }
    const double caretX = line().caretX(shownCaret());
    if (caretX - _scrollOffset > room) _scrollOffset = caretX - room;
    if (caretX < _scrollOffset) _scrollOffset = caretX;
    // No empty space on the right while the text is wider than the field.
    _scrollOffset = std::clamp(_scrollOffset, 0.0, std::max(0.0, line().width() - room));
}

// A new width changes the room for the text, so the offset is worked out again.
void TextField::layoutSubviews() { scrollToCaret(); }

void TextField::tellInputMethodWhereTheCaretIs() {
    Window* shownIn = window();
    if (!_focused || !shownIn || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    // Its candidate list opens next to this rectangle (window points).
    const double x = kHorizontalInset - _scrollOffset + line().caretX(shownCaret());
    const Rect caretRect = convertRectToView(Rect(x, 0, kCaretWidth, bounds().height()), nullptr);
    // Sizes are rounded up, so the 1.5 point caret gives a width of at least 2 rather than being
    // cut to 1.
    SDL_Rect area{static_cast<int>(std::lround(caretRect.x())), static_cast<int>(std::lround(caretRect.y())),
                  static_cast<int>(std::ceil(caretRect.width())), static_cast<int>(std::ceil(caretRect.height()))};
    SDL_SetTextInputRect(&area);
}

bool TextField::beginTracking(Point point) {
    // Focus comes first: a field that cannot take it refuses the touch and keeps its caret and
    // selection.
    if (!becomeFocused()) return false;
    endComposition();
    _editor.setCaret(positionAt(point), CaretMove::Collapse);
    showChanges();
    return true;
}

bool TextField::continueTracking(Point point) {
    // Extending keeps the selection's other end where beginTracking put the caret.
    _editor.setCaret(positionAt(point), CaretMove::Extend);
    showChanges();
    return true;
}

void TextField::draw(cairo_t* cairo) {
    const Rect area = bounds();
    const TextLine& shown = line();
    const double top = std::round((area.height() - shown.height()) / 2);
    const double left = kHorizontalInset - _scrollOffset;
    cairo_save(cairo);
    cairo_rectangle(cairo, 0, 0, area.width(), area.height());
    cairo_clip(cairo);
    // The shown text includes the composition, so the placeholder disappears as soon as composing
    // starts, while text() may still be empty.
    if (shown.text().empty()) {
        if (!_placeholder.empty()) {
            TextLine(_placeholder, _font).draw(cairo, Point{kHorizontalInset, top}, kPlaceholderColor);
        }
    } else {
        const TextRange selection = selectedRange();
        // Drawn before the text so the glyphs stay on top, and left out while composing.
        if (_focused && !selection.empty() && _composition.empty()) {
            const double from = shown.caretX(shownPosition(selection.start));
            const double to = shown.caretX(shownPosition(selection.end));
            cairo_set_source_rgba(cairo, kSelectionColor.red, kSelectionColor.green, kSelectionColor.blue,
                                  kSelectionColor.alpha);
            // min and abs keep the rectangle valid when the selection's end lies left of its
            // start, as it can in right-to-left text.
            cairo_rectangle(cairo, left + std::min(from, to), top, std::abs(to - from), shown.height());
            cairo_fill(cairo);
        }
        shown.draw(cairo, Point{left, top}, _textColor);
        if (!_composition.empty()) {
            const double from = left + shown.caretX(caret());
            const double to = left + shown.caretX(caret() + _composition.size());
            const double y = top + shown.baseline() + kUnderlineGap;
            cairo_set_source_rgba(cairo, _textColor.red, _textColor.green, _textColor.blue, _textColor.alpha);
            cairo_set_line_width(cairo, 1);
            // A stroke is centred on its path, so the half point makes the 1 point line cover y to
            // y + 1.
            cairo_move_to(cairo, std::min(from, to), y + 0.5);
            cairo_line_to(cairo, std::max(from, to), y + 0.5);
            cairo_stroke(cairo);
        }
    }
    if (_focused) {
        cairo_set_source_rgba(cairo, _textColor.red, _textColor.green, _textColor.blue, _textColor.alpha);
        // Uses shownCaret, so while composing the caret stands inside the composition, where the
        // input method put its cursor.
        cairo_rectangle(cairo, left + shown.caretX(shownCaret()), top, kCaretWidth, shown.height());
        cairo_fill(cairo);
    }
    cairo_restore(cairo);
}

std::vector<std::pair<std::string, std::string>> TextField::dumpProperties() const {
    std::vector<std::pair<std::string, std::string>> properties;
    if (!_placeholder.empty()) properties.emplace_back("placeholder", _placeholder);
    if (_secure) properties.emplace_back("secure", "true");
    return properties;
}

}  // namespace platform::ui

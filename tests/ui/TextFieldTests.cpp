// Text fields driven headless as a user would: keys and text from window-system events through
// the window's focused view, taps and drags, the clipboard, the input method's composition,
// and what the tree dump and the picture show.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cairo.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

namespace platform::ui {
// Has to stand in the namespace of TextRange, where GoogleTest finds it by argument-dependent
// lookup. A range from 2 to 5 prints as "[2, 5)", the end being excluded.
void PrintTo(const TextRange& range, std::ostream* out) { *out << "[" << range.start << ", " << range.end << ")"; }
}  // namespace platform::ui

using namespace platform;
using namespace platform::ui;

namespace {

// A screen that notes the keys and text that reach it and uses all of them, unless a screen
// it presents is in front.
class RecordingScreen : public ViewController {
public:
    // The base class is asked first: when a presented screen is in front it takes the key there
    // and answers true, and nothing is noted here. Otherwise the key is noted and used. Ctrl is
    // the one modifier that goes into the name, so Shift+Left would be noted as "Left".
    bool keyPressed(const KeyPress& key) override {
        if (ViewController::keyPressed(key)) return true;
        keys.push_back((key.ctrl ? "Ctrl+" : "") + key.name);
        return true;
    }
    // Same order as for keys. Pieces are joined without a separator, so typed holds the text as if
    // it had come at once.
    bool textInput(const std::string& text) override {
        if (ViewController::textInput(text)) return true;
        typed += text;
        return true;
    }
    std::vector<std::string> keys;
    std::string typed;
};

// "ab" three times is "ababab"; zero times gives an empty string.
std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the driver exists, so that work left on the shared run loop by an earlier
        // test cannot run in this one.
        RunLoop::main().resetForTesting();
        _driver = std::make_unique<TestDriver>();
        ASSERT_TRUE(_driver->window().isValid());
        _screen = std::make_shared<RecordingScreen>();
        setRootViewController(_driver->window(), _screen);
        // The drawing test counts pixels darker than near-white, which needs a white ground behind
        // the field.
        _screen->view()->setBackgroundColor(Color::whiteColor());
        _field = addField(Rect(100, 100, 300, 30));
        _driver->step();
    }
    // The screen leaves the window first, while the objects it refers to are still there; the
    // driver with its window goes last. The run loop is then cleared for the next test.
    void TearDown() override {
        setRootViewController(_driver->window(), nullptr);
        _field.reset();
        _screen.reset();
        _driver.reset();
        RunLoop::main().resetForTesting();
    }
    // The frame is in the coordinates of the screen's view. The view holds the field as well as
    // the caller, so a field added in a test lives on until its view goes.
    std::shared_ptr<TextField> addField(Rect frame) {
        auto field = std::make_shared<TextField>(frame);
        _screen->view()->addSubview(field);
        return field;
    }
    // Each step is a key ("Shift+Left") or, after "type ", text to type.
    void run(const std::vector<std::string>& steps) {
        for (const std::string& step : steps) {
            // rfind with position 0 looks at the start of the string and nowhere else, so this is
            // a prefix test. The prefix is five characters long, and spaces after it belong to the
            // text: "type hello world" types "hello world".
            if (step.rfind("type ", 0) == 0) {
                _driver->type(step.substr(5));
            } else {
                // A failed assertion leaves this helper and not the test that called it, so the
                // caller's own checks still run; the step is printed to tell which one it was.
                ASSERT_TRUE(_driver->key(step)) << step;
            }
        }
    }
    // Stands in for the input method: the event goes through SDL's queue and is taken up by the
    // step, as a real one would be. No text is committed by it.
    void compose(const std::string& text, int cursor) {
        SDL_Event event{};
        event.type = SDL_TEXTEDITING;
        event.edit.windowID = _driver->window().sdlWindowId();
        // copy writes no terminating zero. The event was zeroed when it was declared, and one byte
        // is held back, so the text stays terminated even when it is cut to fit.
        text.copy(event.edit.text, sizeof event.edit.text - 1);
        event.edit.start = cursor;
        SDL_PushEvent(&event);
        _driver->step();
    }
    // The x is the field's own and the height is the middle of the field; the result is in window
    // coordinates, ready for the driver's taps and pans.
    Point fieldPoint(const TextField& field, double x) const {
        return field.convertPointToView(Point{x, field.bounds().height() / 2}, nullptr);
    }

    // Held by pointer so that it can be made in SetUp, after the run loop has been reset, and
    // destroyed at a chosen point in TearDown.
    std::unique_ptr<TestDriver> _driver;
    std::shared_ptr<RecordingScreen> _screen;
    std::shared_ptr<TextField> _field;
};

TEST_F(TextFieldTest, EditsWithKeysTextAndTheClipboard) {
    // Each euro sign is three bytes in UTF-8. After "a", 2730 of them bring the text to 1 + 8190 =
    // 8191 bytes and one more would bring it to 8194, so the paste must stop short of the limit
    // and not split a character.
    const std::string euros = repeated("\u20ac", 3000);  // 9000 bytes
    const struct Case {
        const char* name;
        // A case that leaves this empty finds whatever the case before it put on the clipboard, so
        // a case that pastes must fill it here or copy or cut in its own steps.
        std::string clipboard;  // put there first, unless empty
        std::vector<std::string> steps;
        std::string text;
        // The end of the selection that moves. Shift+Home leaves it at the start of the range,
        // Shift+End at the end, so it cannot be worked out from the selection alone.
        size_t caret;
        // With nothing selected, both ends are equal to the caret.
        TextRange selection;
    } table[] = {
        {"typing", "", {"type h\u00e9llo"}, "h\u00e9llo", 6, {6, 6}},
        {"left and right step over whole characters", "",
         {"type a\u00e9\U0001F600b", "Left", "Left", "type x", "Right", "Right", "Right", "type y"},
         "a\u00e9x\U0001F600by", 10, {10, 10}},
        {"home and end", "", {"type abc", "Home", "type 1", "End", "type 2"}, "1abc2", 5, {5, 5}},
        {"delete at the end and backspace at the start do nothing", "",
         {"type ab", "Delete", "Home", "Backspace", "Delete"}, "b", 0, {0, 0}},
        {"backspace removes a whole character", "", {"type a\U0001F600", "Backspace"}, "a", 1, {1, 1}},
        {"shift extends, typing replaces the selection", "",
         {"type hello world", "Shift+Left", "Shift+Left", "Shift+Left", "Shift+Left", "Shift+Left", "type there"},
         "hello there", 11, {11, 11}},
        {"shift+home selects back to the start", "", {"type abc", "Left", "Shift+Home"}, "abc", 0, {0, 2}},
        {"shift+end selects on to the end", "", {"type abc", "Home", "Right", "Shift+End"}, "abc", 3, {1, 3}},
        {"left collapses a selection to its start", "", {"type abcd", "Shift+Left", "Shift+Left", "Left"},
         "abcd", 2, {2, 2}},
        {"select all then backspace", "", {"type abc", "Ctrl+A", "Backspace"}, "", 0, {0, 0}},
        {"cut and paste back", "", {"type hello", "Shift+Left", "Shift+Left", "Ctrl+X", "Home", "Ctrl+V"},
         "lohel", 2, {2, 2}},
        {"copy and paste", "", {"type ab", "Ctrl+A", "Ctrl+C", "End", "Ctrl+V"}, "abab", 4, {4, 4}},
        {"cut without a selection leaves the text", "", {"type ab", "Ctrl+X"}, "ab", 2, {2, 2}},
        {"a paste is cut at the length limit on a character boundary", euros, {"type a", "Ctrl+V"},
         "a" + repeated("\u20ac", 2730), 8191, {8191, 8191}},
        {"a paste is one line", "one\ntwo\r\nthree\tfour\u2028five", {"Ctrl+V"}, "onetwothreefourfive", 19, {19, 19}},
        {"invalid bytes are dropped", "", {"type a\xff" "b", "type \xc3"}, "ab", 2, {2, 2}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        _field->setText("");
        // From the second case on the field already has the focus; asking again must still answer
        // true.
        ASSERT_TRUE(_field->becomeFocused());
        if (!c.clipboard.empty()) {
            ASSERT_TRUE(Pasteboard::general().setString(c.clipboard));
        }
        run(c.steps);
        EXPECT_EQ(_field->text(), c.text);
        EXPECT_EQ(_field->caret(), c.caret);
        EXPECT_EQ(_field->selectedRange(), c.selection);
    }
    // Checked after the whole table, so it also covers keys that had no effect, such as Delete at
    // the end of the text: the field still uses them and does not pass them to the screen.
    EXPECT_TRUE(_screen->keys.empty()) << "the field used every key";
    EXPECT_TRUE(_screen->typed.empty());
}

TEST_F(TextFieldTest, EventsForEditingFocusAndReturn) {
    std::vector<std::string> events;
    const std::pair<ControlEvent, const char*> names[] = {{ControlEvent::EditingDidBegin, "begin"},
                                                           {ControlEvent::EditingChanged, "changed"},
                                                           {ControlEvent::EditingDidEnd, "end"},
                                                           {ControlEvent::EditingDidEndOnExit, "return"}};
    for (const auto& [event, name] : names) {
        // The name is copied into the handler, but the list is captured by reference and is local
        // to this test, while the field lives until TearDown. The field has to give up the focus
        // before the test ends, so that no late event writes to a list that is gone.
        _field->addTarget(event, [&events, name = std::string(name)](Control&) { events.push_back(name); });
    }
    // Set before focusing to show that text set by code sends no EditingChanged: the expected list
    // starts with "begin".
    _field->setText("set quietly");
    _field->becomeFocused();
    // Moving the caret sends nothing. The second Backspace comes right after Home, where there is
    // no character left to remove, so it adds no "changed" either.
    run({"type ab", "Left", "Backspace", "Home", "Backspace", "Return"});
    _field->resignFocused();
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "changed", "changed", "changed", "return", "end"}));
    EXPECT_TRUE(_screen->keys.empty()) << "Return is the field's";
}

TEST_F(TextFieldTest, KeysGoToTheFocusedFieldFirstAndWhatItLeavesToTheScreen) {
    _driver->type("q");
    EXPECT_EQ(_screen->typed, "q") << "nothing focused: the screen types to search";

    ASSERT_TRUE(_field->becomeFocused());
    // "Space" and "A" are sent as keys without text. The field uses them, since they belong to
    // typing, but inserts nothing, so the text stays "xy". Left puts the caret between the two
    // letters, where it matters further down.
    run({"type xy", "Space", "Left", "A", "Escape", "Up", "Ctrl+F", "F5"});
    EXPECT_EQ(_field->text(), "xy");
    EXPECT_EQ(_screen->typed, "q");
    EXPECT_EQ(_screen->keys, (std::vector<std::string>{"Escape", "Up", "Ctrl+F", "F5"}));

    // A screen presented over the field hears the keys; the field has them back afterwards.
    auto presented = std::make_shared<RecordingScreen>();
    _screen->presentViewController(presented, false);
    _driver->step();
    // The same kinds of input that the field took a moment ago now pass it by, although it keeps
    // the focus.
    run({"type p", "Left"});
    EXPECT_EQ(presented->typed, "p");
    EXPECT_EQ(presented->keys, std::vector<std::string>{"Left"});
    EXPECT_TRUE(_field->isFocused());
    _screen->dismissViewController(false);
    _driver->step();
    _driver->type("w");
    // Shows two things: typing reaches the field again, and its caret is still between "x" and
    // "y". Had the Left above reached the field, the result would be "wxy".
    EXPECT_EQ(_field->text(), "xwy");

    // A focused field that is hidden, or leaves the window, loses the focus.
    for (const char* how : {"hidden", "removed"}) {
        SCOPED_TRACE(how);
        // Clears the "q" of the start, or the "z" of the first round, so that the check below sees
        // this round alone.
        _screen->typed.clear();
        ASSERT_TRUE(_field->becomeFocused());
        if (std::string(how) == "hidden") {
            _field->setHidden(true);
        } else {
            _field->removeFromSuperview();
        }
        // Typed to show that with no focused view the text falls through to the screen, as it did
        // at the start.
        _driver->type("z");
        EXPECT_FALSE(_field->isFocused());
        EXPECT_EQ(_driver->window().focusedView(), nullptr);
        EXPECT_EQ(_screen->typed, "z");
        EXPECT_FALSE(_field->becomeFocused()) << "not shown: refused";
        // Puts the field back for the next round and for the check after the loop: it is made
        // visible, and added again if it was removed.
        _field->setHidden(false);
        if (!_field->superview()) _screen->view()->addSubview(_field);
    }

    _field->becomeFocused();
    _field->setEnabled(false);
    EXPECT_FALSE(_field->isFocused()) << "disabled gives the focus up";
}

TEST_F(TextFieldTest, TabMovesBetweenShownFieldsAndWraps) {
    // Lies between the two shown fields, so that Tab has something to skip on the way.
    auto hidden = addField(Rect(100, 150, 300, 30));
    hidden->setHidden(true);
    auto second = addField(Rect(100, 200, 300, 30));
    second->setText("second");
    _field->becomeFocused();

    _driver->key("Tab");
    EXPECT_TRUE(second->isFocused());
    // The range is the whole of "second", six bytes.
    EXPECT_EQ(second->selectedRange(), (TextRange{0, 6})) << "tabbing in selects the text";
    _driver->key("Tab");
    EXPECT_TRUE(_field->isFocused()) << "wrapped past the hidden one";
    // From the first field backwards: the order wraps at this end too and comes to the last shown
    // field.
    _driver->key("Shift+Tab");
    EXPECT_TRUE(second->isFocused());
    EXPECT_FALSE(_field->isFocused());
    EXPECT_TRUE(_screen->keys.empty());
}

TEST_F(TextFieldTest, TapPlacesTheCaretAndDragSelects) {
    _field->setText("abcdef");
    // Finds the field by the text it shows, which is why the text is set first.
    ASSERT_TRUE(_driver->tapText("abcdef"));
    EXPECT_TRUE(_field->isFocused());
    // One point from the left edge is before the first letter; 299 of 300 is far beyond the last
    // one, so the caret goes to the end of the text.
    _driver->tap(fieldPoint(*_field, 1));
    EXPECT_EQ(_field->caret(), 0u);
    _driver->tap(fieldPoint(*_field, 299));
    EXPECT_EQ(_field->caret(), 6u);
    _driver->pan(fieldPoint(*_field, 1), fieldPoint(*_field, 299), 0.2);
    EXPECT_EQ(_field->selectedRange(), (TextRange{0, 6}));
    // The caret is at the end where the drag stopped, not where it began.
    EXPECT_EQ(_field->caret(), 6u);
}

TEST_F(TextFieldTest, LongTextScrollsToKeepTheCaretInView) {
    auto narrow = addField(Rect(100, 200, 80, 30));
    // A hundred bytes in a field 80 points wide, so that most of the text is out of view wherever
    // it is scrolled.
    narrow->setText(repeated("word ", 20));
    narrow->becomeFocused();
    _driver->step();
    // Scrolled to the end: the right edge is near the end of the text.
    _driver->tap(fieldPoint(*narrow, 79));
    EXPECT_GT(narrow->caret(), 90u);
    _driver->key("Home");
    _driver->tap(fieldPoint(*narrow, 79));
    EXPECT_LT(narrow->caret(), 20u);
}

TEST_F(TextFieldTest, CompositionIsShownButNotTextUntilCommitted) {
    _field->becomeFocused();
    _driver->type("a");
    // The cursor of 1 is a place inside the composition. It has no effect on the field's caret,
    // which stays after "a" in the checks below.
    compose("\u306b\u307b", 1);
    EXPECT_EQ(_field->composition(), "\u306b\u307b");
    EXPECT_EQ(_field->text(), "a");
    EXPECT_EQ(_field->caret(), 1u);
    EXPECT_NE(_driver->dumpTree().find("\"text\": \"a\""), std::string::npos);
    // Committed text arrives as ordinary typed text. It ends the composition and takes its place,
    // so the two characters shown before do not appear in the result.
    _driver->type("\u65e5\u672c");
    EXPECT_EQ(_field->composition(), "");
    EXPECT_EQ(_field->text(), "a\u65e5\u672c");
    EXPECT_TRUE(_screen->typed.empty());
}

TEST_F(TextFieldTest, DumpShowsTextPlaceholderAndFocus) {
    _field->setPlaceholder("Search");
    std::string dump = _driver->dumpTree();
    EXPECT_NE(dump.find("\"class\": \"TextField\""), std::string::npos);
    EXPECT_NE(dump.find("\"placeholder\": \"Search\""), std::string::npos);
    // The dump leaves the key out when the field has no focus; it does not write false.
    EXPECT_EQ(dump.find("\"focused\""), std::string::npos);
    _field->setText("news");
    _field->becomeFocused();
    dump = _driver->dumpTree();
    // Matches three neighbouring entries in one string, so it also fixes their order in the dump;
    // the dump is printed on failure.
    EXPECT_NE(dump.find("\"text\": \"news\", \"focused\": true, \"placeholder\": \"Search\""), std::string::npos)
        << dump;
}

// Pixels of the field's area darker than `level` (0..255 grey).
int darkPixels(const Image& image, const Rect& area, int level) {
    cairo_surface_t* surface = image.surface();
    // Cairo may hold drawing back, so the surface must be flushed before its bytes are read
    // directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and may be larger than the width times four, so each row is found by
    // byte offset before it is read as 32-bit pixels.
    const int stride = cairo_image_surface_get_stride(surface);
    int count = 0;
    // The area is cut to whole pixels, with the right and bottom edges excluded. Nothing is
    // clipped, so it must lie inside the picture.
    for (int y = int(area.minY()); y < int(area.maxY()); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = int(area.minX()); x < int(area.maxX()); ++x) {
            // Takes the middle colour byte, green, as the brightness, which is enough for greys,
            // where the three colours are equal.
            if (int((row[x] >> 8) & 0xFF) < level) ++count;
        }
    }
    return count;
}

TEST_F(TextFieldTest, DrawsPlaceholderGreyAndTheCaretOnlyWhenFocused) {
    const Rect area = _field->frame();
    auto shot = _driver->screenshot();
    ASSERT_TRUE(shot);
    // A level of 250 counts nearly everything that is not white.
    EXPECT_EQ(darkPixels(*shot, area, 250), 0) << "empty, unfocused, no placeholder: nothing drawn";

    _field->setPlaceholder("Search");
    shot = _driver->screenshot();
    EXPECT_GT(darkPixels(*shot, area, 250), 0) << "the placeholder shows";
    // The two levels together pin the placeholder between 100 and 250: visible, but lighter than
    // the caret.
    EXPECT_EQ(darkPixels(*shot, area, 100), 0) << "in grey";

    _field->becomeFocused();
    shot = _driver->screenshot();
    // Looks at the first six points alone. The placeholder has nothing below 100, as shown above,
    // so dark pixels here must come from the caret.
    EXPECT_GT(darkPixels(*shot, Rect(area.x(), area.y(), 6, area.height()), 100), 0) << "the caret at the start";
}

}  // namespace

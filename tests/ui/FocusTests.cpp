// The keyboard's focus across a window headless: Tab and the arrows through fields, buttons, a
// table's rows and the tab bar; Return on what has the focus; the ring drawn around it, hidden
// by the pointer until the next key; Escape and Backspace going back, with the focus given back.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

// The expected rows and offsets below rest on these two numbers: 40 rows of 40 points make 1600
// points of content, of which the table's 200 points show five rows at a time.
constexpr int kRows = 40;
constexpr double kRowHeight = 40;  // points

// Serves the table both as data source and as delegate, and keeps the selected rows in order.
// Selecting the same row again adds another entry.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfRowsInSection(TableView&, int) override { return kRows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& indexPath) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Row");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Row");
        // Set for new and reused cells alike, since a reused cell still carries the text of the
        // row it showed before.
        cell->textLabel()->setText("Row " + std::to_string(indexPath.row));
        return cell;
    }
    void didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) override { selected.push_back(indexPath.row); }
    std::vector<int> selected;
};

// Under the bar (window y 44 on): two fields, a row of two buttons, then a table of 40 rows.
class FormScreen : public ViewController {
public:
    // The frames decide where the arrow keys lead, so moving one can change the expected steps.
    // Both fields and the Save button share the left edge at x 20, the two buttons share one line,
    // and the table below spans the full width of 640.
    void viewDidLoad() override {
        ViewController::viewDidLoad();
        view()->setBackgroundColor(Color::whiteColor());
        name = addField(Rect(20, 20, 300, 30));
        address = addField(Rect(20, 70, 300, 30));
        save = addButton("Save", Rect(20, 120, 100, 40));
        cancel = addButton("Cancel", Rect(140, 120, 100, 40));
        table = std::make_shared<TableView>(Rect(0, 180, 640, 200));
        table->setRowHeight(kRowHeight);
        // The screen holds the rows object as a member, so it lives at least as long as the screen
        // does, and the tests read the selection from it.
        table->setDataSource(rows);
        table->setDelegate(rows);
        view()->addSubview(table);
    }
    std::shared_ptr<TextField> addField(Rect frame) {
        auto field = std::make_shared<TextField>(frame);
        view()->addSubview(field);
        return field;
    }
    std::shared_ptr<Button> addButton(const std::string& title, Rect frame) {
        auto button = std::make_shared<Button>(ButtonType::Custom, frame);
        button->setTitle(title, ControlState::Normal);
        button->setTitleColor(Color::black(), ControlState::Normal);
        // The title is captured by value, so each button adds its own name and the list shows
        // which were pressed and in what order.
        button->addTarget(ControlEvent::TouchUpInside, [this, title](Control&) { pressed.push_back(title); });
        view()->addSubview(button);
        return button;
    }
    std::shared_ptr<TextField> name, address;
    std::shared_ptr<Button> save, cancel;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::vector<std::string> pressed;
};

// Puts the form in a navigation controller in the first tab and an empty screen in the second, so
// that one window has fields, buttons, a table, a way back and a tab bar to move through.
class FocusTest : public ::testing::Test {
protected:
    // The run loop is emptied before the driver exists, so that work left by another test does not
    // run in this one. The step at the end lets the window take up the new root before the first
    // key arrives.
    void SetUp() override {
        RunLoop::main().resetForTesting();
        _driver = std::make_unique<TestDriver>(TestDriverOptions{.windowSize = Size{640, 480}});
        // A fatal failure here makes the test framework skip the test body, which could do nothing
        // without a window.
        ASSERT_TRUE(_driver->window().isValid());
        _form = std::make_shared<FormScreen>();
        _form->setTitle("Form");
        _navigation = std::make_shared<NavigationController>(_form);
        _other = std::make_shared<ViewController>();
        _other->setTitle("Other");
        _tabs = std::make_shared<TabBarController>();
        _tabs->setViewControllers({_navigation, _other});
        setRootViewController(_driver->window(), _tabs);
        _driver->step();
    }
    // Takes the controllers out of the window while the driver still exists, because the window is
    // reached through it. After that the driver goes, and the run loop is emptied last.
    void TearDown() override {
        setRootViewController(_driver->window(), nullptr);
        _driver->step();
        _driver.reset();
        RunLoop::main().resetForTesting();
    }

    // A plain pointer for comparing, null when nothing has the focus. It does not keep the view
    // alive.
    View* focused() { return _driver->window().focusedView().get(); }
    View* tab(size_t index) { return _tabs->tabBar()->buttons().at(index).get(); }
    // The name of what has the focus, for tables of steps.
    std::string focusName() {
        // Compares by identity with the views the fixture knows. The table is a single focus stop
        // that keeps its own row, so its name comes from focusedRow, and "row -1" would mean that
        // it has the focus but no row. A view outside the list, such as a button on a pushed
        // screen, gives "other".
        View* view = focused();
        if (!view) return "none";
        if (view == _form->name.get()) return "name";
        if (view == _form->address.get()) return "address";
        if (view == _form->save.get()) return "save";
        if (view == _form->cancel.get()) return "cancel";
        if (view == _form->table.get()) return "row " + std::to_string(_form->table->focusedRow().value_or(IndexPath{-1, -1}).row);
        if (view == tab(0)) return "tab 0";
        if (view == tab(1)) return "tab 1";
        return "other";
    }
    // A key and the name that focusName must give after it. Steps build on each other: each starts
    // from the focus the one before it left, also across two calls of run.
    struct Step {
        const char* key;
        std::string focus;
    };
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.key);
            // A key the driver does not accept ends this list of steps but returns only from run,
            // so the test that called it goes on. A wrong focus is reported and the remaining
            // steps still run.
            ASSERT_TRUE(_driver->key(step.key));
            EXPECT_EQ(focusName(), step.focus);
        }
    }
    // Converts the bounds, which are in the view's own coordinates, to window coordinates, which
    // is what a null target stands for. Screenshots and taps need those.
    Rect frameOf(const View& view) { return view.convertRectToView(view.bounds(), nullptr); }
    // Looks at one pixel of a new screenshot and compares its red, green and blue with the ring
    // colour, leaving alpha out. The window point is used directly as a pixel position. Without a
    // screenshot the answer is false.
    bool ringAt(Point point) {
        auto shot = _driver->screenshot();
        if (!shot) return false;
        const uint32_t argb = shot->pixelAt(static_cast<uint32_t>(point.x), static_cast<uint32_t>(point.y));
        const Color ring = Window::focusRingColor();
        // Masks the low byte itself, so the caller just shifts the wanted channel down. A
        // difference of 3 in 255 is allowed for rounding: a value of 0.5 becomes 127 and matches
        // 124 to 130.
        const auto near = [](uint32_t byte, double value) { return std::abs(int(byte & 0xFF) - int(value * 255)) <= 3; };
        return near(argb >> 16, ring.red) && near(argb >> 8, ring.green) && near(argb, ring.blue);
    }

    std::unique_ptr<TestDriver> _driver;
    std::shared_ptr<FormScreen> _form;
    std::shared_ptr<NavigationController> _navigation;
    std::shared_ptr<ViewController> _other;
    std::shared_ptr<TabBarController> _tabs;
};

TEST_F(FocusTest, TabGoesThroughTheStopsInReadingOrderTheTabBarCountingOnce) {
    EXPECT_EQ(focusName(), "none");
    run({{"Tab", "name"},
         {"Tab", "address"},
         {"Tab", "save"},
         {"Tab", "cancel"},
         {"Tab", "row 0"},
         {"Tab", "tab 0"},  // the selected tab stands for the bar
         {"Tab", "name"},   // round again
         {"Shift+Tab", "tab 0"},
         {"Shift+Tab", "row 0"},
         {"Shift+Tab", "cancel"}});
    // A field entered by Tab has its text selected; typing in it keeps the focus there.
    _form->address->setText("old");
    // Goes on from "cancel", where the steps above ended, so two steps back reach the address
    // field.
    run({{"Shift+Tab", "save"}, {"Shift+Tab", "address"}});
    // The range covers all three letters of "old", which is why typing replaces the text and does
    // not give "oldnew".
    EXPECT_EQ(_form->address->selectedRange(), (TextRange{0, 3}));
    _driver->type("new");
    EXPECT_EQ(_form->address->text(), "new");
    EXPECT_EQ(focusName(), "address");
}

TEST_F(FocusTest, ArrowsMoveToTheNearestViewThatWayAndTheTableMovesItsRows) {
    _driver->key("Down");
    EXPECT_EQ(focusName(), "name") << "nothing focused: the first stop of the screen in front";
    // Down from the address field goes to Save, whose left edge is lined up with the field's,
    // although the centre of Cancel at x 190 is nearer to the field's centre at 170 than that of
    // Save at 70. The table keeps its row while the focus is elsewhere, so Up from the tab bar
    // returns to row 39.
    run({{"Down", "address"},
         {"Left", "address"},  // the field's caret takes it
         {"Down", "save"},
         {"Right", "cancel"},
         {"Right", "cancel"},  // nothing further that way
         {"Left", "save"},
         {"Up", "address"},
         {"Down", "save"},
         {"Down", "row 0"},
         {"Down", "row 1"},
         {"Up", "row 0"},
         {"Up", "save"},  // off the top of the table, to the button lined up with its edge
         {"Down", "row 0"},
         {"End", "row 39"},
         {"Down", "tab 0"},  // off the bottom, into the bar at its selected tab
         {"Right", "tab 1"},
         {"Left", "tab 0"},
         {"Up", "row 39"}});
}

TEST_F(FocusTest, TableKeysPageAndJumpWithTheRowKeptInViewAndReturnSelectsIt) {
    TableView& table = *_form->table;
    ASSERT_TRUE(_driver->window().setFocusedView(_form->table));
    const double visible = table.frame().height();
    struct Case {
        const char* key;
        int row;
    };
    // A page is one row less than the five that fit, so a row of the old page stays in view: 0 to
    // 4 to 8, and from the last row 39 back to 35. From row 1 a page up would pass the top and
    // stops at row 0.
    const Case cases[] = {{"PageDown", 4}, {"PageDown", 8}, {"End", kRows - 1}, {"PageUp", kRows - 5},
                          {"Home", 0},     {"Down", 1},     {"PageUp", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(_driver->key(c.key));
        // Must hold before the optional is read below.
        ASSERT_TRUE(table.focusedRow());
        EXPECT_EQ(table.focusedRow()->row, c.row);
        const Rect rect = table.rectForRowAtIndexPath(*table.focusedRow());
        // Row rectangles are in content coordinates, so they are compared with the scroll offset.
        // Row 39 spans 1560 to 1600 and lies fully inside the range 1400 to 1600 that shows at the
        // end.
        EXPECT_GE(rect.minY(), table.contentOffset().y);
        EXPECT_LE(rect.maxY(), table.contentOffset().y + visible);
    }
    _driver->key("End");
    // The furthest the content can scroll: 1600 - 200 = 1400.
    EXPECT_DOUBLE_EQ(table.contentOffset().y, kRows * kRowHeight - visible);
    _driver->key("Return");
    _driver->key("Keypad Enter");
    // Both keys select, and the delegate hears of it again for a row that is already selected.
    EXPECT_EQ(_form->rows->selected, (std::vector<int>{kRows - 1, kRows - 1}));
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, kRows - 1}));

    // A tap moves the keyboard's row too.
    _driver->tap(table.contentView()->convertRectToView(table.rectForRowAtIndexPath({0, kRows - 3}), nullptr).center());
    // Row 37 spans 1480 to 1520 and is in view at offset 1400, so the tap needs no scrolling
    // first.
    EXPECT_EQ(table.focusedRow(), (IndexPath{0, kRows - 3}));
    // Moves on from the tapped row 37 and not from row 39, where the keys had left it.
    _driver->key("Down");
    EXPECT_EQ(table.focusedRow(), (IndexPath{0, kRows - 2}));

    // The dump marks the focused row's cell, nothing else.
    const std::string tree = _driver->dumpTree();
    const size_t mark = tree.find("\"focused\": true");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(tree.find("\"focused\": true", mark + 1), std::string::npos);
    // The dump writes a view's class ahead of its focus mark, so the last class before the mark
    // belongs to the marked view. The 24 characters compared are the whole entry with its quotes.
    const size_t cls = tree.rfind("\"class\": ", mark);
    EXPECT_EQ(tree.compare(cls, 24, "\"class\": \"TableViewCell\""), 0) << tree.substr(cls, 40);
    // The first such text after the mark is the label inside the marked cell. The entry is 16
    // characters long with a two-digit row number.
    const size_t text = tree.find("\"text\": \"Row ", mark);
    ASSERT_NE(text, std::string::npos);
    EXPECT_EQ(tree.substr(text, 16), "\"text\": \"Row 38\"") << "the label in row 38's cell";
}

TEST_F(FocusTest, ReturnPressesTheFocusedButtonAndSelectsTheFocusedTab) {
    run({{"Tab", "name"}, {"Tab", "address"}, {"Tab", "save"}, {"Return", "save"}, {"Right", "cancel"},
         {"Keypad Enter", "cancel"}});
    EXPECT_EQ(_form->pressed, (std::vector<std::string>{"Save", "Cancel"}));
    // Held down, Return presses once.
    SDL_Event repeat{};
    // A key event written by hand, because the repeat flag is how SDL tells a held key from a new
    // press. The window id directs it to the test window.
    repeat.type = SDL_KEYDOWN;
    repeat.key.windowID = _driver->window().sdlWindowId();
    repeat.key.repeat = 1;
    repeat.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&repeat);
    // Pushing only puts the event in SDL's queue, and the step is what reads it.
    _driver->step();
    EXPECT_EQ(_form->pressed.size(), 2u);

    ASSERT_TRUE(_driver->window().setFocusedView(_form->table));
    // Moving along the bar changes the focus alone, and the tab switches at Return. The way there
    // leads through the table, whose rows must not be selected by it.
    run({{"End", "row 39"}, {"Down", "tab 0"}, {"Right", "tab 1"}});
    EXPECT_EQ(_tabs->selectedIndex(), 0) << "moving along the tabs selects nothing";
    run({{"Return", "tab 1"}});
    EXPECT_EQ(_tabs->selectedIndex(), 1);
    EXPECT_TRUE(_form->rows->selected.empty());
}

TEST_F(FocusTest, TheRingShowsAtAKeyAndThePointerHidesItWhileTheFocusStays) {
    // The probe lies one point inside the left edge at half height, on the ring and away from the
    // title in the middle.
    const Rect save = frameOf(*_form->save);
    const Point edge{save.minX() + 1, save.midY()};
    ASSERT_TRUE(_driver->window().setFocusedView(_form->save));
    EXPECT_FALSE(_driver->window().isFocusRingShown()) << "no key yet";
    EXPECT_FALSE(ringAt(edge));

    _driver->key("Left");  // nowhere to go: the ring shows where the focus is
    EXPECT_EQ(focusName(), "save");
    EXPECT_TRUE(_driver->window().isFocusRingShown());
    EXPECT_TRUE(ringAt(edge));

    // The fields end at x 320, so this point hits no control that could take the focus.
    _driver->tap(Point{600, 100});  // the screen's background
    EXPECT_FALSE(_driver->window().isFocusRingShown());
    EXPECT_FALSE(ringAt(edge));
    EXPECT_EQ(focusName(), "save") << "the focus itself stays";

    _driver->key("Right");
    EXPECT_EQ(focusName(), "cancel");
    const Rect cancel = frameOf(*_form->cancel);
    // Counted from the right edge, which is itself outside the frame, this is the second pixel in,
    // just as the probe on Save is from the left.
    EXPECT_TRUE(ringAt(Point{cancel.maxX() - 2, cancel.midY()}));
    EXPECT_FALSE(ringAt(edge));

    _driver->scrollWheel(frameOf(*_form->table).center(), -1);
    EXPECT_FALSE(_driver->window().isFocusRingShown()) << "the wheel is the pointer too";

    // A row's ring is on its cell, within the table.
    ASSERT_TRUE(_driver->window().setFocusedView(_form->table));
    // The key brings the ring back after the wheel hid it, and it moves to row 0 and into view, so
    // that the row has a cell to measure.
    _driver->key("Home");
    const auto cell = _form->table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    // On the top edge of the cell, 20 points in from its left side.
    EXPECT_TRUE(ringAt(Point{frameOf(*cell).minX() + 20, frameOf(*cell).minY() + 1}));
}

TEST_F(FocusTest, EscapeAndBackspaceGoBackGivingTheFocusBackAndKeysNeverActBehindTheTop) {
    _driver->window().setFocusedView(_form->table);
    // Row 4 is neither the first row nor the last, so getting it back later shows that the row was
    // remembered and not reset.
    run({{"PageDown", "row 4"}});
    const double offset = _form->table->contentOffset().y;

    auto pushed = std::make_shared<ViewController>();
    pushed->setTitle("Pushed");
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(20, 20, 100, 40));
    pushed->view()->addSubview(button);
    // The push is animated and just one step follows, so the next keys arrive while the slide is
    // still running.
    _navigation->pushViewController(pushed, true);
    _driver->step();
    EXPECT_EQ(focused(), nullptr) << "the list behind hears no keys, even while it slides away";
    // If the table still heard them, these would move it to row 8, then to row 39, and select that
    // row.
    for (const char* key : {"PageDown", "End", "Return"}) _driver->key(key);
    _driver->advance(1);
    EXPECT_EQ(_form->table->focusedRow(), (IndexPath{0, 4}));
    EXPECT_EQ(_form->table->contentOffset().y, offset);
    EXPECT_TRUE(_form->rows->selected.empty());
    // With nothing focused an arrow goes to the first stop of the screen in front, which here is
    // its one button.
    _driver->key("Down");
    EXPECT_EQ(focused(), button.get()) << "the screen on top";

    _driver->key("Escape");
    // Lets the slide back finish before the focus is checked.
    _driver->advance(1);
    EXPECT_EQ(_navigation->topViewController(), _form.get());
    EXPECT_EQ(focusName(), "row 4") << "the focus is back where it was";

    // The same screen again, this time without animation. With no text field focused, Backspace
    // goes back just as Escape does.
    _navigation->pushViewController(pushed, false);
    _driver->step();
    _driver->key("Backspace");
    _driver->advance(1);
    EXPECT_EQ(_navigation->topViewController(), _form.get());
    EXPECT_EQ(focusName(), "row 4");

    // At the root, nothing to go back to; in a field Backspace deletes and Escape leaves it.
    _driver->key("Escape");
    EXPECT_EQ(focusName(), "row 4");
    _form->name->setText("ab");
    ASSERT_TRUE(_driver->window().setFocusedView(_form->name));
    _driver->key("Backspace");
    // Only the last letter goes, so focusing the field in code does not select its text the way
    // Tab does. With "ab" selected the field would be empty now.
    EXPECT_EQ(_form->name->text(), "a");
    _driver->key("Escape");
    EXPECT_EQ(focusName(), "none");
    // Neither key removed the root screen, and the Escape inside the field gave up the focus
    // without going back.
    EXPECT_EQ(_navigation->viewControllers().size(), 1u);
}

}  // namespace

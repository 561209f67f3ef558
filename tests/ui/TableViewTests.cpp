// Tables on a headless window in virtual time: grouped sections with and without headers,
// value-1 cells and check marks, reuse by identifier, cells only for rows in view, selection,
// scrolling by drag and wheel with momentum, and the capitalised form of metadata keys.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/CapitalizedString.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

// The tests fill this by brace lists, so the order of the members matters: {"Format", "mpegts"}
// sets text and detail and leaves checked at false.
struct Row {
    std::string text;
    std::string detail;
    bool checked = false;
};

struct Section {
    // No value and an empty string are different answers: nullopt is what tells the table that the
    // section has no header.
    std::optional<std::string> title;
    std::vector<Row> rows;
};

// Serves sections of value-1 rows through the older dequeue-or-create form, and remembers
// every cell it made and every selection it heard.
class Source : public TableViewDataSource, public TableViewDelegate {
public:
    // The parameter hides the member of the same name inside the parentheses, so the move takes
    // from the argument and fills the member.
    explicit Source(std::vector<Section> sections) : sections(std::move(sections)) {}

    int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(TableView&, int section) override {
        // The index is used unchecked, so the table must ask about sections below
        // numberOfSectionsInTableView only.
        return static_cast<int>(sections[static_cast<size_t>(section)].rows.size());
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int section) override {
        return sections[static_cast<size_t>(section)].title;
    }
    // Every property that differs between rows is set on each call, because a dequeued cell still
    // shows the row it served last. Leave out the None branch of the accessory, for example, and a
    // reused check-marked cell would carry its mark to an unchecked row.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& indexPath) override {
        ++asked;
        // This form gives null when no free cell has the identifier, so the source has to make one
        // itself. The identifier here and the one given to the new cell must be the same, or the
        // cell would never be found again.
        auto cell = table.dequeueReusableCellWithIdentifier("ValueCell");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "ValueCell");
            // Cells are noted where they are made and not where they are reused, so the size of
            // the set is the number of cells created. It holds bare addresses and keeps no cell
            // alive.
            made.insert(cell.get());
        }
        const Row& row = sections[static_cast<size_t>(indexPath.section)].rows[static_cast<size_t>(indexPath.row)];
        cell->textLabel()->setText(row.text);
        cell->detailTextLabel()->setText(row.detail);
        cell->setAccessoryType(row.checked ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
        cell->setSelectionStyle(TableViewCellSelectionStyle::None);
        return cell;
    }
    // Selections are appended in the order heard, so a test can check for both a wrong row and a
    // repeated call.
    void didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) override { selected.push_back(indexPath); }

    // Public so that a test can change the data in place; the table does not learn of it until
    // reloadData.
    std::vector<Section> sections;
    int asked = 0;
    std::set<const TableViewCell*> made;
    std::vector<IndexPath> selected;
};

// A count of 2 gives "Row 0" with detail "0" and "Row 1" with detail "1", none checked; 0 gives an
// empty list. The number in the text lets a test prove that a cell shows the right row after
// reuse.
std::vector<Row> numberedRows(int count) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) rows.push_back({"Row " + std::to_string(i), std::to_string(i)});
    return rows;
}

class TableViewTest : public ::testing::Test {
protected:
    // A table of the given style filling a 320 x 440 root view.
    std::shared_ptr<TableView> show(const std::shared_ptr<Source>& source, TableViewStyle style) {
        // The root has the size of the window, so points in the window and in the root view are
        // the same and the tests can use plain numbers for touches.
        auto root = std::make_shared<View>(Rect(0, 0, 320, 440));
        auto table = std::make_shared<TableView>(root->bounds(), style);
        table->setDataSource(source);
        // One object plays both parts, so a test finds the cells made and the selections heard in
        // the same place.
        table->setDelegate(source);
        root->addSubview(table);
        _driver.window().setRootView(root);
        // Runs the window once, so that the cells are there when the caller starts asking for
        // them.
        _driver.step();
        return table;
    }
    // Takes the views off the window while the driver, a member of the fixture, still exists.
    void TearDown() override { _driver.window().setRootView(nullptr); }

    // The height is chosen to go with rows of 44 points: exactly ten fit, with none cut off at
    // offset 0.
    TestDriver _driver{TestDriverOptions{.windowSize = {320, 440}}};
};

TEST_F(TableViewTest, GroupedSectionsHeadersValueCellsAndCheckMarks) {
    auto source = std::make_shared<Source>(std::vector<Section>{
        {"General", {{"Format", "mpegts"}, {"Bitrate", "1234 kb/s"}}},
        {std::nullopt, {{"Video stream", ""}}},
        {"Audio", {{"eng", "", false}, {"fra", "", true}}},
    });
    auto table = show(source, TableViewStyle::Grouped);
    // Set after the table has been shown, so the separator check further down also proves that the
    // style reaches cells that already exist.
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);

    // An assertion that stops the test, since the next line dereferences the header.
    ASSERT_NE(table->headerViewForSection(0), nullptr);
    EXPECT_EQ(table->headerViewForSection(0)->text(), "General");
    EXPECT_EQ(table->headerViewForSection(1), nullptr) << "an untitled section has no header at all";
    EXPECT_EQ(table->headerViewForSection(2)->text(), "Audio");
    // The untitled group starts one gap below the previous group, not a header's height.
    const Rect lastGeneral = table->rectForRowAtIndexPath({0, 1});
    const Rect video = table->rectForRowAtIndexPath({1, 0});
    // The space checked here is two gaps. A titled section has one gap and the header's height in
    // the same place, as the check on section 2 shows.
    EXPECT_EQ(video.y(), lastGeneral.maxY() + 2 * TableView::kGroupedSectionGap);
    EXPECT_EQ(video.x(), TableView::kGroupedInset);
    // The inset is taken off on both sides, which is why it counts twice in the width and once in
    // x.
    EXPECT_EQ(video.width(), 320 - 2 * TableView::kGroupedInset);
    EXPECT_EQ(table->rectForRowAtIndexPath({2, 0}).y(), video.maxY() + TableView::kGroupedSectionGap + TableView::kGroupedHeaderHeight);

    auto format = table->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(format, nullptr);
    // Gives the cell a chance to lay out its labels before their frames are compared.
    _driver.step();
    EXPECT_EQ(format->textLabel()->text(), "Format");
    EXPECT_EQ(format->detailTextLabel()->text(), "mpegts");
    // Value 1: text on the left, detail against the right edge.
    EXPECT_LT(format->textLabel()->frame().maxX(), format->detailTextLabel()->frame().minX());
    // The right edge is measured in the cell's own bounds, less the text margin; one point of
    // tolerance leaves room for rounding of the text's width.
    EXPECT_NEAR(format->detailTextLabel()->frame().maxX(), format->bounds().width() - TableViewCell::kTextMargin, 1);
    EXPECT_FALSE(format->isSeparatorVisible());

    EXPECT_EQ(table->cellForRowAtIndexPath({2, 0})->accessoryType(), TableViewCellAccessoryType::None);
    EXPECT_EQ(table->cellForRowAtIndexPath({2, 1})->accessoryType(), TableViewCellAccessoryType::Checkmark);
    // The sections are 0 to 2, so 3 is the first index past the end. The lookup must answer null
    // and not hand the index on to the source, which does not check it.
    EXPECT_EQ(table->cellForRowAtIndexPath({3, 0}), nullptr) << "no such section";
    // The tree dump tells the accessory of each cell.
    EXPECT_NE(dumpViewTree(*table->cellForRowAtIndexPath({2, 1})).find("\"accessory\": \"checkmark\""), std::string::npos);
    EXPECT_NE(dumpViewTree(*table->cellForRowAtIndexPath({2, 0})).find("\"accessory\": \"none\""), std::string::npos);
    // The lookup gives the live cell and does not ask the source again. Had it asked,
    // cellForRowAtIndexPath would have set None once more and the dump below would not say
    // "disclosure". The old accessory is put back afterwards.
    table->cellForRowAtIndexPath({2, 0})->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_NE(dumpViewTree(*table->cellForRowAtIndexPath({2, 0})).find("\"accessory\": \"disclosure\""), std::string::npos);
    table->cellForRowAtIndexPath({2, 0})->setAccessoryType(TableViewCellAccessoryType::None);

    // A tap selects and tells the delegate; a cell without selection style shows no highlight.
    const Rect eng = table->rectForRowAtIndexPath({2, 0});
    _driver.tap(table->contentView()->convertRectToView(eng, nullptr).center());
    EXPECT_EQ(source->selected, (std::vector<IndexPath>{{2, 0}}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{2, 0}));
    // The row is selected at this point, as the check above shows, so a white background proves
    // that the None selection style suppresses the highlight.
    EXPECT_EQ(table->cellForRowAtIndexPath({2, 0})->backgroundColor(), Color::whiteColor());
}

// A hundred rows of 44 points make 4400 points of content in a view of 440, so the scrolling below
// stays far from the end.
TEST_F(TableViewTest, OnlyRowsInViewHaveCellsAndScrolledOutCellsAreReused) {
    auto source = std::make_shared<Source>(std::vector<Section>{{std::nullopt, numberedRows(100)}});
    auto table = show(source, TableViewStyle::Plain);
    const size_t inView = 10;  // 440 / 44
    EXPECT_EQ(table->visibleCells().size(), inView);
    EXPECT_EQ(source->made.size(), inView);
    EXPECT_NE(table->cellForRowAtIndexPath({0, 9}), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 10}), nullptr) << "row 10 is below the view";
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isSeparatorVisible());

    // Scroll in steps of a few rows: the cells that leave serve the rows that come in.
    for (double y = 100; y <= 3000; y += 100) table->setContentOffset(Point{0, y});
    // At an offset that is no multiple of 44 the view touches eleven rows, the first and last in
    // part. One cell more than at rest is therefore the most that reuse should need, however far
    // the table scrolls.
    EXPECT_LE(source->made.size(), inView + 1);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr) << "off screen now";
    // The loop ends at offset 3000, where the view reaches from row 68 (2992 to 3036) to row 78
    // (3432 to 3476), so row 70 is well inside.
    auto row70 = table->cellForRowAtIndexPath({0, 70});
    ASSERT_NE(row70, nullptr);
    EXPECT_EQ(row70->textLabel()->text(), "Row 70");
    EXPECT_EQ(table->indexPathForCell(*row70), (IndexPath{0, 70}));

    // reloadData asks again, and reuses what it had.
    source->sections[0].rows[70].text = "Changed";
    // The count is taken before the reload. For it to stay the same, the cells on screen have to
    // become free before the source is asked for their replacements.
    const size_t made = source->made.size();
    table->reloadData();
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 70})->textLabel()->text(), "Changed");
    EXPECT_EQ(source->made.size(), made);
}

// Registers the plain cell class on every call and dequeues for the index path, as a list
// screen does.
class RegisteringSource : public TableViewDataSource {
public:
    // Adds nothing but its own type, with the constructors inherited, so that the dynamic_cast in
    // the test can tell that the table made the registered class and not a plain TableViewCell.
    struct PlainCell : TableViewCell {
        using TableViewCell::TableViewCell;
    };
    // The number of sections is not overridden, so the base class's default applies; the test
    // looks at section 0.
    int numberOfRowsInSection(TableView&, int) override { return 100; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& indexPath) override {
        // Registering again must not throw away the free cells kept under the identifier; if it
        // did, the count of cells made would grow with scrolling and pass the limit in the test.
        table.registerClass<PlainCell>("Cell");
        // With an index path the table makes a cell of the registered class when none is free, so
        // there is no branch here that creates one.
        auto cell = table.dequeueReusableCellWithIdentifier("Cell", indexPath);
        // Runs for new and reused cells alike; the set drops the repeats, which leaves the number
        // of distinct cells.
        if (cell) made.insert(cell.get());
        cell->textLabel()->setText("Channel " + std::to_string(indexPath.row));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
    std::set<const TableViewCell*> made;
};

TEST_F(TableViewTest, RegisteredClassesAreMadeOnDemandAndReused) {
    // A table with no data source and no window is enough to tell the two dequeue forms apart when
    // nothing is registered: both give null.
    TableView bare(Rect(0, 0, 320, 440));
    EXPECT_EQ(bare.dequeueReusableCellWithIdentifier("Cell"), nullptr) << "the older form makes nothing";
    EXPECT_EQ(bare.dequeueReusableCellWithIdentifier("Cell", {0, 0}), nullptr) << "nothing registered";

    auto source = std::make_shared<RegisteringSource>();
    auto root = std::make_shared<View>(Rect(0, 0, 320, 440));
    auto table = std::make_shared<TableView>(root->bounds());
    table->setDataSource(source);
    root->addSubview(table);
    _driver.window().setRootView(root);
    _driver.step();
    auto first = table->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<RegisteringSource::PlainCell*>(first.get()), nullptr);
    EXPECT_EQ(first->reuseIdentifier(), "Cell");
    EXPECT_EQ(first->style(), TableViewCellStyle::Default);
    // The Default style has no second label and gives null for it, so code that sets a detail text
    // has to pick a style such as Value1.
    EXPECT_EQ(first->detailTextLabel(), nullptr);
    EXPECT_EQ(first->accessoryType(), TableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(source->made.size(), 10u);
    // At offset 50 the view covers 50 to 490 and touches rows 1 to 11. One row has left and two
    // have come in, which is how the count gets from 10 to 11 and no further.
    for (double y = 50; y <= 3000; y += 50) table->setContentOffset(Point{0, y});
    EXPECT_LE(source->made.size(), 11u) << "cells that scrolled out were dequeued again";
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 70})->textLabel()->text(), "Channel 70");
}

TEST_F(TableViewTest, FollowsItsSuperviewsSizeByItsAutoresizingMask) {
    // Thirty rows are 1320 points, enough to fill the view of 660 after the window grows.
    auto source = std::make_shared<Source>(std::vector<Section>{{std::nullopt, numberedRows(30)}});
    auto table = show(source, TableViewStyle::Plain);
    // The value is the sum 1 + 2 + 4 + 16 + 32. The table fills its superview, so the margins are
    // zero and the whole growth goes to width and height.
    table->setAutoresizingMask(55);  // width, height, left, right and bottom margins
    _driver.resize(Size{400, 660});
    EXPECT_EQ(table->frame(), Rect(0, 0, 400, 660));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->frame().width(), 400);
    // At a height of 660 fifteen rows fit, and row 14, from 616 to 660, is the last of them.
    EXPECT_NE(table->cellForRowAtIndexPath({0, 14}), nullptr) << "rows that came into view have cells";
}

TEST_F(TableViewTest, DragScrollsWithMomentumAndBouncesBackFromTheTop) {
    auto source = std::make_shared<Source>(std::vector<Section>{{std::nullopt, numberedRows(100)}});
    auto table = show(source, TableViewStyle::Plain);
    const double maxY = 100 * 44 - 440;
    EXPECT_EQ(table->maximumContentOffsetY(), maxY);

    // A quick flick up: the content goes on moving after the finger lifts, then stops.
    _driver.pan(Point{160, 300}, Point{160, 100}, 0.1, 5);
    const double atLift = table->contentOffset().y;
    EXPECT_NEAR(atLift, 200, 1);
    EXPECT_TRUE(table->isDecelerating());
    _driver.advance(0.2);
    const double gliding = table->contentOffset().y;
    EXPECT_GT(gliding, atLift + 100);
    // Four seconds is meant to outlast the glide; the resting place may not lie beyond the end of
    // the content.
    _driver.advance(4);
    EXPECT_FALSE(table->isDecelerating());
    const double rest = table->contentOffset().y;
    EXPECT_GT(rest, gliding);
    EXPECT_LE(rest, maxY);
    // A touch stops the glide where it is, and does not select a row.
    table->setContentOffset(Point{0, 0});
    _driver.pan(Point{160, 300}, Point{160, 100}, 0.1, 5);
    _driver.advance(0.1);
    // The tap comes a tenth of a second into the same glide, so the table is still moving when the
    // finger lands.
    _driver.tap(Point{160, 200});
    const double held = table->contentOffset().y;
    _driver.advance(1);
    EXPECT_EQ(table->contentOffset().y, held);
    // Also covers the two pans: a drag over rows selects nothing either.
    EXPECT_TRUE(source->selected.empty());

    // Pulling past the top moves the content half as far, and it bounces back when let go.
    table->setContentOffset(Point{0, 0});
    _driver.touchDown(Point{160, 100});
    // Ten moves of 20 points take the finger from 100 to 300. The content follows at half the
    // distance, so the offset is -100 and not -200.
    for (int y = 120; y <= 300; y += 20) {
        _driver.advance(0.02);
        _driver.touchMove(Point{160, double(y)});
    }
    EXPECT_NEAR(table->contentOffset().y, -100, 1);
    // The finger rests for half a second before it lifts, so the way back is the bounce and not
    // the rest of a drag.
    _driver.advance(0.5);
    _driver.touchUp(Point{160, 300});
    _driver.advance(1);
    EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(TableViewTest, WheelNotchesGlideAFixedDistanceAndStopAtTheEnds) {
    // Twenty rows are 880 points, which makes the largest offset 440.
    auto source = std::make_shared<Source>(std::vector<Section>{{std::nullopt, numberedRows(20)}});
    auto table = show(source, TableViewStyle::Plain);
    _driver.scrollWheel(Point{160, 200}, -1);
    _driver.advance(0.05);
    const double part = table->contentOffset().y;
    EXPECT_GT(part, 0);
    EXPECT_LT(part, ScrollView::kWheelNotchDistance) << "a glide, not a jump";
    _driver.advance(2);
    EXPECT_EQ(table->contentOffset().y, ScrollView::kWheelNotchDistance);
    _driver.scrollWheel(Point{160, 200}, -3);
    // Sent before the first three notches have moved anything, so the new distance must be added
    // to the glide's target and not to the present offset: 1 + 3 + 3 = 7. The check needs seven
    // notches to stay within 440 points.
    _driver.scrollWheel(Point{160, 200}, -3);
    _driver.advance(2);
    EXPECT_EQ(table->contentOffset().y, 7 * ScrollView::kWheelNotchDistance) << "notches add up";
    _driver.scrollWheel(Point{160, 200}, -100);
    _driver.advance(2);
    EXPECT_EQ(table->contentOffset().y, table->maximumContentOffsetY());
    // Proves that the target is held at the end and not merely the offset. If the hundred surplus
    // notches had been remembered, a hundred back would stop at notch 7 and not at 0.
    _driver.scrollWheel(Point{160, 200}, 100);
    _driver.advance(2);
    EXPECT_EQ(table->contentOffset().y, 0);
}

TEST(CapitalizedStringTest, CapitalisesEachWordAndLowersTheRest) {
    // Words are split at white space, which is kept as it is, and not at underscores, so
    // "major_brand" is one word. In the last case the stray byte takes the place of the word's
    // first letter, so "abc" stays small while "DEF" becomes "Def". That literal is in two pieces
    // because "\xffabc" would read a, b and c as further hex digits.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"major_brand", "Major_brand"},
        {"compatible_brands", "Compatible_brands"},
        {"ENCODER name", "Encoder Name"},
        {"creation\ttime\nnow", "Creation\tTime\nNow"},
        {"  two  spaces ", "  Two  Spaces "},
        {"ÉCOLE émission", "École Émission"},
        {"", ""},
        {"\xff" "abc DEF", "\xff" "abc Def"},  // not UTF-8: ASCII letters only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(capitalizedString(c.in), c.out);
    }
}

}  // namespace

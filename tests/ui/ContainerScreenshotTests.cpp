// A sample screen of the shapes the application is made of (a tab bar whose first tab is a
// navigation stack under a black bar, showing a grouped table without separators), drawn and
// read back: colours at known places tell that each part is drawn where it belongs.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb pixel(const Image& image, Point p) {
    const uint32_t argb = image.pixelAt(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
    return Rgb{int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF)};
}

::testing::AssertionResult near(Rgb actual, Color expected) {
    const Rgb want{int(expected.red * 255 + 0.5), int(expected.green * 255 + 0.5), int(expected.blue * 255 + 0.5)};
    if (std::abs(actual.r - want.r) <= 3 && std::abs(actual.g - want.g) <= 3 && std::abs(actual.b - want.b) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << actual.r << ", " << actual.g << ", " << actual.b
                                         << ") is not (" << want.r << ", " << want.g << ", " << want.b << ")";
}

// Counts the pixels of a window rectangle that match.
template <typename Pred>
int count(const Image& image, const Rect& rect, Pred pred) {
    int n = 0;
    for (int y = int(rect.minY()); y < int(rect.maxY()); ++y)
        for (int x = int(rect.minX()); x < int(rect.maxX()); ++x) n += pred(pixel(image, Point{double(x), double(y)}));
    return n;
}

class InfoScreen : public ViewController, public TableViewDataSource {
public:
    InfoScreen() { setTitle("Info"); }
    void viewDidLoad() override {
        table = std::make_shared<TableView>(view()->bounds(), TableViewStyle::Grouped);
        table->setAutoresizingMask(55);
        table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
        table->setDataSource(std::dynamic_pointer_cast<TableViewDataSource>(shared_from_this()));
        view()->addSubview(table);
    }
    int numberOfSectionsInTableView(TableView&) override { return 3; }
    int numberOfRowsInSection(TableView&, int section) override { return section == 1 ? 1 : 2; }
    std::optional<std::string> titleForHeaderInSection(TableView&, int section) override {
        if (section == 1) return std::nullopt;
        return section == 0 ? "General" : "Audio";
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) override {
        auto cell = tableView.dequeueReusableCellWithIdentifier("ValueCell");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "ValueCell");
        cell->textLabel()->setText(indexPath.section == 0 ? (indexPath.row == 0 ? "Format" : "Bitrate") : "Stream");
        cell->detailTextLabel()->setText(indexPath.section == 0 ? "mpegts" : "");
        const bool checked = indexPath.section == 2 && indexPath.row == 1;
        cell->setAccessoryType(checked ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
        cell->setSelectionStyle(TableViewCellSelectionStyle::None);
        return cell;
    }
    std::shared_ptr<TableView> table;
};

TEST(ContainerScreenshotTest, NavigationTabAndGroupedTableLandWhereTheyBelong) {
    TestDriver driver(TestDriverOptions{.windowSize = {360, 560}});
    auto info = std::make_shared<InfoScreen>();
    auto nav = std::make_shared<NavigationController>(info);
    nav->navigationBar()->setBarStyle(BarStyle::Black);
    auto other = std::make_shared<ViewController>();
    other->setTitle("About");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, other});
    setRootViewController(driver.window(), tabs);
    auto shot = driver.screenshot();
    ASSERT_NE(shot, nullptr) << "no GL picture to read";
    ASSERT_EQ(shot->width(), 360u);
    TableView& table = *info->table;

    // The bar: black across its width, clear of the centred title.
    EXPECT_TRUE(near(pixel(*shot, {8, 22}), Color::black()));
    EXPECT_TRUE(near(pixel(*shot, {352, 40}), Color::black()));
    // The table starts right below the bar, on the grouped background.
    EXPECT_TRUE(near(pixel(*shot, {3, 46}), Color::rgba(0.84, 0.86, 0.90)));

    // Tabs: the first one selected and lit, the second on the plain bar.
    const double tabTop = 560 - TabBar::kHeight;
    EXPECT_TRUE(near(pixel(*shot, {10, tabTop + 8}), TabBar::selectionColor()));
    EXPECT_TRUE(near(pixel(*shot, {190, tabTop + 8}), TabBar::backgroundColorForBar()));

    auto inWindow = [&](const Rect& rect) { return table.contentView()->convertRectToView(rect, nullptr); };
    auto dark = [](Rgb p) { return p.r < 140 && p.g < 140; };
    // The "General" header text is drawn in its band above the first group...
    const auto header = table.headerViewForSection(0);
    ASSERT_NE(header, nullptr);
    EXPECT_GT(count(*shot, header->convertRectToView(header->bounds(), nullptr), dark), 20);
    // ...while the untitled group has only an empty gap above it.
    const Rect row0 = inWindow(table.rectForRowAtIndexPath({0, 1}));
    const Rect untitled = inWindow(table.rectForRowAtIndexPath({1, 0}));
    const Rect gap(0, row0.maxY(), 360, untitled.minY() - row0.maxY());
    EXPECT_EQ(count(*shot, gap, [](Rgb p) { return !near(p, Color::rgba(0.84, 0.86, 0.90)); }), 0);

    // No separators: the last pixel row of a cell is as white as its middle (checked to the
    // right of the text, left of the detail).
    const Rect first = inWindow(table.rectForRowAtIndexPath({0, 0}));
    EXPECT_TRUE(near(pixel(*shot, {first.midX() + 20, first.maxY() - 1}), Color::whiteColor()));
    EXPECT_TRUE(near(pixel(*shot, {first.midX() + 20, first.midY() + 12}), Color::whiteColor()));

    // The check mark is drawn on the checked row's right edge only.
    auto bluish = [](Rgb p) { return p.b > p.r + 40; };
    const Rect checked = inWindow(table.rectForRowAtIndexPath({2, 1}));
    const Rect unchecked = inWindow(table.rectForRowAtIndexPath({2, 0}));
    const double accessoryX = checked.maxX() - TableViewCell::kAccessoryWidth - TableViewCell::kTextMargin;
    EXPECT_GT(count(*shot, Rect(accessoryX, checked.minY(), TableViewCell::kAccessoryWidth, checked.height()), bluish), 10);
    EXPECT_EQ(count(*shot, Rect(accessoryX, unchecked.minY(), TableViewCell::kAccessoryWidth, unchecked.height()), bluish), 0);

    setRootViewController(driver.window(), nullptr);
}

}  // namespace

// Pull to refresh on a table, headless in virtual time: a pull past the threshold fires once,
// the spinner shows while refreshing, and endRefreshing puts the table back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

class Rows : public TableViewDataSource {
public:
    int numberOfRowsInSection(TableView&, int) override { return 30; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& indexPath) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
        cell->textLabel()->setText(std::to_string(indexPath.row));
        return cell;
    }
};

class RefreshControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        _table = std::make_shared<TableView>(Rect(0, 0, 320, 440));
        _table->setDataSource(_rows);
        _control = RefreshControl::attachTo(*_table);
        _control->addTarget(ControlEvent::ValueChanged, [this](Control&) { ++_fired; });
        _driver.window().setRootView(_table);
        _driver.step();
    }
    void TearDown() override { _driver.window().setRootView(nullptr); }

    // Drags the content down by `distance` points of finger travel and keeps the finger down.
    void pullDown(double distance) {
        _driver.touchDown(Point{160, 50});
        for (int i = 1; i <= 10; ++i) {
            _driver.advance(0.03);
            _driver.touchMove(Point{160, 50 + distance * i / 10});
        }
    }
    void release(double distance) {
        _driver.advance(0.3);  // held still: no fling
        _driver.touchUp(Point{160, 50 + distance});
    }

    TestDriver _driver{TestDriverOptions{.windowSize = {320, 440}}};
    std::shared_ptr<Rows> _rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> _table;
    std::shared_ptr<RefreshControl> _control;
    int _fired = 0;
};

TEST_F(RefreshControlTest, APullPastTheThresholdFiresOnceAndEndRefreshingPutsTheTableBack) {
    EXPECT_EQ(_control->superview(), _table->contentView().get());
    EXPECT_EQ(_control->frame().maxY(), 0) << "just above the first row";

    // Below the threshold: nothing, and the table springs back.
    pullDown(2 * RefreshControl::kThreshold - 20);  // the rubber band halves it
    EXPECT_EQ(_fired, 0);
    release(2 * RefreshControl::kThreshold - 20);
    _driver.advance(1);
    EXPECT_EQ(_table->contentOffset().y, 0);
    EXPECT_FALSE(_control->isRefreshing());

    // Past it: one event however far the pull goes on.
    pullDown(300);
    EXPECT_EQ(_fired, 1);
    EXPECT_TRUE(_control->isRefreshing());
    EXPECT_TRUE(_control->spinner()->isAnimating());
    EXPECT_FALSE(_control->spinner()->isHidden());
    release(300);
    _driver.advance(1);
    EXPECT_EQ(_fired, 1);
    EXPECT_EQ(_table->contentOffset().y, -RefreshControl::kHeight) << "rests below the spinner";

    // Another pull while refreshing sends nothing more.
    pullDown(300);
    release(300);
    _driver.advance(1);
    EXPECT_EQ(_fired, 1);
    EXPECT_EQ(_table->contentOffset().y, -RefreshControl::kHeight);

    _control->endRefreshing();
    _driver.advance(1);
    EXPECT_FALSE(_control->isRefreshing());
    EXPECT_FALSE(_control->spinner()->isAnimating());
    EXPECT_EQ(_table->contentInset().top, 0);
    EXPECT_EQ(_table->contentOffset().y, 0);

    // The next pull starts the next refresh.
    pullDown(300);
    EXPECT_EQ(_fired, 2);
    release(300);
    _driver.advance(1);
    _control->endRefreshing();
    _driver.advance(1);
    EXPECT_EQ(_table->contentOffset().y, 0);
}

TEST_F(RefreshControlTest, EndingWhileTheFingerIsStillDownLeavesTheBounceToTheDrag) {
    pullDown(300);
    ASSERT_EQ(_fired, 1);
    _control->endRefreshing();
    EXPECT_EQ(_table->contentInset().top, 0);
    release(300);
    _driver.advance(1);
    EXPECT_EQ(_table->contentOffset().y, 0);
    EXPECT_EQ(_fired, 1);
}

}  // namespace

// Navigation stacks and tab bars on a headless window in virtual time: push and pop with the
// back button, the slides, the appearance calls in order, and switching tabs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

using Log = std::vector<std::string>;

// Each screen here writes its appearance callbacks to one log owned by the fixture, tagged with
// the screen's name, so a test can compare a whole run of calls across several screens with one
// expected list. A test notes the log's length, acts through a controller or a tap, moves virtual
// time on where a slide is involved, and checks what was added since. Checks made halfway through
// a slide see the state in between, later ones the settled frames and ownership.
class Screen : public ViewController {
public:
    // The title is read from _name because name has already been moved from. The log tag stays as
    // given here, so a later setTitle does not change the entries.
    Screen(std::string name, Log& log) : _name(std::move(name)), _log(log) { setTitle(_name); }
    void viewWillAppear(bool animated) override { note("viewWillAppear", animated); }
    void viewDidAppear(bool animated) override { note("viewDidAppear", animated); }
    void viewWillDisappear(bool animated) override { note("viewWillDisappear", animated); }
    void viewDidDisappear(bool animated) override { note("viewDidDisappear", animated); }

private:
    // For a screen named "A", note("viewDidAppear", true) adds "A.viewDidAppear(animated)"; with
    // false the suffix is left off entirely.
    void note(const char* what, bool animated) { _log.push_back(_name + "." + what + (animated ? "(animated)" : "")); }
    std::string _name;
    Log& _log;
};

class ContainerTest : public ::testing::Test {
protected:
    // The screens hold a reference to _log, and _log is destroyed before _driver because it is
    // declared after it. Clearing the root here means the window no longer shows a screen that
    // could still write to the log.
    void TearDown() override { setRootViewController(_driver.window(), nullptr); }
    // Copies the entries from index `from` to the end. A mark equal to the current size gives an
    // empty log; one beyond it would be out of range.
    Log since(size_t from) const { return Log(_log.begin() + static_cast<ptrdiff_t>(from), _log.end()); }
    // The tap goes to the centre of the view's bounds in window coordinates, so the view must
    // already be in the window and laid out.
    void tapView(const View& view) {
        const Rect r = view.convertRectToView(view.bounds(), nullptr);
        _driver.tap(r.center());
    }

    // The expected frames all follow from this size: below a 44 point bar there are 640 - 44 = 596
    // points left.
    TestDriver _driver{TestDriverOptions{.windowSize = {480, 640}}};
    Log _log;
};

TEST_F(ContainerTest, PushSlidesInAndTheBackButtonPopsWithAppearanceCallsInOrder) {
    auto list = std::make_shared<Screen>("Channels", _log);
    auto nav = std::make_shared<NavigationController>(list);
    nav->navigationBar()->setBarStyle(BarStyle::Black);
    setRootViewController(_driver.window(), nav);
    _driver.step();
    EXPECT_EQ(nav->navigationBar()->frame(), Rect(0, 0, 480, NavigationBar::kHeight));
    EXPECT_EQ(nav->navigationBar()->backgroundColor(), Color::black());
    // The 44 and 596 are written out, so a change to NavigationBar::kHeight must be carried into
    // these frames too.
    EXPECT_EQ(list->view()->frame(), Rect(0, 44, 480, 596)) << "the screen sits below the bar";
    EXPECT_EQ(nav->navigationBar()->title(), "Channels");
    EXPECT_EQ(nav->navigationBar()->backButton(), nullptr) << "no way back from the root";
    EXPECT_EQ(list->navigationController(), nav.get());

    auto player = std::make_shared<Screen>("Player", _log);
    // Marked after the first display, so the calls from showing the root are not part of the
    // comparison.
    size_t mark = _log.size();
    nav->pushViewController(player, true);
    // Half the duration lands inside the slide, where the new screen's x must lie strictly between
    // 0 and 480.
    _driver.advance(NavigationController::kTransitionDuration / 2);
    const double playerX = player->view()->frame().x();
    EXPECT_GT(playerX, 0);
    EXPECT_LT(playerX, 480);
    EXPECT_LT(list->view()->frame().x(), 0) << "the old screen leaves to the left";
    // Only the "will" calls have come by now; the "did" calls wait for the slide to end.
    EXPECT_EQ(since(mark), (Log{"Channels.viewWillDisappear(animated)", "Player.viewWillAppear(animated)"}));
    // Together with the half above this makes one and a half durations, well past the end of the
    // slide.
    _driver.advance(NavigationController::kTransitionDuration);
    EXPECT_EQ(since(mark), (Log{"Channels.viewWillDisappear(animated)", "Player.viewWillAppear(animated)",
                                "Player.viewDidAppear(animated)", "Channels.viewDidDisappear(animated)"}));
    EXPECT_EQ(player->view()->frame(), Rect(0, 44, 480, 596));
    // The covered screen stays in the stack, but its view is taken out of the tree.
    EXPECT_EQ(list->view()->superview(), nullptr);
    EXPECT_EQ(nav->navigationBar()->title(), "Player");
    ASSERT_NE(nav->navigationBar()->backButton(), nullptr);
    // Only the previous title has to occur in the text, so the button may add other characters
    // around it.
    EXPECT_NE(nav->navigationBar()->backButton()->currentTitle().find("Channels"), std::string::npos);
    EXPECT_EQ(player->navigationController(), nav.get());

    mark = _log.size();
    tapView(*nav->navigationBar()->backButton());
    _driver.advance(NavigationController::kTransitionDuration / 2);
    EXPECT_GT(player->view()->frame().x(), 0) << "a pop slides the top screen out to the right";
    EXPECT_EQ(player->parentViewController(), nav.get()) << "a child until its slide has ended";
    _driver.advance(NavigationController::kTransitionDuration);
    EXPECT_EQ(since(mark), (Log{"Player.viewWillDisappear(animated)", "Channels.viewWillAppear(animated)",
                                "Channels.viewDidAppear(animated)", "Player.viewDidDisappear(animated)"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(player->parentViewController(), nullptr);
    EXPECT_EQ(player->view()->superview(), nullptr);
    EXPECT_EQ(list->view()->frame(), Rect(0, 44, 480, 596));
    EXPECT_EQ(nav->navigationBar()->title(), "Channels");
    EXPECT_EQ(nav->navigationBar()->backButton(), nullptr);
    EXPECT_EQ(nav->popViewController(true), nullptr) << "the root stays";
}

TEST_F(ContainerTest, APushDuringASlideFinishesThatSlideFirst) {
    auto root = std::make_shared<Screen>("Root", _log);
    auto nav = std::make_shared<NavigationController>(root);
    setRootViewController(_driver.window(), nav);
    auto a = std::make_shared<Screen>("A", _log);
    auto b = std::make_shared<Screen>("B", _log);
    // Root's own first appearance comes before the mark and is left out.
    const size_t mark = _log.size();
    nav->pushViewController(a, true);
    // This must stay shorter than kTransitionDuration, or no slide would be running when the
    // second push comes.
    _driver.advance(0.05);
    nav->pushViewController(b, true);
    _driver.advance(1);
    // A gets its complete set of four calls: the first slide's two "did" calls arrive before A is
    // told that it will disappear, and still count as animated although the slide was cut short.
    EXPECT_EQ(since(mark), (Log{"Root.viewWillDisappear(animated)", "A.viewWillAppear(animated)",
                                "A.viewDidAppear(animated)", "Root.viewDidDisappear(animated)",
                                "A.viewWillDisappear(animated)", "B.viewWillAppear(animated)",
                                "B.viewDidAppear(animated)", "A.viewDidDisappear(animated)"}));
    EXPECT_EQ(b->view()->frame(), Rect(0, 44, 480, 596));
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(nav->navigationBar()->title(), "B");
    EXPECT_FALSE(nav->isTransitioning());
}

TEST_F(ContainerTest, TabsShowTheirItemsAndATapSwitchesScreens) {
    auto list = std::make_shared<Screen>("Channels", _log);
    auto nav = std::make_shared<NavigationController>(list);
    auto about = std::make_shared<Screen>("info", _log);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, about});
    setRootViewController(_driver.window(), tabs);
    _driver.step();

    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(tabs->selectedViewController(), nav.get());
    ASSERT_EQ(tabs->tabBar()->buttons().size(), 2u);
    EXPECT_EQ(tabs->tabBar()->buttons()[0]->dumpText(), "Channels") << "a stack's tab shows its root's title";
    EXPECT_EQ(tabs->tabBar()->buttons()[1]->dumpText(), "info");
    EXPECT_EQ(tabs->tabBar()->frame(), Rect(0, 640 - TabBar::kHeight, 480, TabBar::kHeight));
    EXPECT_EQ(nav->view()->frame(), Rect(0, 0, 480, 640 - TabBar::kHeight));
    EXPECT_EQ(list->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(about->isViewLoaded(), false) << "a tab's screen loads when first shown";

    size_t mark = _log.size();
    tapView(*tabs->tabBar()->buttons()[1]);
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // No time passes after the tap: switching tabs is not animated, so all four calls have arrived
    // already. The first tab holds a stack, yet the log names Channels, because the stack hands
    // its appearance calls on to the screen it shows.
    EXPECT_EQ(since(mark), (Log{"Channels.viewWillDisappear", "info.viewWillAppear", "info.viewDidAppear",
                                "Channels.viewDidDisappear"}));
    EXPECT_EQ(about->view()->frame(), Rect(0, 0, 480, 640 - TabBar::kHeight));
    EXPECT_EQ(nav->view()->window(), nullptr);

    mark = _log.size();
    tapView(*tabs->tabBar()->buttons()[1]);
    EXPECT_EQ(since(mark), Log{}) << "tapping the selected tab changes nothing";
    // The mark is still the one from before the previous tap. That tap added nothing, so the list
    // below holds just the switch back.
    tapView(*tabs->tabBar()->buttons()[0]);
    EXPECT_EQ(since(mark), (Log{"info.viewWillDisappear", "Channels.viewWillAppear", "Channels.viewDidAppear",
                                "info.viewDidDisappear"}));
    EXPECT_EQ(list->view()->window(), &_driver.window());

    // Titles set later reach their tabs, a stack's through its root.
    about->setTitle("About");
    list->setTitle("TV");
    EXPECT_EQ(tabs->tabBar()->buttons()[1]->dumpText(), "About");
    EXPECT_EQ(tabs->tabBar()->buttons()[0]->dumpText(), "TV");
}

}  // namespace

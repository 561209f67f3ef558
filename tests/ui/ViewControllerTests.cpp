// View controller lifecycle, root controller, modal presentation and memory warnings, on a
// headless window in virtual time.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

using Log = std::vector<std::string>;

// Writes "<name>.<callback>" for every lifecycle call.
class Recorder : public ViewController {
public:
    // The log is kept by reference and shared by the recorders of a test, which is what makes the
    // order of calls between controllers visible. It must outlive them.
    Recorder(std::string name, Log& log) : _name(std::move(name)), _log(log) {}

    void loadView() override {
        _log.push_back(_name + ".loadView");
        // The base class makes the view, so this call has to stay; the entry is written first and
        // therefore comes before that of viewDidLoad.
        ViewController::loadView();
    }
    void viewDidLoad() override { _log.push_back(_name + ".viewDidLoad"); }
    void viewWillAppear(bool animated) override { note("viewWillAppear", animated); }
    void viewDidAppear(bool animated) override { note("viewDidAppear", animated); }
    void viewWillDisappear(bool animated) override { note("viewWillDisappear", animated); }
    void viewDidDisappear(bool animated) override { note("viewDidDisappear", animated); }
    void didReceiveMemoryWarning() override { _log.push_back(_name + ".didReceiveMemoryWarning"); }

    // Containment for the tests: the child's view goes inside ours.
    void embed(const std::shared_ptr<ViewController>& child) {
        // Asking for both views loads them if they are not loaded yet, so embed can add load
        // entries to the log. Tests that compare later entries take their mark after it.
        addChildViewController(child);
        view()->addSubview(child->view());
    }

private:
    void note(const char* what, bool animated) {
        // Gives "modal.viewDidAppear(animated)", or "modal.viewDidAppear" with no suffix, so one
        // string compares name, callback and flag.
        _log.push_back(_name + "." + what + (animated ? "(animated)" : ""));
    }
    std::string _name;
    Log& _log;
};

class ViewControllerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, the log before the driver. Taking the root
    // controller off here keeps the window from holding a recorder whose log is already gone.
    void TearDown() override { setRootViewController(_driver.window(), nullptr); }
    // Entries of the log from `from` on.
    Log since(size_t from) const { return Log(_log.begin() + static_cast<ptrdiff_t>(from), _log.end()); }

    TestDriver _driver;
    Log _log;
};

TEST_F(ViewControllerTest, ViewLoadsOnceOnFirstRequest) {
    auto controller = std::make_shared<Recorder>("a", _log);
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_TRUE(_log.empty());
    auto view = controller->view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(controller->isViewLoaded());
    // The second request gives the same view; the log below has one loadView, so nothing was
    // loaded again.
    EXPECT_EQ(controller->view(), view);
    EXPECT_EQ(_log, (Log{"a.loadView", "a.viewDidLoad"}));
    EXPECT_EQ(view->frame(), _driver.window().applicationFrame());
    // Loading a view does not put it on screen; that takes a root controller, a presentation or a
    // superview.
    EXPECT_EQ(view->window(), nullptr);
}

TEST_F(ViewControllerTest, RootControllerAppearsInTheWindowAndFollowsItsSize) {
    auto first = std::make_shared<Recorder>("first", _log);
    auto second = std::make_shared<Recorder>("second", _log);
    setRootViewController(_driver.window(), first);
    EXPECT_EQ(first->view()->window(), &_driver.window());
    EXPECT_EQ(rootViewController(_driver.window()), first);
    // Taken once the first controller is showing, so the entries compared below belong to the
    // exchange alone.
    const size_t mark = _log.size();
    setRootViewController(_driver.window(), second);
    // The new view is loaded before the old controller hears anything. Both "will" calls then come
    // before both "did" calls, and the old controller's viewDidDisappear closes the exchange.
    EXPECT_EQ(since(mark), (Log{"second.loadView", "second.viewDidLoad", "first.viewWillDisappear",
                                "second.viewWillAppear", "second.viewDidAppear", "first.viewDidDisappear"}));
    // The test still holds the first controller and its view, but the view is out of the window.
    EXPECT_EQ(first->view()->window(), nullptr);
    _driver.resize(Size{800, 600});
    EXPECT_EQ(second->view()->frame(), Rect(0, 0, 800, 600));
}

TEST_F(ViewControllerTest, PresentAndDismissSlideAndCallAppearanceInOrder) {
    auto root = std::make_shared<Recorder>("root", _log);
    auto child = std::make_shared<Recorder>("child", _log);
    // Embedded before root is shown, so the child takes part in root's appearance calls.
    root->embed(child);
    setRootViewController(_driver.window(), root);
    auto modal = std::make_shared<Recorder>("modal", _log);
    const size_t mark = _log.size();
    int presented = 0, dismissed = 0;

    // Presenting from a child presents over its outermost container.
    child->presentViewController(modal, true, [&] { ++presented; });
    EXPECT_EQ(root->presentedViewController(), modal.get());
    EXPECT_EQ(child->presentedViewController(), modal.get());
    EXPECT_EQ(modal->presentingViewController(), root.get());
    EXPECT_EQ(root->presentingViewController(), nullptr);
    // Stops the test if the list is empty, since front() needs an element.
    ASSERT_EQ(_driver.window().overlays().size(), 1u);
    EXPECT_EQ(_driver.window().overlays().front(), modal->view());
    // The slide is still under way after 0.15 s and over by 0.35 s. In between, the modal's top
    // edge is somewhere between the window's height of 768 and 0, and the completion has not run.
    _driver.advance(0.15);
    const double y = modal->view()->frame().y();
    EXPECT_GT(y, 0);
    EXPECT_LT(y, 768);
    EXPECT_EQ(presented, 0);
    _driver.advance(0.2);
    EXPECT_EQ(modal->view()->frame(), _driver.window().bounds());
    EXPECT_EQ(presented, 1);
    // The container hears each callback before its child. The modal's viewDidAppear comes before
    // the others' viewDidDisappear.
    EXPECT_EQ(since(mark), (Log{"modal.loadView", "modal.viewDidLoad", "root.viewWillDisappear(animated)",
                                "child.viewWillDisappear(animated)", "modal.viewWillAppear(animated)",
                                "modal.viewDidAppear(animated)", "root.viewDidDisappear(animated)",
                                "child.viewDidDisappear(animated)"}));

    // A second presentation while one is shown is ignored.
    auto other = std::make_shared<Recorder>("other", _log);
    // Unanimated, so it would have taken effect at once had it been accepted; root still presents
    // the modal.
    root->presentViewController(other, false);
    EXPECT_EQ(root->presentedViewController(), modal.get());
    EXPECT_EQ(other->presentingViewController(), nullptr);

    const size_t dismissMark = _log.size();
    // The modal is asked to dismiss itself, which has the same effect as asking its presenter, as
    // the next test does.
    modal->dismissViewController(true, [&] { ++dismissed; });
    _driver.advance(0.15);
    EXPECT_GT(modal->view()->frame().y(), 0);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(_driver.window().overlays().size(), 1u) << "removed at the end of the slide";
    _driver.advance(0.2);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(_driver.window().overlays().empty());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    // The mirror image of presenting: the modal leaves first among the "will" calls and last among
    // the "did" calls, and root again comes before its child.
    EXPECT_EQ(since(dismissMark), (Log{"modal.viewWillDisappear(animated)", "root.viewWillAppear(animated)",
                                       "child.viewWillAppear(animated)", "root.viewDidAppear(animated)",
                                       "child.viewDidAppear(animated)", "modal.viewDidDisappear(animated)"}));
}

TEST_F(ViewControllerTest, DismissDuringThePresentingSlideEndsCleanly) {
    auto root = std::make_shared<Recorder>("root", _log);
    setRootViewController(_driver.window(), root);
    auto modal = std::make_shared<Recorder>("modal", _log);
    int presented = 0, dismissed = 0;
    root->presentViewController(modal, true, [&] { ++presented; });
    // Short enough to be inside the slide, which the test above finds still running at 0.15 s.
    _driver.advance(0.1);
    const size_t mark = _log.size();
    root->dismissViewController(true, [&] { ++dismissed; });
    _driver.advance(0.5);
    // The completion of the interrupted presentation still runs, and runs once; a caller waiting
    // for it is not left hanging.
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(_driver.window().overlays().empty());
    EXPECT_EQ(modal->appearanceState(), AppearanceState::Disappeared);
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
    // The modal goes straight from appearing to disappearing: there is no viewDidAppear for it,
    // and no viewDidDisappear for root, since neither change was finished.
    EXPECT_EQ(since(mark), (Log{"modal.viewWillDisappear(animated)", "root.viewWillAppear(animated)",
                                "root.viewDidAppear(animated)", "modal.viewDidDisappear(animated)"}));
}

TEST_F(ViewControllerTest, UnanimatedPresentationIsImmediate) {
    auto root = std::make_shared<Recorder>("root", _log);
    setRootViewController(_driver.window(), root);
    auto modal = std::make_shared<Recorder>("modal", _log);
    bool done = false;
    root->presentViewController(modal, false, [&] { done = true; });
    // True without advancing the clock: the completion has run before presentViewController
    // returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(modal->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(modal->view()->frame(), _driver.window().bounds());
    modal->dismissViewController(false);
    EXPECT_TRUE(_driver.window().overlays().empty());
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
}

TEST_F(ViewControllerTest, MemoryWarningReachesEveryLiveController) {
    // Neither controller has been shown or has loaded its view; being alive is enough to hear the
    // warning.
    auto a = std::make_shared<Recorder>("a", _log);
    auto b = std::make_shared<Recorder>("b", _log);
    auto gone = std::make_shared<Recorder>("gone", _log);
    // Destroyed before the warning is posted, so it must have stopped listening by then; an entry
    // for "gone" would make the comparison fail.
    gone.reset();
    NotificationCenter::defaultCenter().post(ApplicationDidReceiveMemoryWarningNotification);
    // Compared right after the post, with no step between, so the warning is delivered during the
    // call, here in the order in which the controllers were made.
    EXPECT_EQ(_log, (Log{"a.didReceiveMemoryWarning", "b.didReceiveMemoryWarning"}));
    EXPECT_FALSE(a->isViewLoaded()) << "the base keeps the view as it is";
}

TEST_F(ViewControllerTest, ContainmentLinksParentAndChildren) {
    auto parent = std::make_shared<Recorder>("parent", _log);
    auto other = std::make_shared<Recorder>("other", _log);
    auto child = std::make_shared<Recorder>("child", _log);
    parent->embed(child);
    EXPECT_EQ(child->parentViewController(), parent.get());
    // Embedding in a second parent takes the child away from the first, so a controller has one
    // parent at a time and does not stay in the old list.
    other->embed(child);
    EXPECT_EQ(child->parentViewController(), other.get());
    EXPECT_TRUE(parent->childViewControllers().empty());
    // Neither parent is a navigation controller, so the search ends with null.
    EXPECT_EQ(child->navigationController(), nullptr);
    // Both directions are cleared: the child's link to its parent and the parent's list of
    // children.
    child->removeFromParentViewController();
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(other->childViewControllers().empty());
}

}  // namespace

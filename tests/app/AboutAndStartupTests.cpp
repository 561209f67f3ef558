// The About screen and the application's start-up, on a headless window in virtual time, with
// the reachability seam and the URL opener seam.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AboutController.h"
#include "app/AppDelegate.h"
#include "app/ChannelListController.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/app/AppScreenTestSupport.h"

using namespace platform::ui;
using app::AboutController;
using doriva::test::httpAnswer;

namespace {

// Drives the About screen alone, then the whole launch, through simulated taps and virtual time.
// The base fixture supplies the settings and the two seams: URLs handed to the opener collect in
// `_opened`, and `_reachability` decides whether a network appears to be there. The About tests
// make the controller the root of the driver's window, whereas the start-up test lets the delegate
// bring its own window. Each tap is followed by an advance of the virtual clock before its results
// are read.
class AboutControllerTest : public doriva::test::AppScreenTest {
protected:
    // The base set-up has to run first, because it creates `_driver` and writes the website and
    // the feedback address into the shared settings. The final step gives the main loop a turn
    // before a test reads or taps the screen.
    void SetUp() override {
        AppScreenTest::SetUp();
        _about = std::make_shared<AboutController>();  // once the resource folders are set
        setRootViewController(_driver->window(), _about);
        _driver->step();
    }

    // Keeps the controller alive until the fixture is destroyed, which comes after the base
    // TearDown has taken it off the window.
    std::shared_ptr<AboutController> _about;
};

TEST_F(AboutControllerTest, TheInterfaceFileConnectsTheLogoAndTheThreeButtons) {
    EXPECT_EQ(_about->title(), "info");
    EXPECT_EQ(_about->tabBarItem().imageName, "info");
    EXPECT_TRUE(_about->tabBarItem().image);
    // An ASSERT, since the lines below dereference the logo.
    ASSERT_TRUE(_about->imvAppLogo());
    EXPECT_EQ(_about->imvAppLogo()->image()->resourceName(), "logo");
    // The logo acts as a second button, so it has to accept touches; the next test taps it.
    EXPECT_TRUE(_about->imvAppLogo()->isUserInteractionEnabled());
    ASSERT_TRUE(_about->btnBrowseSite() && _about->btnSendEmail() && _about->btnShare());
    EXPECT_EQ(_about->website(), "http://www.example.com/doriva");
}

TEST_F(AboutControllerTest, TheButtonAndTheLogoOpenTheWebPageOnlyWithANetwork) {
    tapView(*_about->btnBrowseSite());
    _driver->advance(0.5);
    tapView(*_about->imvAppLogo());
    _driver->advance(0.5);
    // Two equal entries, one for each tap: the button and the logo lead to the same address.
    EXPECT_EQ(_opened, (std::vector<std::string>{"http://www.example.com/doriva", "http://www.example.com/doriva"}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    _reachability->setReachable(false);
    // The casts are needed because a braced list in a range-for must have a single element type,
    // and the two views have different ones.
    for (const View* view : {static_cast<const View*>(_about->btnBrowseSite().get()),
                             static_cast<const View*>(_about->imvAppLogo().get())}) {
        tapView(*view);
        _driver->advance(0.5);
        const auto alerts = AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), "Doriva TV");
        EXPECT_EQ(alerts[0]->message(), "Please enable Internet & try again!");
        EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
        EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "OK");
        // Closing the alert by its own button lets the second pass expect exactly one alert again;
        // a leftover would make the count two.
        tapView(*alerts[0]->buttons()[0]);
        _driver->advance(0.5);
    }
    // `_opened` is not cleared after the online half, so the two entries are the ones from there.
    EXPECT_EQ(_opened.size(), 2u) << "nothing more was opened";
}

TEST_F(AboutControllerTest, WithoutAMailAccountTheMailtoURLIsOpenedEvenOffline) {
    // Offline on purpose: unlike the web page, mail is not held back by a missing network. Whether
    // mail can be sent is not set here, as the base TearDown puts it back to false after each
    // test.
    _reachability->setReachable(false);
    tapView(*_about->btnSendEmail());
    _driver->advance(0.5);
    // The URL has its subject percent-encoded, with %20 for each space, and without the colon that
    // the composer's subject has in the next test.
    EXPECT_EQ(_opened, std::vector<std::string>{"mailto:feedback@example.com?subject=Feedback%20Doriva%20TV%20iOS%201.3"});
    EXPECT_EQ(_about->presentedViewController(), nullptr);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(AboutControllerTest, TheComposerIsFilledUnderABlackBarAndClosesOnEveryResult) {
    MailComposeViewController::setCanSendMail(true);
    for (const bool send : {false, true}) {
        SCOPED_TRACE(send ? "send" : "cancel");
        tapView(*_about->btnSendEmail());
        _driver->advance(1);
        // The composer is fetched anew in each pass, since the previous one has been dismissed by
        // then. The cast gives null when nothing, or some other controller, is presented.
        auto* composer = dynamic_cast<MailComposeViewController*>(_about->presentedViewController());
        ASSERT_TRUE(composer);
        EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"feedback@example.com"});
        EXPECT_EQ(composer->subject(), "Feedback: Doriva TV iOS 1.3");
        EXPECT_EQ(composer->messageBody(), "");
        EXPECT_EQ(composer->navigationBar()->barStyle(), BarStyle::Black);
        if (send) {
            composer->send();
        } else {
            composer->cancel();
        }
        _driver->advance(1);
        EXPECT_EQ(_about->presentedViewController(), nullptr);
        EXPECT_TRUE(AlertView::visibleAlerts().empty());
    }
    // The count runs over both passes, so one entry means that cancelling and sending together
    // reached the opener just once.
    EXPECT_TRUE(_opened.size() == 1 && _opened[0].starts_with("mailto:feedback@example.com")) << "the sent mail";
}

TEST_F(AboutControllerTest, TheShareSheetOffersThePageAddressAsText) {
    // The sheet has to come up offline too, because sharing the address needs no network check.
    _reachability->setReachable(false);
    tapView(*_about->btnShare());
    _driver->advance(1);
    auto* sheet = dynamic_cast<ActivityViewController*>(_about->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->activityItems(), std::vector<std::string>{"http://www.example.com/doriva"});
}

class StartupTest : public doriva::test::AppScreenTest {
protected:
    // The driver makes no window, because the delegate creates its own and the test expects that
    // one to be the key window.
    TestDriverOptions options() override { return TestDriverOptions{.createWindow = false}; }
};

TEST_F(StartupTest, ChannelsIsSelectedUnderABlackBarGuideIsBetweenAndAboutHasNoBar) {
    // Registered before the launch, since the first fetch already runs during it. The single
    // channel here is the single row expected in the list below.
    _server.answer("/dorivatv", listAnswer({{"One", "http://h/1"}}));
    app::AppDelegate delegate(Size{800, 600});
    // Starts as false, so the assertion also fails if the driver never runs the callback.
    bool launched = false;
    _driver->launch([&] { launched = delegate.didFinishLaunching(); });
    ASSERT_TRUE(launched);
    _driver->step();
    const auto& tabs = delegate.tabBarController();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(delegate.window().get(), Window::keyWindow());
    ASSERT_EQ(tabs->viewControllers().size(), 3u);
    EXPECT_EQ(tabs->selectedIndex(), 0);
    auto navigation = std::dynamic_pointer_cast<NavigationController>(tabs->viewControllers()[0]);
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->navigationBar()->barStyle(), BarStyle::Black);
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    EXPECT_EQ(navigation->navigationBar()->title(), "Channels");
    auto list = std::dynamic_pointer_cast<app::ChannelListController>(navigation->viewControllers().at(0));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tabBarItem().imageName, "tower");
    // Nothing waits for the catalogue before this line: the launch and one step have to be enough
    // for the row to appear.
    EXPECT_EQ(list->tableViewChannelList()->numberOfRowsInSection(0), 1) << "the first fetch ran at launch";
    auto guideTab = std::dynamic_pointer_cast<NavigationController>(tabs->viewControllers()[1]);
    ASSERT_TRUE(guideTab);
    EXPECT_EQ(guideTab->navigationBar()->title(), "Guide");
    EXPECT_EQ(guideTab->viewControllers().at(0)->tabBarItem().imageName, "guide");
    auto about = std::dynamic_pointer_cast<AboutController>(tabs->viewControllers()[2]);
    ASSERT_TRUE(about);
    // The other two tabs wrap their screens in a navigation controller; About is put into the tabs
    // directly.
    EXPECT_EQ(about->navigationController(), nullptr);

    // The tabs are titled after the screens; the third one shows About.
    const auto& buttons = tabs->tabBar()->buttons();
    ASSERT_EQ(buttons.size(), 3u);
    tapView(*buttons[2]);
    _driver->advance(0.5);
    EXPECT_EQ(tabs->selectedIndex(), 2);
    EXPECT_TRUE(about->isViewLoaded());
    EXPECT_EQ(about->view()->superview(), tabs->view().get()) << "directly in the tabs, under no bar";
    EXPECT_EQ(about->view()->frame().y(), 0);
}

}  // namespace

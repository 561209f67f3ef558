// The share sheet, the mail composer and its mailto fallback, the openURL seam and the
// device idiom, on a headless window in virtual time.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Sharing text and sending mail are driven from one screen, with URL opening replaced by a
// function that records each URL and returns an answer the test picks. Without mail the screen
// opens a mailto URL itself; otherwise it presents a composer, hears the outcome as its delegate
// and dismisses it. Sending from the composer also ends at the opener, whose answer decides
// between sent and failed. The opener and the mail setting outlive a single test, so the fixture
// puts them back.
const char* const kWebsite = "http://www.example.com/doriva";
// The expected mailto URLs below spell this address out, so they must change with it.
const char* const kFeedbackAddress = "feedback@example.com";

// A screen that shares and mails the way the About screen does, and dismisses the composer
// whatever it reports.
class Screen : public ViewController, public MailComposeViewControllerDelegate {
public:
    // The two paths carry different subjects: the fallback has no colon after "Feedback", while
    // the composer's has one, which shows up as %3A in the recorded URL.
    void sendEmail() {
        if (!MailComposeViewController::canSendMail()) {
            // This string goes to openURL whole, so its subject is already percent-encoded; the
            // composer below takes plain text and does its own encoding.
            Application::shared().openURL(std::string("mailto:") + kFeedbackAddress +
                                          "?subject=Feedback%20Doriva%20TV%20iOS%201.3");
            return;
        }
        auto composer = std::make_shared<MailComposeViewController>();
        // The delegate interface is a separate base of this class, so reaching it from
        // shared_from_this() takes a dynamic cast, which keeps sharing ownership. The screen must
        // itself be held by a shared_ptr, as the fixture's is.
        composer->setMailComposeDelegate(std::dynamic_pointer_cast<MailComposeViewControllerDelegate>(shared_from_this()));
        composer->setToRecipients({kFeedbackAddress});
        composer->setSubject("Feedback: Doriva TV iOS 1.3");
        composer->navigationBar()->setBarStyle(BarStyle::Black);
        presentViewController(composer, true);
    }
    void mailComposeController(MailComposeViewController&, MailComposeResult result, const Error* error) override {
        results.push_back(result);
        // A null error clears the domain, so a failure from an earlier round does not linger.
        errorDomain = error ? error->domain : std::string();
        dismissViewController(true);
    }
    std::vector<MailComposeResult> results;
    std::string errorDomain;
};

class ShareAndMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        setRootViewController(_driver.window(), _screen);
        // The answer is read at each call, so a test can change _openerAnswer after SetUp.
        Application::shared().setURLOpener([this](const std::string& url) {
            _opened.push_back(url);
            return _openerAnswer;
        });
    }
    void TearDown() override {
        // The opener captures this fixture, which is destroyed after the test, so it must not stay
        // installed.
        Application::shared().setURLOpener(nullptr);
        MailComposeViewController::setCanSendMail(false);
        setRootViewController(_driver.window(), nullptr);
    }
    void tapView(const View& view) { _driver.tap(view.convertRectToView(view.bounds(), nullptr).center()); }

    TestDriver _driver{TestDriverOptions{.windowSize = {480, 640}}};
    std::shared_ptr<Screen> _screen = std::make_shared<Screen>();
    std::vector<std::string> _opened;
    bool _openerAnswer = true;
};

TEST_F(ShareAndMailTest, TheShareSheetCopiesItsTextOrCancels) {
    struct Case {
        const char* name;
        bool copy;
        const char* clipboardAfter;
        const char* activity;
    };
    for (const Case& c : {Case{"copy", true, kWebsite, ActivityTypeCopyToPasteboard}, Case{"cancel", false, "before", ""}}) {
        SCOPED_TRACE(c.name);
        // Starting from known text lets the cancel case prove that the pasteboard was left alone.
        ASSERT_TRUE(Pasteboard::general().setString("before"));
        auto sheet = std::make_shared<ActivityViewController>(std::vector<std::string>{kWebsite});
        // Stays empty until the handler runs, which tells "never called" apart from a cancel,
        // reported as an empty type and false.
        std::optional<std::pair<std::string, bool>> finished;
        sheet->setCompletionHandler([&](const std::string& type, bool completed) { finished.emplace(type, completed); });
        _screen->presentViewController(sheet, true);
        // The extra 0.1 carries time past the end of the animation, so the sheet is in place
        // before it is tapped.
        _driver.advance(ViewController::kPresentationDuration + 0.1);
        ASSERT_EQ(_driver.window().overlays().size(), 1u);
        EXPECT_EQ(_screen->presentedViewController(), sheet.get());

        tapView(c.copy ? *sheet->copyButton() : *sheet->cancelButton());
        _driver.advance(ViewController::kPresentationDuration + 0.1);
        EXPECT_EQ(Pasteboard::general().string(), c.clipboardAfter);
        EXPECT_TRUE(_driver.window().overlays().empty());
        EXPECT_EQ(_screen->presentedViewController(), nullptr);
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->first, c.activity);
        EXPECT_EQ(finished->second, c.copy);
    }
}

TEST_F(ShareAndMailTest, WithoutAMailAccountTheMailtoURLGoesThroughTheOpener) {
    EXPECT_FALSE(MailComposeViewController::canSendMail()) << "the desktop has no mail account";
    _screen->sendEmail();
    EXPECT_EQ(_opened, std::vector<std::string>{"mailto:feedback@example.com?subject=Feedback%20Doriva%20TV%20iOS%201.3"});
    EXPECT_EQ(_screen->presentedViewController(), nullptr);
    // The opener only sees URLs with a scheme.
    EXPECT_FALSE(Application::shared().openURL("no scheme here"));
    // The count is unchanged although the opener would have answered true: the text was refused
    // before reaching it.
    EXPECT_EQ(_opened.size(), 1u);
    // The "&" in the subject has to become %26, or it would end the subject and start a new
    // parameter. Spaces become %20, the colon %3A and the line break %0A, while the comma between
    // the recipients stays as it is.
    EXPECT_EQ(MailComposeViewController::mailtoURL({"a@example.com", "b@example.com"}, "Hi: you & me", "line 1\nline 2"),
              "mailto:a@example.com,b@example.com?subject=Hi%3A%20you%20%26%20me&body=line%201%0Aline%202");
}

TEST_F(ShareAndMailTest, TheComposerReportsEachEndingAndIsDismissedByItsDelegate) {
    // Without this sendEmail would take the mailto fallback and present no composer.
    MailComposeViewController::setCanSendMail(true);
    struct Case {
        const char* name;
        bool send;
        bool openerAnswer;
        MailComposeResult result;
        const char* errorDomain;
    };
    for (const Case& c : {Case{"cancel", false, true, MailComposeResult::Cancelled, ""},
                          Case{"send", true, true, MailComposeResult::Sent, ""},
                          Case{"send fails", true, false, MailComposeResult::Failed, MailComposeErrorDomain}}) {
        SCOPED_TRACE(c.name);
        // The rounds share one fixture, so the records of the last one are cleared first.
        _opened.clear();
        _screen->results.clear();
        _openerAnswer = c.openerAnswer;
        _screen->sendEmail();
        _driver.advance(ViewController::kPresentationDuration + 0.1);
        // This pointer does not own the composer, so it is not used again once the tap below has
        // led to its dismissal.
        auto* composer = dynamic_cast<MailComposeViewController*>(_screen->presentedViewController());
        ASSERT_NE(composer, nullptr);
        EXPECT_EQ(composer->navigationBar()->backgroundColor(), Color::black());
        EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{kFeedbackAddress});
        // The screen sets no body, which is why the URL expected below ends after the subject.
        EXPECT_TRUE(composer->messageBody().empty());

        tapView(c.send ? *composer->navigationBar()->rightButton() : *composer->navigationBar()->leftButton());
        _driver.advance(ViewController::kPresentationDuration + 0.1);
        EXPECT_EQ(_screen->results, std::vector<MailComposeResult>{c.result});
        EXPECT_EQ(_screen->errorDomain, c.errorDomain);
        EXPECT_EQ(_screen->presentedViewController(), nullptr);
        EXPECT_TRUE(_driver.window().overlays().empty());
        // The URL is recorded even when sending fails, since the opener notes it before giving its
        // answer. Cancelling never reaches the opener.
        if (c.send) {
            EXPECT_EQ(_opened, std::vector<std::string>{"mailto:feedback@example.com?subject=Feedback%3A%20Doriva%20TV%20iOS%201.3"});
        } else {
            EXPECT_TRUE(_opened.empty());
        }
    }
}

TEST_F(ShareAndMailTest, ADesktopAnswersTabletUnlessTestsSayOtherwise) {
    EXPECT_EQ(Device::currentDevice().userInterfaceIdiom(), UserInterfaceIdiom::Pad);
    Device::currentDevice().setUserInterfaceIdiom(UserInterfaceIdiom::Phone);
    EXPECT_EQ(Device::currentDevice().userInterfaceIdiom(), UserInterfaceIdiom::Phone);
    // Unspecified is an override like the others, not a way back to the default; only nullopt
    // removes the override.
    Device::currentDevice().setUserInterfaceIdiom(UserInterfaceIdiom::Unspecified);
    EXPECT_EQ(Device::currentDevice().userInterfaceIdiom(), UserInterfaceIdiom::Unspecified);
    Device::currentDevice().setUserInterfaceIdiom(std::nullopt);
    EXPECT_EQ(Device::currentDevice().userInterfaceIdiom(), UserInterfaceIdiom::Pad);
}

}  // namespace

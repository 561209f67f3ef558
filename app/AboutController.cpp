/*
 * Ties the named outlets and actions of an interface file to this controller, then answers each
 * action by handing the work to the desktop or to a presented controller. The constructor
 * registers names; viewDidLoad() copies the web address from Settings, and both browsing and
 * sharing read that copy, so it is empty until the view has loaded. The browse button and the logo
 * tap meet in openWebsite(). Mail written in the composer comes back through
 * mailComposeController(), which closes it.
 */
#include "app/AboutController.h"

#include "app/ChannelListController.h"
#include "app/Settings.h"
#include "platform/net/Reachability.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace app {

using namespace platform::ui;

AboutController::AboutController(std::string nibName, std::string bundle)
    : ViewController(std::move(nibName), std::move(bundle)) {
    // The members are still null at this point, so nothing in the constructor may use them.
    registerOutlet("imvAppLogo", _imvAppLogo);
    registerOutlet("btnSendEmail", _btnSendEmail);
    registerOutlet("btnBrowseSite", _btnBrowseSite);
    registerOutlet("btnShare", _btnShare);
    // The actions run while the view lives, which this controller owns.
    registerAction("browseSite:", [this](Control& sender) { browseSite(sender); });
    registerAction("sendEmail:", [this](Control& sender) { sendEmail(sender); });
    registerAction("shareApp:", [this](Control& sender) { shareApp(sender); });
    setTitle("info");
    setTabBarItem(TabBarItem{"info", platform::Image::named("info")});
}

void AboutController::viewDidLoad() {
    ViewController::viewDidLoad();
    _website = Settings::shared().website;
    // Needs the logo outlet, so it comes after the base class has had its turn.
    enableAppLogoGestureRecognizer();
}

void AboutController::enableAppLogoGestureRecognizer() {
    // Without a logo in the interface the screen still works: the browse button opens the same
    // page.
    if (!_imvAppLogo) return;
    _imvAppLogo->setUserInteractionEnabled(true);
    auto tap = std::make_shared<TapGestureRecognizer>();
    // Holding a shared pointer here would close a cycle of controller, logo view, recognizer and
    // lambda.
    tap->addTarget([this](GestureRecognizer&) { openWebsite(); });
    _imvAppLogo->addGestureRecognizer(tap);
}

void AboutController::browseSite(Control&) { openWebsite(); }

void AboutController::openWebsite() {
    // Asked anew at each tap, so a connection that has come back is noticed without reopening the
    // screen.
    if (checkInternetConnection()) {
        Application::shared().openURL(_website);
        return;
    }
    auto alert = std::make_shared<AlertView>(kNoInternetTitle, kNoInternetMessage,
                                             std::dynamic_pointer_cast<AlertViewDelegate>(shared_from_this()),
                                             kNoInternetButton);
    alert->show();
}

void AboutController::sendEmail(Control&) {
    const std::string& address = Settings::shared().feedbackAddress;
    if (!MailComposeViewController::canSendMail()) {
        // The query's spaces are already written as %20, as a URL needs; the composer below takes
        // its subject as plain text.
        Application::shared().openURL("mailto:" + address + kMailtoQuery);
        return;
    }
    auto composer = std::make_shared<MailComposeViewController>();
    // Set before presenting, since the delegate method is what closes the composer.
    // shared_from_this() needs a controller owned by a shared pointer.
    composer->setMailComposeDelegate(std::dynamic_pointer_cast<MailComposeViewControllerDelegate>(shared_from_this()));
    composer->setToRecipients({address});
    composer->setSubject(kMailSubject);
    composer->navigationBar()->setBarStyle(BarStyle::Black);
    presentViewController(composer, true);
}

void AboutController::mailComposeController(MailComposeViewController&, MailComposeResult, const platform::Error*) {
    // Cancelled, saved, sent or failed: nothing is shown, the composer just closes.
    dismissViewController(true);
}

void AboutController::shareApp(Control&) {
    presentViewController(std::make_shared<ActivityViewController>(std::vector<std::string>{_website}), true);
}

bool AboutController::checkInternetConnection() const {
    return platform::Reachability::shared().isInternetReachable();
}

}  // namespace app

#pragma once
// The About screen, second tab: the logo and three buttons, from the interface file
// "AboutController". The web page (button or a tap on the logo) opens in the desktop's
// browser when the internet is reachable, else the "Doriva TV" alert says so; the feedback
// button writes a mail in the composer, or hands a mailto URL to the desktop when the composer
// cannot send; the share button offers the web page address as text.
//
// Main thread only; made with std::make_shared.

#include <memory>
#include <string>

#include "platform/ui/AlertView.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class Control;
class ImageView;
}  // namespace platform::ui

namespace app {

class AboutController : public platform::ui::ViewController,
                        public platform::ui::MailComposeViewControllerDelegate,
                        public platform::ui::AlertViewDelegate {
public:
    static constexpr const char* kMailSubject = "Feedback: Doriva TV iOS 1.3";
    static constexpr const char* kMailtoQuery = "?subject=Feedback%20Doriva%20TV%20iOS%201.3";

    // initWithNibName:bundle: titles the screen "info" with the tab image "info".
    explicit AboutController(std::string nibName = "AboutController", std::string bundle = std::string());

    void viewDidLoad() override;
    void enableAppLogoGestureRecognizer();

    void browseSite(platform::ui::Control& sender);
    void openWebsite();
    void sendEmail(platform::ui::Control& sender);
    void shareApp(platform::ui::Control& sender);
    bool checkInternetConnection() const;

    void mailComposeController(platform::ui::MailComposeViewController& controller,
                               platform::ui::MailComposeResult result, const platform::Error* error) override;

    // --- properties
    const std::shared_ptr<platform::ui::ImageView>& imvAppLogo() const { return _imvAppLogo; }
    const std::shared_ptr<platform::ui::Button>& btnSendEmail() const { return _btnSendEmail; }
    const std::shared_ptr<platform::ui::Button>& btnBrowseSite() const { return _btnBrowseSite; }
    const std::shared_ptr<platform::ui::Button>& btnShare() const { return _btnShare; }
    const std::string& website() const { return _website; }

private:
    std::shared_ptr<platform::ui::ImageView> _imvAppLogo;
    std::shared_ptr<platform::ui::Button> _btnSendEmail;
    std::shared_ptr<platform::ui::Button> _btnBrowseSite;
    std::shared_ptr<platform::ui::Button> _btnShare;
    std::string _website;
};

}  // namespace app

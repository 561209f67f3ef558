#pragma once
// The mail composer: a navigation stack with one screen that shows the message being written
// (recipients, subject, body) under a bar with "Cancel" and "Send".
//
// This desktop has no mail account inside the application, so canSendMail() answers false
// and screens take their mailto fallback (Application::openURL). setCanSendMail(true) lets
// tests and the test driver walk the composer path instead. There, "Send" hands the message
// to the desktop's mail handler as a mailto URL (through Application::openURL) and reports
// Sent, or Failed with an error when nothing took the URL; "Cancel" reports Cancelled. Either
// way the composer does not dismiss itself: its delegate does.
//
// Made with std::make_shared. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/NavigationController.h"

namespace platform::ui {

class Label;
class MailComposeViewController;

// Values as the platform has always numbered them.
enum class MailComposeResult : int32_t {
    Cancelled = 0,
    Saved = 1,
    Sent = 2,
    Failed = 3,
};

extern const char* const MailComposeErrorDomain;
constexpr int MailComposeErrorSendFailed = 1;

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // error: set only for Failed.
    virtual void mailComposeController(MailComposeViewController& controller, MailComposeResult result,
                                       const Error* error) = 0;
};

class MailComposeViewController : public NavigationController {
public:
    MailComposeViewController();

    static bool canSendMail();
    // The seam for the composer path; false is the desktop's own answer.
    static void setCanSendMail(bool can);

    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) {
        _delegate = std::move(delegate);
    }
    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return _delegate.lock(); }

    void setToRecipients(std::vector<std::string> recipients);
    const std::vector<std::string>& toRecipients() const { return _toRecipients; }
    void setSubject(std::string subject);
    const std::string& subject() const { return _subject; }
    void setMessageBody(std::string body);
    const std::string& messageBody() const { return _body; }

    // What the bar's buttons do.
    void send();
    void cancel();

    // "mailto:" with the recipients, then the subject and body as query fields, each
    // percent-encoded; empty fields are left out.
    static std::string mailtoURL(const std::vector<std::string>& recipients, const std::string& subject,
                                 const std::string& body);

private:
    void report(MailComposeResult result, const Error* error);
    void refresh();

    std::weak_ptr<MailComposeViewControllerDelegate> _delegate;
    std::vector<std::string> _toRecipients;
    std::string _subject;
    std::string _body;
    std::shared_ptr<Label> _toLabel;
    std::shared_ptr<Label> _subjectLabel;
    std::shared_ptr<Label> _bodyLabel;
};

}  // namespace platform::ui

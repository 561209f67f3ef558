/*
 * Shows a message in a one-screen navigation stack and hands it on as a mailto URL when it is
 * sent. The setters store recipients, subject and body, then call refresh(), which rewrites three
 * labels and the form's title. The composer shares those labels with the form, so text set before
 * the form's view loads is already there when viewDidLoad() places them. send() and cancel() both
 * end in report(), which passes the outcome to the delegate.
 */
#include "platform/ui/MailComposeViewController.h"

#include <cstdio>

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform::ui {

const char* const MailComposeErrorDomain = "MailComposeErrorDomain";

namespace {

constexpr double kFieldHeight = 36;   // points
constexpr double kFieldMargin = 10;   // points
constexpr double kFieldFontSize = 15; // points
const char* const kNewMessageTitle = "New Message";

// One flag for the whole process; send() does not consult it.
bool canSendMailSetting = false;  // main thread

// Plain ASCII ranges, independent of the locale; the bytes of a multi-byte UTF-8 character are
// 0x80 or above and fall outside them.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Percent-encodes every byte outside the unreserved set and `keep`.
std::string percentEncode(const std::string& text, const std::string& keep) {
    std::string out;
    for (const char ch : text) {
        // Without the cast a byte such as 0xC3 could be negative and print as FFFFFFC3. With it,
        // "é" in UTF-8 becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || keep.find(ch) != std::string::npos) {
            out += ch;
            continue;
        }
        // Room for '%', two hex digits and the terminating zero.
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%%%02X", c);
        out += buffer;
    }
    return out;
}

std::shared_ptr<Label> makeField() {
    auto label = std::make_shared<Label>();
    label->setFontSize(kFieldFontSize);
    label->setTextColor(Color::white(0.2));
    label->setAutoresizingMask(AutoresizingFlexibleWidth);
    return label;
}

// The message form, the composer's only screen.
class MailComposeForm : public ViewController {
public:
    MailComposeForm(std::shared_ptr<Label> to, std::shared_ptr<Label> subject, std::shared_ptr<Label> body)
        : _to(std::move(to)), _subject(std::move(subject)), _body(std::move(body)) {}

    void viewDidLoad() override {
        const auto& root = view();
        root->setBackgroundColor(Color::whiteColor());
        // A root 320 points wide leaves 300 for the labels. The rows then start at 0, 36 and 72,
        // and the body's ends at 216.
        const double width = root->bounds().width() - 2 * kFieldMargin;
        _to->setFrame(Rect(kFieldMargin, 0, width, kFieldHeight));
        _subject->setFrame(Rect(kFieldMargin, kFieldHeight, width, kFieldHeight));
        _body->setFrame(Rect(kFieldMargin, 2 * kFieldHeight, width, kFieldHeight * 4));
        _body->setNumberOfLines(0);
        root->addSubview(_to);
        root->addSubview(_subject);
        root->addSubview(_body);
    }

private:
    std::shared_ptr<Label> _to;
    std::shared_ptr<Label> _subject;
    std::shared_ptr<Label> _body;
};

}  // namespace

MailComposeViewController::MailComposeViewController()
    : _toLabel(makeField()), _subjectLabel(makeField()), _bodyLabel(makeField()) {
    // The form has to be on the stack before refresh() runs, because refresh() sets the title on
    // topViewController().
    pushViewController(std::make_shared<MailComposeForm>(_toLabel, _subjectLabel, _bodyLabel), false);
    auto cancelButton = makeBarButton("Cancel");
    // The handlers hold a plain `this`: a shared pointer would form a cycle through the bar and
    // its button, and none exists yet inside a constructor.
    cancelButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) { cancel(); });
    auto sendButton = makeBarButton("Send");
    sendButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) { send(); });
    navigationBar()->setLeftButton(cancelButton);
    navigationBar()->setRightButton(sendButton);
    refresh();
}

bool MailComposeViewController::canSendMail() { return canSendMailSetting; }

void MailComposeViewController::setCanSendMail(bool can) { canSendMailSetting = can; }

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    _toRecipients = std::move(recipients);
    refresh();
}

void MailComposeViewController::setSubject(std::string subject) {
    _subject = std::move(subject);
    refresh();
}

void MailComposeViewController::setMessageBody(std::string body) {
    _body = std::move(body);
    refresh();
}

void MailComposeViewController::refresh() {
    std::string to;
    for (const std::string& recipient : _toRecipients) to += (to.empty() ? "" : ", ") + recipient;
    _toLabel->setText("To: " + to);
    _subjectLabel->setText("Subject: " + _subject);
    _bodyLabel->setText(_body);
    if (ViewController* form = topViewController()) form->setTitle(_subject.empty() ? kNewMessageTitle : _subject);
}

// Recipients "a@b" and "c@d", subject "Hi there" and body "x&y" give
// "mailto:a@b,c@d?subject=Hi%20there&body=x%26y". A comma inside a recipient becomes %2C, so it
// cannot pass for the separator between two.
std::string MailComposeViewController::mailtoURL(const std::vector<std::string>& recipients,
                                                 const std::string& subject, const std::string& body) {
    std::string url = "mailto:";
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i > 0) url += ',';
        url += percentEncode(recipients[i], "@!$'()*+;=");
    }
    char separator = '?';
    if (!subject.empty()) {
        // The first field present takes '?', so a body without a subject follows '?' and not '&'.
        url += separator + std::string("subject=") + percentEncode(subject, "");
        separator = '&';
    }
    if (!body.empty()) url += separator + std::string("body=") + percentEncode(body, "");
    return url;
}

void MailComposeViewController::send() {
    // The delegate may drop the last outside reference to the composer while it handles the
    // report; this one lasts until the method returns.
    auto keepAlive = weak_from_this().lock();
    if (Application::shared().openURL(mailtoURL(_toRecipients, _subject, _body))) {
        report(MailComposeResult::Sent, nullptr);
        return;
    }
    // The error lives on this stack frame, so the delegate may use the pointer only during the
    // call.
    const Error error{MailComposeErrorDomain, MailComposeErrorSendFailed, "The message could not be handed to a mail application."};
    report(MailComposeResult::Failed, &error);
}

void MailComposeViewController::cancel() {
    auto keepAlive = weak_from_this().lock();
    report(MailComposeResult::Cancelled, nullptr);
}

void MailComposeViewController::report(MailComposeResult result, const Error* error) {
    if (auto delegate = _delegate.lock()) delegate->mailComposeController(*this, result, error);
}

}  // namespace platform::ui

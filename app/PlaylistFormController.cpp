#include "app/PlaylistFormController.h"

#include "app/RoundedButton.h"
#include "app/Settings.h"
#include "app/library/ChannelCatalogue.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr double kMargin = 16;       // points
constexpr double kLabelWidth = 100;  // points
constexpr double kRowHeight = 36;    // points
constexpr double kRowSpacing = 12;   // points

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

PlaylistFormController::PlaylistFormController(std::shared_ptr<ChannelCatalogue> catalogue,
                                               std::optional<library::Provider> provider)
    : _catalogue(std::move(catalogue)), _provider(provider.value_or(library::Provider{})) {
    setTitle(provider ? "Edit Playlist" : "Add Playlist");
}

std::vector<std::string> PlaylistFormController::splitAddresses(const std::string& text) {
    std::vector<std::string> addresses;
    std::string current;
    for (const char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty()) addresses.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    return addresses;
}

void PlaylistFormController::loadView() {
    ViewController::loadView();
    auto root = view();
    root->setBackgroundColor(Color::white(0.96));
    const double width = root->bounds().width();
    double y = kMargin;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    const auto addField = [&](const std::string& title, const std::string& placeholder, const std::string& text) {
        auto label = std::make_shared<Label>();
        label->setText(title);
        label->setFontSize(15);
        label->setFrame(Rect(kMargin, y, kLabelWidth, kRowHeight));
        root->addSubview(label);
        auto field = std::make_shared<TextField>(
            Rect(kMargin + kLabelWidth, y, std::max(80.0, width - 2 * kMargin - kLabelWidth), kRowHeight));
        field->setAutoresizingMask(AutoresizingFlexibleWidth);
        field->setPlaceholder(placeholder);
        field->setFontSize(15);
        field->setBackgroundColor(Color::whiteColor());
        field->layer()->setBorderColor(Color::white(0.7));
        field->layer()->setBorderWidth(1);
        field->layer()->setCornerRadius(4);
        field->setText(text);
        field->addTarget(ControlEvent::EditingDidEndOnExit, [weakSelf](Control&) {
            if (auto self = std::static_pointer_cast<PlaylistFormController>(weakSelf.lock())) self->save();
        });
        root->addSubview(field);
        y += kRowHeight + kRowSpacing;
        return field;
    };
    _name = addField("Name", "My playlist", _provider.name);
    _address = addField("Address", "https://example.org/playlist.m3u", _provider.isBuiltIn ? "" : _provider.address);
    _guide = addField("Guide", "Optional: guide addresses", joined(_provider.guideAddresses));
    _userAgent = addField("User agent", "Optional", _provider.userAgent);
    if (_provider.isBuiltIn) {
        // The build's endpoint follows the build's settings; only its name and state change.
        _address->setPlaceholder("The application's own channel list");
        _address->setEnabled(false);
    }

    double x = kMargin + kLabelWidth;
    const auto addButton = [&](const std::string& title, void (PlaylistFormController::*action)()) {
        auto button = makeRoundedButton(title);
        button->setFrame(Rect(x, y, button->frame().width(), button->frame().height()));
        x += button->frame().width() + kRowSpacing;
        button->addTarget(ControlEvent::TouchUpInside, [weakSelf, action](Control&) {
            if (auto self = std::static_pointer_cast<PlaylistFormController>(weakSelf.lock())) (self.get()->*action)();
        });
        root->addSubview(button);
        return button;
    };
    _save = addButton("Save", &PlaylistFormController::save);
    _delete = addButton("Delete", &PlaylistFormController::deleteProvider);
    _enable = addButton(_provider.enabled ? "Disable" : "Enable", &PlaylistFormController::toggleEnabled);
    y += _save->frame().height() + kRowSpacing;

    _status = std::make_shared<Label>();
    _status->setFontSize(15);
    _status->setNumberOfLines(3);
    _status->setFrame(Rect(kMargin + kLabelWidth, y, std::max(80.0, width - 2 * kMargin - kLabelWidth), 60));
    _status->setAutoresizingMask(AutoresizingFlexibleWidth);
    root->addSubview(_status);
    updateButtons();
}

void PlaylistFormController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (_name && !_name->isFocused() && (!_address || !_address->isFocused())) _name->becomeFocused();
}

void PlaylistFormController::updateButtons() {
    const bool saved = _provider.id != 0;
    _delete->setHidden(!saved);
    _enable->setHidden(!saved);
    _enable->setTitle(_provider.enabled ? "Disable" : "Enable", ControlState::Normal);
}

void PlaylistFormController::showStatus(const std::string& text, bool error) {
    _status->setText(text);
    _status->setTextColor(error ? Color::rgba(0.75, 0.1, 0.1) : Color::rgba(0.1, 0.45, 0.1));
}

void PlaylistFormController::save() {
    if (!isViewLoaded()) return;
    library::Provider provider = _provider;
    provider.name = trimmed(_name->text());
    provider.guideAddresses = splitAddresses(_guide->text());
    provider.userAgent = trimmed(_userAgent->text());
    if (!provider.isBuiltIn) {
        provider.address = trimmed(_address->text());
        if (provider.address.empty()) {
            showStatus("Enter the playlist's address.", true);
            return;
        }
        if (!isChannelListLocation(provider.address)) {
            showStatus("The address must be an http or https URL, a file: URL or a file's path.", true);
            return;
        }
    }
    if (provider.name.empty()) provider.name = provider.isBuiltIn ? ChannelCatalogue::kBuiltInProviderName : provider.address;
    for (const auto& guide : provider.guideAddresses) {
        if (!isChannelListLocation(guide)) {
            showStatus("The guide address '" + guide + "' is not an http or https URL or a file.", true);
            return;
        }
    }
    showStatus("Fetching\u2026", false);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    const size_t before = _catalogue->providers().size();
    const bool saved = _catalogue->saveProvider(provider, [weakSelf](bool ok, const std::string& outcome) {
        auto self = std::static_pointer_cast<PlaylistFormController>(weakSelf.lock());
        if (self) self->showStatus(outcome, !ok);
    });
    if (!saved) {
        showStatus(_catalogue->library().isReadOnly() ? _catalogue->library().notice()
                                                      : "The playlist could not be saved.",
                   true);
        return;
    }
    // A new provider is the last one now; later saves edit it.
    if (_provider.id == 0 && _catalogue->providers().size() > before) {
        provider.id = _catalogue->providers().back().record.id;
    }
    _provider = provider;
    setTitle("Edit Playlist");
    updateButtons();
}

void PlaylistFormController::deleteProvider() {
    if (_provider.id == 0) return;
    if (!_catalogue->deleteProvider(_provider.id)) {
        showStatus("The playlist could not be deleted.", true);
        return;
    }
    if (auto* navigation = navigationController()) navigation->popViewController(true);
}

void PlaylistFormController::toggleEnabled() {
    if (_provider.id == 0) return;
    library::Provider provider = _provider;
    provider.enabled = !provider.enabled;
    if (!_catalogue->saveProvider(provider, {})) {
        showStatus("The playlist could not be saved.", true);
        return;
    }
    _provider = provider;
    showStatus(provider.enabled ? "Enabled" : "Disabled", false);
    updateButtons();
}

}  // namespace app

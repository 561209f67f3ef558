/*
 * Builds the form for one playlist record and writes the edited record back through the catalogue.
 * loadView() makes the controls and lists them in `_rows`; layoutRows() then stacks the rows that
 * belong to the chosen kind, and updateButtons() brings marks, titles and visibility in line with
 * the state. save() fills a copy of `_provider` from the fields, checks it and hands it over, and
 * the copy replaces `_provider` only when the catalogue has accepted it. An id of 0 stands for a
 * playlist not saved yet: it hides Delete and Enable and makes the password compulsory.
 */
#include "app/PlaylistFormController.h"

#include "app/RoundedButton.h"
#include "app/Settings.h"
#include "app/library/ChannelCatalogue.h"
#include "app/xtream/XtreamClient.h"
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
constexpr const char* kAddressKindTitle = "M3U or JSON address";
constexpr const char* kXtreamKindTitle = "Xtream Codes";
constexpr const char* kRememberTitle = "Remember in a file only I can read";

// Writes addresses in a form that splitAddresses() reads back: {"a", "b"} gives "a, b", which
// splits into the same two.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Strips blanks and tabs at both ends and keeps those inside: in " a b " the first kept character
// is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters remain, "a b". Text of blanks alone gives
// an empty string, which the callers treat as not filled in.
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

// The comma added to the text ends the last address like the others, so no step is needed after
// the loop. In "a, b" the first comma stores "a", the blank finds nothing collected, and the added
// comma stores "b".
std::vector<std::string> PlaylistFormController::splitAddresses(const std::string& text) {
    std::vector<std::string> addresses;
    std::string current;
    for (const char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty()) addresses.push_back(std::move(current));
            // A moved-from string has no specified content; clearing it makes the next address
            // start empty.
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
    // The room right of the labels: a width of 1024 gives 1024 - 32 - 100 = 892 points. A view 200
    // wide would leave 68, so the minimum of 80 applies.
    const double fieldWidth = std::max(80.0, width - 2 * kMargin - kLabelWidth);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    const auto makeLabel = [&](const std::string& title) {
        auto label = std::make_shared<Label>();
        label->setText(title);
        label->setFontSize(15);
        label->setFrame(Rect(kMargin, 0, kLabelWidth, kRowHeight));
        root->addSubview(label);
        return label;
    };
    // Adds a label and a text field as one row. Their y is 0 here because layoutRows() sets it.
    // `onlyFor` names the kind that shows the row, nullopt both. The handler holds the controller
    // weakly, since the controller holds the field and a strong pointer would keep both alive for
    // good.
    const auto addField = [&](const std::string& title, const std::string& placeholder, const std::string& text,
                              std::optional<library::ProviderKind> onlyFor) {
        auto label = makeLabel(title);
        auto field = std::make_shared<TextField>(Rect(kMargin + kLabelWidth, 0, fieldWidth, kRowHeight));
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
        _rows.push_back({label, field, onlyFor});
        return field;
    };
    // Makes a button whose action gets the controller, if it still exists. It adds no row: the
    // caller places the button in a row of its own or in a shared container.
    const auto addButton = [&](const std::string& title, auto action) {
        auto button = makeRoundedButton(title);
        button->addTarget(ControlEvent::TouchUpInside, [weakSelf, action](Control&) {
            if (auto self = std::static_pointer_cast<PlaylistFormController>(weakSelf.lock())) action(*self);
        });
        root->addSubview(button);
        return button;
    };

    // Both are set before the rows are made, because layoutRows() and updateButtons() read them at
    // the end of this method.
    _kind = _provider.kind;
    _rememberInFile = _provider.rememberPasswordInFile;
    const bool xtream = _kind == library::ProviderKind::Xtream;
    // The kind: two buttons side by side, the chosen one marked. The build's endpoint has none.
    if (!_provider.isBuiltIn) {
        auto kindLabel = makeLabel("Kind");
        // Both kind buttons start with the mark of a chosen one; updateButtons() gives them the
        // right marks once all controls exist.
        _addressKind = addButton(std::string("\u25cf ") + kAddressKindTitle, [](PlaylistFormController& self) {
            self.chooseKind(library::ProviderKind::Address);
        });
        _xtreamKind = addButton(std::string("\u25cf ") + kXtreamKindTitle, [](PlaylistFormController& self) {
            self.chooseKind(library::ProviderKind::Xtream);
        });
        // The container makes the two buttons one control, so layoutRows() shows and moves them
        // together as a single row.
        auto kinds = std::make_shared<View>(Rect(kMargin + kLabelWidth, 0, fieldWidth, kRowHeight));
        _addressKind->setFrame(Rect(0, 0, _addressKind->frame().width(), _addressKind->frame().height()));
        _xtreamKind->setFrame(Rect(_addressKind->frame().width() + kRowSpacing, 0, _xtreamKind->frame().width(),
                                   _xtreamKind->frame().height()));
        kinds->addSubview(_addressKind);
        kinds->addSubview(_xtreamKind);
        root->addSubview(kinds);
        _rows.push_back({kindLabel, kinds, std::nullopt});
    }
    _name = addField("Name", "My playlist", _provider.name, std::nullopt);
    // The record has one address for both kinds. It is put in this field or in "Server", depending
    // on the record's kind, so the other field starts empty.
    _address = addField("Address", "https://example.org/playlist.m3u",
                        _provider.isBuiltIn || xtream ? "" : _provider.address, library::ProviderKind::Address);
    _server = addField("Server", "http://example.org:8080", xtream ? _provider.address : "", library::ProviderKind::Xtream);
    _userName = addField("User name", "", xtream ? _provider.userName : "", library::ProviderKind::Xtream);
    // A saved account's password is never shown again: an empty field keeps it.
    _password = addField("Password", _provider.id != 0 && xtream ? "Kept; type to change it" : "", "",
                         library::ProviderKind::Xtream);
    _password->setSecureTextEntry(true);
    _remember = addButton(std::string("\u2611 ") + kRememberTitle, [](PlaylistFormController& self) { self.toggleRememberInFile(); });
    // This row has no label and its button was given no place, so layoutRows() sets its left edge
    // to that of the fields.
    _rows.push_back({nullptr, _remember, library::ProviderKind::Xtream});
    _guide = addField("Guide", "Optional: guide addresses", joined(_provider.guideAddresses), std::nullopt);
    _userAgent = addField("User agent", "Optional", _provider.userAgent, std::nullopt);
    if (_provider.isBuiltIn) {
        // The build's endpoint follows the build's settings; only its name and state change.
        _address->setPlaceholder("The application's own channel list");
        _address->setEnabled(false);
    }

    auto buttons = std::make_shared<View>(Rect(kMargin + kLabelWidth, 0, fieldWidth, kRowHeight));
    double x = 0;
    // Places the buttons from left to right by their own widths. With widths of 60 and 80, Save
    // starts at 0, Delete at 60 + 12 = 72 and the third at 72 + 80 + 12 = 164. Save comes first,
    // so hiding the other two leaves no gap before it.
    const auto addFormButton = [&](const std::string& title, void (PlaylistFormController::*action)()) {
        auto button = addButton(title, [action](PlaylistFormController& self) { (self.*action)(); });
        button->setFrame(Rect(x, 0, button->frame().width(), button->frame().height()));
        x += button->frame().width() + kRowSpacing;
        buttons->addSubview(button);
        return button;
    };
    _save = addFormButton("Save", &PlaylistFormController::save);
    _delete = addFormButton("Delete", &PlaylistFormController::deleteProvider);
    _enable = addFormButton(_provider.enabled ? "Disable" : "Enable", &PlaylistFormController::toggleEnabled);
    root->addSubview(buttons);
    _rows.push_back({nullptr, buttons, std::nullopt});

    _status = std::make_shared<Label>();
    _status->setFontSize(15);
    _status->setNumberOfLines(3);
    // Higher than a normal row, to hold up to three lines of text.
    _status->setFrame(Rect(kMargin + kLabelWidth, 0, fieldWidth, 60));
    _status->setAutoresizingMask(AutoresizingFlexibleWidth);
    root->addSubview(_status);
    _rows.push_back({nullptr, _status, std::nullopt});
    _rowsTop = kMargin;
    layoutRows();
    updateButtons();
}

// Hidden rows take no room, so a change of kind closes the gaps. The first shown row is at y 16;
// with a height of 36 and a spacing of 12 the next is at 64. A control higher than 36 pushes the
// following rows down by its own height, and a lower one still takes 36.
void PlaylistFormController::layoutRows() {
    double y = _rowsTop;
    for (const auto& row : _rows) {
        const bool shown = !row.onlyFor || *row.onlyFor == _kind;
        if (row.label) row.label->setHidden(!shown);
        row.control->setHidden(!shown);
        if (!shown) continue;
        if (row.label) row.label->setFrame(Rect(kMargin, y, kLabelWidth, kRowHeight));
        Rect frame = row.control->frame();
        // Other controls keep the x they were made with; the tick button is moved to kMargin +
        // kLabelWidth = 116.
        const double left = row.control == _remember ? kMargin + kLabelWidth : frame.x();
        row.control->setFrame(Rect(left, y, frame.width(), frame.height()));
        y += std::max(kRowHeight, frame.height()) + kRowSpacing;
    }
}

void PlaylistFormController::chooseKind(library::ProviderKind kind) {
    // A saved playlist keeps its kind: another kind is another playlist.
    if (_provider.id != 0 && kind != _provider.kind) {
        showStatus("A saved playlist keeps its kind: add another playlist instead.", true);
        return;
    }
    // Only the visible rows change. The fields of the other kind keep their text, so switching
    // back shows it again, while save() reads those of the chosen kind.
    _kind = kind;
    // Before loadView() there are no rows or buttons to update.
    if (isViewLoaded()) {
        layoutRows();
        updateButtons();
    }
}

// Changes the form's state alone; the record gets the choice in readXtreamFields() when the form
// is saved. Unticking clears the warning.
void PlaylistFormController::toggleRememberInFile() {
    _rememberInFile = !_rememberInFile;
    updateButtons();
    if (_rememberInFile) {
        showStatus("Without a secret store on this desktop, the password is kept unencrypted in a file that only "
                   "your user can read.",
                   true);
    } else {
        showStatus(std::string(), false);
    }
}

void PlaylistFormController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // An appearance leaves the focus where it is when the user is already in the name or address
    // field.
    if (_name && !_name->isFocused() && (!_address || !_address->isFocused())) _name->becomeFocused();
}

// Needs the controls made by loadView(). Called after each change of kind, tick, saved state or
// enabled state.
void PlaylistFormController::updateButtons() {
    const bool saved = _provider.id != 0;
    const bool xtream = _kind == library::ProviderKind::Xtream;
    // The kind buttons are missing for the built-in playlist. They are made together, so checking
    // one covers both.
    if (_addressKind) {
        _addressKind->setTitle(std::string(xtream ? "\u25cb " : "\u25cf ") + kAddressKindTitle, ControlState::Normal);
        _xtreamKind->setTitle(std::string(xtream ? "\u25cf " : "\u25cb ") + kXtreamKindTitle, ControlState::Normal);
    }
    _remember->setTitle(std::string(_rememberInFile ? "\u2611 " : "\u2610 ") + kRememberTitle, ControlState::Normal);
    _delete->setHidden(!saved);
    _enable->setHidden(!saved);
    _enable->setTitle(_provider.enabled ? "Disable" : "Enable", ControlState::Normal);
}

// `error` selects red instead of green; the warning about the unencrypted password uses it too,
// though nothing has failed.
void PlaylistFormController::showStatus(const std::string& text, bool error) {
    _status->setText(text);
    _status->setTextColor(error ? Color::rgba(0.75, 0.1, 0.1) : Color::rgba(0.1, 0.45, 0.1));
}

void PlaylistFormController::save() {
    if (!isViewLoaded()) return;
    // Working on a copy means that a check that fails below leaves `_provider` as it was last
    // saved.
    library::Provider provider = _provider;
    provider.name = trimmed(_name->text());
    provider.guideAddresses = splitAddresses(_guide->text());
    provider.userAgent = trimmed(_userAgent->text());
    provider.kind = _kind;
    std::optional<std::string> password;
    // Three cases: an Xtream account reads server and user, an address playlist reads its address,
    // and the built-in one skips both and keeps the address from its record.
    if (_kind == library::ProviderKind::Xtream && !provider.isBuiltIn) {
        if (!readXtreamFields(provider, password)) return;
    } else if (!provider.isBuiltIn) {
        provider.userName.clear();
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
    // For a playlist that isn't built in, the address has passed its check by now, so the fallback
    // name isn't empty. For an Xtream account it is the server's address.
    if (provider.name.empty()) provider.name = provider.isBuiltIn ? ChannelCatalogue::kBuiltInProviderName : provider.address;
    // The first guide address that isn't accepted ends the save before anything reaches the
    // catalogue. No guide at all is fine.
    for (const auto& guide : provider.guideAddresses) {
        if (!isChannelListLocation(guide)) {
            showStatus("The guide address '" + guide + "' is not an http or https URL or a file.", true);
            return;
        }
    }
    // Shown before the catalogue is called, so that it can't overwrite the outcome if the callback
    // runs during that call. After a successful save nothing below touches the status, for the
    // same reason.
    showStatus("Fetching\u2026", false);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // Compared with the count after saving to tell whether a provider was added.
    const size_t before = _catalogue->providers().size();
    const bool saved = _catalogue->saveProvider(
        provider,
        [weakSelf](bool ok, const std::string& outcome) {
            // The form may be gone when the outcome arrives; it is then dropped.
            auto self = std::static_pointer_cast<PlaylistFormController>(weakSelf.lock());
            if (self) self->showStatus(outcome, !ok);
        },
        std::move(password));
    // Typed once: never kept in the form either.
    if (_password) _password->setText(std::string());
    if (!saved) {
        showStatus(_catalogue->library().isReadOnly() ? _catalogue->library().notice()
                                                      : "The playlist could not be saved.",
                   true);
        return;
    }
    // A new provider is the last one now; later saves edit it.
    if (_provider.id == 0 && _catalogue->providers().size() > before) {
        // With 3 providers before and 4 after, the last one is the new one. Without its id, a
        // second Save would add another playlist instead of editing this one.
        provider.id = _catalogue->providers().back().record.id;
    }
    // From here on Save, Delete and Enable work on the record as saved, including its new id.
    _provider = provider;
    setTitle("Edit Playlist");
    updateButtons();
}

// Fills the account's part of the record, or shows the reason and returns false. `provider` may be
// partly changed by then, which is harmless because save() drops its copy. `password` stays
// nullopt when the field is empty and the kept password is to go on being used.
bool PlaylistFormController::readXtreamFields(library::Provider& provider, std::optional<std::string>& password) {
    const auto server = xtream::normalizedServer(trimmed(_server->text()));
    if (!server) {
        showStatus("Enter the server's address: an http or https URL.", true);
        return false;
    }
    // The normalized form is what gets stored, so the comparison with the saved address below sets
    // like against like.
    provider.address = *server;
    provider.userName = trimmed(_userName->text());
    if (provider.userName.empty()) {
        showStatus("Enter the user name.", true);
        return false;
    }
    provider.rememberPasswordInFile = _rememberInFile;
    // The password is taken exactly as typed, blanks included, unlike the trimmed fields. An empty
    // field is accepted only for a saved Xtream account whose server and user name are both
    // unchanged: changing the user from "ann" to "bob" asks for the password again.
    if (!_password->text().empty()) {
        password = _password->text();
    } else if (_provider.id == 0 || _provider.kind != library::ProviderKind::Xtream ||
               _provider.address != provider.address || _provider.userName != provider.userName) {
        showStatus("Enter the password.", true);
        return false;
    }
    return true;
}

void PlaylistFormController::deleteProvider() {
    if (_provider.id == 0) return;
    if (!_catalogue->deleteProvider(_provider.id)) {
        showStatus("The playlist could not be deleted.", true);
        return;
    }
    // Leaves the form only after a successful delete; on failure it stays open with the message.
    // Outside a navigation controller there is nothing to pop.
    if (auto* navigation = navigationController()) navigation->popViewController(true);
}

void PlaylistFormController::toggleEnabled() {
    if (_provider.id == 0) return;
    // Starts from the last saved record and not from the fields, so edits not yet saved stay in
    // the form and aren't stored by this button.
    library::Provider provider = _provider;
    provider.enabled = !provider.enabled;
    // No outcome callback and no password are passed; the status is set below instead. `_provider`
    // changes only after success, so on failure the button keeps its title.
    if (!_catalogue->saveProvider(provider, {})) {
        showStatus("The playlist could not be saved.", true);
        return;
    }
    _provider = provider;
    showStatus(provider.enabled ? "Enabled" : "Disabled", false);
    updateButtons();
}

}  // namespace app

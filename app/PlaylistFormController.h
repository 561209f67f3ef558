#pragma once
// The form of one playlist. Its kind comes first, two buttons of which one is chosen:
//   - "M3U or JSON address": the fields "Name", "Address" (an http or https URL, a file: URL or
//     a path, of an M3U or JSON list), "Guide" (optional guide addresses, separated by commas
//     or blanks) and "User agent" (optional);
//   - "Xtream Codes": "Name", "Server", "User name", "Password" (masked; left empty on an
//     edit, the kept one stays), the tick "Remember in a file only I can read" (used when the
//     desktop has no secret store, with a warning), "Guide" and "User agent".
// The buttons "Save", "Delete" and, for a saved playlist, "Disable" or "Enable". Saving keeps
// the playlist in the library (never the password: PasswordKeeper.h) and fetches it at once;
// the line under the buttons then says what was found ("1,234 channels") or why it failed.
// Return in a field saves; Tab and the arrows move between the fields and the buttons
// (Return on a button presses it), and typing stays in the field.
//
// Main thread only; made with std::make_shared.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library/Library.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class Label;
class TextField;
class View;
}  // namespace platform::ui

namespace app {

class ChannelCatalogue;

class PlaylistFormController : public platform::ui::ViewController {
public:
    // `provider`: the one to edit; nullopt for a new one.
    PlaylistFormController(std::shared_ptr<ChannelCatalogue> catalogue, std::optional<library::Provider> provider);

    void loadView() override;
    void viewDidAppear(bool animated) override;

    void save();
    void deleteProvider();
    void toggleEnabled();
    void chooseKind(library::ProviderKind kind);
    void toggleRememberInFile();
    library::ProviderKind kind() const { return _kind; }

    const std::shared_ptr<platform::ui::TextField>& nameField() const { return _name; }
    const std::shared_ptr<platform::ui::TextField>& addressField() const { return _address; }
    const std::shared_ptr<platform::ui::TextField>& guideField() const { return _guide; }
    const std::shared_ptr<platform::ui::TextField>& userAgentField() const { return _userAgent; }
    const std::shared_ptr<platform::ui::TextField>& serverField() const { return _server; }
    const std::shared_ptr<platform::ui::TextField>& userNameField() const { return _userName; }
    const std::shared_ptr<platform::ui::TextField>& passwordField() const { return _password; }
    const std::shared_ptr<platform::ui::Label>& statusLabel() const { return _status; }

    // The guide field's addresses: split at commas and blanks, empty ones dropped.
    static std::vector<std::string> splitAddresses(const std::string& text);

private:
    void showStatus(const std::string& text, bool error);
    void updateButtons();
    // Shows the rows of the chosen kind, one under the other.
    void layoutRows();
    bool readXtreamFields(library::Provider& provider, std::optional<std::string>& password);

    std::shared_ptr<ChannelCatalogue> _catalogue;
    library::Provider _provider;
    std::shared_ptr<platform::ui::TextField> _name;
    std::shared_ptr<platform::ui::TextField> _address;
    std::shared_ptr<platform::ui::TextField> _guide;
    std::shared_ptr<platform::ui::TextField> _userAgent;
    std::shared_ptr<platform::ui::TextField> _server;
    std::shared_ptr<platform::ui::TextField> _userName;
    std::shared_ptr<platform::ui::TextField> _password;
    std::shared_ptr<platform::ui::Button> _addressKind;
    std::shared_ptr<platform::ui::Button> _xtreamKind;
    std::shared_ptr<platform::ui::Button> _remember;
    // Each row: its label (none for a button row) and its control, shown for one kind or both.
    struct Row {
        std::shared_ptr<platform::ui::Label> label;
        std::shared_ptr<platform::ui::View> control;
        std::optional<library::ProviderKind> onlyFor;
    };
    std::vector<Row> _rows;
    double _rowsTop = 0;
    library::ProviderKind _kind = library::ProviderKind::Address;
    bool _rememberInFile = false;
    std::shared_ptr<platform::ui::Button> _save;
    std::shared_ptr<platform::ui::Button> _delete;
    std::shared_ptr<platform::ui::Button> _enable;
    std::shared_ptr<platform::ui::Label> _status;
};

}  // namespace app

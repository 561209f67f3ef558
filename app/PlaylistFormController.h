#pragma once
// The form of one playlist: the fields "Name", "Address" (an http or https URL, a file: URL or
// a path, of an M3U or JSON list), "Guide" (optional guide addresses, separated by commas or
// blanks) and "User agent" (optional), and the buttons "Save", "Delete" and, for a saved
// playlist, "Disable" or "Enable". Saving keeps the playlist in the library and fetches it at
// once; the line under the buttons then says what was found ("1,234 channels") or why it
// failed. Return in a field saves; Tab and the arrows move between the fields and the
// buttons (Return on a button presses it), and typing stays in the field.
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

    const std::shared_ptr<platform::ui::TextField>& nameField() const { return _name; }
    const std::shared_ptr<platform::ui::TextField>& addressField() const { return _address; }
    const std::shared_ptr<platform::ui::TextField>& guideField() const { return _guide; }
    const std::shared_ptr<platform::ui::TextField>& userAgentField() const { return _userAgent; }
    const std::shared_ptr<platform::ui::Label>& statusLabel() const { return _status; }

    // The guide field's addresses: split at commas and blanks, empty ones dropped.
    static std::vector<std::string> splitAddresses(const std::string& text);

private:
    void showStatus(const std::string& text, bool error);
    void updateButtons();

    std::shared_ptr<ChannelCatalogue> _catalogue;
    library::Provider _provider;
    std::shared_ptr<platform::ui::TextField> _name;
    std::shared_ptr<platform::ui::TextField> _address;
    std::shared_ptr<platform::ui::TextField> _guide;
    std::shared_ptr<platform::ui::TextField> _userAgent;
    std::shared_ptr<platform::ui::Button> _save;
    std::shared_ptr<platform::ui::Button> _delete;
    std::shared_ptr<platform::ui::Button> _enable;
    std::shared_ptr<platform::ui::Label> _status;
};

}  // namespace app

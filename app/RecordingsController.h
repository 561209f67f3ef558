#pragma once
// The Recordings screen, pushed from the Playlists screen: the files of the recordings folder,
// the newest first, each with its name and, under it, its size and date ("No recordings yet"
// when there are none); a row plays its file in a pushed player. With the application's
// recording service, a second section "Scheduled" lists the programmes to record from the
// guide with what became of them, and the service's folder is the one listed.
//
// Deleting: the Delete key on the focused row, or "Edit" at the right of the bar and then a
// row, asks first ("Delete “<name>”?"); a schedule is taken off the schedule the same way.
//
// The lists are read again when the screen appears and on refresh(), which whoever hears the
// service's on_changed calls; while the screen is shown it also listens to on_changed itself,
// after whatever listened before.
//
// Main thread only; made with std::make_shared.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library/Library.h"
#include "app/recording/RecordingFiles.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "qvplayer/QvMovieParameters.h"

namespace platform::ui {
class Button;
}

namespace qvplayer {
class QvMovieViewController;
}

namespace app {

class ChannelCatalogue;

class RecordingsController : public platform::ui::ViewController,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate,
                             public platform::ui::AlertViewDelegate {
public:
    static constexpr int kFilesSection = 0;
    static constexpr int kScheduledSection = 1;

    // The catalogue's library gives the folder setting when there is no recording service;
    // without either, the XDG videos folder's.
    explicit RecordingsController(std::shared_ptr<ChannelCatalogue> catalogue = nullptr);
    ~RecordingsController() override;

    // Makes the player for a chosen file; by default movieViewControllerWithContentPath. Tests
    // put their own in front of it; an empty function puts the default back.
    using PlayerFactory = std::function<std::shared_ptr<qvplayer::QvMovieViewController>(
        const std::string& path, const qvplayer::QvMovieParameters& parameters)>;
    static void setPlayerFactory(PlayerFactory factory);

    // Reads the folder (and the schedule) again and shows them.
    void refresh();

    // The folder listed: the service's, else the library's setting, else the XDG one.
    std::filesystem::path folder() const;
    const std::vector<recording::RecordingFile>& recordings() const { return _recordings; }
    const std::vector<library::RecordingSchedule>& schedules() const { return _schedules; }
    bool isEditing() const { return _editing; }
    void setEditing(bool editing);

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return _tableView; }
    const std::shared_ptr<platform::ui::Button>& editButton() const { return _editButton; }

    // The second line of a recording's row: "1.5 MB · 16 December 2026 08:15".
    static std::string summaryOf(const recording::RecordingFile& file);
    // The second line of a schedule's row: channel, day and times, and its state.
    static std::string summaryOf(const library::RecordingSchedule& schedule);
    // "Scheduled", "Recording", "Done", "Missed — <reason>", "Failed — <reason>".
    static std::string stateText(const library::RecordingSchedule& schedule);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Delete on the focused row asks to delete it.
    bool keyPressed(const platform::ui::KeyPress& key) override;

    int numberOfSectionsInTableView(platform::ui::TableView&) override;
    int numberOfRowsInSection(platform::ui::TableView&, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                       const platform::ui::IndexPath& indexPath) override;
    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView&, int section) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int buttonIndex) override;

private:
    struct ChangeListener;

    bool hasScheduledSection() const;
    // Asks to delete the row's recording or schedule; false when the row holds neither.
    bool askToDelete(const platform::ui::IndexPath& indexPath);
    void play(const recording::RecordingFile& file);
    void listenToService();
    void stopListening();

    std::shared_ptr<ChannelCatalogue> _catalogue;
    std::vector<recording::RecordingFile> _recordings;
    std::vector<library::RecordingSchedule> _schedules;
    bool _editing = false;
    // What the confirmation being shown would delete.
    std::shared_ptr<platform::ui::AlertView> _confirmation;
    std::optional<std::filesystem::path> _pendingFile;
    std::optional<int64_t> _pendingSchedule;
    bool _listening = false;

    std::shared_ptr<platform::ui::TableView> _tableView;
    std::shared_ptr<platform::ui::Button> _editButton;
};

}  // namespace app

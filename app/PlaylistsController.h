#pragma once
// The Playlists screen, pushed from the channel list: first a "Recordings" row (how many and
// where) that opens the Recordings screen (RecordingsController.h), then one row per provider
// of the catalogue with its name, and under it its address and the number of its channels with
// when they were fetched, or the reason its last fetch failed. "Add Playlist" at the right of
// the bar opens an empty form; a provider's row opens the form of its provider
// (PlaylistFormController.h). The list takes the keyboard's focus when the screen appears with
// nothing focused.
//
// Main thread only; made with std::make_shared.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
}

namespace app {

class ChannelCatalogue;

class PlaylistsController : public platform::ui::ViewController,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate {
public:
    explicit PlaylistsController(std::shared_ptr<ChannelCatalogue> catalogue);
    ~PlaylistsController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    static constexpr int kRecordingsSection = 0;  // the one "Recordings" row
    static constexpr int kProvidersSection = 1;

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return _tableView; }
    // The second line of a provider's row.
    static std::string summaryOf(const ChannelCatalogue& catalogue, size_t index);
    // The second line of the "Recordings" row: "3 recordings · <folder>".
    std::string recordingsSummary() const;

    int numberOfSectionsInTableView(platform::ui::TableView&) override { return 2; }
    int numberOfRowsInSection(platform::ui::TableView&, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                       const platform::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

private:
    std::shared_ptr<ChannelCatalogue> _catalogue;
    int _observer = 0;
    std::shared_ptr<platform::ui::TableView> _tableView;
    std::shared_ptr<platform::ui::Button> _addButton;
};

}  // namespace app

/*
 * Lists the catalogue's providers under a single "Recordings" row and sends a tapped row to the
 * screen that handles it. The providers are not copied here: row counts, cells and taps read the
 * catalogue afresh, and an observer set in viewDidLoad reloads the table when the catalogue
 * reports a change. A row number can therefore be older than the list it is used on, so cells and
 * taps check it before indexing. The navigation bar is shared with the other screens of the stack,
 * so the "Add Playlist" button is put there on appearing and taken away on leaving.
 */
#include "app/PlaylistsController.h"

#include "app/xtream/XtreamAccountText.h"

#include "app/PlaylistFormController.h"
#include "app/RecordingsController.h"
#include "app/RoundedButton.h"
#include "app/library/ChannelCatalogue.h"
#include "app/recording/RecordingFiles.h"
#include "app/recording/RecordingService.h"
#include "app/xtream/XtreamAccountText.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"

namespace app {

using namespace platform::ui;

namespace {

const char* const kCellIdentifier = "Playlist";
constexpr double kRowHeight = 58;  // points: the name and a line under it


// The name in bold and, under it, the provider's summary in small grey type.
class PlaylistCell : public TableViewCell {
public:
    PlaylistCell(TableViewCellStyle style, std::string identifier) : TableViewCell(style, std::move(identifier)) {
        _summary = std::make_shared<Label>();
        _summary->setFontSize(12);
        _summary->setTextColor(Color::gray());
        contentView()->addSubview(_summary);
    }
    Label& summary() { return *_summary; }
    // The base class runs first because the text label's x and width are taken from its layout. At
    // a height of 58 the name's frame spans 4 to 33 and the summary's 29 to 52, which leaves 6
    // points free at the bottom.
    void layoutSubviews() override {
        TableViewCell::layoutSubviews();
        const Rect text = textLabel()->frame();
        const double height = bounds().height();
        textLabel()->setFrame(Rect(text.x(), 4, text.width(), height / 2));
        _summary->setFrame(Rect(text.x(), height / 2, text.width(), height / 2 - 6));
    }

private:
    std::shared_ptr<Label> _summary;
};

}  // namespace

PlaylistsController::PlaylistsController(std::shared_ptr<ChannelCatalogue> catalogue)
    : _catalogue(std::move(catalogue)) {
    setTitle("Playlists");
}

// An _observer of 0 means viewDidLoad never ran, so there is nothing to remove.
PlaylistsController::~PlaylistsController() {
    if (_observer) _catalogue->removeObserver(_observer);
}

void PlaylistsController::loadView() {
    ViewController::loadView();
    _tableView = std::make_shared<TableView>(view()->bounds());
    _tableView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    _tableView->setRowHeight(kRowHeight);
    view()->setBackgroundColor(Color::whiteColor());
    view()->addSubview(_tableView);
}

void PlaylistsController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<PlaylistsController>(shared_from_this());
    _tableView->setDataSource(self);
    _tableView->setDelegate(self);
    // The callbacks hold the screen weakly. This screen owns the catalogue, so a strong reference
    // kept in the catalogue's observer would form a cycle, and the destructor that removes the
    // observer would never run.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _observer = _catalogue->addObserver([weakSelf] {
        auto screen = std::static_pointer_cast<PlaylistsController>(weakSelf.lock());
        if (screen && screen->_tableView) screen->_tableView->reloadData();
    });
    _addButton = makeBarButton("Add Playlist");
    _addButton->addTarget(ControlEvent::TouchUpInside, [weakSelf](Control&) {
        auto screen = std::static_pointer_cast<PlaylistsController>(weakSelf.lock());
        if (!screen || !screen->navigationController()) return;
        screen->navigationController()->pushViewController(
            std::make_shared<PlaylistFormController>(screen->_catalogue, std::nullopt), true);
    });
}

void PlaylistsController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController(); navigation && navigation->navigationBar()) {
        navigation->navigationBar()->setRightButton(_addButton);
    }
    // The "Recordings" row counts files in a folder, so reloading on each appearance also picks up
    // recordings made or deleted while another screen was in front.
    if (_tableView) _tableView->reloadData();
}

void PlaylistsController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    Window* window = _tableView ? _tableView->window() : nullptr;
    if (window && !window->focusedViewInFront()) window->setFocusedView(_tableView);
}

void PlaylistsController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    auto* navigation = navigationController();
    // The button is removed only while it is still this screen's own; the screen taking over may
    // already have put its button in the bar.
    if (navigation && navigation->navigationBar() && navigation->navigationBar()->rightButton() == _addButton) {
        navigation->navigationBar()->setRightButton(nullptr);
    }
}

// Builds the line from left to right and stops early: a disabled provider shows no fetch state,
// and one being fetched shows neither its last error nor its old count. An error and a count can
// appear together, when a fetch failed after an earlier one had succeeded. The index must be
// within the providers.
std::string PlaylistsController::summaryOf(const ChannelCatalogue& catalogue, size_t index) {
    const auto& state = catalogue.providers().at(index);
    const auto& record = state.record;
    std::string summary = record.isBuiltIn ? "Built in" : record.address;
    if (record.kind == library::ProviderKind::Xtream) {
        // Replaces the text chosen above, for a built-in record too. Account details that cannot
        // be read from the JSON are left out.
        summary = "Xtream Codes \u00b7 " + record.userName + " at " + record.address;
        if (const auto account = xtream::accountFromJson(record.account)) summary += " \u00b7 " + xtream::accountSummary(*account);
    }
    if (!record.enabled) return summary + " \u00b7 Disabled";
    if (state.fetching) return summary + " \u00b7 Fetching\u2026";
    if (!record.lastError.empty()) summary += " \u00b7 " + record.lastError;
    if (record.lastFetched) {
        // The list in memory gives the count when it is loaded; until then the number kept in the
        // record stands in.
        const size_t count = state.channels ? state.channels->size() : static_cast<size_t>(record.channelCount);
        summary += " \u00b7 " + channelCountText(count) + ", " + fetchDateText(*record.lastFetched);
    }
    return summary;
}

std::string PlaylistsController::recordingsSummary() const {
    auto* service = RecordingService::shared();
    // The service's own folder comes first; without a service the folder is worked out from the
    // library. It is listed again on each call.
    const auto folder = service ? service->folder() : recording::recordingsFolder(&_catalogue->library());
    const size_t count = recording::listRecordings(folder).size();
    const std::string counted = count == 0   ? std::string("No recordings")
                                : count == 1 ? std::string("1 recording")
                                             : std::to_string(count) + " recordings";
    return counted + " \u00b7 " + folder.string();
}

int PlaylistsController::numberOfRowsInSection(TableView&, int section) {
    if (section == kRecordingsSection) return 1;
    return static_cast<int>(_catalogue->providers().size());
}

std::shared_ptr<TableViewCell> PlaylistsController::cellForRowAtIndexPath(TableView& tableView,
                                                                          const IndexPath& indexPath) {
    tableView.registerClass<PlaylistCell>(kCellIdentifier);
    auto cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath);
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    if (indexPath.section == kRecordingsSection) {
        cell->textLabel()->setText("Recordings");
        if (auto* row = dynamic_cast<PlaylistCell*>(cell.get())) row->summary().setText(recordingsSummary());
        return cell;
    }
    const auto& providers = _catalogue->providers();
    const size_t index = static_cast<size_t>(indexPath.row);
    // The provider may have gone since the rows were counted. A negative row becomes a huge index
    // here and is caught by the same check.
    if (index >= providers.size()) return cell;
    cell->textLabel()->setText(providers[index].record.name);
    if (auto* row = dynamic_cast<PlaylistCell*>(cell.get())) row->summary().setText(summaryOf(*_catalogue, index));
    return cell;
}

void PlaylistsController::didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    if (indexPath.section == kRecordingsSection) {
        if (navigationController()) {
            navigationController()->pushViewController(std::make_shared<RecordingsController>(_catalogue), true);
        }
        return;
    }
    const auto& providers = _catalogue->providers();
    const size_t index = static_cast<size_t>(indexPath.row);
    // A transient provider has a row like the others, but tapping it opens no form.
    if (index >= providers.size() || providers[index].transient || !navigationController()) return;
    navigationController()->pushViewController(
        std::make_shared<PlaylistFormController>(_catalogue, providers[index].record), true);
}

}  // namespace app

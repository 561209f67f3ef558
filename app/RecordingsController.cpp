/*
 * Lists the recordings on disk and, when there is a recording service, its schedules, and plays or
 * deletes them. refresh() copies both lists, and the table's rows are built from those copies
 * until the next refresh. While the screen shows, it is linked into the service's one on_changed
 * callback and refreshes at each call; leaving the screen takes the link out again. Deleting takes
 * two steps: askToDelete remembers a path or a schedule's id and shows an alert, and the alert's
 * answer acts on what was remembered.
 */
#include "app/RecordingsController.h"

#include <glib.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>

#include "app/ChannelListController.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/PlaylistFetch.h"
#include "app/recording/RecordingService.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieViewController.h"

namespace app {

using namespace platform::ui;

namespace {

const char* const kCellIdentifier = "Recording";
const char* const kEmptyText = "No recordings yet";
const char* const kNothingScheduledText = "Nothing scheduled";
constexpr double kRowHeight = 58;     // points: the name and a line under it
constexpr double kDeleteWidth = 64;   // points, the "Delete" shown at the right while editing

// The name in bold and, under it, its summary in small grey type; "Delete" in red at the
// right while the screen is editing.
class RecordingCell : public TableViewCell {
public:
    RecordingCell(TableViewCellStyle style, std::string identifier) : TableViewCell(style, std::move(identifier)) {
        _summary = std::make_shared<Label>();
        _summary->setFontSize(12);
        _summary->setTextColor(Color::gray());
        contentView()->addSubview(_summary);
        _delete = std::make_shared<Label>();
        _delete->setText("Delete");
        _delete->setFontSize(15);
        _delete->setTextColor(Color::rgba(0.8, 0.1, 0.1));
        _delete->setTextAlignment(TextAlignment::Right);
        _delete->setHidden(true);
        contentView()->addSubview(_delete);
    }
    Label& summary() { return *_summary; }
    Label& deleteLabel() { return *_delete; }
    // The room for "Delete" is taken from the texts only while it shows: of a text width of 300,
    // the name and summary keep 236 and "Delete" gets 64. When it is hidden they have the full
    // width. The base class runs first, since the text label's frame is the starting point.
    void layoutSubviews() override {
        TableViewCell::layoutSubviews();
        const Rect text = textLabel()->frame();
        const double height = bounds().height();
        const double right = _delete->isHidden() ? 0 : kDeleteWidth;
        const double width = std::max(0.0, text.width() - right);
        textLabel()->setFrame(Rect(text.x(), 4, width, height / 2));
        _summary->setFrame(Rect(text.x(), height / 2, width, height / 2 - 6));
        _delete->setFrame(Rect(text.x() + width, 0, right, height));
    }

private:
    std::shared_ptr<Label> _summary;
    std::shared_ptr<Label> _delete;
};

// One factory for the whole process, made at first use and shared by all instances of this screen.
// It starts empty, which makes play() use the built-in player.
RecordingsController::PlayerFactory& playerFactorySlot() {
    static RecordingsController::PlayerFactory factory;
    return factory;
}

std::string localTime(int64_t seconds, const char* format) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&time, &parts);
    // The formatted text has to fit here with its terminator, so a longer format needs a larger
    // buffer.
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// "Monday 1 June 20:00–21:00", in local time.
std::string timesText(int64_t start, int64_t stop) {
    // The day comes from tm_mday because "%d" would pad it, giving "01 June". Only the start
    // carries a date: a span past midnight reads "23:30–00:30" under the day it began.
    const std::time_t time = static_cast<std::time_t>(start);
    std::tm parts{};
    localtime_r(&time, &parts);
    return localTime(start, "%A ") + std::to_string(parts.tm_mday) + localTime(start, " %B %H:%M") + "\u2013" +
           localTime(stop, "%H:%M");
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    // With an error code the check does not throw; a missing or unreadable path simply counts as
    // no file.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

// on_changed as this screen sets it: whatever listened before hears first. Recognisable by its
// type and owner, so the screen puts the previous listener back only while it is still its own.
struct RecordingsController::ChangeListener {
    // Only compared in stopListening, never followed, so it may outlive the screen it points to.
    const RecordingsController* owner = nullptr;
    // Weak, because a listener chained later can keep this link after the screen has gone.
    std::weak_ptr<ViewController> screen;
    // What on_changed held before this screen; it may be empty.
    std::function<void(const std::string&)> previous;

    void operator()(const std::string& message) const {
        // The previous listener may replace on_changed, and this object with it.
        auto before = previous;
        auto weakScreen = screen;
        if (before) before(message);
        if (auto shown = std::static_pointer_cast<RecordingsController>(weakScreen.lock())) shown->refresh();
    }
};

// Holds for every later play() until it is set again; an empty factory brings back the built-in
// player.
void RecordingsController::setPlayerFactory(PlayerFactory factory) { playerFactorySlot() = std::move(factory); }

RecordingsController::RecordingsController(std::shared_ptr<ChannelCatalogue> catalogue)
    : _catalogue(std::move(catalogue)) {
    setTitle("Recordings");
}

// Covers a screen destroyed while still shown. After viewWillDisappear this does nothing more.
RecordingsController::~RecordingsController() { stopListening(); }

// The service's folder comes first, so the list shows the folder the service uses. Deleting goes
// through the same method and so works on the folder that is listed.
std::filesystem::path RecordingsController::folder() const {
    if (auto* service = RecordingService::shared()) return service->folder();
    return recording::recordingsFolder(_catalogue ? &_catalogue->library() : nullptr);
}

bool RecordingsController::hasScheduledSection() const { return RecordingService::shared() != nullptr; }

// Both lists are replaced before the table reloads, so its counts and cells come from the same
// state. Without a service the schedules are simply empty. It can run before loadView, when there
// is no table yet.
void RecordingsController::refresh() {
    _recordings = recording::listRecordings(folder());
    auto* service = RecordingService::shared();
    _schedules = service ? service->schedules() : std::vector<library::RecordingSchedule>();
    if (_tableView) _tableView->reloadData();
}

void RecordingsController::loadView() {
    ViewController::loadView();
    _tableView = std::make_shared<TableView>(view()->bounds());
    _tableView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    _tableView->setRowHeight(kRowHeight);
    view()->setBackgroundColor(Color::whiteColor());
    view()->addSubview(_tableView);
}

void RecordingsController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<RecordingsController>(shared_from_this());
    _tableView->setDataSource(self);
    _tableView->setDelegate(self);
    // Sized for the wider of its two titles.
    _editButton = makeBarButton("Done");
    _editButton->setTitle("Edit", ControlState::Normal);
    // The button belongs to the screen and its handler would otherwise hold the screen in turn, so
    // the reference is weak.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _editButton->addTarget(ControlEvent::TouchUpInside, [weakSelf](Control&) {
        if (auto screen = std::static_pointer_cast<RecordingsController>(weakSelf.lock())) {
            screen->setEditing(!screen->_editing);
        }
    });
}

void RecordingsController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController(); navigation && navigation->navigationBar()) {
        navigation->navigationBar()->setRightButton(_editButton);
    }
    // The refresh also makes up for changes that went unheard while the screen was away and not
    // listening.
    listenToService();
    refresh();
}

void RecordingsController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    Window* window = _tableView ? _tableView->window() : nullptr;
    if (window && !window->focusedViewInFront()) window->setFocusedView(_tableView);
}

void RecordingsController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    stopListening();
    auto* navigation = navigationController();
    if (navigation && navigation->navigationBar() && navigation->navigationBar()->rightButton() == _editButton) {
        navigation->navigationBar()->setRightButton(nullptr);
    }
}

// Linking twice would put the screen in the chain two times and refresh it twice for each change;
// _listening prevents that.
void RecordingsController::listenToService() {
    auto* service = RecordingService::shared();
    if (!service || _listening) return;
    // The current callback is copied into the new link before the assignment replaces it, so the
    // earlier listener is kept and still called.
    service->on_changed = ChangeListener{this, weak_from_this(), service->on_changed};
    _listening = true;
}

void RecordingsController::stopListening() {
    if (!_listening) return;
    // Cleared first, so a second call, such as the destructor's, returns at once.
    _listening = false;
    auto* service = RecordingService::shared();
    if (!service) return;
    // Someone who chained after this screen keeps the chain; this link then only refreshes a
    // screen that is gone, which does nothing.
    if (auto* mine = service->on_changed.target<ChangeListener>(); mine && mine->owner == this) {
        // `previous` lives inside the callback being replaced; std::function copies it before the
        // old one is destroyed.
        service->on_changed = mine->previous;
    }
}

// The cells read _editing only when they are filled in, so the reload is what makes "Delete"
// appear or go.
void RecordingsController::setEditing(bool editing) {
    _editing = editing;
    if (_editButton) _editButton->setTitle(editing ? "Done" : "Edit", ControlState::Normal);
    if (_tableView) _tableView->reloadData();
}

std::string RecordingsController::summaryOf(const recording::RecordingFile& file) {
    // GLib allocates the text, which is copied into a std::string before g_free releases it. Sizes
    // count in thousands: 1500000 bytes read as 1.5 MB.
    char* size = g_format_size(file.bytes);
    std::string text = std::string(size) + " \u00b7 " + fetchDateText(file.modified);
    g_free(size);
    return text;
}

// Only a missed or failed schedule gives its reason, after a dash and only when there is one. The
// switch has no default, so a compiler can warn when a state is added without a text here.
std::string RecordingsController::stateText(const library::RecordingSchedule& schedule) {
    const auto withReason = [&](const char* state) {
        return schedule.reason.empty() ? std::string(state) : std::string(state) + " \u2014 " + schedule.reason;
    };
    switch (schedule.state) {
        case library::ScheduleState::Scheduled: return "Scheduled";
        case library::ScheduleState::Recording: return "Recording";
        case library::ScheduleState::Done: return "Done";
        case library::ScheduleState::Missed: return withReason("Missed");
        case library::ScheduleState::Failed: return withReason("Failed");
    }
    return std::string();
}

std::string RecordingsController::summaryOf(const library::RecordingSchedule& schedule) {
    return schedule.channelName + " \u00b7 " + timesText(schedule.start, schedule.stop) + " \u00b7 " +
           stateText(schedule);
}

int RecordingsController::numberOfSectionsInTableView(TableView&) { return hasScheduledSection() ? 2 : 1; }

int RecordingsController::numberOfRowsInSection(TableView&, int section) {
    // An empty section shows one line saying so.
    if (section == kFilesSection) return std::max<int>(1, static_cast<int>(_recordings.size()));
    if (section == kScheduledSection && hasScheduledSection()) return std::max<int>(1, static_cast<int>(_schedules.size()));
    return 0;
}

std::optional<std::string> RecordingsController::titleForHeaderInSection(TableView&, int section) {
    // With the files alone there is nothing to tell apart, so no header is shown.
    if (!hasScheduledSection()) return std::nullopt;
    return section == kFilesSection ? "Recordings" : "Scheduled";
}

// Cells are reused, so text, colour, "Delete" and selection style are set on each call, whatever
// the row holds. Otherwise a recording could inherit the grey text of a placeholder.
std::shared_ptr<TableViewCell> RecordingsController::cellForRowAtIndexPath(TableView& tableView,
                                                                           const IndexPath& indexPath) {
    tableView.registerClass<RecordingCell>(kCellIdentifier);
    auto cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath);
    auto* row = dynamic_cast<RecordingCell*>(cell.get());
    if (!row) return cell;
    const size_t index = static_cast<size_t>(indexPath.row);
    std::string title, summary;
    bool placeholder = false;
    if (indexPath.section == kFilesSection) {
        placeholder = _recordings.empty();
        if (placeholder) {
            title = kEmptyText;
        } else if (index < _recordings.size()) {
            title = _recordings[index].name;
            summary = summaryOf(_recordings[index]);
        }
    } else {
        placeholder = _schedules.empty();
        if (placeholder) {
            title = kNothingScheduledText;
        } else if (index < _schedules.size()) {
            const auto& schedule = _schedules[index];
            // A schedule without a title goes by its channel's name, as it does in the question
            // before deleting.
            title = schedule.title.empty() ? schedule.channelName : schedule.title;
            summary = summaryOf(schedule);
        }
    }
    row->textLabel()->setText(title);
    row->textLabel()->setTextColor(placeholder ? Color::gray() : Color::black());
    row->summary().setText(summary);
    row->deleteLabel().setHidden(placeholder || !_editing);
    // A placeholder cannot be played or deleted, so it does not light up when tapped.
    row->setSelectionStyle(placeholder ? TableViewCellSelectionStyle::None : TableViewCellSelectionStyle::Blue);
    row->setAccessoryType(TableViewCellAccessoryType::None);
    // The width of the texts depends on whether "Delete" shows, which may just have changed.
    row->setNeedsLayout();
    return cell;
}

// While editing, a tap asks to delete; otherwise it plays. A tap on a placeholder does nothing,
// since index 0 is already past the end of an empty list.
void RecordingsController::didSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, false);
    if (_editing) {
        askToDelete(indexPath);
        return;
    }
    const size_t index = static_cast<size_t>(indexPath.row);
    if (indexPath.section == kFilesSection && index < _recordings.size()) {
        play(_recordings[index]);
    } else if (indexPath.section == kScheduledSection && index < _schedules.size() &&
               isRegularFile(_schedules[index].file)) {
        // A schedule that recorded plays its file, while it records too.
        const std::filesystem::path path = _schedules[index].file;
        // A schedule carries only a path, so the name is taken from it without the extension:
        // "News.ts" gives "News". The path is copied first, apart from the schedule's entry.
        play(recording::RecordingFile{.path = path, .name = path.stem().string()});
    }
}

// A null player, from the factory or the built-in one, means the file could not be opened; an
// alert says so and nothing is pushed. The alert's message is empty when the player has no text
// for that error.
void RecordingsController::play(const recording::RecordingFile& file) {
    const auto parameters = ChannelListController::playerParameters();
    const auto& factory = playerFactorySlot();
    const std::string path = file.path.string();
    auto player = factory ? factory(path, parameters)
                          : qvplayer::QvMovieViewController::movieViewControllerWithContentPath(path, parameters);
    if (!player) {
        auto alert = std::make_shared<AlertView>(
            platform::localizedString("Failure"),
            qvplayer::errorMessage(qvplayer::QvDecoderErrorOpenInput).value_or(std::string()),
            std::weak_ptr<AlertViewDelegate>(), platform::localizedString("Close"));
        alert->show();
        return;
    }
    if (auto* navigation = navigationController()) navigation->pushViewController(player, true);
}

bool RecordingsController::keyPressed(const KeyPress& key) {
    if (ViewController::keyPressed(key)) return true;
    // Only a plain press counts: a held key that repeats, or one with Ctrl, Alt or Shift, is left
    // unhandled.
    if (key.name != "Delete" || key.repeat || key.ctrl || key.alt || key.shift || !_tableView) return false;
    Window* window = _tableView->window();
    // The key acts only while the table itself has the focus and one of its rows is focused, so
    // Delete pressed in another view does not reach a recording.
    if (!window || window->focusedViewInFront().get() != _tableView.get() || !_tableView->focusedRow()) return false;
    return askToDelete(*_tableView->focusedRow());
}

// Remembers what to delete by path or id, not by row, since a change reported while the alert is
// up may reorder the lists. It returns false, with nothing remembered, when the row is a
// placeholder or past the end, so keyPressed can report the key as unhandled.
bool RecordingsController::askToDelete(const IndexPath& indexPath) {
    const size_t index = static_cast<size_t>(indexPath.row);
    std::string title, message, action;
    // Both are cleared first, so at most one is set when the alert shows and an earlier question
    // leaves nothing behind.
    _pendingFile.reset();
    _pendingSchedule.reset();
    if (indexPath.section == kFilesSection && index < _recordings.size()) {
        _pendingFile = _recordings[index].path;
        title = "Delete \u201c" + _recordings[index].name + "\u201d?";
        message = "The recording is removed from the disk.";
        action = "Delete";
    } else if (indexPath.section == kScheduledSection && hasScheduledSection() && index < _schedules.size()) {
        const auto& schedule = _schedules[index];
        _pendingSchedule = schedule.id;
        title = "Delete \u201c" + (schedule.title.empty() ? schedule.channelName : schedule.title) + "\u201d?";
        // Deleting the schedule of a recording under way also ends that recording, so the question
        // says what becomes of the file.
        message = schedule.state == library::ScheduleState::Recording
                      ? "The recording stops; what it recorded stays in the recordings."
                      : "It is taken off the schedule.";
        action = "Delete";
    } else {
        return false;
    }
    // shared_from_this() gives a ViewController, and the alert's delegate is a separate base of
    // this class, so the cast has to be dynamic.
    _confirmation = std::make_shared<AlertView>(title, message,
                                                std::dynamic_pointer_cast<AlertViewDelegate>(shared_from_this()),
                                                "Cancel", std::vector<std::string>{action});
    _confirmation->show();
    return true;
}

void RecordingsController::alertViewClickedButtonAtIndex(AlertView& alert, int buttonIndex) {
    // Only the latest question is answered; a button of any other alert is ignored.
    if (&alert != _confirmation.get()) return;
    _confirmation.reset();
    // Both targets are taken out before the answer is looked at, so "Cancel" forgets them too and
    // nothing can be deleted twice.
    const auto file = std::exchange(_pendingFile, std::nullopt);
    const auto schedule = std::exchange(_pendingSchedule, std::nullopt);
    if (buttonIndex == alert.cancelButtonIndex()) return;
    if (file && !recording::deleteRecording(folder(), *file)) {
        auto failure = std::make_shared<AlertView>("\u201c" + file->stem().string() + "\u201d could not be deleted.",
                                                   std::string(), std::weak_ptr<AlertViewDelegate>(),
                                                   platform::localizedString("Close"));
        failure->show();
    }
    if (schedule) {
        // The service may have gone since the question was asked; the schedule is then left as it
        // is.
        if (auto* service = RecordingService::shared()) service->cancel(*schedule);
    }
    // Run after a failed deletion as well, and needed without a service, when no on_changed call
    // would bring the list up to date.
    refresh();
}

}  // namespace app

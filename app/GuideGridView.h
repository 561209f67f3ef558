#pragma once
// The programme grid of the Guide tab. Down the left, in a fixed column, the rows of the
// catalogue's selected section (the logo once the logo loader has it, the number — tvg-chno,
// else the row's — and the name); across, time in half hours under a header of "HH:MM" labels
// in local time, with the day in the corner; a line at now; each programme a rounded box as
// wide as it lasts, with its title (cut with "…") and start time, the one on now highlighted.
// A programme without stop runs to the next one's start, or kOpenEndedDuration.
//
// Only what shows is asked for and laid out: each visible row's programmes from kLookBehind
// before the visible time (a programme begun earlier still shows) to its end, asked in whole
// kQuerySpan windows and kept per row and window until the guide's version or the rows'
// change. The box, row and label views are reused, so a guide of thousands of channels over
// two weeks scrolls at the cost of the few dozen boxes on the screen.
//
// Scrolling: a drag moves time and rows (in the channel column rows only); the wheel moves
// rows, or time over the time header; scrollByTime and scrollByRows serve the screen's keys.
// Time stays within [now - kPastSeconds, now + kFutureSeconds] of the guide. Tapping a box runs
// the programme action.
//
// Keyboard (as the focused view, or through the screen while nothing has the focus): Left /
// Right move time by half an hour, Page Up / Page Down by a day, Home back to now; Up / Down
// move the rows by one (left to the screen at the first and last row, so that the focus moves
// on), End shows the last rows. The focused programme is the one at the left edge of the top
// row: it shows the focus, and Return runs the programme action for it.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/guide/Programme.h"
#include "app/library/ChannelCatalogue.h"
#include "platform/ui/View.h"

namespace app::guide {
class ProgrammeGuide;
}
namespace platform::ui {
class Label;
class PanGestureRecognizer;
}

namespace app {

class ChannelLogoLoader;
class GuideBoxView;
class GuideChannelRowView;
class GuideTimeHeaderView;

// A programme box as laid out.
struct GuideBox {
    size_t row = 0;
    std::string title;
    int64_t start = 0;
    int64_t stop = 0;  // as drawn: the programme's stop, else the next's start or kOpenEndedDuration on
    bool onNow = false;
    bool catchup = false;  // it has begun and the channel's archive holds it
    // The programme's whole cell in the grid's coordinates: as wide as it lasts, a row high; it
    // may reach past the visible area, which clips it.
    platform::ui::Rect frame;
};

// A span of time, [start, end), seconds since the epoch.
struct GuideTimeWindow {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const GuideTimeWindow&) const = default;
};

class GuideGridView : public platform::ui::View {
public:
    static constexpr double kChannelColumnWidth = 150;  // points
    static constexpr double kHeaderHeight = 30;         // points
    static constexpr double kRowHeight = 56;            // points
    static constexpr double kHalfHourWidth = 150;       // points a half hour takes
    static constexpr int64_t kHalfHour = 1800;          // seconds
    static constexpr int64_t kLookBehind = 2 * 3600;    // seconds asked for before the visible time
    static constexpr int64_t kQuerySpan = 3 * 3600;     // seconds: windows asked for start and end on these
    static constexpr int64_t kOpenEndedDuration = 1800; // seconds a programme without stop or next lasts

    // Either may be nullptr: no guide shows the channels without programmes, no catalogue no rows.
    GuideGridView(std::shared_ptr<guide::ProgrammeGuide> guide, std::shared_ptr<ChannelCatalogue> catalogue);
    ~GuideGridView() override;
    std::string className() const override { return "GuideGridView"; }

    // The guide's now (the shared clock's wall time without a guide).
    int64_t now() const;
    // The span the grid scrolls over: from now - kPastSeconds to now + kFutureSeconds.
    GuideTimeWindow range() const;

    // The time at the left edge of the programmes, kept within the range.
    double startTime() const { return _startTime; }
    void setStartTime(double time);
    void scrollByTime(double seconds);
    // Where the grid opens: a little before now, on a half hour.
    void scrollToNow();
    // Points scrolled down the rows, kept within them.
    double rowOffset() const { return _rowOffset; }
    void setRowOffset(double offset);
    void scrollByRows(double rows);

    // The time the programme area shows (as of the last layout's size).
    GuideTimeWindow visibleWindow() const;
    // The rows shown, [first, end).
    std::pair<size_t, size_t> visibleRows() const;
    // The boxes of the last layout: programmes of the visible rows that overlap the visible time.
    std::vector<GuideBox> visibleBoxes() const;
    // How many times a row's programmes were asked of the guide since the grid was made.
    size_t programmeQueries() const { return _programmeQueries; }

    // Lays out again; what was asked is asked again only when the guide's version or the rows'
    // changed.
    void reloadData() { setNeedsLayout(); }

    using ProgrammeAction = std::function<void(const ChannelCatalogue::Item&, const guide::Programme&)>;
    // Runs for a tapped box with its row's item and the programme, its stop set as drawn.
    void setProgrammeAction(ProgrammeAction action) { _programmeAction = std::move(action); }
    // Runs the action of the box under a point of the grid; false when there is none.
    bool tapAt(platform::ui::Point point);

    // The box the focus shows on: the programme at the left edge of the top row, if any.
    std::optional<GuideBox> focusedBox() const;

    void layoutSubviews() override;
    bool canBecomeFocused() const override { return true; }
    View* focusIndicatorView() override;
    bool keyPressed(const platform::ui::KeyPress& key) override;
    bool scrollWheel(double notches) override;
    // Sideways (tilt wheel, touchpad, Shift with the wheel): half an hour a notch.
    bool scrollWheelSideways(double notches) override;

private:
    // One row's programmes over one window, as asked.
    struct RowProgrammes {
        std::optional<ChannelCatalogue::Item> item;
        int64_t from = 0;
        int64_t to = 0;
        std::vector<guide::Programme> programmes;
        std::vector<int64_t> stops;  // as drawn, one per programme
    };
    // A box laid out: where its programme is kept.
    struct LaidBox {
        GuideBox box;
        size_t index = 0;  // in its row's programmes
    };
    using BoxKey = std::pair<size_t, int64_t>;  // row, start

    size_t rowCount() const;
    platform::ui::Rect programmeArea() const;
    double pointsPerSecond() const { return kHalfHourWidth / static_cast<double>(kHalfHour); }
    void dropStaleData();
    void clampOffsets();
    RowProgrammes& programmesOf(size_t row, int64_t from, int64_t to);
    void layoutHeader(int64_t now);
    void layoutRows(size_t first, size_t end);
    void layoutBoxes(size_t first, size_t end, int64_t now);
    void handlePan();
    const LaidBox* focusedLaidBox() const;
    // Runs the programme action for a laid box; false when its programme is not kept.
    bool runAction(const LaidBox& laid);
    ChannelLogoLoader& logoLoader();

    std::shared_ptr<guide::ProgrammeGuide> _guide;
    std::shared_ptr<ChannelCatalogue> _catalogue;
    double _startTime = 0;  // seconds since the epoch
    double _rowOffset = 0;  // points
    bool _startTimeSet = false;

    // What was asked, for the versions below.
    uint64_t _guideVersion = 0;
    uint64_t _itemsVersion = 0;
    std::unordered_map<size_t, RowProgrammes> _rows;
    size_t _programmeQueries = 0;

    std::shared_ptr<GuideTimeHeaderView> _header;
    std::shared_ptr<platform::ui::Label> _dayLabel;
    std::shared_ptr<platform::ui::View> _channelColumn;
    std::shared_ptr<platform::ui::View> _programmeArea;
    std::shared_ptr<platform::ui::View> _nowLine;
    std::shared_ptr<platform::ui::View> _headerNowLine;
    std::map<size_t, std::shared_ptr<GuideChannelRowView>> _rowViews;
    std::vector<std::shared_ptr<GuideChannelRowView>> _spareRowViews;
    std::map<BoxKey, std::shared_ptr<GuideBoxView>> _boxViews;
    std::vector<std::shared_ptr<GuideBoxView>> _spareBoxViews;
    std::vector<LaidBox> _laid;

    std::shared_ptr<platform::ui::PanGestureRecognizer> _pan;
    double _panStartTime = 0;
    double _panStartOffset = 0;
    bool _panRowsOnly = false;

    ProgrammeAction _programmeAction;
    std::unique_ptr<ChannelLogoLoader> _logoLoader;
    std::pair<size_t, size_t> _logoRows{0, 0};  // the rows whose logos were last wanted
};

}  // namespace app

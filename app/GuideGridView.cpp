/*
 * Draws the guide as a grid of channels against time and answers taps, drags, the wheel and keys.
 * Two numbers hold the place, _startTime and _rowOffset; drags, wheel and keys change them through
 * setStartTime() or setRowOffset(), which clamp and ask for a layout. layoutSubviews() then asks
 * the guide for what its cache lacks, places the views and records the boxes in _laid. Taps and
 * the focus are answered from _laid, which points into _rows by row and index, so the two are
 * dropped together when the data changes. Views are reused from one layout to the next.
 */
#include "app/GuideGridView.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/ChannelLogoLoader.h"
#include "app/catchup/CatchupUrl.h"
#include "app/guide/ProgrammeText.h"
#include "app/guide/ProgrammeGuide.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/KeyPress.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextLayout.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr double kBoxInset = 2;         // points between neighbouring boxes
constexpr double kBoxCornerRadius = 6;  // points
constexpr double kBoxPadding = 6;       // points around a box's texts
// Points a box cut by an edge reaches past it: its rounded end stays out of sight.
constexpr double kCutMargin = 2 * kBoxCornerRadius;
constexpr double kMinTextWidth = 18;    // points: a narrower box shows no text
constexpr double kLogoSide = 40;        // points
constexpr double kNumberWidth = 34;     // points
constexpr double kMargin = 8;           // points

const Color kGridBackground = Color::white(0.95);
const Color kSeparator = Color::white(0.85);
const Color kNowColour = Color::rgba(0.9, 0.15, 0.1);

// Division cuts towards zero, so a negative value with a remainder needs one step more:
// floorTo(-1, 1800) has q = 0 and gives -1800, while floorTo(3700, 1800) gives 3600. The step must
// be above 0.
int64_t floorTo(int64_t value, int64_t step) {
    const int64_t q = value / step;
    return (value % step != 0 && value < 0 ? q - 1 : q) * step;
}

// Rounding down the mirrored value rounds up: ceilTo(3700, 1800) is -floorTo(-3700, 1800) = 5400,
// and a multiple stays as it is.
int64_t ceilTo(int64_t value, int64_t step) { return -floorTo(-value, step); }

// Takes the view kept under `key` from `views`, else a spare one, else makes one.
template <typename Key, typename ViewType, typename Make>
std::shared_ptr<ViewType> reuse(std::map<Key, std::shared_ptr<ViewType>>& views,
                                std::vector<std::shared_ptr<ViewType>>& spares, const Key& key, Make make) {
    // Taking the view out of the map matters: what is still in it after a layout is no longer
    // shown and goes to retire(). A view kept under its key also keeps its drawn texts.
    if (auto found = views.find(key); found != views.end()) {
        auto view = std::move(found->second);
        views.erase(found);
        return view;
    }
    if (!spares.empty()) {
        auto view = std::move(spares.back());
        spares.pop_back();
        view->setHidden(false);
        return view;
    }
    return make();
}

// Hides the views no longer shown and keeps them for the next layout.
template <typename Key, typename ViewType>
void retire(std::map<Key, std::shared_ptr<ViewType>>& views, std::vector<std::shared_ptr<ViewType>>& spares) {
    for (auto& [key, view] : views) {
        view->setHidden(true);
        spares.push_back(std::move(view));
    }
    views.clear();
}

}  // namespace

// One programme: a rounded box with the title and, under it, the start time. The box's look
// is its layer's; the texts are drawn once and kept until the content or the size changes.
class GuideBoxView : public View {
public:
    enum class Phase { Past, Now, Later };

    // Boxes take no input, so a tap lands on the grid, which finds the box in tapAt().
    GuideBoxView() {
        setUserInteractionEnabled(false);
        layer()->setCornerRadius(kBoxCornerRadius);
        layer()->setBorderWidth(1);
    }
    std::string className() const override { return "GuideBoxView"; }

    // cutLeft: the box runs on past the left edge, so its texts keep clear of that edge.
    void setContent(const std::string& title, const std::string& time, Phase phase, bool cutLeft, bool catchup) {
        // Unchanged content costs no drawing, which counts because every step of a scroll comes
        // through here. _styled lets the first call through even when its values equal the initial
        // ones.
        if (title == _title && time == _time && phase == _phase && cutLeft == _cutLeft && catchup == _catchup &&
            _styled)
            return;
        _catchup = catchup;
        _title = title;
        _time = time;
        _phase = phase;
        _cutLeft = cutLeft;
        _styled = true;
        switch (phase) {
        case Phase::Now:
            layer()->setBackgroundColor(Color::rgba(0.85, 0.91, 1.0));
            layer()->setBorderColor(Color::rgba(0.2, 0.45, 0.85));
            break;
        case Phase::Past:
            layer()->setBackgroundColor(Color::white(0.91));
            layer()->setBorderColor(Color::white(0.84));
            break;
        case Phase::Later:
            layer()->setBackgroundColor(Color::whiteColor());
            layer()->setBorderColor(Color::white(0.82));
            break;
        }
        setNeedsDisplay();
    }

    bool hasContent() const override { return true; }
    void draw(cairo_t* cairo) override {
        const Rect area = bounds();
        // A cut box begins at -12 + 2 = -10, so texts at 6 + 12 = 18 stand 8 points inside the
        // edge, the same 2 + 6 as in a whole box.
        const double left = kBoxPadding + (_cutLeft ? kCutMargin : 0);
        const double width = area.width() - left - kBoxPadding;
        if (width < kMinTextWidth) return;
        const Color titleColour = _phase == Phase::Past ? Color::gray() : Color::black();
        drawText(cairo, _title, Font::boldSystemFont(14), titleColour, TextAlignment::Left,
                 Rect(left, 4, width, 22), 1);
        // A programme the archive holds says so beside its time: it can be played from its start.
        drawText(cairo, _catchup ? "\u21ba " + _time : _time, Font::systemFont(11),
                 _catchup ? Color::rgba(0.2, 0.45, 0.85) : Color::gray(), TextAlignment::Left,
                 Rect(left, area.height() - 22, width, 16), 1);
    }
    std::string dumpText() const override { return _title; }
    std::vector<std::pair<std::string, std::string>> dumpProperties() const override {
        if (!_catchup) return {};
        return {{"catchup", "true"}};
    }

private:
    std::string _title;
    std::string _time;
    Phase _phase = Phase::Later;
    bool _cutLeft = false;
    bool _catchup = false;
    bool _styled = false;
};

// One channel in the left column: its number, its logo when loaded, its name on up to two lines.
class GuideChannelRowView : public View {
public:
    GuideChannelRowView() {
        setUserInteractionEnabled(false);
        setBackgroundColor(Color::whiteColor());
        _number = std::make_shared<Label>();
        _number->setFont(Font::boldSystemFont(13));
        _number->setTextColor(Color::gray());
        _number->setTextAlignment(TextAlignment::Right);
        addSubview(_number);
        _logo = std::make_shared<ImageView>();
        _logo->setContentMode(ContentMode::AspectFit);
        addSubview(_logo);
        _name = std::make_shared<Label>();
        _name->setFontSize(13);
        _name->setNumberOfLines(2);
        addSubview(_name);
        _separator = std::make_shared<View>();
        _separator->setBackgroundColor(kSeparator);
        addSubview(_separator);
    }
    std::string className() const override { return "GuideChannelRowView"; }

    void setChannel(const std::string& number, const std::string& name, std::shared_ptr<platform::Image> logo) {
        _number->setText(number);
        _name->setText(name);
        // A logo arriving or leaving moves the name, so this calls for a layout; a change of texts
        // does not.
        if (logo != _logo->image()) {
            _logo->setImage(std::move(logo));
            setNeedsLayout();
        }
    }

    void layoutSubviews() override {
        const Rect area = bounds();
        _number->setFrame(Rect(0, 0, kNumberWidth, area.height()));
        double x = kNumberWidth + kMargin;
        if (_logo->image()) {
            _logo->setFrame(Rect(x, (area.height() - kLogoSide) / 2, kLogoSide, kLogoSide));
            x += kLogoSide + kMargin;
        } else {
            _logo->setFrame(Rect());
        }
        _name->setFrame(Rect(x, 0, std::max(0.0, area.width() - x - kMargin), area.height()));
        _separator->setFrame(Rect(0, area.height() - 1, area.width(), 1));
    }

private:
    std::shared_ptr<Label> _number;
    std::shared_ptr<ImageView> _logo;
    std::shared_ptr<Label> _name;
    std::shared_ptr<View> _separator;
};

// One half hour of the header: a tick at its start and its time beside it.
class GuideTimeSlotView : public View {
public:
    GuideTimeSlotView() {
        setUserInteractionEnabled(false);
        auto tick = std::make_shared<View>(Rect(0, GuideGridView::kHeaderHeight - 8, 1, 8));
        tick->setBackgroundColor(Color::lightGray());
        addSubview(tick);
        _label = std::make_shared<Label>(Rect(kBoxPadding, 0, GuideGridView::kHalfHourWidth - 2 * kBoxPadding,
                                              GuideGridView::kHeaderHeight - 4));
        _label->setFontSize(13);
        _label->setTextColor(Color::darkGray());
        addSubview(_label);
    }
    std::string className() const override { return "GuideTimeSlotView"; }
    void setTime(int64_t time) { _label->setText(guide::clockText(time)); }

private:
    std::shared_ptr<Label> _label;
};

// The row of half hours above the programmes: a tick and "HH:MM" at each. The wheel turned over
// it moves time.
class GuideTimeHeaderView : public View {
public:
    GuideTimeHeaderView() {
        setBackgroundColor(Color::white(0.98));
        layer()->setMasksToBounds(true);
        _nowMark = std::make_shared<View>();
        _nowMark->setBackgroundColor(kNowColour);
        addSubview(_nowMark);
        _rule = std::make_shared<View>();
        _rule->setBackgroundColor(kSeparator);
        addSubview(_rule);
    }
    std::string className() const override { return "GuideTimeHeaderView"; }

    std::function<void(double notches)> wheel;
    bool scrollWheel(double notches) override {
        if (!wheel) return false;
        wheel(notches);
        return true;
    }

    // Places the half hours of the time from `start` over the header's width.
    void layoutSlots(double start, double pointsPerSecond, std::optional<double> nowX) {
        const Rect area = bounds();
        std::map<int64_t, std::shared_ptr<GuideTimeSlotView>> next;
        // Begins with the half hour under the left edge, so its tick may lie outside while its
        // label still shows: a start of 3700 gives 3600, drawn 100 seconds to the left.
        const int64_t first = floorTo(static_cast<int64_t>(std::floor(start)), GuideGridView::kHalfHour);
        for (int64_t slot = first;; slot += GuideGridView::kHalfHour) {
            const double x = (static_cast<double>(slot) - start) * pointsPerSecond;
            // The one way out of the loop, so pointsPerSecond must be above 0 for x to reach the
            // width.
            if (x >= area.width()) break;
            auto view = reuse(_slots, _spares, slot, [this] {
                auto made = std::make_shared<GuideTimeSlotView>();
                insertSubviewBelow(made, _nowMark.get());
                return made;
            });
            view->setTime(slot);
            view->setFrame(Rect(x, 0, GuideGridView::kHalfHourWidth, area.height()));
            next.emplace(slot, std::move(view));
        }
        // By now _slots holds just the half hours not placed this time; they become spares before
        // the new map takes its place.
        retire(_slots, _spares);
        _slots.swap(next);
        _nowMark->setHidden(!nowX);
        if (nowX) _nowMark->setFrame(Rect(*nowX - 1, area.height() - 10, 2, 10));
        _rule->setFrame(Rect(0, area.height() - 1, area.width(), 1));
    }

private:
    std::map<int64_t, std::shared_ptr<GuideTimeSlotView>> _slots;  // by the half hour's time
    std::vector<std::shared_ptr<GuideTimeSlotView>> _spares;
    std::shared_ptr<View> _nowMark;
    std::shared_ptr<View> _rule;
};

GuideGridView::GuideGridView(std::shared_ptr<guide::ProgrammeGuide> guide, std::shared_ptr<ChannelCatalogue> catalogue)
    : _guide(std::move(guide)), _catalogue(std::move(catalogue)) {
    setBackgroundColor(kGridBackground);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);

    _programmeArea = std::make_shared<View>();
    // The boxes at the edges are laid up to kCutMargin beyond them, and the mask hides that part.
    _programmeArea->layer()->setMasksToBounds(true);
    addSubview(_programmeArea);
    _nowLine = std::make_shared<View>();
    _nowLine->setBackgroundColor(kNowColour);
    _nowLine->setUserInteractionEnabled(false);
    _programmeArea->addSubview(_nowLine);

    _channelColumn = std::make_shared<View>();
    _channelColumn->setBackgroundColor(Color::whiteColor());
    _channelColumn->layer()->setMasksToBounds(true);
    addSubview(_channelColumn);

    _header = std::make_shared<GuideTimeHeaderView>();
    // Positive notches go back in time, half an hour a notch; the sign is opposite to that of
    // scrollWheelSideways().
    _header->wheel = [this](double notches) { scrollByTime(-notches * static_cast<double>(kHalfHour)); };
    addSubview(_header);

    _dayLabel = std::make_shared<Label>();
    _dayLabel->setFont(Font::boldSystemFont(13));
    _dayLabel->setTextAlignment(TextAlignment::Center);
    _dayLabel->setBackgroundColor(Color::white(0.98));
    addSubview(_dayLabel);

    // The recognizers belong to this view: they never outlive it.
    _pan = std::make_shared<PanGestureRecognizer>();
    _pan->addTarget([this](GestureRecognizer&) { handlePan(); });
    addGestureRecognizer(_pan);
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget([this](GestureRecognizer& recognizer) {
        if (recognizer.state() == GestureRecognizerState::Ended) tapAt(recognizer.locationInView(this));
    });
    addGestureRecognizer(tap);
}

// The logo loader waits for its fetches and drops what they bring after it.
GuideGridView::~GuideGridView() = default;

int64_t GuideGridView::now() const {
    if (_guide) return _guide->now();
    return static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow()));
}

GuideTimeWindow GuideGridView::range() const {
    // The reachable time is tied to the clock and moves on with it, so a place that was allowed
    // can fall out of it later.
    const int64_t at = now();
    return GuideTimeWindow{at - guide::ProgrammeGuide::kPastSeconds, at + guide::ProgrammeGuide::kFutureSeconds};
}

size_t GuideGridView::rowCount() const { return _catalogue ? _catalogue->itemCount() : 0; }

Rect GuideGridView::programmeArea() const {
    const Rect area = bounds();
    const double column = std::min(kChannelColumnWidth, area.width());
    return Rect(column, kHeaderHeight, std::max(0.0, area.width() - column),
                std::max(0.0, area.height() - kHeaderHeight));
}

void GuideGridView::setStartTime(double time) {
    // Tells the first layout that a place has been chosen, so it does not go to now.
    _startTimeSet = true;
    _startTime = time;
    clampOffsets();
    setNeedsLayout();
}

void GuideGridView::scrollByTime(double seconds) { setStartTime(_startTime + seconds); }

// At 20:05 UTC this takes off ten minutes and rounds 19:55 down to 19:30; at 20:15 it gives 20:00.
// Now is then from 10 to just under 40 minutes inside the left edge, unless the clamp moves it.
void GuideGridView::scrollToNow() {
    // A third of a half hour at least: now never sits against the channel column.
    setStartTime(static_cast<double>(floorTo(now() - kHalfHour / 3, kHalfHour)));
}

void GuideGridView::setRowOffset(double offset) {
    _rowOffset = offset;
    clampOffsets();
    setNeedsLayout();
}

void GuideGridView::scrollByRows(double rows) { setRowOffset(_rowOffset + rows * kRowHeight); }

void GuideGridView::clampOffsets() {
    const Rect area = programmeArea();
    const GuideTimeWindow span = range();
    const double shown = area.width() / pointsPerSecond();
    // When more time fits than the range holds, the latest start would fall before the earliest;
    // the max keeps the bounds in order, as std::clamp needs.
    const double latest = std::max(static_cast<double>(span.start), static_cast<double>(span.end) - shown);
    _startTime = std::clamp(_startTime, static_cast<double>(span.start), latest);
    const double rowsHeight = static_cast<double>(rowCount()) * kRowHeight;
    // With too few rows to fill the height the upper bound is 0, and the rows stay at the top.
    _rowOffset = std::clamp(_rowOffset, 0.0, std::max(0.0, rowsHeight - area.height()));
}

GuideTimeWindow GuideGridView::visibleWindow() const {
    const double shown = programmeArea().width() / pointsPerSecond();
    // Rounded outwards to whole seconds, so that a programme touching either edge is inside the
    // window.
    return GuideTimeWindow{static_cast<int64_t>(std::floor(_startTime)),
                           static_cast<int64_t>(std::ceil(_startTime + shown))};
}

std::pair<size_t, size_t> GuideGridView::visibleRows() const {
    const size_t count = rowCount();
    const double height = programmeArea().height();
    // Rows partly in view count: an offset of 1.5 rows and a height of 3 give 1 and ceil(4.5) = 5,
    // that is rows 1 to 4. An empty catalogue gives 0 and 0.
    const auto first = static_cast<size_t>(std::floor(_rowOffset / kRowHeight));
    const auto end = static_cast<size_t>(std::ceil((_rowOffset + height) / kRowHeight));
    return {std::min(first, count), std::min(end, count)};
}

std::vector<GuideBox> GuideGridView::visibleBoxes() const {
    std::vector<GuideBox> boxes;
    boxes.reserve(_laid.size());
    for (const auto& laid : _laid) boxes.push_back(laid.box);
    return boxes;
}

// Runs before the layout reads any row. With both versions unchanged the cache stands, so a tick
// of the clock does not ask the guide again for the same span; with either changed, _rows and
// _laid go together because a laid box refers to its programme by index.
void GuideGridView::dropStaleData() {
    const uint64_t guideVersion = _guide ? _guide->version() : 0;
    const uint64_t itemsVersion = _catalogue ? _catalogue->itemsVersion() : 0;
    if (guideVersion == _guideVersion && itemsVersion == _itemsVersion) return;
    _guideVersion = guideVersion;
    _itemsVersion = itemsVersion;
    _rows.clear();
    _laid.clear();
}

GuideGridView::RowProgrammes& GuideGridView::programmesOf(size_t row, int64_t from, int64_t to) {
    RowProgrammes& data = _rows[row];
    if (!data.item && _catalogue) data.item = _catalogue->itemAt(row);
    // An empty span asks for the item alone, and a span equal to the last one is answered from the
    // entry. Another span replaces the entry's programmes.
    if (from == to || (data.from == from && data.to == to)) return data;
    data.from = from;
    data.to = to;
    data.programmes.clear();
    data.stops.clear();
    if (_guide && data.item && data.item->channel) {
        data.programmes = _guide->programmes(*data.item->channel, from, to);
        ++_programmeQueries;
    }
    // A programme without stop runs to the next one's start.
    for (size_t i = 0; i < data.programmes.size(); ++i) {
        const auto& programme = data.programmes[i];
        // The programme's own stop comes first, then a later start of the next one, then a fixed
        // length. Starting at 1000 without a stop, with the next at 2800, it ends at 2800; if the
        // next starts at 1000 too, it ends at 1000 + kOpenEndedDuration.
        int64_t stop = programme.start + kOpenEndedDuration;
        if (programme.stop) {
            stop = *programme.stop;
        } else if (i + 1 < data.programmes.size() && data.programmes[i + 1].start > programme.start) {
            stop = data.programmes[i + 1].start;
        }
        // One stop per programme, at the same index; a stop before the start is raised to it, so
        // that a width cannot come out negative.
        data.stops.push_back(std::max(stop, programme.start));
    }
    return data;
}

void GuideGridView::layoutSubviews() {
    const Rect programmes = programmeArea();
    _dayLabel->setFrame(Rect(0, 0, programmes.x(), kHeaderHeight));
    _header->setFrame(Rect(programmes.x(), 0, programmes.width(), kHeaderHeight));
    _channelColumn->setFrame(Rect(0, kHeaderHeight, programmes.x(), programmes.height()));
    _programmeArea->setFrame(programmes);

    // The order matters: stale rows go before any is read, and the place is clamped again because
    // the size, the number of rows or the clock may have changed since it was set.
    dropStaleData();
    // Read once, so that the line at now and the boxes' highlight agree.
    const int64_t at = now();
    if (!_startTimeSet) scrollToNow();
    clampOffsets();
    const auto [first, end] = visibleRows();
    layoutHeader(at);
    layoutRows(first, end);
    layoutBoxes(first, end, at);

    // What scrolled far away is asked again if it comes back.
    const size_t keep = std::max<size_t>(end - first, 8);
    for (auto it = _rows.begin(); it != _rows.end();) {
        // Rows 20 to 29 in view give end 30 and keep 10, so 10 to 39 stay. The sum on the left
        // avoids first - keep, which would wrap near the top.
        const bool near = it->first + keep >= first && it->first < end + keep;
        it = near ? std::next(it) : _rows.erase(it);
    }
}

void GuideGridView::layoutHeader(int64_t now) {
    const double pps = pointsPerSecond();
    const double nowX = (static_cast<double>(now) - _startTime) * pps;
    const Rect area = _programmeArea->bounds();
    const bool nowShown = nowX >= 0 && nowX <= area.width();
    _header->layoutSlots(_startTime, pps, nowShown ? std::optional<double>(nowX) : std::nullopt);
    _nowLine->setHidden(!nowShown);
    if (nowShown) _nowLine->setFrame(Rect(nowX - 1, 0, 2, area.height()));
    const auto left = static_cast<int64_t>(std::floor(_startTime));
    // Names the day at the left edge, not the day of now: scrolled past midnight, it changes when
    // the edge gets there.
    _dayLabel->setText(guide::dayStart(left) == guide::dayStart(now) ? std::string("Today") : guide::dayText(left));
}

void GuideGridView::layoutRows(size_t first, size_t end) {
    const double width = _channelColumn->bounds().width();
    std::map<size_t, std::shared_ptr<GuideChannelRowView>> next;
    std::unordered_set<std::string> logos;
    for (size_t row = first; row < end; ++row) {
        auto view = reuse(_rowViews, _spareRowViews, row, [this] {
            auto made = std::make_shared<GuideChannelRowView>();
            _channelColumn->addSubview(made);
            return made;
        });
        // Gets the item alone; the programmes are asked for by layoutBoxes(), with the proper
        // span.
        const RowProgrammes& data = programmesOf(row, 0, 0);
        const Channel* channel = data.item ? data.item->channel.get() : nullptr;
        std::string number = channel ? channel->channelNumber().value_or(std::string()) : std::string();
        if (number.empty()) number = std::to_string(row + 1);
        const std::string logo = channel ? channel->channelLogo().value_or(std::string()) : std::string();
        if (!logo.empty()) logos.insert(logo);
        view->setChannel(number, channel ? channel->channelName().value_or(std::string()) : std::string(),
                         logo.empty() ? nullptr : logoLoader().logoFor(logo));
        view->setFrame(Rect(0, static_cast<double>(row) * kRowHeight - _rowOffset, width, kRowHeight));
        next.emplace(row, std::move(view));
    }
    retire(_rowViews, _spareRowViews);
    _rowViews.swap(next);
    // Logos of rows scrolled away are no longer waited for.
    if (_logoLoader && _logoRows != std::make_pair(first, end)) _logoLoader->keepOnly(logos);
    // Remembered so that moving through time, with the same rows in view, does not prune the
    // loader again.
    _logoRows = {first, end};
}

void GuideGridView::layoutBoxes(size_t first, size_t end, int64_t now) {
    const double pps = pointsPerSecond();
    const Rect area = _programmeArea->bounds();
    const double left = _startTime;
    const double right = _startTime + area.width() / pps;
    const GuideTimeWindow window = visibleWindow();
    // The query begins kLookBehind early to catch programmes already running at the left edge, and
    // both ends are rounded to kQuerySpan so that small moves mostly give the same span and are
    // answered from the cache. With a span of 3600, for example, 7300 and 7400 both go down to
    // 7200.
    const int64_t from = floorTo(window.start - kLookBehind, kQuerySpan);
    const int64_t to = ceilTo(window.end, kQuerySpan);
    const double columnWidth = programmeArea().x();

    std::map<BoxKey, std::shared_ptr<GuideBoxView>> next;
    _laid.clear();
    for (size_t row = first; row < end; ++row) {
        const RowProgrammes& data = programmesOf(row, from, to);
        const double y = static_cast<double>(row) * kRowHeight - _rowOffset;
        for (size_t i = 0; i < data.programmes.size(); ++i) {
            const auto& programme = data.programmes[i];
            const int64_t start = programme.start;
            const int64_t stop = data.stops[i];
            // Spans are half-open: one ending exactly at the left edge or starting at the right
            // one is not placed.
            if (static_cast<double>(stop) <= left || static_cast<double>(start) >= right) continue;
            // The same programme from two sources shows once.
            const BoxKey key{row, start};
            // Row and start make the key, so of two programmes in a row with the same start the
            // first in the guide's order is kept.
            if (next.count(key)) continue;
            const double x0 = (static_cast<double>(start) - left) * pps;
            const double x1 = (static_cast<double>(stop) - left) * pps;

            GuideBox box;
            box.row = row;
            box.title = programme.title;
            box.start = start;
            box.stop = stop;
            box.onNow = start <= now && now < stop;
            if (start <= now && data.item && data.item->channel && data.item->channel->channelCatchup()) {
                catchup::CatchupRequest request;
                request.start = start;
                request.stop = stop;
                request.now = now;
                request.catchupId = programme.catchupId;
                box.catchup = catchup::isCatchupPlayable(*data.item->channel, request);
            }
            // Whole and in the grid's own coordinates, for tapAt(); the view's frame further down
            // is cut and counts from the programme area.
            box.frame = Rect(columnWidth + x0, kHeaderHeight + y, x1 - x0, kRowHeight);
            _laid.push_back(LaidBox{box, i});

            auto view = reuse(_boxViews, _spareBoxViews, key, [this] {
                auto made = std::make_shared<GuideBoxView>();
                _programmeArea->insertSubviewBelow(made, _nowLine.get());
                return made;
            });
            const auto phase = box.onNow ? GuideBoxView::Phase::Now
                               : stop <= now ? GuideBoxView::Phase::Past
                                             : GuideBoxView::Phase::Later;
            // A box running past an edge is cut there, so that its title stays in view and
            // its texts are not drawn again on every step of a scroll that does not reach it.
            const double shownLeft = std::max(x0, -kCutMargin);
            const double shownRight = std::min(x1, area.width() + kCutMargin);
            view->setContent(programme.title, guide::clockText(start), phase, x0 < shownLeft, box.catchup);
            // In an area 500 wide, a box from -100 to 300 is cut to -12 and 300, giving x = -10
            // and a width of 312 - 4 = 308. A programme narrower than the insets gets width 0.
            view->setFrame(Rect(shownLeft + kBoxInset, y + kBoxInset,
                                std::max(0.0, shownRight - shownLeft - 2 * kBoxInset), kRowHeight - 2 * kBoxInset));
            next.emplace(key, std::move(view));
        }
    }
    retire(_boxViews, _spareBoxViews);
    _boxViews.swap(next);
}

bool GuideGridView::tapAt(Point point) {
    // Laid frames are not cut and can reach under the channel column or header, so a tap there
    // must be turned away first.
    if (!programmeArea().contains(point)) return false;
    for (const auto& laid : _laid) {
        if (laid.box.frame.contains(point)) return runAction(laid);
    }
    return false;
}

bool GuideGridView::runAction(const LaidBox& laid) {
    const auto found = _rows.find(laid.box.row);
    // _rows can have changed since the layout that made this box, so the entry and the index are
    // checked before use.
    if (found == _rows.end() || !found->second.item || laid.index >= found->second.programmes.size()) return false;
    guide::Programme programme = found->second.programmes[laid.index];
    if (!programme.stop) programme.stop = laid.box.stop;
    // The action may take the grid off the screen; it works on copies.
    const auto item = *found->second.item;
    if (_programmeAction) _programmeAction(item, programme);
    return true;
}

// The focus is not stored: it is the box under the left edge in the top row, worked out from the
// place scrolled to. Null when that row has no programme there.
const GuideGridView::LaidBox* GuideGridView::focusedLaidBox() const {
    // The top row is the first one at least half in view.
    const auto [first, end] = visibleRows();
    size_t row = first;
    // With an offset of 0.4 rows the middle of row 0 is still in view and it stays; with 0.6 row 1
    // is taken, if it is in view.
    if (row + 1 < end && static_cast<double>(row) * kRowHeight + kRowHeight / 2 < _rowOffset) ++row;
    const double at = std::floor(_startTime);
    for (const auto& laid : _laid) {
        if (laid.box.row == row && static_cast<double>(laid.box.start) <= at && at < static_cast<double>(laid.box.stop)) {
            return &laid;
        }
    }
    return nullptr;
}

std::optional<GuideBox> GuideGridView::focusedBox() const {
    const LaidBox* laid = focusedLaidBox();
    return laid ? std::optional<GuideBox>(laid->box) : std::nullopt;
}

// The indicator goes to the focused box; with a gap in the guide, or before a layout, to the whole
// grid.
View* GuideGridView::focusIndicatorView() {
    if (const LaidBox* laid = focusedLaidBox()) {
        const auto view = _boxViews.find(BoxKey{laid->box.row, laid->box.start});
        if (view != _boxViews.end()) return view->second.get();
    }
    return this;
}

bool GuideGridView::keyPressed(const KeyPress& key) {
    if (key.ctrl || key.alt || key.shift) return false;
    constexpr double kDay = 86400;  // seconds
    const std::string& name = key.name;
    const double halfHour = static_cast<double>(kHalfHour);
    // The same bound as in clampOffsets(), so that Down at the last rows compares equal and is
    // given back.
    const double lastOffset = std::max(0.0, static_cast<double>(rowCount()) * kRowHeight - programmeArea().height());
    if (name == "Left") {
        scrollByTime(-halfHour);
    } else if (name == "Right") {
        scrollByTime(halfHour);
    } else if (name == "PageUp") {
        scrollByTime(-kDay);
    } else if (name == "PageDown") {
        scrollByTime(kDay);
    } else if (name == "Up") {
        // At the top the key is left unused, so that it can serve elsewhere; the time keys are
        // taken even when the clamp stops them.
        if (_rowOffset <= 0) return false;
        scrollByRows(-1);
    } else if (name == "Down") {
        if (_rowOffset >= lastOffset) return false;
        scrollByRows(1);
    } else if (name == "Home") {
        scrollToNow();
    } else if (name == "End") {
        setRowOffset(lastOffset);
    } else if (name == "Return" || name == "Keypad Enter") {
        // A held Return is taken but does nothing more, so the details open once.
        if (key.repeat) return true;
        // A scroll marks the layout as due without running it; _laid must catch up before the
        // focus is read from it.
        layoutIfNeeded();
        if (const LaidBox* laid = focusedLaidBox()) {
            const LaidBox copy = *laid;  // the action may lay the grid out again
            runAction(copy);
        }
    } else {
        return false;
    }
    return true;
}

bool GuideGridView::scrollWheel(double notches) {
    // Positive notches turn towards the top of the content: the rows above.
    scrollByRows(-notches);
    return true;
}

bool GuideGridView::scrollWheelSideways(double notches) {
    scrollByTime(notches * static_cast<double>(kHalfHour));
    return true;
}

void GuideGridView::handlePan() {
    // The translation counts from the start of the drag, so places are worked out from the saved
    // ones, not from the last step: a drag beyond an end and back stays with the pointer.
    const Point moved = _pan->translationInView(this);
    switch (_pan->state()) {
    case GestureRecognizerState::Began: {
        _panStartTime = _startTime;
        _panStartOffset = _rowOffset;
        // The pointer may have moved already when the pan begins; taking that off gives where it
        // went down, and a drag from the channel column moves rows alone.
        const Point from{_pan->locationInView(this).x - moved.x, _pan->locationInView(this).y - moved.y};
        _panRowsOnly = from.x < programmeArea().x();
        break;
    }
    case GestureRecognizerState::Changed:
    case GestureRecognizerState::Ended:
        // Dragging right goes back: at 0.1 points a second, 50 points are 500 seconds earlier.
        if (!_panRowsOnly) setStartTime(_panStartTime - moved.x / pointsPerSecond());
        setRowOffset(_panStartOffset - moved.y);
        break;
    default:
        break;
    }
}

ChannelLogoLoader& GuideGridView::logoLoader() {
    // Made with the first logo needed; _logoLoader stays null until then, which layoutRows()
    // checks for.
    if (!_logoLoader) {
        _logoLoader = std::make_unique<ChannelLogoLoader>();
        // The loader is ours: it calls no one once it is gone.
        _logoLoader->setArrived([this](const std::string&) { setNeedsLayout(); });
    }
    return *_logoLoader;
}

}  // namespace app

/*
 * Builds one scrolling page for a programme and keeps its buttons in step with the clock. loadView
 * makes the labels and those buttons that the given actions and the recording service allow, and
 * layoutContent stacks whatever is visible from top to bottom. updateWatch decides which buttons
 * show each time the screen appears, then sets a single timer for the programme's next boundary,
 * its start or its end, and runs again when that fires. Every time check goes through _now and
 * stop(), so a programme without an end is treated alike throughout.
 */
#include "app/ProgrammeDetailsController.h"

#include <cmath>
#include <regex>

#include "app/ChannelLogoLoader.h"
#include "app/guide/ProgrammeText.h"
#include "app/RoundedButton.h"
#include "app/catchup/CatchupUrl.h"
#include "app/recording/RecordingService.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr double kMargin = 20;     // points around the content
constexpr double kSpacing = 8;     // points between lines
constexpr double kIconWidth = 240; // points; the picture keeps its shape inside
constexpr double kIconHeight = 135;

// A view that tells its owner when its size asks for a new layout.
class LayoutView : public View {
public:
    // Empty until the end of loadView, when the labels that layoutContent reads all exist; a
    // layout before that is skipped.
    std::function<void()> onLayout;
    void layoutSubviews() override {
        if (onLayout) onLayout();
    }
};

// With `lines` at 0 the text wraps over as many lines as it needs, and layoutContent measures the
// height for the width at hand.
std::shared_ptr<Label> makeLabel(const Font& font, const Color& colour, int lines) {
    auto label = std::make_shared<Label>();
    label->setFont(font);
    label->setTextColor(colour);
    label->setNumberOfLines(lines);
    return label;
}

// Empty parts are skipped together with their separator: "News", "" and "Sport" joined by ", "
// give "News, Sport".
std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
    std::string text;
    for (const auto& part : texts) {
        if (part.empty()) continue;
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

ProgrammeDetailsController::ProgrammeDetailsController(ChannelCatalogue::Item item, guide::Programme programme,
                                                       WatchAction watch, std::function<int64_t()> now,
                                                       CatchupAction catchup)
    : _item(std::move(item)), _programme(std::move(programme)), _watchAction(std::move(watch)), _now(std::move(now)),
      _catchupAction(std::move(catchup)) {
    // Rounded down to whole seconds, so a boundary is not reached early: 99.9 still counts as 99.
    if (!_now) _now = [] { return static_cast<int64_t>(std::floor(platform::Clock::shared()->wallNow())); };
    setTitle("Programme");
}

ProgrammeDetailsController::~ProgrammeDetailsController() {
    // A _watchTimer of 0 means that no timer is pending.
    if (_watchTimer) platform::cancelDispatchAfter(_watchTimer);
}

// The end used by every check and by the times shown. A programme starting at 1000 without a stop
// ends at 2800.
int64_t ProgrammeDetailsController::stop() const {
    return _programme.stop.value_or(_programme.start + kOpenEndedDuration);
}

bool ProgrammeDetailsController::isCatchupPlayable() const {
    // The channel is dereferenced below, so a missing one has to be refused here, along with an
    // item that is not available or a screen made without a catch-up action.
    if (!_catchupAction || !_item.available || !_item.channel) return false;
    catchup::CatchupRequest request;
    request.start = _programme.start;
    request.stop = stop();
    request.now = _now();
    request.catchupId = _programme.catchupId;
    return catchup::isCatchupPlayable(*_item.channel, request);
}

void ProgrammeDetailsController::playFromStart() {
    // Asked again at the press: the button's visibility is refreshed only on appearing and at the
    // programme's boundaries, and the answer depends on the time.
    if (_catchupAction && isCatchupPlayable()) _catchupAction(_item, _programme);
}

bool ProgrammeDetailsController::isOnNow() const {
    const int64_t now = _now();
    // The end is excluded, so of two programmes back to back only the later one is on at the
    // second they share.
    return _programme.start <= now && now < stop();
}

// The pattern has to match the whole text, and a missing season or episode is left out: ".11."
// gives "E12" and "3/10 . ." gives "S4". Totals after a slash and the part number are read over.
// Text such as "S01E02" does not match and comes back unchanged.
std::string ProgrammeDetailsController::episodeText(const std::string& episode) {
    // season.episode.part, each counted from zero and perhaps "/total"; any may be empty.
    static const std::regex kCounted(R"(\s*(\d*)\s*(?:/\s*\d+\s*)?\.\s*(\d*)\s*(?:/\s*\d+\s*)?\.[\d\s/]*)");
    std::smatch match;
    if (!std::regex_match(episode, match, kCounted)) return episode;
    std::string text;
    if (match[1].length() > 0) text = "S" + std::to_string(std::stoll(match[1].str()) + 1);
    if (match[2].length() > 0) text += (text.empty() ? "E" : " E") + std::to_string(std::stoll(match[2].str()) + 1);
    // A text like ".." matches with nothing in it, so it is returned as written.
    return text.empty() ? episode : text;
}

void ProgrammeDetailsController::loadView() {
    ViewController::loadView();
    auto root = view();
    root->setBackgroundColor(Color::whiteColor());
    auto content = std::make_shared<LayoutView>();
    content->setFrame(root->bounds());
    content->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    root->addSubview(content);
    _scrollView = std::make_shared<ScrollView>(content->bounds());
    _scrollView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    content->addSubview(_scrollView);
    const auto& page = _scrollView->contentView();

    // No image view is made for a programme without a picture, so the later steps treat a null
    // _icon as "no picture".
    if (!_programme.icon.empty()) {
        _icon = std::make_shared<ImageView>();
        _icon->setContentMode(ContentMode::AspectFit);
        page->addSubview(_icon);
    }
    _titleLabel = makeLabel(Font::boldSystemFont(26), Color::black(), 0);
    _titleLabel->setText(_programme.title);
    _timesLabel = makeLabel(Font::systemFont(15), Color::darkGray(), 1);
    _timesLabel->setText(guide::spanText(_programme.start, stop()));
    _channelLabel = makeLabel(Font::boldSystemFont(15), Color::rgba(0.1, 0.3, 0.7), 1);
    // Without a channel or a name the label stays empty, and layoutContent hides it and gives it
    // no space.
    _channelLabel->setText(_item.channel ? _item.channel->channelName().value_or(std::string()) : std::string());
    _subTitleLabel = makeLabel(Font::systemFont(18), Color::black(), 0);
    _subTitleLabel->setText(_programme.subTitle);
    _episodeLabel = makeLabel(Font::systemFont(14), Color::gray(), 1);
    _episodeLabel->setText(episodeText(_programme.episode));
    _categoriesLabel = makeLabel(Font::systemFont(14), Color::gray(), 0);
    _categoriesLabel->setText(joined(_programme.categories, ", "));
    _descriptionLabel = makeLabel(Font::systemFont(15), Color::black(), 0);
    _descriptionLabel->setText(_programme.description);
    for (const auto& label : {_titleLabel, _timesLabel, _channelLabel, _subTitleLabel, _episodeLabel,
                              _categoriesLabel, _descriptionLabel}) {
        page->addSubview(label);
    }
    _watchButton = makeRoundedButton("Watch");
    // The buttons belong to this screen, so a strong reference in their handlers would keep the
    // screen alive for good.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _watchButton->addTarget(ControlEvent::TouchUpInside, [weakSelf](Control&) {
        if (auto self = std::static_pointer_cast<ProgrammeDetailsController>(weakSelf.lock())) self->watch();
    });
    page->addSubview(_watchButton);
    _watchButton->setHidden(!isOnNow());
    if (_catchupAction) {
        // Made with its longer title, so that it need not grow when it changes.
        _catchupButton = makeRoundedButton("Watch from start");
        _catchupButton->addTarget(ControlEvent::TouchUpInside, [weakSelf](Control&) {
            if (auto self = std::static_pointer_cast<ProgrammeDetailsController>(weakSelf.lock())) self->playFromStart();
        });
        page->addSubview(_catchupButton);
        // Starts hidden; updateWatch decides on each appearance whether it shows and which title
        // it bears.
        _catchupButton->setHidden(true);
    }
    if (RecordingService::shared()) {
        // Made with its longer title, so that it need not grow when it changes.
        _recordButton = makeRoundedButton("Scheduled");
        _recordButton->addTarget(ControlEvent::TouchUpInside, [weakSelf](Control&) {
            if (auto self = std::static_pointer_cast<ProgrammeDetailsController>(weakSelf.lock())) self->record();
        });
        page->addSubview(_recordButton);
        updateRecord();
    }

    content->onLayout = [weakSelf] {
        if (auto self = std::static_pointer_cast<ProgrammeDetailsController>(weakSelf.lock())) self->layoutContent();
    };
}

// Recomputes every frame from the top, so it can run again after a resize, a change of buttons or
// the picture's arrival. Hidden or empty parts take no space, and what lies below them moves up.
void ProgrammeDetailsController::layoutContent() {
    if (!_scrollView) return;
    // Kept at zero or above when the view is narrower than its two margins, that is under 40
    // points.
    const double width = std::max(0.0, _scrollView->bounds().width() - 2 * kMargin);
    double y = kMargin;
    // Puts a view at y and moves y past it: a title 31 points high at y 20 leaves the next line at
    // 59.
    const auto place = [&](View& view, double height) {
        view.setFrame(Rect(kMargin, y, width, height));
        y += height + kSpacing;
    };
    if (_icon) {
        // Space is given only once the picture is there; until then the view has an empty frame
        // and the title sits at the top.
        if (_icon->image()) {
            _icon->setFrame(Rect(kMargin, y, std::min(kIconWidth, width), kIconHeight));
            y += kIconHeight + kSpacing;
        } else {
            _icon->setFrame(Rect());
        }
    }
    for (const auto& label : {_titleLabel, _timesLabel, _channelLabel, _subTitleLabel, _episodeLabel,
                              _categoriesLabel}) {
        label->setHidden(label->text().empty());
        if (label->text().empty()) continue;
        place(*label, std::ceil(label->sizeThatFits(Size{width, 0}).height));
    }
    // "Watch" and "Record" side by side, whichever show.
    double x = kMargin;
    double rowHeight = 0;
    // Entries are null for buttons that loadView did not make. A rowHeight of 0 marks the first
    // visible button, which adds a little more space above the row. A button 90 points wide is
    // widened to 120, so the next starts at 20 + 120 + 16 = 156. A second layout finds 120 and
    // leaves it so.
    for (const auto& button : {_watchButton, _catchupButton, _recordButton}) {
        if (!button || button->isHidden()) continue;
        if (rowHeight == 0) y += kSpacing;
        const double buttonWidth = std::max(120.0, button->frame().width());
        button->setFrame(Rect(x, y, buttonWidth, button->frame().height()));
        x += buttonWidth + 2 * kSpacing;
        rowHeight = std::max(rowHeight, button->frame().height());
    }
    if (rowHeight > 0) y += rowHeight + 2 * kSpacing;
    // The description is placed apart from the other labels because it goes below the buttons.
    _descriptionLabel->setHidden(_programme.description.empty());
    if (!_programme.description.empty()) {
        place(*_descriptionLabel, std::ceil(_descriptionLabel->sizeThatFits(Size{width, 0}).height));
    }
    _scrollView->setContentSize(Size{_scrollView->bounds().width(), y + kMargin});
}

void ProgrammeDetailsController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    updateWatch();
    if (_icon && !_icon->image()) {
        if (!_iconLoader) {
            _iconLoader = std::make_unique<ChannelLogoLoader>();
            // The loader is ours: it calls no one once it is gone.
            _iconLoader->setArrived([this](const std::string&) { iconArrived(); });
        }
        // This first call gives the loader the picture's address. If the picture is not there yet,
        // the arrival callback comes back to the same method.
        iconArrived();
    }
}

// No timer runs while the screen is away; viewWillAppear brings the buttons up to date and sets a
// new one.
void ProgrammeDetailsController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (_watchTimer) platform::cancelDispatchAfter(_watchTimer);
    _watchTimer = 0;
}

void ProgrammeDetailsController::iconArrived() {
    if (!_icon || !_iconLoader) return;
    // The callback's argument is not needed: whatever arrived, the loader is asked for this
    // programme's picture, and a null answer changes nothing.
    if (auto image = _iconLoader->logoFor(_programme.icon)) {
        _icon->setImage(std::move(image));
        layoutContent();
    }
}

void ProgrammeDetailsController::updateWatch() {
    // Any pending timer goes first, so there is at most one however often this runs.
    if (_watchTimer) platform::cancelDispatchAfter(_watchTimer);
    _watchTimer = 0;
    if (!_watchButton) return;
    const bool on = isOnNow();
    // True when the button is in the wrong state: hidden while the programme is on, or shown while
    // it is not. Only then is a new layout needed.
    if (_watchButton->isHidden() == on) {
        _watchButton->setHidden(!on);
        layoutContent();
    }
    if (_catchupButton) {
        const bool wasHidden = _catchupButton->isHidden();
        _catchupButton->setHidden(!isCatchupPlayable());
        _catchupButton->setTitle(on ? "Watch from start" : "Play", ControlState::Normal);
        if (wasHidden != _catchupButton->isHidden()) layoutContent();
    }
    if (_recordButton) {
        // Also back from elsewhere: the schedule may have been cancelled meanwhile.
        const bool wasHidden = _recordButton->isHidden();
        updateRecord();
        if (wasHidden != _recordButton->isHidden()) layoutContent();
    }
    // Come back at the start, or at the stop, whichever is next.
    const int64_t now = _now();
    // With a start of 1000 and a stop of 2800, at 400 the wait is 600 seconds and at 1500 it is
    // 1300. From 2800 on no timer is set. If one fires a little early, the next pass simply waits
    // for the rest.
    const int64_t next = now < _programme.start ? _programme.start : stop();
    if (next <= now) return;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    _watchTimer = platform::dispatchAfter(static_cast<double>(next - now), [weakSelf] {
        if (auto self = std::static_pointer_cast<ProgrammeDetailsController>(weakSelf.lock())) {
            // This timer has just fired, so its id is forgotten before updateWatch could cancel
            // it.
            self->_watchTimer = 0;
            self->updateWatch();
        }
    });
}

// Sets the button's state without a layout; updateWatch compares its visibility before and after
// and lays out when it changed.
void ProgrammeDetailsController::updateRecord() {
    if (!_recordButton) return;
    auto* service = RecordingService::shared();
    _recordButton->setHidden(!service || _now() >= stop());
    const bool scheduled = service && service->isScheduled(_item, _programme);
    _recordButton->setTitle(scheduled ? "Scheduled" : "Record", ControlState::Normal);
    _recordButton->setEnabled(!scheduled);
}

void ProgrammeDetailsController::record() {
    auto* service = RecordingService::shared();
    if (!service || !_recordButton || _recordButton->isHidden()) return;
    // The stop is filled in on a copy, so _programme still tells that the guide gave none.
    guide::Programme shown = _programme;
    shown.stop = stop();  // as the screen shows it, also when the guide gave no stop
    if (const auto refusal = service->schedule(_item, shown)) {
        auto alert = std::make_shared<AlertView>("Record", *refusal, std::weak_ptr<AlertViewDelegate>(), "OK");
        alert->show();
    }
    // Run after a refusal as well, so the title and the enabled state follow what the service now
    // holds.
    updateRecord();
}

void ProgrammeDetailsController::watch() {
    // Checked again here because the method is public and can be called without the button.
    if (!isOnNow() || !_item.channel) return;
    if (_watchAction) _watchAction(_item);
}

}  // namespace app

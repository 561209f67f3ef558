#pragma once
// A programme's details, pushed on the Guide tab's navigation stack from the grid: its title
// in large type, its day and times ("Mon 16 Dec, 20:00–21:30"), the channel, the sub-title,
// the episode, the categories joined by ", ", its picture when it has one (fetched like the
// channels' logos), and the description wrapped, all in a view that scrolls when it is long.
//
// "Watch" shows only while the programme is on (start <= now < stop): it appears at the start
// and goes at the stop while the screen is shown, and runs the watch action with the
// programme's channel. "Record" shows until the programme ends when the application records
// (RecordingService::shared()): it schedules the programme's recording and then reads
// "Scheduled", disabled; a refusal is told in an alert.
//
// With catch-up (the channel's archive holds the programme, CatchupUrl.h) and a catch-up
// action: "Play" on a programme that has ended, "Watch from start" on the one on now; either
// runs the action with the programme, which plays it from its start.
//
// Main thread only; made with std::make_shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/guide/Programme.h"
#include "app/library/ChannelCatalogue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class ImageView;
class Label;
class ScrollView;
}

namespace app {

class ChannelLogoLoader;

class ProgrammeDetailsController : public platform::ui::ViewController {
public:
    using WatchAction = std::function<void(const ChannelCatalogue::Item&)>;
    using CatchupAction = std::function<void(const ChannelCatalogue::Item&, const guide::Programme&)>;

    // `programme`'s times as shown (the channel's shift applied); a programme without stop
    // lasts kOpenEndedDuration here. `now` tells the time (seconds since the epoch); by
    // default the shared clock's wall time.
    static constexpr int64_t kOpenEndedDuration = 1800;  // seconds
    ProgrammeDetailsController(ChannelCatalogue::Item item, guide::Programme programme, WatchAction watch,
                               std::function<int64_t()> now = {}, CatchupAction catchup = {});
    ~ProgrammeDetailsController() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    const ChannelCatalogue::Item& item() const { return _item; }
    const guide::Programme& programme() const { return _programme; }
    bool isOnNow() const;
    // Shown only while the programme is on.
    const std::shared_ptr<platform::ui::Button>& watchButton() const { return _watchButton; }
    // Runs the watch action with the programme's channel.
    void watch();
    // Until the programme ends, with a recording service; nullptr without one.
    const std::shared_ptr<platform::ui::Button>& recordButton() const { return _recordButton; }
    // Schedules the programme's recording, or shows why it cannot be.
    void record();
    // "Play" or "Watch from start" while the archive holds the programme; hidden otherwise.
    const std::shared_ptr<platform::ui::Button>& catchupButton() const { return _catchupButton; }
    bool isCatchupPlayable() const;
    // Runs the catch-up action with the programme.
    void playFromStart();

    // "S2 E5" for an XMLTV episode number counted from zero ("1.4.0/1"); anything else as
    // written.
    static std::string episodeText(const std::string& episode);

private:
    int64_t stop() const;
    void layoutContent();
    // Shows or hides "Watch" and "Record" for the time now, and comes back when that changes.
    void updateWatch();
    void updateRecord();
    void iconArrived();

    ChannelCatalogue::Item _item;
    guide::Programme _programme;
    WatchAction _watchAction;
    std::function<int64_t()> _now;
    CatchupAction _catchupAction;

    std::shared_ptr<platform::ui::ScrollView> _scrollView;
    std::shared_ptr<platform::ui::ImageView> _icon;
    std::shared_ptr<platform::ui::Label> _titleLabel;
    std::shared_ptr<platform::ui::Label> _timesLabel;
    std::shared_ptr<platform::ui::Label> _channelLabel;
    std::shared_ptr<platform::ui::Label> _subTitleLabel;
    std::shared_ptr<platform::ui::Label> _episodeLabel;
    std::shared_ptr<platform::ui::Label> _categoriesLabel;
    std::shared_ptr<platform::ui::Button> _watchButton;
    std::shared_ptr<platform::ui::Button> _recordButton;
    std::shared_ptr<platform::ui::Button> _catchupButton;
    std::shared_ptr<platform::ui::Label> _descriptionLabel;
    std::unique_ptr<ChannelLogoLoader> _iconLoader;
    platform::TimerId _watchTimer = 0;
};

}  // namespace app

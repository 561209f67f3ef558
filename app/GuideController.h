#pragma once
// The Guide tab's screen, the root of its navigation stack: the programme grid
// (GuideGridView.h) over the whole screen, for the rows of the section chosen on the Channels
// screen. It opens a little before now, on a half hour, and lays out again when the guide or
// the rows change, and every kNowInterval so that the line at now and the highlight follow the
// clock. A tapped programme opens its details (ProgrammeDetailsController.h), whose "Watch"
// runs the watch handler with the programme's channel.
//
// Keys: Left / Right move time by half an hour, Page Up / Page Down by a day, Up / Down move
// the rows by one, Home goes back to now, End to the last rows, Return opens the focused
// programme (GuideGridView.h). The grid takes them as the focused view, or from this screen
// while nothing has the focus (taking the focus then).
//
// Main thread only; made with std::make_shared.

#include <functional>
#include <memory>

#include "app/library/ChannelCatalogue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace app::guide {
class ProgrammeGuide;
struct Programme;
}

namespace app {

class GuideGridView;

class GuideController : public platform::ui::ViewController {
public:
    static constexpr double kNowInterval = 30;  // seconds between moves of the line at now

    // Titled "Guide" with the tab image "guide". By default the application's guide and
    // catalogue (ProgrammeGuide::shared(), ChannelCatalogue::shared()).
    explicit GuideController(std::shared_ptr<guide::ProgrammeGuide> guide = nullptr,
                             std::shared_ptr<ChannelCatalogue> catalogue = nullptr);
    ~GuideController() override;

    // What "Watch" on a programme's details does with its channel (the application plays it).
    using WatchHandler = std::function<void(const ChannelCatalogue::Item&)>;
    static void setWatchHandler(WatchHandler handler);
    // What "Play" and "Watch from start" do with a programme from the channel's archive.
    using CatchupHandler = std::function<void(const ChannelCatalogue::Item&, const guide::Programme&)>;
    static void setCatchupHandler(CatchupHandler handler);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool keyPressed(const platform::ui::KeyPress& key) override;

    const std::shared_ptr<GuideGridView>& gridView() const { return _grid; }
    // Puts the grid's left edge a little before now, on a half hour.
    void scrollToNow();
    // Pushes the programme's details.
    void showProgramme(const ChannelCatalogue::Item& item, const guide::Programme& programme);

private:
    void scheduleNowTick();

    std::shared_ptr<guide::ProgrammeGuide> _guide;
    std::shared_ptr<ChannelCatalogue> _catalogue;
    std::shared_ptr<GuideGridView> _grid;
    int _guideObserver = 0;
    int _catalogueObserver = 0;
    platform::TimerId _nowTimer = 0;
};

}  // namespace app

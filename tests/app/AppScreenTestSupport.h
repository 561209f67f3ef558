#pragma once
// Shared set-up of the application's screen suites: a headless window in virtual time, the
// fake audio output, the source tree's resources, a loopback endpoint and ad server, a
// reachability answer that the test sets, and the URL opener seam.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ChannelListController.h"
#include "app/Settings.h"
#include "app/guide/ProgrammeGuide.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "platform/ads/BannerView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"
#include "tests/DecoderTestSupport.h"
#include "tests/guide/GuideTestStreams.h"
#include "tests/support/HttpTestServer.h"

namespace doriva::test {

class AppScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        activateAudioOutput(44100, 2);
        platform::RunLoop::main().resetForTesting();
        platform::Image::setResourceRoots({DORIVA_SOURCE_DIR "/resources", DORIVA_SOURCE_DIR "/qvplayer"});
        platform::Reachability::setShared(_reachability);
        app::Settings::shared() = app::Settings::defaults();
        app::Settings::shared().channelListEndpoint = _server.url("/dorivatv");
        app::Settings::shared().website = "http://www.example.com/doriva";
        app::Settings::shared().feedbackAddress = "feedback@example.com";
        app::Settings::shared().adUnitID = "unit 7";
        platform::ads::BannerView::setAdServer(std::string());
        platform::ui::Application::shared().setURLOpener([this](const std::string& url) {
            _opened.push_back(url);
            return true;
        });
        _driver = std::make_unique<platform::ui::TestDriver>(options());
        _dataDir = std::filesystem::temp_directory_path() /
                   ("doriva-screens-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(_dataDir);
        newCatalogue();
    }

    // The application's catalogue over the test's own library, as a new run of the program
    // finds it.
    void newCatalogue() {
        app::ChannelCatalogue::setShared(nullptr);
        _catalogue.reset();
        _catalogue = std::make_shared<app::ChannelCatalogue>(app::ChannelCatalogue::Options{
            .library = app::library::Library::open(_dataDir / "library.sqlite3")});
        app::ChannelCatalogue::setShared(_catalogue);
    }

    // Until the catalogue has no fetch or read under way.
    bool waitForCatalogue(double seconds = 10) {
        return waitRealTime([this] { return _catalogue && !_catalogue->isBusy(); }, seconds);
    }

    void TearDown() override {
        for (auto& alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
        if (_driver) {
            if (auto* window = platform::ui::Window::keyWindow()) platform::ui::setRootViewController(*window, nullptr);
            _driver->step();
        }
        // Players that were opened finish their background work before they go.
        waitRealTime([] { return false; }, 0.2);
        _driver.reset();
        app::ChannelCatalogue::setShared(nullptr);
        _catalogue.reset();
        std::filesystem::remove_all(_dataDir);
        platform::RunLoop::main().resetForTesting();
        app::ChannelListController::setPlayerFactory(nullptr);
        platform::ui::Device::currentDevice().setUserInterfaceIdiom(std::nullopt);
        platform::ui::MailComposeViewController::setCanSendMail(false);
        platform::ui::Application::shared().setURLOpener(nullptr);
        platform::ads::BannerView::setAdServer(std::string());
        platform::Reachability::setShared(nullptr);
        app::Settings::shared() = app::Settings::defaults();
    }

    virtual platform::ui::TestDriverOptions options() { return {}; }

    // Steps the main loop (virtual time stands still) until `condition` holds or `seconds` of
    // real time have gone by: background queues and the loopback servers run in real time.
    bool waitRealTime(const std::function<bool()>& condition, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (_driver) _driver->step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (_driver) _driver->step();
        return true;
    }

    void tapView(const platform::ui::View& view) {
        _driver->tap(view.convertRectToView(view.bounds(), nullptr).center());
    }

    // A programme guide whose one source is `xmltv`, held in memory.
    static std::shared_ptr<app::guide::ProgrammeGuide> memoryGuide(std::string xmltv) {
        return std::make_shared<app::guide::ProgrammeGuide>(app::guide::ProgrammeGuide::Options{
            .runSources = {"memory:guide.xml"},
            .openSource = [xmltv = std::move(xmltv)](const std::string&, const app::guide::GuideSourceRecord*,
                                                     const std::atomic<bool>&,
                                                     const std::function<bool(app::guide::SourceInput&)>& read) {
                app::guide::SourceInput input{std::make_unique<doriva::test::guide::MemoryStream>(xmltv), {}, {}};
                read(input);
                return app::guide::SourceReadResult{};
            }});
    }

    // A channel list answer with one object per (name, URL).
    static std::string listAnswer(const std::vector<std::pair<std::string, std::string>>& channels) {
        std::string body = "[";
        for (const auto& [name, url] : channels) {
            if (body.size() > 1) body += ",";
            body += "{\"channelName\": \"" + name + "\", \"channelUrl\": \"" + url + "\"}";
        }
        return httpAnswer(200, body + "]");
    }

    std::shared_ptr<platform::FixedReachability> _reachability = std::make_shared<platform::FixedReachability>(true);
    HttpTestServer _server;
    std::vector<std::string> _opened;
    std::unique_ptr<platform::ui::TestDriver> _driver;
    std::filesystem::path _dataDir;
    std::shared_ptr<app::ChannelCatalogue> _catalogue;
};

}  // namespace doriva::test

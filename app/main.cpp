// doriva-tv: the application, with its Channels and About tabs; with --play, the player on one
// URL in a window of its own, which Done ends. Headless, it runs with SDL's offscreen video and
// disk (or dummy) audio drivers, and a test-driver script can drive either.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/ChannelListController.h"
#include "app/ChannelListProvider.h"
#include "app/ChannelListing.h"
#include "app/guide/ProgrammeGuide.h"
#include "app/SampleChannelsService.h"
#include "app/library/ChannelCatalogue.h"
#include "app/library/Library.h"
#include "app/M3uPlaylist.h"
#include "app/PlayerCommandLine.h"
#include "app/PlayerHostController.h"
#include "app/PlayerWatcher.h"
#include "app/Settings.h"
#include "app/xtream/PasswordKeeper.h"
#include "platform/net/Reachability.h"
#include "platform/net/UriScheme.h"
#include "platform/ads/BannerView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/DriveScript.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

namespace {

using app::PlayerCommandLine;
using namespace platform::ui;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void setEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without one SDL would fall back to a driver that shows nothing, and the program would play
// unseen with no way to press Done. A driver named in SDL_VIDEODRIVER is the caller's choice.
bool hasDisplay() { return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("SDL_VIDEODRIVER"); }

// SDL reads its drivers from the environment when it starts.
void chooseDrivers(const PlayerCommandLine& options) {
    if (options.headless) {
        setEnvironment("SDL_VIDEODRIVER", "offscreen");
        if (options.noAudioFile) {
            setEnvironment("SDL_AUDIODRIVER", "dummy");
            return;
        }
        const std::string path = options.audioFile.value_or(
            (std::filesystem::temp_directory_path() / ("doriva-tv-audio-" + std::to_string(getpid()) + ".raw"))
                .string());
        setEnvironment("SDL_AUDIODRIVER", "disk");
        setEnvironment("SDL_DISKAUDIOFILE", path);
        if (!options.audioFile) {
            std::fprintf(stderr, "doriva-tv: the sound goes to %s (raw samples in the device's format)\n",
                         path.c_str());
        }
        return;
    }
    // The test driver picks the headless drivers when none is named; an empty name lets SDL
    // choose the display's and the loudspeaker's as it does without the driver.
    if (options.driveScript) {
        setenv("SDL_VIDEODRIVER", "", 0);
        setenv("SDL_AUDIODRIVER", "", 0);
    }
}

// An installed program finds its resources in <prefix>/share/doriva-tv beside its bin folder;
// a build-tree binary finds them in the source tree; the default folders beside the
// executable come last.
void setResourceRoots() {
    std::vector<std::string> roots;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto shared = (exe.parent_path() / ".." / "share" / "doriva-tv").lexically_normal();
        if (std::filesystem::is_directory(shared / "qvplayer.bundle", error)) roots.push_back(shared.string());
    }
#ifdef DORIVA_SOURCE_DIR
    const std::filesystem::path source = DORIVA_SOURCE_DIR;
    if (std::filesystem::is_directory(source / "qvplayer" / "qvplayer.bundle", error)) {
        roots.push_back((source / "resources").string());
        roots.push_back((source / "qvplayer").string());
    }
#endif
    for (auto& root : platform::Image::resourceRoots()) roots.push_back(std::move(root));
    platform::Image::setResourceRoots(std::move(roots));
}

app::PlayerWatchOptions watchOptions(const PlayerCommandLine& options) {
    return {options.subtitleStream, options.timings, options.exitAtEnd};
}

// Takes the player off the screen the way Done does (it pauses and interrupts its stream),
// stops the main loop for good so that no worker waits for it, and lets go of the screens.
void closeScreens(std::shared_ptr<app::PlayerHostController>& host, std::shared_ptr<app::PlayerWatcher>& watcher,
                  Window* window) {
    watcher->stop();
    if (host->presentedViewController()) host->dismissViewController(false);
    platform::RunLoop::main().shutdown();
    if (window) setRootViewController(*window, nullptr);
    watcher.reset();
    host.reset();
}

int runInWindow(const PlayerCommandLine& options) {
    bool failed = false;
    auto host = std::make_shared<app::PlayerHostController>(options.playURL, qvplayer::QvMovieParameters{},
                                                            [] { Application::shared().terminate(); });
    auto watcher = std::make_shared<app::PlayerWatcher>(host, watchOptions(options),
                                                        [] { Application::shared().terminate(); });
    std::shared_ptr<Window> window;
    const int status = Application::shared().run([&] {
        window = std::make_shared<Window>(Size{options.width, options.height});
        if (!window->isValid()) {
            failed = true;
            Application::shared().terminate();
            return;
        }
        window->makeKeyAndVisible();
        setRootViewController(*window, host);
        watcher->start();
    });
    if (status != 0 || failed) {
        std::fprintf(stderr, "doriva-tv: cannot open a window%s\n", options.headless ? "" : " (no display? try --headless)");
    }
    closeScreens(host, watcher, window.get());
    window.reset();
    return status != 0 || failed ? kExitFailure : kExitOk;
}

int runDriven(const PlayerCommandLine& options) {
    DriveScript script;
    if (!script.loadFile(*options.driveScript, std::cerr)) return kExitFailure;

    // The audio device and the decoding run in real time, so the script's waits do too.
    TestDriver driver(TestDriverOptions{.realClock = true, .windowSize = Size{options.width, options.height}});
    if (!driver.application().isStarted() || !driver.window().isValid()) {
        std::fprintf(stderr, "doriva-tv: cannot open a window%s\n", options.headless ? "" : " (no display? try --headless)");
        return kExitFailure;
    }
    bool ended = false;
    auto host = std::make_shared<app::PlayerHostController>(options.playURL, qvplayer::QvMovieParameters{},
                                                            [&ended] { ended = true; });
    auto watcher = std::make_shared<app::PlayerWatcher>(host, watchOptions(options), [&ended] { ended = true; });
    driver.launch([&] { setRootViewController(driver.window(), host); });
    watcher->start();
    const bool ok = script.run(driver, std::cout, std::cerr, [&ended] { return ended; });
    closeScreens(host, watcher, &driver.window());
    return ok ? kExitOk : kExitFailure;
}

// The user's library: --data-dir, else DORIVA_TV_DATA_DIR, else the XDG data folder. What it
// has to say (set aside, read-only) goes to standard error as well as to the screen.
std::optional<std::string> dataDirectory(const PlayerCommandLine& options) {
    std::optional<std::string> dataDir = options.dataDir;
    if (!dataDir && isSet("DORIVA_TV_DATA_DIR")) dataDir = std::getenv("DORIVA_TV_DATA_DIR");
    return dataDir;
}

// Also sets where Xtream passwords are kept: the desktop's secret store, or the file beside
// the library that the user may choose.
std::shared_ptr<app::library::Library> openLibrary(const PlayerCommandLine& options) {
    const auto path = app::library::Library::defaultPath(dataDirectory(options));
    std::shared_ptr<app::library::Library> library = app::library::Library::open(path);
    if (!library->notice().empty()) std::fprintf(stderr, "doriva-tv: %s\n", library->notice().c_str());
    app::xtream::PasswordKeeper::setShared(std::make_shared<app::xtream::PasswordKeeper>(path.parent_path() / "passwords"));
    return library;
}

// The catalogue the channel list shows, and the sample channel service behind "Try Sample
// Channels", for the run of the application.
struct ApplicationServices {
    std::shared_ptr<app::ChannelCatalogue> catalogue;
    std::shared_ptr<app::guide::ProgrammeGuide> guide;
    std::unique_ptr<app::SampleChannelsService> sampleChannels;
};

ApplicationServices startServices(const PlayerCommandLine& options) {
    ApplicationServices services;
    services.catalogue = std::make_shared<app::ChannelCatalogue>(app::ChannelCatalogue::Options{.library = openLibrary(options)});
    if (options.channelsURL) services.catalogue->useTransientPlaylist(*options.channelsURL);
    app::ChannelCatalogue::setShared(services.catalogue);
    services.guide = std::make_shared<app::guide::ProgrammeGuide>(app::guide::ProgrammeGuide::Options{
        .storeFile = app::guide::ProgrammeGuide::defaultStorePath(dataDirectory(options)),
        .runSources = options.guides,
        .endpointGuide = app::Settings::shared().endpointGuideAddress()});
    services.guide->follow(services.catalogue);
    app::guide::ProgrammeGuide::setShared(services.guide);
    services.sampleChannels = std::make_unique<app::SampleChannelsService>(app::Settings::defaults().channelListEndpoint);
    auto* sample = services.sampleChannels.get();
    std::weak_ptr<app::ChannelCatalogue> weakCatalogue = services.catalogue;
    app::ChannelListController::setSampleChannelsStarter([sample, weakCatalogue] {
        std::string error;
        const bool started = sample->start([weakCatalogue](bool ready) {
            auto catalogue = weakCatalogue.lock();
            if (!catalogue || !ready) return;
            catalogue->showSampleChannels(app::Settings::defaults().channelListEndpoint);
        }, &error);
        if (!started) std::fprintf(stderr, "doriva-tv: %s\n", error.c_str());
    });
    return services;
}

// The catalogue waits for its background work; the sample service stops.
void stopServices(ApplicationServices& services) {
    app::ChannelListController::setSampleChannelsStarter(nullptr);
    app::guide::ProgrammeGuide::setShared(nullptr);
    services.guide.reset();
    app::ChannelCatalogue::setShared(nullptr);
    services.catalogue.reset();
    services.sampleChannels.reset();
    app::xtream::PasswordKeeper::setShared(nullptr);
}

// Takes any player off the Channels stack the way Back does (it pauses and interrupts its
// stream), stops the main loop for good so that no worker waits for it, and lets go of the
// interface.
void closeApplication(std::unique_ptr<app::AppDelegate>& delegate) {
    delegate->reportClosingTimings();
    if (const auto& tabs = delegate->tabBarController()) {
        for (const auto& controller : tabs->viewControllers()) {
            if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) {
                navigation->popToRootViewController(false);
            }
        }
    }
    platform::RunLoop::main().shutdown();
    delegate.reset();
}

int runApplication(const PlayerCommandLine& options) {
    auto services = startServices(options);
    auto delegate = std::make_unique<app::AppDelegate>(Size{options.width, options.height});
    delegate->setReportsTimings(options.timings);
    bool failed = false;
    const int status = Application::shared().run([&] {
        if (!delegate->didFinishLaunching()) {
            failed = true;
            Application::shared().terminate();
        }
    });
    if (status != 0 || failed) {
        std::fprintf(stderr, "doriva-tv: cannot open a window%s\n", options.headless ? "" : " (no display? try --headless)");
    }
    closeApplication(delegate);
    stopServices(services);
    return status != 0 || failed ? kExitFailure : kExitOk;
}

int runApplicationDriven(const PlayerCommandLine& options) {
    DriveScript script;
    if (!script.loadFile(*options.driveScript, std::cerr)) return kExitFailure;
    auto services = startServices(options);
    TestDriver driver(TestDriverOptions{.realClock = true, .createWindow = false,
                                        .windowSize = Size{options.width, options.height}});
    auto delegate = std::make_unique<app::AppDelegate>(Size{options.width, options.height});
    delegate->setReportsTimings(options.timings);
    bool launched = false;
    if (driver.application().isStarted()) driver.launch([&] { launched = delegate->didFinishLaunching(); });
    if (!launched) {
        std::fprintf(stderr, "doriva-tv: cannot open a window%s\n", options.headless ? "" : " (no display? try --headless)");
        return kExitFailure;
    }
    const bool ok = script.run(driver, std::cout, std::cerr, [] { return false; });
    closeApplication(delegate);
    stopServices(services);
    return ok ? kExitOk : kExitFailure;
}

// A relative path as the absolute one, so that the playlist's relative entries resolve
// against its folder whatever the working directory later is.
std::string absoluteLocation(const std::string& location) {
    if (!app::isChannelListLocation(location) || platform::uriScheme(location)) {
        return location;
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(location, error);
    return error ? location : absolute.lexically_normal().string();
}

// The one argument: a playlist of channels becomes the channel list, anything else (a media
// file or stream, an HLS playlist, something that cannot be read) is played. Only the first
// bytes are read: a live stream never ends.
void chooseTarget(PlayerCommandLine& options) {
    if (!options.target) return;
    const std::string target = absoluteLocation(*options.target);
    constexpr size_t kLook = 256 * 1024;
    std::optional<std::string> start;
    if (app::isChannelListLocation(target)) start = app::ChannelListProvider::fetch(target, kLook, true);
    if (start && app::isM3uPlaylist(*start) && !app::isHlsPlaylist(*start)) {
        options.channelsURL = target;
    } else {
        options.playURL = target;
    }
}

// The build's settings, then the user's: DORIVA_TV_CHANNELS, then the command line.
std::optional<std::string> applySettings(const PlayerCommandLine& options) {
    app::Settings& settings = app::Settings::shared();
    if (isSet("DORIVA_TV_CHANNELS")) {
        const std::string endpoint = std::getenv("DORIVA_TV_CHANNELS");
        if (!app::isChannelListLocation(endpoint)) {
            return "DORIVA_TV_CHANNELS needs an http or https URL or a file, not '" + endpoint + "'";
        }
        settings.channelListEndpoint = absoluteLocation(endpoint);
    }
    if (options.adServer) settings.adServer = *options.adServer;
    platform::ads::BannerView::setAdServer(settings.adServer);
    // The sample service on this machine, or a playlist file, needs no internet.
    const std::string list = options.channelsURL.value_or(settings.channelListEndpoint);
    platform::Reachability::setShared(std::make_shared<platform::NetworkMonitorReachability>(
        platform::isLoopbackURL(list) || !app::isWebURL(list)));
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "doriva-tv";
    const auto parsed = app::parsePlayerCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.error.c_str(), app::playerUsageText(program).c_str());
        return kExitUsage;
    }
    PlayerCommandLine options = *parsed.options;
    if (options.help) {
        std::fputs(app::playerUsageText(program).c_str(), stdout);
        return kExitOk;
    }
    if (options.listChannels) {
        if (auto error = applySettings(options)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error->c_str());
            return kExitUsage;
        }
        auto library = openLibrary(options);
        app::ChannelCatalogue::addBuiltInProviderOnFirstStart(*library);
        std::optional<std::string> source;
        if (options.target) source = absoluteLocation(*options.target);
        return app::listChannels(*library, source, options.json, std::cout, std::cerr,
                                 app::ListingGuide{options.guides, options.at});
    }
    if (!options.headless && !hasDisplay()) {
        std::fprintf(stderr, "%s: no display (DISPLAY and WAYLAND_DISPLAY are empty): use --headless\n",
                     program.c_str());
        return kExitFailure;
    }
    chooseTarget(options);
    if (options.channelsURL) options.channelsURL = absoluteLocation(*options.channelsURL);
    if (options.playURL.empty() && (options.subtitleStream || options.exitAtEnd)) {
        std::fprintf(stderr, "%s: --subtitle and --exit-at-end go with a media URL or file, not a playlist\n",
                     program.c_str());
        return kExitUsage;
    }
    if (!options.playURL.empty() && options.adServer) {
        std::fprintf(stderr, "%s: --ads goes with a channel list, not with a media URL or file\n", program.c_str());
        return kExitUsage;
    }
    if (auto error = applySettings(options)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error->c_str());
        return kExitUsage;
    }
    chooseDrivers(options);
    setResourceRoots();
    if (options.playURL.empty()) return options.driveScript ? runApplicationDriven(options) : runApplication(options);
    return options.driveScript ? runDriven(options) : runInWindow(options);
}

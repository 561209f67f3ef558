// doriva-channels: the sample channel service of Doriva TV. Makes its media once into the
// cache, then serves the channel list, the channels and their catch-up, the home page, house
// ads and, when given an account, an Xtream Codes endpoint until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ConsoleLog.h"
#include "tools/channels/CatchupArchive.h"
#include "tools/channels/ChannelCatalog.h"
#include "tools/channels/ChannelServer.h"
#include "tools/channels/ChannelsOptions.h"
#include "tools/channels/LivePlaylist.h"
#include "tools/channels/MediaCache.h"
#include "tools/channels/MediaRecipes.h"

namespace {

using namespace channels;

// channelsUsage promises these three values in its last line, so a change here must be made there
// too.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Nothing is bound yet when this runs, so the URLs come from the address and port asked for, not
// from server.base().
void printList(const ChannelsOptions& options) {
    const std::string base = baseFromAddress(options.address, options.port);
    std::printf("%s%s\n", base.c_str(), kChannelListPath);
    std::printf("%s%s\n", base.c_str(), kPlaylistPath);
    std::printf("%s%s\n", base.c_str(), kGuidePath);
    for (const SampleChannel& channel : sampleChannels()) {
        // Names are padded to 18 columns so the URLs line up; a longer name pushes its URL to the
        // right and is not cut.
        std::printf("%-18s %s%s\n", channel.name.c_str(), base.c_str(), channel.path.c_str());
    }
}

// Signals go to one thread, which stops the server; the serving threads never see them.
void stopOnSignals(ChannelServer& server) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set on the calling thread before any thread is started here, because a new
    // thread inherits its creator's mask. sigwait also needs the signals blocked: left unblocked,
    // SIGINT would take its default action and end the process without server.stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The signal set is captured by value because this function returns while the thread still
    // waits. The server is captured by reference, so it must outlive that wait. The thread is
    // detached because a signal may never come, and a join would then hang.
    std::thread([signals, &server] {
        int received = 0;
        sigwait(&signals, &received);
        platform::consoleLog("doriva-channels: %s, stopping", received == SIGINT ? "interrupted" : "terminated");
        server.stop();
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = "doriva-channels";
    const auto parsed = parseChannelsOptions(std::vector<std::string>(argv + 1, argv + argc));
    // No options means the command line was refused: the reason and the usage go to stderr with
    // status 2, whereas --help below prints the same usage to stdout with status 0.
    if (!parsed.options) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.error.c_str(), channelsUsage(program).c_str());
        return kExitUsage;
    }
    const ChannelsOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(channelsUsage(program).c_str(), stdout);
        return kExitDone;
    }
    if (options.list) {
        printList(options);
        return kExitDone;
    }
    // A client that goes away mid-answer is a failed write, not the end of the service.
    signal(SIGPIPE, SIG_IGN);

    ChannelServer server(std::make_shared<AiringClock>(),
                         options.quiet ? RequestLog::None : RequestLog::OneLinePerRequest);
    // Binding comes before the media are made, so a port that is already taken ends the program at
    // once and not after a long ffmpeg run. A returned value is the error text; an empty optional
    // means success.
    if (auto error = server.bind(options.address, options.port)) {
        platform::consoleLog("%s: %s", program.c_str(), error->c_str());
        return kExitFailure;
    }

    const MediaSet media = mediaSet(options.small ? MediaSize::Small : MediaSize::Full);
    const MediaCache cache(options.cache.empty() ? defaultCacheFolder() : options.cache);
    if (auto error = cache.prepare(media, [&](const std::string& line) {
            platform::consoleLog("%s: %s", program.c_str(), line.c_str());
        })) {
        platform::consoleLog("%s: %s", program.c_str(), error->c_str());
        return kExitFailure;
    }
    // The fields are filled by position, so this order must match the declaration of
    // ChannelMediaFolders; two swapped folders would still compile and serve the wrong media.
    const ChannelMediaFolders folders{
        cache.folder(media.size, media.testCard), cache.folder(media.size, media.radio),
        cache.folder(media.size, media.syncTest), cache.folder(media.size, media.film),
        cache.folder(media.size, media.news),     cache.folder(media.size, media.images),
        media.newsDuration,                       media.liveDuration,
        media.syncTestDuration,
    };
    // Catch-up segments go below the folder of the chosen size, and the maker gets that same size,
    // so both follow --small together.
    server.setArchive(std::make_shared<ArchiveMaker>(
        (std::filesystem::path(cache.root()) / sizeFolder(media.size) / "archive").string(), media.size));
    // Testing the user alone is enough, since parseChannelsOptions refuses a user without a
    // password and the reverse.
    if (!options.xtreamUser.empty()) server.setXtream({options.xtreamUser, options.xtreamPassword});
    if (auto error = server.load(folders)) {
        platform::consoleLog("%s: %s", program.c_str(), error->c_str());
        return kExitFailure;
    }

    // This has to come before run, so that the threads started from there inherit the blocked
    // signals.
    stopOnSignals(server);
    platform::consoleLog("%s: serving the channel list at %s%s", program.c_str(), server.base().c_str(),
                         kChannelListPath);
    if (!options.xtreamUser.empty()) {
        platform::consoleLog("%s: Xtream Codes endpoint at %s for the user %s", program.c_str(), server.base().c_str(),
                             options.xtreamUser.c_str());
    }
    // Holds the main thread while the service runs. A false result is reported as a failure with
    // status 1; the normal end after server.stop() falls through to status 0.
    if (!server.run()) {
        platform::consoleLog("%s: the server stopped unexpectedly", program.c_str());
        return kExitFailure;
    }
    platform::consoleLog("%s: stopped", program.c_str());
    return kExitDone;
}

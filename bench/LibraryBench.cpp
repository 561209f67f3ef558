// The library's side of a 100,000-channel playlist: saving a fetched list (one transaction,
// as the catalogue does off the main thread after each fetch) and reading it back (the first
// screen of a start from the cache), median of five, in a fresh library file. Prints figures;
// run it from a Release build.
//
// Targets: saving under 1 s, reading under 0.3 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/library/Library.h"

namespace {

constexpr size_t kChannels = 100'000;
constexpr int kRuns = 5;
constexpr double kSaveTarget = 1.0;  // seconds
constexpr double kLoadTarget = 0.3;  // seconds

app::ChannelList makeChannels() {
    app::ChannelList channels;
    channels.reserve(kChannels);
    for (size_t i = 0; i < kChannels; ++i) {
        auto channel = std::make_shared<app::Channel>();
        const std::string n = std::to_string(i);
        channel->setChannelId("ch" + n + ".example");
        channel->setChannelGuideId("ch" + n + ".example");
        channel->setChannelName("Channel " + n + " HD");
        channel->setChannelLogo("http://127.0.0.1:9/logos/" + n + ".png");
        channel->setChannelUrl("http://127.0.0.1:9/live/" + n + "/index.m3u8");
        channel->setChannelGroups({"Group " + std::to_string(i % 40)});
        channels.push_back(std::move(channel));
    }
    return channels;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
#ifdef DORIVA_BENCH_BUILD_TYPE
    if (std::string(DORIVA_BENCH_BUILD_TYPE) != "Release") std::printf("library_bench: not a Release build: figures are slow\n");
#endif
    const auto folder = std::filesystem::temp_directory_path() / ("doriva-library-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    const auto channels = makeChannels();
    std::vector<double> saves, loads;
    size_t loaded = 0;
    {
        auto library = app::library::Library::open(folder / "library.sqlite3");
        app::library::Provider provider;
        provider.name = "Bench";
        provider.address = "http://127.0.0.1:9/big.m3u";
        const auto id = library->addProvider(provider);
        if (!id) {
            std::fprintf(stderr, "library_bench: cannot add a provider: %s\n", library->notice().c_str());
            return 1;
        }
        for (int run = 0; run < kRuns; ++run) {
            auto began = std::chrono::steady_clock::now();
            if (!library->saveChannels(*id, channels, {}, 1000 + run)) return 1;
            saves.push_back(seconds(began));
        }
        for (int run = 0; run < kRuns; ++run) {
            // A new connection, as a new start of the program has.
            auto reopened = app::library::Library::open(folder / "library.sqlite3");
            auto began = std::chrono::steady_clock::now();
            loaded = reopened->channels(*id).size();
            loads.push_back(seconds(began));
        }
    }
    const auto size = std::filesystem::file_size(folder / "library.sqlite3");
    std::filesystem::remove_all(folder);
    const double save = median(saves), load = median(loads);
    std::printf("library_bench: %zu channels, library file %.1f MB, median of %d\n", loaded, size / 1e6, kRuns);
    std::printf("  save a fetched list (one transaction): %.3f s (target < %.1f s) %s\n", save, kSaveTarget,
                save < kSaveTarget ? "ok" : "OVER");
    std::printf("  read the list back (a start from the cache): %.3f s (target < %.1f s) %s\n", load, kLoadTarget,
                load < kLoadTarget ? "ok" : "OVER");
    return 0;
}

// library_crash_writer <library file>: runs the crash script (CrashScript.h) from the
// generation after the one the library names, until it is killed. Writes one byte to
// standard output once the library is open, so the killer knows writing has begun.
// Exit codes: 2 the library did not open writable, 3 a write failed.

#include <unistd.h>

#include <cstdio>

#include "tests/library/CrashScript.h"

namespace crash = doriva::test::crash;
using app::library::Library;
using app::library::LibraryOpenState;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: library_crash_writer <library file>\n");
        return 1;
    }
    auto library = Library::open(argv[1]);
    if (library->state() != LibraryOpenState::Ready && library->state() != LibraryOpenState::Created) return 2;

    int64_t providerId = 0;
    for (const auto& provider : library->providers())
        if (provider.name == crash::kProviderName) providerId = provider.id;
    if (providerId == 0) {
        app::library::Provider provider;
        provider.name = crash::kProviderName;
        provider.address = "http://127.0.0.1/crash.m3u";
        auto id = library->addProvider(provider);
        if (!id) return 3;
        providerId = *id;
    }
    int64_t generation = std::stoll(library->setting("generation").value_or("0"));

    if (::write(STDOUT_FILENO, "r", 1) != 1) return 1;
    for (int64_t g = generation + 1;; ++g) {
        if (!library->saveChannels(providerId, crash::channelsFor(g), {"gen:" + std::to_string(g)}, g)) return 3;
        if (!library->setFavourite(providerId, crash::favouriteFor(g), "Favourite", crash::favouriteOn(g), g)) return 3;
        if (!library->addRecent(providerId, crash::recentFor(g), "Recent", g)) return 3;
        if (crash::addsExtra(g)) {
            app::library::Provider extra;
            extra.name = crash::extraName(g);
            extra.address = "http://127.0.0.1/" + extra.name + ".m3u";
            if (!library->addProvider(extra)) return 3;
        }
        if (crash::deletesExtra(g)) {
            for (const auto& provider : library->providers()) {
                if (provider.name.starts_with("extra-")) {
                    if (!library->deleteProvider(provider.id)) return 3;
                    break;
                }
            }
        }
        if (!library->setSetting("generation", std::to_string(g))) return 3;
    }
}

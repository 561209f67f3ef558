// The library under kills: library_crash_writer runs the crash script (CrashScript.h) and is
// killed at random moments; every reopening must find a whole state, old or new.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/library/CrashScript.h"
#include "tests/library/LibraryTestSupport.h"

// The one test here loops over start, kill and check: spawnWriter starts the writer on a file
// shared by the rounds, a byte on its pipe shows that writing has begun, and SIGKILL follows 0 to
// 150 ms later. The file is then opened in this process, snapshotOf reduces it to a Snapshot, and
// expectedAfter must give the same state for some number of steps. The file carries over between
// rounds, so a writer resumes from what the last kill left and the generation may not go back.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace crash = doriva::test::crash;
using namespace doriva::test::library;
using app::library::Library;
using app::library::LibraryOpenState;

// Defaults mean the start failed. Otherwise the caller must reap pid and close output.
struct Spawned {
    pid_t pid = -1;
    int output = -1;  // the child's standard output
};

Spawned spawnWriter(const fs::path& file) {
    int pipeEnds[2];
    // O_CLOEXEC keeps both original ends out of the child; the dup2 below gives it a copy as
    // standard output. The parent closes its own write end, or a writer that dies early would
    // never show as end of file.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::string program = DORIVA_CRASH_WRITER;
    std::string path = file.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (error != 0) {
        ::close(pipeEnds[0]);
        return {};
    }
    return {pid, pipeEnds[0]};
}

// What the library shows of the crash script, with the list checked row by row.
crash::Snapshot snapshotOf(Library& library) {
    crash::Snapshot snapshot;
    int64_t providerId = 0;
    for (const auto& provider : library.providers()) {
        if (provider.name == crash::kProviderName) {
            providerId = provider.id;
            if (provider.lastFetched) {
                int64_t generation = *provider.lastFetched;
                snapshot.channelGeneration = generation;
                // One call saves guides, count and date, so they must agree: generation 7 means
                // "gen:7" and 2000 + 2 * 500 = 3000 channels.
                EXPECT_EQ(provider.playlistGuideAddresses, std::vector<std::string>{"gen:" + std::to_string(generation)});
                EXPECT_EQ(provider.channelCount, crash::countFor(generation));
            }
        } else {
            // Kept in the library's order, since the script deletes extras from the front.
            snapshot.extras.push_back(provider.name);
        }
    }
    EXPECT_NE(providerId, 0);
    auto channels = library.channels(providerId);
    EXPECT_EQ(static_cast<int64_t>(channels.size()),
              snapshot.channelGeneration ? crash::countFor(snapshot.channelGeneration) : 0);
    for (size_t i = 0; i < channels.size(); ++i) {
        // Stops at the first wrong row, or one shifted list would report thousands of failures.
        if (channels[i]->channelName() != crash::channelName(snapshot.channelGeneration, static_cast<int64_t>(i))) {
            ADD_FAILURE() << "row " << i << " is " << channels[i]->channelName().value_or("(none)") << " in generation "
                          << snapshot.channelGeneration;
            break;
        }
    }
    snapshot.favourites = identities(library.favourites());
    snapshot.recents = identities(library.recents());
    snapshot.generation = std::stoll(library.setting("generation").value_or("0"));
    return snapshot;
}

TEST(LibraryDurability, KilledAtRandomMomentsLeavesAWholeOldOrNewState) {
    TempFolder folder;
    fs::path file = folder.path() / "library.sqlite3";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delayMs(0, 150);
    const int kRounds = 25;
    int64_t lastGeneration = 0;
    int partialRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Spawned writer = spawnWriter(file);
        ASSERT_GT(writer.pid, 0) << "could not start " << DORIVA_CRASH_WRITER;
        // poll also returns 1 on a hang-up, so only the read below tells the ready byte from a
        // writer that has exited.
        pollfd ready{writer.output, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "the writer did not start writing";
        char byte = 0;
        ASSERT_EQ(::read(writer.output, &byte, 1), 1) << "the writer ended before writing";
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(writer.pid, SIGKILL);
        int status = 0;
        ::waitpid(writer.pid, &status, 0);
        ::close(writer.output);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer stopped by itself, status " << status;

        auto library = Library::open(file);
        ASSERT_EQ(library->state(), LibraryOpenState::Ready) << library->notice();
        crash::Snapshot found = snapshotOf(*library);
        // Closed before quickCheck opens the file itself and before the next writer starts.
        library.reset();
        EXPECT_EQ(quickCheck(file), "ok");

        // The last whole generation and anything from the next one that finished.
        EXPECT_GE(found.generation, lastGeneration);
        bool consistent = false;
        // Five steps would already be the next generation. A kill just after saveChannels of 6
        // leaves generation 5 with list 6, which matches at steps = 1.
        for (int steps = 0; steps < crash::kStepsPerGeneration && !consistent; ++steps) {
            consistent = found == crash::expectedAfter(found.generation, steps);
            if (consistent && steps > 0) ++partialRounds;
        }
        EXPECT_TRUE(consistent) << "generation " << found.generation << ", list of generation "
                                << found.channelGeneration << ", " << found.favourites.size() << " favourites, "
                                << found.recents.size() << " recents, " << found.extras.size() << " extras";
        lastGeneration = found.generation;
    }
    // The writer got work done between kills; how many kills fell inside a generation depends
    // on the machine's pace, so it is reported, not required.
    EXPECT_GT(lastGeneration, 0);
    RecordProperty("generations", static_cast<int>(lastGeneration));
    RecordProperty("killsInsideAGeneration", partialRounds);
}

}  // namespace

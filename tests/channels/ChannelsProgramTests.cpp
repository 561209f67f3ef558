// doriva-channels as a program: it serves until SIGTERM and ends with status 0; a busy port
// ends it at once with status 1 and says so.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <regex>

#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/ChannelServer.h"

// Starts the real doriva-channels binary as a child process and judges it from outside, by its
// exit status, its printed output and its HTTP answers. Program owns the child and the read end of
// a pipe; the output gathers in one string that both waiting methods extend and neither consumes,
// so a line can still be found after later ones have arrived. The serving test waits for the
// address line before sending requests, and searches the log for a text that must be absent only
// after the exit.
extern char** environ;

using doriva::test::ScratchFolder;

namespace {

// The program with its standard output and error on one pipe.
class Program {
public:
    explicit Program(std::vector<std::string> arguments) {
        // The first argument doubles as the path to run: posix_spawn does not search PATH. The
        // pointers in argv stay good because arguments does not change after this insertion.
        arguments.insert(arguments.begin(), DORIVA_CHANNELS_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the write end, or read would not report end of file
        // after the child has gone, and the draining in waitForExit would end only by its timeout.
        close(pipeEnds[1]);
        _stderr = pipeEnds[0];
    }
    // A child that a failed assertion left running is killed and then reaped, so it neither
    // outlives the test nor stays a zombie.
    ~Program() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (_stderr >= 0) close(_stderr);
    }

    // Reads the output until a line matches or `seconds` pass; the first group of the match.
    std::optional<std::string> waitForLine(const std::regex& line, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            std::smatch match;
            // The whole text is searched each time, so a line split over two reads is found once
            // its second half arrives, and one already read matches without waiting.
            if (std::regex_search(_text, match, line)) return match.size() > 1 ? match[1].str() : match[0].str();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // The exit status, or nothing if it did not end within `seconds`.
    std::optional<int> waitForExit(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(_pid, &status, WNOHANG) == _pid) {
                // The child is reaped and its pid may be reused, so the destructor must not signal
                // it.
                _pid = -1;
                // What was written just before the exit may still sit in the pipe; read until end
                // of file or 100 ms of silence.
                while (readSome(100)) {
                }
                // Death by signal gives 128 plus its number, as in a shell: SIGTERM, 15, would
                // give 143 and not pass for status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Reading while waiting both paces the loop and keeps the pipe from filling, which
            // would block the child in write and stop it from ending.
            readSome(50);
        }
        return std::nullopt;
    }

    pid_t pid() const { return _pid; }
    const std::string& text() const { return _text; }

private:
    bool readSome(int milliseconds) {
        pollfd readable{_stderr, POLLIN, 0};
        if (poll(&readable, 1, milliseconds) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(_stderr, buffer, sizeof buffer);
        if (n <= 0) return false;
        _text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t _pid = -1;
    int _stderr = -1;
    std::string _text;
};

TEST(ChannelsProgramTest, ServesUntilTerminatedAndLogsEachRequest) {
    ScratchFolder cache;
    Program program({"--small", "--cache", cache.path(), "--port", "0", "--xtream-user", "viewer",
                     "--xtream-password", "Pa55-word"});
    ASSERT_GT(program.pid(), 0);
    // Port 0 lets the system choose a free port, so the number has to come from the printed
    // address. The long limit leaves time for the media the program makes first.
    const auto port = program.waitForLine(std::regex("serving the channel list at http://127\\.0\\.0\\.1:([0-9]+)/dorivatv"), 90);
    ASSERT_TRUE(port) << program.text();

    httplib::Client client("127.0.0.1", std::stoi(*port));
    const auto list = client.Get("/dorivatv");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // The live channels' playlists are read from the media it made.
    for (const std::string path : {"/live/radio/index.m3u8", "/live/sync-test/index.m3u8"}) {
        SCOPED_TRACE(path);
        const auto playlist = client.Get(path);
        ASSERT_TRUE(playlist);
        EXPECT_NE(playlist->body.find("#EXT-X-MEDIA-SEQUENCE:"), std::string::npos);
        EXPECT_TRUE(program.waitForLine(std::regex("\"GET " + path + "\" 200"), 10)) << program.text();
    }

    // Catch-up segments are made on demand, from the radio's of a minute ago.
    const auto catchup = client.Get("/live/radio/archive.m3u8?start=" + std::to_string(time(nullptr) - 60) +
                                    "&end=" + std::to_string(time(nullptr) - 50));
    ASSERT_TRUE(catchup && catchup->status == 200);
    // Cuts the first segment's path out of the playlist, from its fixed prefix up to the end of
    // that line.
    const std::string segment = catchup->body.substr(catchup->body.find("/archive/radio/"));
    const auto made = client.Get(segment.substr(0, segment.find('\n')));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200);
    EXPECT_EQ(made->get_header_value("Content-Type"), "video/mp2t");
    EXPECT_GT(made->body.size(), 188u);

    // The Xtream endpoint's password never reaches the log.
    EXPECT_EQ(client.Get("/player_api.php?username=viewer&password=Pa55-word")->status, 200);
    EXPECT_EQ(client.Get("/live/viewer/Pa55-word/2.m3u8")->status, 200);
    EXPECT_TRUE(program.waitForLine(std::regex("\"GET /player_api\\.php\\?username=viewer&password=\\*\\*\\*\" 200"), 10))
        << program.text();
    EXPECT_TRUE(program.waitForLine(std::regex("\"GET /live/viewer/\\*\\*\\*/2\\.m3u8\" 200"), 10)) << program.text();

    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.waitForExit(15), 0) << program.text();
    // Checked after waitForExit, which has drained the pipe, so lines logged during shutdown are
    // searched too.
    EXPECT_EQ(program.text().find("Pa55-word"), std::string::npos) << program.text();
}

TEST(ChannelsProgramTest, ABusyPortEndsItWithStatusOne) {
    channels::ChannelServer holder(std::make_shared<platform::VirtualClock>(), channels::RequestLog::None);
    ASSERT_FALSE(holder.bind("127.0.0.1", 0));
    ScratchFolder cache;
    Program program({"--small", "--cache", cache.path(), "--port", std::to_string(holder.port())});
    EXPECT_EQ(program.waitForExit(15), 1);
    EXPECT_NE(program.text().find("port " + std::to_string(holder.port()) + ": the port is in use"), std::string::npos)
        << program.text();
    // It said so before making any media.
    EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
}

TEST(ChannelsProgramTest, UsageErrorsAndHelp) {
    // A user without a password counts as a usage error, like a port above 65535 or an unknown
    // option.
    for (const char* bad : {"--port=99999", "--nope", "extra", "--xtream-user=viewer"}) {
        SCOPED_TRACE(bad);
        Program program({bad});
        EXPECT_EQ(program.waitForExit(10), 2);
        EXPECT_NE(program.text().find("usage: doriva-channels"), std::string::npos);
    }
    Program help({"--help"});
    EXPECT_EQ(help.waitForExit(10), 0);
    EXPECT_TRUE(help.text().starts_with("usage: doriva-channels"));

    // The list names every channel at the address it would serve, and makes nothing.
    Program list({"--list", "--bind", "0.0.0.0", "--port", "9000"});
    EXPECT_EQ(list.waitForExit(10), 0);
    for (const char* line : {"http://127.0.0.1:9000/dorivatv\n", "http://127.0.0.1:9000/channels.m3u\n",
                             "http://127.0.0.1:9000/guide.xml\n", "Doriva Test Card   http://127.0.0.1:9000/live/test-card/index.m3u8\n",
                             "Doriva Sync Test   http://127.0.0.1:9000/live/sync-test/index.m3u8\n",
                             "Off Air            http://127.0.0.1:9000/off-air/index.m3u8\n"}) {
        EXPECT_NE(list.text().find(line), std::string::npos) << list.text();
    }
}

}  // namespace

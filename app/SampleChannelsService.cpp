/*
 * Runs the sample channel program as a child process and polls its endpoint from a watcher thread
 * until it answers, ends or runs out of time. start() spawns the child when none is running and
 * hands the watcher shared flags instead of the object; the outcome goes back through the main
 * queue. The destructor cancels and joins the watcher before it touches the child, so the two
 * threads do not wait for the same process at once.
 */
#include "app/SampleChannelsService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpGet.h"

extern char** environ;

namespace app {

namespace {

// A relative XDG_CACHE_HOME is ignored. Without a usable HOME the folder is /tmp/.cache/doriva-tv.
std::filesystem::path cacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::filesystem::path(cache) / "doriva-tv";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "doriva-tv";
}

bool answers(const std::string& endpoint) {
    platform::HttpGetOptions options;
    // Also bounds how long the destructor's join can be held up by a request under way.
    options.timeout = 3;
    return platform::httpGet(endpoint, options).has_value();
}

}  // namespace

SampleChannelsService::SampleChannelsService(std::string endpoint) : _endpoint(std::move(endpoint)) {}

SampleChannelsService::~SampleChannelsService() {
    *_cancel = true;
    if (_watcher.joinable()) _watcher.join();
    if (_pid <= 0 || *_exited) return;
    kill(_pid, SIGTERM);
    // A service that does not stop within two seconds is stopped for good.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(_pid, nullptr, WNOHANG) == _pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
}

std::optional<std::string> SampleChannelsService::findProgram() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const auto& candidate : {exe.parent_path() / "doriva-channels",
                                      exe.parent_path() / ".." / "tools" / "channels" / "doriva-channels"}) {
            if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
        }
    }
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // An end of npos becomes the length, so the last folder is tried too: "/usr/bin:/bin" gives
    // 0-8, then 9-13, and start = 14 ends the loop. Empty entries are skipped, not read as the
    // current folder.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "doriva-channels";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

bool SampleChannelsService::start(std::function<void(bool)> ready, std::string* error) {
    auto cancel = _cancel;
    auto exited = _exited;
    auto watching = _watching;
    const std::string endpoint = _endpoint;
    // Still starting: its answer is on the way.
    if (*watching) return true;
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (_watcher.joinable()) _watcher.join();  // it has finished
    // A child that outlived an earlier wait is kept: only a new watcher is started for it.
    if (_pid <= 0 || *exited) {
        *exited = false;
        const auto program = findProgram();
        if (!program) {
            if (error) *error = "The sample channel service (doriva-channels) is not installed.";
            return false;
        }
        std::error_code ignored;
        std::filesystem::create_directories(cacheFolder(), ignored);
        const std::string log = (cacheFolder() / "doriva-channels.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Truncated, so the log holds the latest start only.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The actions run in the order they were added: stdout must be the log before stderr is
        // made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        char* argv[] = {const_cast<char*>(program->c_str()), nullptr};
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            if (error) *error = "The sample channel service could not be started.";
            return false;
        }
        _pid = pid;
    }
    const pid_t pid = _pid;
    *watching = true;
    // Everything is captured by value, with no use of `this`; the flags stay alive through their
    // shared pointers.
    _watcher = std::thread([cancel, exited, watching, endpoint, pid, ready = std::move(ready)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kMaxStartSeconds);
        bool ok = false;
        while (!*cancel && std::chrono::steady_clock::now() < deadline) {
            if (answers(endpoint)) {
                ok = true;
                break;
            }
            // The service ended before it answered (another one holds the port, say).
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                *exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        *watching = false;
        if (*cancel) return;
        // The watching flag is already cleared, so `ready` may itself call start() again.
        platform::mainQueue()->async([ready, ok] { ready(ok); });
    });
    return true;
}

}  // namespace app

/*
 * Makes the channel media with ffmpeg and keeps them on disk between runs. prepare() locks the
 * folder of the wanted size, clears leftovers, and calls make() for each medium that isCurrent()
 * turns down. make() builds in a hidden folder beside the target, runs the steps through
 * runFfmpeg(), writes the recipe's fingerprint last and renames the folder into place, so a
 * fingerprint in the target marks a finished medium. Failures travel back as text, an empty
 * optional meaning success; the first one ends prepare(), and media finished before it stay for
 * the next run.
 */
#include "tools/channels/MediaCache.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// POSIX leaves this declaration to the program; runFfmpeg hands the variables on to the child
// unchanged.
extern char** environ;

namespace channels {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFingerprintFile = "recipe.txt";
constexpr size_t kLogLinesShown = 6;

// Nothing when the file cannot be opened, which isCurrent() needs to tell from an empty file.
// Binary, so that the bytes compare exactly.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closed before the state is tested, because buffered bytes may reach the disk only now and a
    // full disk would show up here.
    out.close();
    return static_cast<bool>(out);
}

// Blank lines are not counted. Each line kept is preceded by a line break and an indent, so the
// result can be appended to a message and an empty log adds nothing.
std::string lastLines(const std::string& text, size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    std::string tail;
    // Of 10 lines with a count of 6, starts at index 4; the comparison keeps the unsigned
    // subtraction from wrapping when there are fewer.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += "\n  " + lines[i];
    }
    return tail;
}

// Holds an exclusive lock on a file for its lifetime.
class FolderLock {
public:
    explicit FolderLock(const fs::path& path) {
        // O_CLOEXEC matters: an flock lock belongs to the open file, and an ffmpeg child that
        // inherited the descriptor could keep it locked after this process closed it.
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (_fd >= 0) {
            // Waits for as long as another process has the lock, and asks again when a signal
            // interrupts the wait.
            while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (_fd >= 0) ::close(_fd);
    }
    bool held() const { return _fd >= 0; }

private:
    int _fd = -1;
};

}  // namespace

std::string defaultCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    // A relative or empty XDG_CACHE_HOME is ignored, as the XDG rules ask for an absolute path.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".cache";
    }
    return (base / "doriva-tv" / "channels").string();
}

MediaCache::MediaCache(std::string root, std::string ffmpeg) : _root(std::move(root)), _ffmpeg(std::move(ffmpeg)) {}

std::string MediaCache::folder(MediaSize size, const MediaRecipe& recipe) const {
    return (fs::path(_root) / sizeFolder(size) / recipe.folder).string();
}

bool MediaCache::isCurrent(MediaSize size, const MediaRecipe& recipe) const {
    const fs::path folder = this->folder(size, recipe);
    // A missing fingerprint file reads as nothing, which equals no string, so it counts as out of
    // date too.
    if (readFile(folder / kFingerprintFile) != recipe.fingerprint()) return false;
    std::error_code error;
    for (const std::string& output : recipe.outputs) {
        // The size is asked for first and sets `error`, which is read after it. An empty file is
        // as bad as a missing one.
        if (fs::file_size(folder / output, error) == 0 || error) return false;
    }
    return true;
}

std::optional<std::string> MediaCache::prepare(const MediaSet& set, const Progress& progress) const {
    const fs::path sizeRoot = fs::path(_root) / sizeFolder(set.size);
    std::error_code error;
    fs::create_directories(sizeRoot, error);
    if (error) return "cannot make the cache folder " + sizeRoot.string() + ": " + error.message();
    // One lock per size, held until prepare() returns, so the small and full sets can be made side
    // by side.
    const FolderLock lock(sizeRoot / ".lock");
    if (!lock.held()) return "cannot lock the cache folder " + sizeRoot.string() + ": " + std::strerror(errno);
    // Folders left by a run that was stopped while making a medium.
    for (const auto& entry : fs::directory_iterator(sizeRoot, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".making-")) fs::remove_all(entry.path(), error);
    }
    for (const MediaRecipe* recipe : set.all()) {
        // Asked under the lock: a service that waited while another made the media finds them here
        // and skips them.
        if (isCurrent(set.size, *recipe)) continue;
        if (progress) progress("making " + recipe->title + " into " + folder(set.size, *recipe) + " (once)");
        const auto started = std::chrono::steady_clock::now();
        if (auto failure = make(set.size, *recipe)) return failure;
        if (progress) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            char line[128];
            std::snprintf(line, sizeof line, "made %s in %.1f s", recipe->title.c_str(), took.count());
            progress(line);
        }
    }
    return std::nullopt;
}

std::optional<std::string> MediaCache::make(MediaSize size, const MediaRecipe& recipe) const {
    const fs::path target = folder(size, recipe);
    // Beside the target, so that the rename stays within one file system. The prefix is the one
    // prepare() looks for when it clears leftovers.
    const fs::path working = target.parent_path() / (".making-" + recipe.folder);
    // Outside the working folder, so that it can still be read after a failure, when the next run
    // clears that folder.
    const fs::path log = target.parent_path() / (recipe.folder + ".log");
    const std::string failed = "making " + recipe.title + " failed";
    std::error_code error;
    fs::remove_all(working, error);
    fs::create_directories(working, error);
    if (error) return failed + ": cannot make the folder " + working.string() + ": " + error.message();
    // runFfmpeg appends, so an old log would mix with this run's.
    fs::remove(log, error);
    // Written before the steps, which name these files relative to the working folder.
    for (const RecipeFile& file : recipe.files) {
        if (!writeFile(working / file.name, file.contents)) {
            return failed + ": cannot write " + (working / file.name).string();
        }
    }
    for (const RecipeStep& step : recipe.steps) {
        if (auto why = runStep(working.string(), step, log.string())) {
            return failed + " at step '" + step.name + "': " + *why;
        }
    }
    // A step that exits with success may still have left an output missing or empty, so the files
    // themselves are checked.
    for (const std::string& output : recipe.outputs) {
        if (fs::file_size(working / output, error) == 0 || error) {
            return failed + ": the steps made no " + output + "; ffmpeg's log: " + log.string();
        }
    }
    if (!writeFile(working / kFingerprintFile, recipe.fingerprint())) {
        return failed + ": cannot write " + (working / kFingerprintFile).string();
    }
    // A rename cannot replace a folder that has files in it, so the old one goes first. If the run
    // stops between the two calls, the medium is simply absent and the next prepare() makes it
    // again.
    fs::remove_all(target, error);
    fs::rename(working, target, error);
    if (error) return failed + ": cannot move " + working.string() + " to " + target.string() + ": " + error.message();
    fs::remove(log, error);
    return std::nullopt;
}

std::optional<std::string> MediaCache::runStep(const std::string& folder, const RecipeStep& step,
                                               const std::string& log) const {
    return runFfmpeg(_ffmpeg, step.arguments, folder, log);
}

// Blocks until the program ends; only exit status 0 counts as success.
std::optional<std::string> runFfmpeg(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& folder, const std::string& log) {
    std::vector<std::string> argumentTexts = {program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into argumentTexts, which must not change or go away before the spawn. The
    // copies are there because posix_spawnp takes writable char pointers.
    for (std::string& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The actions run in the order they were added: the log is opened before the change of folder,
    // so a relative log path counts from this process's folder, while relative paths in the
    // arguments count from `folder`.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child starts with default signal handling whatever this process blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    // Returns the error number itself instead of setting errno, so the checks below use the
    // result.
    const int spawned = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == ENOENT) {
        return "the ffmpeg tool (" + program + ") was not found; install the Debian package ffmpeg";
    }
    if (spawned != 0) return "cannot run " + program + ": " + std::strerror(spawned);
    int status = 0;
    // Retried after a signal, since returning early would leave the child running and never
    // collected.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::string("lost the ffmpeg process: ") + std::strerror(errno);
    }
    // The exit status has a meaning only when the child exited by itself; one ended by a signal is
    // reported with the signal's number instead.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    const std::string how = WIFEXITED(status) ? "ffmpeg exited with status " + std::to_string(WEXITSTATUS(status))
                                              : "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
    return how + "; its log: " + log + lastLines(readFile(log).value_or(""), kLogLinesShown);
}

}  // namespace channels

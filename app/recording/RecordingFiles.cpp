#include "app/recording/RecordingFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "app/library/Library.h"

namespace app::recording {

namespace fs = std::filesystem;

const char* const kRecordingsFolderSetting = "recordings.folder";

namespace {

const char* const kFolderName = "Doriva TV";
constexpr size_t kMostNameBytes = 100;  // of the channel's part of a file name

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // A session without HOME (a service, a test harness): the account's own.
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

// The value of `XDG_VIDEOS_DIR="..."` in a user-dirs.dirs file: a shell assignment of either
// "$HOME/..." or an absolute path, quoted; anything else is ignored, as xdg-user-dirs does.
std::optional<fs::path> videosFolderFromUserDirs(const fs::path& file, const fs::path& home) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<fs::path> found;
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR=";
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        at += key.size();
        if (at >= line.size() || line[at] != '"') continue;
        ++at;
        std::string value;
        bool closed = false;
        for (; at < line.size(); ++at) {
            const char c = line[at];
            if (c == '\\' && at + 1 < line.size()) {
                value += line[++at];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        if (!closed) continue;
        const std::string homeVariable = "$HOME";
        if (value.compare(0, homeVariable.size(), homeVariable) == 0 &&
            (value.size() == homeVariable.size() || value[homeVariable.size()] == '/')) {
            std::string rest = value.substr(homeVariable.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
            found = rest.empty() ? home : home / rest;  // the last assignment wins, as in a shell
        } else if (!value.empty() && value.front() == '/') {
            found = fs::path(value);
        }
    }
    return found;
}

fs::path videosFolder() {
    if (const char* videos = std::getenv("XDG_VIDEOS_DIR"); videos && videos[0] == '/') return videos;
    const fs::path home = homeFolder();
    fs::path config = home / ".config";
    if (const char* xdgConfig = std::getenv("XDG_CONFIG_HOME"); xdgConfig && xdgConfig[0] == '/') config = xdgConfig;
    if (auto fromFile = videosFolderFromUserDirs(config / "user-dirs.dirs", home)) return *fromFile;
    return home / "Videos";
}

// The length of the UTF-8 sequence starting at `at` and its code point; 0 for a byte that does
// not start a valid sequence (it is dropped).
size_t decodeCharacter(const std::string& text, size_t at, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not characters.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

// The channel's name as part of a file name: '/' becomes '-', control characters and runs of
// white space one space, invalid UTF-8 is dropped, no leading dot (a hidden file) or space, and
// at most kMostNameBytes cut between characters.
std::string safeName(const std::string& channelName) {
    std::string name;
    for (size_t at = 0; at < channelName.size();) {
        char32_t codePoint = 0;
        const size_t length = decodeCharacter(channelName, at, codePoint);
        if (length == 0) {
            ++at;
            continue;
        }
        const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
        if (control || codePoint == ' ') {
            if (!name.empty() && name.back() != ' ') name += ' ';
        } else if (codePoint == '/') {
            name += '-';
        } else {
            const bool fits = name.size() + length <= kMostNameBytes;
            if (!fits) break;
            name.append(channelName, at, length);
        }
        at += length;
        if (name.size() >= kMostNameBytes) break;
    }
    // Dots and spaces at the start would hide the file or misplace it in a listing.
    const size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "Channel" : name;
}

bool hasRecordingExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ts" || extension == ".mkv";
}

}  // namespace

fs::path recordingsFolder(library::Library* library) {
    if (library) {
        if (auto chosen = library->setting(kRecordingsFolderSetting); chosen && !chosen->empty()) return *chosen;
    }
    return videosFolder() / kFolderName;
}

fs::path recordingFile(const fs::path& folder, const std::string& channelName, int64_t wallSeconds) {
    const std::time_t time = static_cast<std::time_t>(wallSeconds);
    std::tm parts{};
    localtime_r(&time, &parts);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H-%M", &parts);
    return folder / (safeName(channelName) + " " + when + ".ts");
}

std::vector<RecordingFile> listRecordings(const fs::path& folder) {
    std::vector<RecordingFile> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return files;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        // Symbolic links are left out: what is listed is what deleteRecording removes.
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !hasRecordingExtension(path)) continue;
        files.push_back(RecordingFile{.path = path,
                                      .name = path.stem().string(),
                                      .bytes = static_cast<uint64_t>(info.st_size),
                                      .modified = static_cast<int64_t>(info.st_mtime)});
    }
    std::sort(files.begin(), files.end(), [](const RecordingFile& a, const RecordingFile& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        if (a.name != b.name) return a.name < b.name;
        return a.path < b.path;
    });
    return files;
}

bool deleteRecording(const fs::path& folder, const fs::path& file) {
    if (folder.empty() || file.empty() || !file.has_filename() || !hasRecordingExtension(file)) return false;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) return false;
    // The folder and the file's own folder compared once resolved: "..", and links on the way,
    // cannot reach a file elsewhere.
    const fs::path home = fs::weakly_canonical(folder, error);
    if (error) return false;
    const fs::path parent = fs::weakly_canonical(fs::absolute(file, error).parent_path(), error);
    if (error || parent != home) return false;
    return fs::remove(file, error) && !error;
}

}  // namespace app::recording

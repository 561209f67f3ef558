/*
 * Works out which segments of a channel's last day can be asked for, writes the playlist that
 * names them, and makes their files with ffmpeg on demand. The time functions are plain arithmetic
 * on the segment grid and share no state. In ArchiveMaker, segment is the way in: it derives the
 * file name, waits out a making of the same name, and otherwise calls make and records the result
 * with keepRecent. The mutex guards the records but is not held while ffmpeg runs, so different
 * segments can be made side by side.
 */
#include "tools/channels/CatchupArchive.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tools/channels/MediaCache.h"

namespace channels {
namespace fs = std::filesystem;
namespace {

// The live duration must be a whole number of seconds, as the cast drops any fraction and the
// whole grid rests on this value.
constexpr auto kSegmentSeconds = static_cast<int64_t>(kLiveSegmentDuration);
// A making left behind by a service that was stopped mid-way is this old at least.
constexpr auto kAbandonedMaking = std::chrono::minutes(1);
// A working name also ends in ".ts", so the constructor must test for this prefix first or it
// would count an unfinished file as a kept one.
constexpr const char* kMakingPrefix = ".making-";
constexpr const char* kFailureLog = "failed.log";

// Rounds down for negative seconds too, where C++ division rounds towards zero. With 2-second
// segments 7 gives 6, and -3 gives quotient -1 - 1 = -2, so -4.
int64_t floorToSegment(int64_t second) {
    const int64_t quotient = second / kSegmentSeconds - (second % kSegmentSeconds < 0 ? 1 : 0);
    return quotient * kSegmentSeconds;
}

std::string programDateTime(int64_t second) {
    const time_t time = static_cast<time_t>(second);
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[80];
    std::snprintf(text, sizeof text, "#EXT-X-PROGRAM-DATE-TIME:%04d-%02d-%02dT%02d:%02d:%02d.000Z\n",
                  fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
    return text;
}

// FNV-1a: a different recipe makes a different file name, so a kept segment of an older
// recipe is never served.
uint32_t recipeHash(const std::vector<std::string>& arguments) {
    uint32_t hash = 2166136261u;
    for (const std::string& argument : arguments) {
        // The line end added to each argument is hashed too, so "ab", "c" and "a", "bc" give
        // different hashes. The cast keeps bytes above 127 from being sign-extended.
        for (const char c : argument + '\n') hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

}  // namespace

const char* archiveChannelId(ArchiveChannel channel) {
    return channel == ArchiveChannel::TestCard ? kTestCardId : kRadioId;
}

// With 2-second segments, start 1001, end 1010 and now 1007.5 give 1000, 1002 and 1004: the first
// is rounded down to the grid, and 1006 is left out because it airs until 1008.
std::optional<std::vector<int64_t>> archiveSegments(int64_t start, int64_t end, double now) {
    const auto first = static_cast<double>(start);
    if (first < now - static_cast<double>(kArchiveSeconds) || first > now || end <= start) return std::nullopt;
    std::vector<int64_t> seconds;
    for (int64_t second = floorToSegment(start);
         second < end && static_cast<double>(second + kSegmentSeconds) <= now; second += kSegmentSeconds) {
        seconds.push_back(second);
    }
    if (seconds.empty()) return std::nullopt;
    return seconds;
}

// The age limit is set against the segment's end, not its beginning. archiveSegments rounds the
// start down, so its first segment may begin just before the limit and must still be accepted
// here.
bool inArchive(int64_t second, double now) {
    const auto end = static_cast<double>(second + kSegmentSeconds);
    return floorToSegment(second) == second && end > now - static_cast<double>(kArchiveSeconds) && end <= now;
}

std::string archivePlaylist(const std::vector<int64_t>& seconds, const std::string& prefix) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(kSegmentSeconds) +
                       "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    char extinf[48];
    std::snprintf(extinf, sizeof extinf, "#EXTINF:%.6f,\n", kLiveSegmentDuration);
    for (size_t i = 0; i < seconds.size(); ++i) {
        // The first segment has nothing before it to break from, so it gets a date but no
        // discontinuity, even at the start of a day.
        const bool newDay = i > 0 && seconds[i] % kArchiveTimestampPeriod == 0;
        if (newDay) text += "#EXT-X-DISCONTINUITY\n";
        if (i == 0 || newDay) text += programDateTime(seconds[i]);
        text += extinf;
        text += prefix + std::to_string(seconds[i]) + ".ts\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

// At least one segment is kept: with a bound of zero, keepRecent would delete the file just made
// and segment would return a path to nothing.
ArchiveMaker::ArchiveMaker(std::string folder, MediaSize size, std::string ffmpeg, size_t keep)
    : _folder(std::move(folder)), _size(size), _ffmpeg(std::move(ffmpeg)), _keep(std::max<size_t>(keep, 1)) {
    std::error_code error;
    fs::create_directories(_folder, error);
    // What an earlier run kept counts towards the bound, the most recently made first.
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    // A younger making may belong to another service that shares the folder and is still at work,
    // so it is left alone.
    const auto abandoned = fs::file_time_type::clock::now() - kAbandonedMaking;
    for (const auto& entry : fs::directory_iterator(_folder, error)) {
        const std::string name = entry.path().filename().string();
        const auto written = entry.last_write_time(error);
        if (error) continue;
        if (name.starts_with(kMakingPrefix)) {
            if (written < abandoned) fs::remove(entry.path(), error);
        } else if (name.ends_with(".ts") && entry.is_regular_file(error)) {
            found.emplace_back(written, name);
        }
    }
    // Oldest first, because keepRecent puts each name at the front: the newest ends up there, and
    // files beyond the bound are deleted from the old end.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::lock_guard lock(_mutex);
    for (const auto& [written, name] : found) keepRecent(name);
}

std::string ArchiveMaker::fileName(ArchiveChannel channel, int64_t second) const {
    char hash[16];
    // The "-" takes the place of the output name, which cannot be hashed because it contains this
    // hash.
    std::snprintf(hash, sizeof hash, "%08x", recipeHash(archiveSegmentArguments(_size, channel, second, "-")));
    return std::string(archiveChannelId(channel)) + "-" + std::to_string(second) + "-" + hash + ".ts";
}

ArchiveMaker::Made ArchiveMaker::segment(ArchiveChannel channel, int64_t second) {
    const std::string name = fileName(channel, second);
    const std::string path = (fs::path(_folder) / name).string();
    {
        std::unique_lock lock(_mutex);
        // If the making waited for has failed, the name is not in _kept, so the waiter goes on to
        // make the segment itself.
        _madeOne.wait(lock, [&] { return !_making.contains(name); });
        std::error_code error;
        // The record alone is not enough: another service sharing the folder may have deleted the
        // file to keep its own bound.
        if (_kept.contains(name) && fs::exists(path, error)) {
            keepRecent(name);
            return {path, {}};
        }
        _making.insert(name);
    }
    // Another service sharing the folder may have made it meanwhile.
    std::error_code error;
    std::optional<std::string> failure;
    if (!fs::exists(path, error)) failure = make(channel, second, name);
    {
        // Both changes happen under one lock, so a waiter that wakes after a success finds the
        // name kept and does not make it again.
        std::lock_guard lock(_mutex);
        _making.erase(name);
        if (!failure) keepRecent(name);
    }
    // Waiters for different names share this condition, so waking just one could wake the wrong
    // one.
    _madeOne.notify_all();
    if (failure) return {{}, *failure};
    return {path, {}};
}

size_t ArchiveMaker::makings() const {
    std::lock_guard lock(_mutex);
    return _makings;
}

std::optional<std::string> ArchiveMaker::make(ArchiveChannel channel, int64_t second, const std::string& name) {
    {
        std::lock_guard lock(_mutex);
        ++_makings;
    }
    // The process id keeps services that share the folder from writing to the same working file,
    // and _making does so for the threads of this maker.
    const std::string working = kMakingPrefix + std::to_string(::getpid()) + "-" + name;
    const fs::path folder(_folder);
    const fs::path log = folder / (working + ".log");
    std::error_code error;
    fs::create_directories(folder, error);
    fs::remove(log, error);
    auto failure = runFfmpeg(_ffmpeg, archiveSegmentArguments(_size, channel, second, working), _folder, log.string());
    // ffmpeg can report success and still leave an empty file or none. For a missing file
    // file_size sets the error instead of returning 0, hence both tests.
    if (!failure && (fs::file_size(folder / working, error) == 0 || error)) {
        failure = "ffmpeg made no " + working;
    }
    if (!failure) {
        fs::rename(folder / working, folder / name, error);
        if (error) failure = "cannot move " + working + " to " + name + ": " + error.message();
    }
    fs::remove(folder / working, error);
    if (failure) {
        // Only the last failure's log is kept, so that a broken tool cannot fill the folder.
        const fs::path kept = folder / kFailureLog;
        fs::rename(log, kept, error);
        // The failure text may name the log, so it is changed to the new name, but only if the
        // move worked.
        if (const size_t at = failure->find(log.string()); at != std::string::npos && !error) {
            failure->replace(at, log.string().size(), kept.string());
        }
    }
    fs::remove(log, error);
    return failure;
}

// The map holds iterators into the list, which stay valid when entries are spliced or others are
// removed. With a bound of 2, keeping a, b and then c deletes the file of a, while asking for a
// again before c moves it to the front, so b goes instead.
void ArchiveMaker::keepRecent(const std::string& name) {
    if (const auto kept = _kept.find(name); kept != _kept.end()) {
        _recent.splice(_recent.begin(), _recent, kept->second);
        return;
    }
    _recent.push_front(name);
    _kept[name] = _recent.begin();
    while (_recent.size() > _keep) {
        std::error_code error;
        fs::remove(fs::path(_folder) / _recent.back(), error);
        // The list's last string is the key here, so it must be popped only after the map entry is
        // erased.
        _kept.erase(_recent.back());
        _recent.pop_back();
    }
}

}  // namespace channels

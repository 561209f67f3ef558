#pragma once
// Catch-up of the live test card and radio: the last 24 hours, made on demand. A catch-up is an
// HLS VOD playlist of 2-second segments on a grid of even unix seconds, each named by the second
// it began to air at ("/archive/test-card/1766041200.ts"), so that any segment can be asked for
// alone. A segment is made with the ffmpeg tool the first time it is asked for (MediaRecipes.h
// says how) and kept in a folder with the most recently used others.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/channels/MediaRecipes.h"

namespace channels {

inline constexpr int64_t kArchiveSeconds = 24 * 60 * 60;  // how far back catch-up reaches
inline constexpr int kArchiveDays = 1;                     // the same, as the playlists announce it
inline constexpr size_t kArchiveSegmentsKept = 300;
inline constexpr const char* kArchivePath = "/archive/";  // + CHANNEL_ID "/" SECOND ".ts"
// Beside a channel's live playlist: its catch-up from ?start=UNIX_SECONDS&end=UNIX_SECONDS.
inline constexpr const char* kArchivePlaylistName = "archive.m3u8";

// --- the archive's times. Pure; any thread.

// The channel's id (MediaRecipes.h), which names it in archive paths.
const char* archiveChannelId(ArchiveChannel channel);

// The airing seconds of the segments that play from `start` to `end` (unix seconds) at `now`
// (wall time): those that overlap [start, end) and have aired whole by now. Nothing when
// `start` is more than kArchiveSeconds ago or after now, when `end` is not after `start`, or
// when no segment of it has aired whole yet.
std::optional<std::vector<int64_t>> archiveSegments(int64_t start, int64_t end, double now);

// Whether the segment that began at `second` can be asked for at `now`: on the grid, not older
// than the archive, aired whole.
bool inArchive(int64_t second, double now);

// The VOD playlist of the segments that began at `seconds` (increasing), each URI
// `prefix` + SECOND ".ts". Where a segment starts a new UTC day its timestamps start again
// (archiveTimestampOffset): the playlist says so with a discontinuity.
std::string archivePlaylist(const std::vector<int64_t>& seconds, const std::string& prefix);

// --- the made segments

// Makes segments into a folder of its own and keeps the `keep` most recently asked for there,
// including those an earlier run left. Several services may share the folder: a segment is
// made under a name of its own and renamed into place whole. Any thread.
class ArchiveMaker {
public:
    // `ffmpeg` is the program run, found on PATH when it has no slash.
    ArchiveMaker(std::string folder, MediaSize size, std::string ffmpeg = "ffmpeg",
                 size_t keep = kArchiveSegmentsKept);

    struct Made {
        std::string path;   // of the segment's file, when made
        std::string error;  // why it could not be made, otherwise
    };
    // The segment of `channel` that began at `second`, made first unless kept. A segment is
    // made once: a request for it while it is being made waits for that making (well under a
    // segment's duration) instead of starting another.
    Made segment(ArchiveChannel channel, int64_t second);

    // How many segments the maker has run the ffmpeg tool for, successfully or not.
    size_t makings() const;

private:
    std::string fileName(ArchiveChannel channel, int64_t second) const;
    std::optional<std::string> make(ArchiveChannel channel, int64_t second, const std::string& name);
    // Marks `name` most recently used, dropping the least recently used beyond _keep. Under _mutex.
    void keepRecent(const std::string& name);

    // --- immutable
    std::string _folder;
    MediaSize _size;
    std::string _ffmpeg;
    size_t _keep;

    // --- protected by _mutex
    mutable std::mutex _mutex;
    std::condition_variable _madeOne;
    std::list<std::string> _recent;  // file names, most recently used first
    std::unordered_map<std::string, std::list<std::string>::iterator> _kept;
    std::set<std::string> _making;   // file names being made now
    size_t _makings = 0;
};

}  // namespace channels

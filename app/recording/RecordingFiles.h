#pragma once
// Where recordings are kept and what they are called: the folder (the library's
// "recordings.folder" setting, else the XDG videos folder's "Doriva TV", else
// ~/Videos/Doriva TV), a recording's file name ("<channel> <YYYY-MM-DD HH-MM>.ts", local time),
// the files found there, and deleting one of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app::library {
class Library;
}

namespace app::recording {

extern const char* const kRecordingsFolderSetting;  // "recordings.folder"

// $XDG_VIDEOS_DIR (the environment, else ~/.config/user-dirs.dirs), else ~/Videos; with
// "Doriva TV" under it. The library's setting wins when set.
std::filesystem::path recordingsFolder(library::Library* library);

// "<channel> <YYYY-MM-DD HH-MM>.ts" in `folder`, at `wallSeconds` (unix) in local time. The
// channel's name is made safe for a file name: no '/', no control characters, no leading dot,
// at most 100 bytes (cut on a character), "Channel" when nothing is left.
std::filesystem::path recordingFile(const std::filesystem::path& folder, const std::string& channelName,
                                    int64_t wallSeconds);

struct RecordingFile {
    std::filesystem::path path;
    std::string name;       // the file name without its extension
    uint64_t bytes = 0;
    int64_t modified = 0;   // unix seconds
};
// The recordings (regular .ts and .mkv files, not links) in the folder, the newest first, then
// by name; none when it is missing.
std::vector<RecordingFile> listRecordings(const std::filesystem::path& folder);
// Deletes a recording of the folder; refuses (false) a path that is not a regular .ts or .mkv
// file directly in it (the folders compared once resolved), a symbolic link included.
bool deleteRecording(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace app::recording

/*
 * Makes a uniquely named folder under the system's temporary directory, hands out paths inside it
 * and fills it with files on request.
 */
#pragma once
// A scratch folder for the channel service suites, removed with the object.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace doriva::test {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "doriva-channels-XXXXXX").string();
        // mkdtemp replaces the X's in pattern itself, so pattern is the real path afterwards; on
        // failure the path stays empty and the destructor removes nothing.
        _path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // remove_all deletes symbolic links themselves and not what they point to, so tests may
        // link outside the folder.
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return (std::filesystem::path(_path) / name).string(); }

    // Writes `contents` to `name`, making its folders.
    std::string write(const std::string& name, const std::string& contents) const {
        const std::filesystem::path file = std::filesystem::path(_path) / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }

private:
    std::string _path;
};

}  // namespace doriva::test

/*
 * Looks in the given folder for a finished clip and, when there is none, has the ffmpeg tool
 * encode one there. The encode goes to a second name in the same folder and gets its final name by
 * a rename once ffmpeg has exited with success. The error_code overloads of the filesystem calls
 * are used, so failures come back in a variable instead of as exceptions.
 */
#include "bench/BenchFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {

namespace fs = std::filesystem;

std::optional<std::string> ensureFixture(const std::string& directory) {
    const fs::path file = fs::path(directory) / "bench-1080p-h264-aac-10s.mp4";
    std::error_code status;
    // An empty file counts as absent and is made again.
    if (fs::exists(file, status) && fs::file_size(file, status) > 0) {
        return file.string();
    }
    fs::create_directories(directory, status);
    if (status) {
        std::fprintf(stderr, "cannot create %s: %s\n", directory.c_str(), status.message().c_str());
        return std::nullopt;
    }
    // Written under a temporary name so that an interrupted run never leaves half a file.
    const fs::path partial = fs::path(directory) / "bench-1080p-h264-aac-10s.partial.mp4";
    // With -y a leftover partial file is overwritten without a question.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc2=size=1920x1080:rate=25"
        " -f lavfi -i sine=frequency=440:sample_rate=48000"
        " -t 10 -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p"
        " -c:a aac -ac 2 -b:a 128k '" + partial.string() + "'";
    std::fprintf(stderr, "making the benchmark input (once): %s\n", file.c_str());
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
        return std::nullopt;
    }
    fs::rename(partial, file, status);
    if (status) {
        std::fprintf(stderr, "cannot rename %s: %s\n", partial.c_str(), status.message().c_str());
        return std::nullopt;
    }
    return file.string();
}

}  // namespace bench

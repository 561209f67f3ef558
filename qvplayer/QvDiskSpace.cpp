/*
 * Computes a folder's free space from statvfs, whose f_bavail counts blocks of f_frsize bytes, not
 * of f_bsize.
 */
#include "qvplayer/QvDiskSpace.h"

#include <sys/statvfs.h>

namespace qvplayer {

std::optional<uint64_t> freeBytesOnDisk(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace qvplayer

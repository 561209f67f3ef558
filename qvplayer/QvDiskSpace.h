#pragma once
// The free space the timeshift ring and recordings check before they write more.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qvplayer {

// Bytes an unprivileged writer may still use on the disk that holds `folder`; none when the
// folder cannot be asked (gone, or not a folder on a disk).
std::optional<uint64_t> freeBytesOnDisk(const std::filesystem::path& folder);

}  // namespace qvplayer

#pragma once
// The file side of serving: which file a request names (never one outside the folder it is
// served from), what byte range it asks for, and what type the file is. Pure functions;
// any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace channels {

// The regular file `name` names inside `folder`, as a canonical path; nothing when the name is
// empty, absolute, has an empty, "." or ".." component or a backslash or NUL, or leads (through
// symbolic links too) outside the folder, or is not a regular file.
std::optional<std::string> resolveInside(const std::string& folder, const std::string& name);

struct ByteRange {
    enum class Kind {
        Whole,          // no Range header, or one this server ignores (several ranges, not bytes)
        Partial,        // first .. last, inclusive
        Unsatisfiable,  // answer 416
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0;

    uint64_t length() const { return last - first + 1; }
};

// Reads the value of a Range header against a file of `size` bytes: "bytes=A-B", "bytes=A-"
// and "bytes=-N". An end past the file is cut to its last byte; a start at or past the end,
// a start after the end, and any malformed single range are unsatisfiable.
ByteRange parseByteRange(const std::optional<std::string>& header, uint64_t size);

// "bytes A-B/SIZE" for a partial answer, "bytes */SIZE" for a 416.
std::string contentRange(const ByteRange& range, uint64_t size);

// By extension; "application/octet-stream" for the rest.
std::string contentTypeFor(const std::string& path);

}  // namespace channels

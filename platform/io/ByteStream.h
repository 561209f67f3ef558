#pragma once
// Bytes read in order, pulled by their reader: a file, the body of an HTTP answer arriving on
// another thread (BytePipe), or either decompressed on the way (decompressingStream). Large
// inputs (a programme guide of a gigabyte) pass through in small pieces, never held whole.
//
// Threads: a stream is read by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::io {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to `size` bytes into `buffer`: the number read (at least 1 until the end), 0 at the
    // end, -1 on failure (error() then says why, as a sentence for the user).
    virtual long read(char* buffer, size_t size) = 0;
    virtual std::string error() const = 0;
};

// The file's bytes; nothing when it cannot be opened, with `error` set.
std::unique_ptr<ByteStream> openFileStream(const std::string& path, std::string& error);

// What decompression may produce before it is taken for a bomb.
struct DecompressLimits {
    uint64_t maxOutput = 4ull << 30;     // bytes out, in all
    double maxRatio = 200;               // bytes out per byte in, looked at once past ratioFloor
    uint64_t ratioFloor = 16ull << 20;   // bytes out before the ratio counts
};

// The bytes of `source`, decompressed as they are read when they begin as gzip (zlib) or xz
// (liblzma), whatever the name they came under; other bytes pass through unchanged. Members
// or streams one after another are read as one, as gzip -dc and xz -dc do (and, as gzip does,
// bytes after a gzip member that do not begin another are ignored). Corrupt or truncated
// compressed data, or output past the limits, is a failure with its reason; the bytes decoded
// before it are handed over first.
std::unique_ptr<ByteStream> decompressingStream(std::unique_ptr<ByteStream> source, DecompressLimits limits = {});

}  // namespace platform::io

#pragma once
// Bytes for the guide reading suites: a ByteStream over a string that hands its bytes out in
// small pieces (and may fail part way, as a dropped connection does), and gzip and xz made in
// memory with zlib and liblzma.

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io/ByteStream.h"

namespace doriva::test::guide {

class MemoryStream final : public platform::io::ByteStream {
public:
    // At most `piece` bytes per read; past `failAt` bytes, reading fails.
    explicit MemoryStream(std::string bytes, size_t piece = 5, std::optional<size_t> failAt = std::nullopt)
        : _bytes(std::move(bytes)), _piece(piece), _failAt(failAt) {}

    long read(char* buffer, size_t size) override {
        size_t end = _bytes.size();
        if (_failAt) {
            if (_at >= *_failAt) {
                _error = "the connection dropped";
                return -1;
            }
            end = std::min(end, *_failAt);
        }
        const size_t count = std::min({size, _piece, end - _at});
        std::memcpy(buffer, _bytes.data() + _at, count);
        _at += count;
        return static_cast<long>(count);
    }
    std::string error() const override { return _error; }

private:
    std::string _bytes;
    size_t _piece;
    std::optional<size_t> _failAt;
    size_t _at = 0;
    std::string _error;
};

// One gzip member, as gzip writes it.
inline std::string gzipped(std::string_view bytes) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// One xz stream, as xz writes it.
inline std::string xzed(std::string_view bytes) {
    std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
    size_t written = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size(), reinterpret_cast<uint8_t*>(out.data()), &written, out.size()),
              LZMA_OK);
    out.resize(written);
    return out;
}

}  // namespace doriva::test::guide

#pragma once
// A bounded pipe between two threads: a producer (an HTTP body arriving) writes, a reader pulls
// through the ByteStream side. A full pipe holds the producer up, an empty one the reader, so
// memory stays at the pipe's capacity whatever flows through.
//
// Either side may end it: the producer with finish (the reader then sees the end, or the
// failure given), the reader by dropping its stream (the producer's writes then return false).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/io/ByteStream.h"

namespace platform::io {

class BytePipe : public std::enable_shared_from_this<BytePipe> {
public:
    explicit BytePipe(size_t capacity = 4 << 20) : _capacity(capacity) {}

    // Producer side. False once the reader has gone: stop producing.
    bool write(const char* data, size_t size);
    // The end of the bytes: cleanly (empty error), or a failure for the reader to report.
    void finish(const std::string& error = std::string());

    // The reader side (one only).
    std::unique_ptr<ByteStream> reader();

private:
    class Reader;
    long read(char* buffer, size_t size);
    void readerGone();

    const size_t _capacity;
    std::mutex _mutex;
    std::condition_variable _changed;
    // --- protected by _mutex
    std::deque<char> _bytes;
    bool _finished = false;
    bool _readerGone = false;
    std::string _error;
};

}  // namespace platform::io

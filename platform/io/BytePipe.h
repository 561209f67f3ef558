#pragma once
// A bounded pipe between two threads: a producer (an HTTP body arriving) writes, a reader pulls
// through the ByteStream side. A full pipe holds the producer up, an empty one the reader, so
// memory stays at the pipe's capacity whatever flows through.
//
// Either side may end it: the producer with finish (the reader then sees the end, or the
// failure given), the reader by dropping its stream (the producer's writes then return false).

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/io/ByteStream.h"

namespace platform::io {

class BytePipe : public std::enable_shared_from_this<BytePipe> {
public:
    explicit BytePipe(size_t capacity = 4 << 20);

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
    size_t roomWorthWaking() const { return std::max<size_t>(_ring.size() / 4, 1); }

    std::mutex _mutex;
    std::condition_variable _changed;
    // --- protected by _mutex
    std::vector<char> _ring;  // _count bytes from _head on, round the end
    size_t _head = 0;
    size_t _count = 0;
    int _waiting = 0;  // threads waiting on _changed
    bool _finished = false;
    bool _readerGone = false;
    std::string _error;
};

// The source's bytes read ahead on a thread of its own, so that producing them (decompressing)
// and using them (parsing) run side by side. The thread ends with the stream.
std::unique_ptr<ByteStream> readAheadStream(std::unique_ptr<ByteStream> source, size_t capacity = 4 << 20);

}  // namespace platform::io

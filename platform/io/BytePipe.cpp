/*
 * Moves bytes between two threads through a ring buffer guarded by one mutex and one condition
 * variable, which both sides wait on. write copies in behind the stored bytes and read copies out
 * from _head, each sleeping only when it can make no progress. readAheadStream builds on this: its
 * thread pulls from a source into a pipe while the caller reads the other end, and destroying the
 * stream ends the thread through the pipe.
 */
#include "platform/io/BytePipe.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace platform::io {

class BytePipe::Reader final : public ByteStream {
public:
    explicit Reader(std::shared_ptr<BytePipe> pipe) : _pipe(std::move(pipe)) {}
    ~Reader() override { _pipe->readerGone(); }
    long read(char* buffer, size_t size) override { return _pipe->read(buffer, size); }
    std::string error() const override {
        std::lock_guard<std::mutex> lock(_pipe->_mutex);
        return _pipe->_error;
    }

private:
    std::shared_ptr<BytePipe> _pipe;
};

BytePipe::BytePipe(size_t capacity) : _ring(std::max<size_t>(capacity, 1)) {}

bool BytePipe::write(const char* data, size_t size) {
    while (size > 0) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_readerGone && _count == _ring.size()) {
            // Back when a good part is free, not at every byte read: fewer wake-ups.
            ++_waiting;
            _changed.wait(lock, [this] { return _readerGone || _ring.size() - _count >= roomWorthWaking(); });
            --_waiting;
        }
        if (_readerGone) return false;
        // Up to the ring's end, then round: at most two copies.
        const size_t tail = (_head + _count) % _ring.size();
        // In a ring of 10 with _head 6 and _count 2, tail is 8: a write of 5 copies 2 bytes up to
        // the end, then the next pass starts at 0 and copies the other 3.
        const size_t room = std::min(size, std::min(_ring.size() - _count, _ring.size() - tail));
        std::memcpy(_ring.data() + tail, data, room);
        _count += room;
        data += room;
        size -= room;
        // Waking costs a system call: only for a side that waits.
        if (_waiting) _changed.notify_all();
    }
    return true;
}

void BytePipe::finish(const std::string& error) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The first call settles the outcome; a later one cannot turn a clean end into a failure or
    // the reverse.
    if (_finished) return;
    _finished = true;
    _error = error;
    _changed.notify_all();
}

std::unique_ptr<ByteStream> BytePipe::reader() {
    // The reader shares ownership, so the pipe must already be held by a shared_ptr; otherwise
    // shared_from_this throws.
    return std::make_unique<Reader>(shared_from_this());
}

long BytePipe::read(char* buffer, size_t size) {
    if (size == 0) return 0;
    std::unique_lock<std::mutex> lock(_mutex);
    if (_count == 0 && !_finished) {
        ++_waiting;
        _changed.wait(lock, [this] { return _count > 0 || _finished; });
        --_waiting;
    }
    // Reached with an empty ring only after finish, so bytes written before a failure are
    // delivered before the -1.
    if (_count == 0) return _error.empty() ? 0 : -1;
    const size_t count = std::min(size, std::min(_count, _ring.size() - _head));
    std::memcpy(buffer, _ring.data() + _head, count);
    _head = (_head + count) % _ring.size();
    _count -= count;
    if (_waiting && _ring.size() - _count >= roomWorthWaking()) _changed.notify_all();
    return static_cast<long>(count);
}

void BytePipe::readerGone() {
    std::lock_guard<std::mutex> lock(_mutex);
    _readerGone = true;
    // Unread bytes are dropped, and a writer held up by a full ring wakes to return false.
    _count = 0;
    _changed.notify_all();
}

namespace {

// Reads its source on a thread of its own into a pipe, and is read from the pipe.
class ReadAheadStream final : public ByteStream {
public:
    ReadAheadStream(std::unique_ptr<ByteStream> source, size_t capacity)
        : _pipe(std::make_shared<BytePipe>(capacity)) {
        _reader = _pipe->reader();
        // The thread owns the source and its own reference to the pipe, and uses no member of this
        // object.
        _thread = std::thread([pipe = _pipe, source = std::move(source)] {
            std::vector<char> buffer(256 * 1024);
            for (;;) {
                const long count = source->read(buffer.data(), buffer.size());
                if (count < 0) {
                    pipe->finish(source->error());
                    return;
                }
                if (count == 0) {
                    pipe->finish();
                    return;
                }
                if (!pipe->write(buffer.data(), static_cast<size_t>(count))) return;
            }
        });
    }
    ~ReadAheadStream() override {
        // The reader gone, the thread's next write fails and it ends.
        _reader.reset();
        // A source read already in progress has to return first, so destruction can block for that
        // long.
        _thread.join();
    }
    long read(char* buffer, size_t size) override { return _reader->read(buffer, size); }
    std::string error() const override { return _reader->error(); }

private:
    std::shared_ptr<BytePipe> _pipe;
    std::unique_ptr<ByteStream> _reader;
    std::thread _thread;
};

}  // namespace

std::unique_ptr<ByteStream> readAheadStream(std::unique_ptr<ByteStream> source, size_t capacity) {
    return std::make_unique<ReadAheadStream>(std::move(source), capacity);
}

}  // namespace platform::io

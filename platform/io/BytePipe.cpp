#include "platform/io/BytePipe.h"

#include <algorithm>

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

bool BytePipe::write(const char* data, size_t size) {
    while (size > 0) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _readerGone || _bytes.size() < _capacity; });
        if (_readerGone) return false;
        const size_t room = std::min(size, _capacity - _bytes.size());
        _bytes.insert(_bytes.end(), data, data + room);
        data += room;
        size -= room;
        _changed.notify_all();
    }
    return true;
}

void BytePipe::finish(const std::string& error) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_finished) return;
    _finished = true;
    _error = error;
    _changed.notify_all();
}

std::unique_ptr<ByteStream> BytePipe::reader() {
    return std::make_unique<Reader>(shared_from_this());
}

long BytePipe::read(char* buffer, size_t size) {
    if (size == 0) return 0;
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return !_bytes.empty() || _finished; });
    if (_bytes.empty()) return _error.empty() ? 0 : -1;
    const size_t count = std::min(size, _bytes.size());
    std::copy_n(_bytes.begin(), count, buffer);
    _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<long>(count));
    _changed.notify_all();
    return static_cast<long>(count);
}

void BytePipe::readerGone() {
    std::lock_guard<std::mutex> lock(_mutex);
    _readerGone = true;
    _bytes.clear();
    _changed.notify_all();
}

}  // namespace platform::io

/*
 * Reads a file through a POSIX descriptor that the stream owns and closes when destroyed.
 * openFileStream reports a failed open through its error argument, while a later read failure is
 * kept in the stream and ends it for good.
 */
#include "platform/io/ByteStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::io {
namespace {

std::string describeErrno(int code) { return std::generic_category().message(code); }

// A file read with plain POSIX reads: the kernel's read-ahead does the buffering.
class FileStream final : public ByteStream {
public:
    FileStream(int descriptor, std::string path) : _descriptor(descriptor), _path(std::move(path)) {}
    ~FileStream() override { ::close(_descriptor); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    long read(char* buffer, size_t size) override {
        // A failure is permanent: further calls leave the descriptor alone, and the first reason
        // stands.
        if (!_error.empty()) return -1;
        for (;;) {
            const ssize_t count = ::read(_descriptor, buffer, size);
            if (count >= 0) return static_cast<long>(count);
            // A signal arrived before any byte was read; nothing is lost by trying again.
            if (errno == EINTR) continue;
            _error = "cannot read " + _path + ": " + describeErrno(errno);
            return -1;
        }
    }

    std::string error() const override { return _error; }

private:
    int _descriptor;
    std::string _path;
    std::string _error;
};

}  // namespace

std::unique_ptr<ByteStream> openFileStream(const std::string& path, std::string& error) {
    int descriptor;
    do {
        // O_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        error = "cannot open " + path + ": " + describeErrno(errno);
        return nullptr;
    }
    error.clear();
    return std::make_unique<FileStream>(descriptor, path);
}

}  // namespace platform::io

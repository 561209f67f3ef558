// gzip (zlib) and xz (liblzma) undone as the bytes are read, through one 64 KiB input buffer:
// the compressed input is never held whole, and the output goes straight into the reader's
// buffer. The format is told by the first bytes, never by a name.

#include "platform/io/ByteStream.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace platform::io {
namespace {

constexpr size_t kInputSize = 64 * 1024;  // bytes asked of the source at a time
constexpr size_t kLongestMagic = 6;       // xz's
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
// What an xz header may ask for its dictionary: xz -9 needs 65 MB to decompress; a header
// asking for more is more likely hostile than a guide.
constexpr uint64_t kXzMemoryLimit = 256ull << 20;  // bytes

// Where a decoder reads and writes, advanced as it goes.
struct Buffers {
    const unsigned char* in = nullptr;
    size_t inSize = 0;
    unsigned char* out = nullptr;
    size_t outSize = 0;
};

enum class DecodeStatus { Progress, End, Damaged, EndsEarly, NoMemory, MemoryLimit };

class Decoder {
public:
    virtual ~Decoder() = default;
    // Decodes what it can; `inputEnded`: no input will follow what is in `buffers`.
    virtual DecodeStatus decode(Buffers& buffers, bool inputEnded) = 0;
};

// windowBits 15+16: gzip only, the magic has been seen. Members follow one another
// (concatenated .gz files, as gzip -dc reads them); bytes after a member that do not begin
// another are ignored, as gzip does with trailing garbage.
class GzipDecoder final : public Decoder {
public:
    bool start() { return inflateInit2(&_stream, 15 + 16) == Z_OK; }
    ~GzipDecoder() override { inflateEnd(&_stream); }

    DecodeStatus decode(Buffers& buffers, bool inputEnded) override {
        if (_betweenMembers) {
            if (buffers.inSize == 0) return inputEnded ? DecodeStatus::End : DecodeStatus::Progress;
            if (buffers.in[0] != kGzipMagic[0]) return DecodeStatus::End;
            _betweenMembers = false;
        }
        _stream.next_in = const_cast<unsigned char*>(buffers.in);
        _stream.avail_in = static_cast<uInt>(std::min<size_t>(buffers.inSize, std::numeric_limits<uInt>::max()));
        _stream.next_out = buffers.out;
        _stream.avail_out = static_cast<uInt>(std::min<size_t>(buffers.outSize, std::numeric_limits<uInt>::max()));
        const uInt inBefore = _stream.avail_in;
        const uInt outBefore = _stream.avail_out;
        const int result = inflate(&_stream, Z_NO_FLUSH);
        buffers.in += inBefore - _stream.avail_in;
        buffers.inSize -= inBefore - _stream.avail_in;
        buffers.out += outBefore - _stream.avail_out;
        buffers.outSize -= outBefore - _stream.avail_out;
        switch (result) {
        case Z_OK:
            return DecodeStatus::Progress;
        case Z_STREAM_END:
            if (inflateReset(&_stream) != Z_OK) return DecodeStatus::Damaged;
            _betweenMembers = true;
            return DecodeStatus::Progress;
        case Z_BUF_ERROR:  // no progress: it needs input
            return buffers.inSize == 0 && inputEnded ? DecodeStatus::EndsEarly : DecodeStatus::Progress;
        case Z_MEM_ERROR:
            return DecodeStatus::NoMemory;
        default:
            return DecodeStatus::Damaged;
        }
    }

private:
    z_stream _stream{};
    bool _betweenMembers = false;
};

// LZMA_CONCATENATED: streams one after another, as xz -dc reads them.
class XzDecoder final : public Decoder {
public:
    bool start() { return lzma_stream_decoder(&_stream, kXzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK; }
    ~XzDecoder() override { lzma_end(&_stream); }

    DecodeStatus decode(Buffers& buffers, bool inputEnded) override {
        _stream.next_in = buffers.in;
        _stream.avail_in = buffers.inSize;
        _stream.next_out = buffers.out;
        _stream.avail_out = buffers.outSize;
        const bool finish = inputEnded && buffers.inSize == 0;
        const lzma_ret result = lzma_code(&_stream, finish ? LZMA_FINISH : LZMA_RUN);
        buffers.in = _stream.next_in;
        buffers.inSize = _stream.avail_in;
        buffers.out = _stream.next_out;
        buffers.outSize = _stream.avail_out;
        switch (result) {
        case LZMA_OK:
            return DecodeStatus::Progress;
        case LZMA_STREAM_END:
            return DecodeStatus::End;
        case LZMA_BUF_ERROR:  // no progress: it needs input
            return finish ? DecodeStatus::EndsEarly : DecodeStatus::Progress;
        case LZMA_MEM_ERROR:
            return DecodeStatus::NoMemory;
        case LZMA_MEMLIMIT_ERROR:
            return DecodeStatus::MemoryLimit;
        default:
            return DecodeStatus::Damaged;
        }
    }

private:
    lzma_stream _stream = LZMA_STREAM_INIT;
};

// "4 GB", "512 KB": a limit as the user reads it.
std::string describeSize(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    std::ostringstream text;
    text << std::round(value * 10) / 10 << ' ' << units[unit];
    return text.str();
}

class DecompressingStream final : public ByteStream {
public:
    DecompressingStream(std::unique_ptr<ByteStream> source, DecompressLimits limits)
        : _source(std::move(source)), _limits(limits), _input(new unsigned char[kInputSize]) {}

    long read(char* buffer, size_t size) override {
        if (!_error.empty()) return -1;
        if (!_deferredError.empty()) return fail(std::move(_deferredError));
        if (size == 0) return 0;
        if (_format == Format::Unknown && !sniff()) return -1;
        if (_format == Format::Plain) return readPlain(buffer, size);
        return readDecoded(reinterpret_cast<unsigned char*>(buffer), size);
    }

    std::string error() const override { return _error; }

private:
    enum class Format { Unknown, Plain, Gzip, Xz };

    long fail(std::string reason) {
        _error = std::move(reason);
        _deferredError.clear();
        _decoder.reset();
        return -1;
    }

    // Reads more of the source into the input buffer, behind what is still there.
    bool fill() {
        if (_inputStart > 0) {
            std::memmove(_input.get(), _input.get() + _inputStart, _inputEnd - _inputStart);
            _inputEnd -= _inputStart;
            _inputStart = 0;
        }
        const long count = _source->read(reinterpret_cast<char*>(_input.get()) + _inputEnd, kInputSize - _inputEnd);
        if (count < 0) {
            fail(_source->error());
            return false;
        }
        if (count == 0) _sourceEnded = true;
        _inputEnd += static_cast<size_t>(count);
        _totalIn += static_cast<uint64_t>(count);
        return true;
    }

    bool sniff() {
        while (_inputEnd < kLongestMagic && !_sourceEnded)
            if (!fill()) return false;
        const auto begins = [this](const unsigned char* magic, size_t length) {
            return _inputEnd >= length && std::memcmp(_input.get(), magic, length) == 0;
        };
        bool started = true;
        if (begins(kXzMagic, sizeof kXzMagic)) {
            auto decoder = std::make_unique<XzDecoder>();
            started = decoder->start();
            _decoder = std::move(decoder);
            _format = Format::Xz;
        } else if (begins(kGzipMagic, sizeof kGzipMagic)) {
            auto decoder = std::make_unique<GzipDecoder>();
            started = decoder->start();
            _decoder = std::move(decoder);
            _format = Format::Gzip;
        } else {
            _format = Format::Plain;
        }
        if (!started) fail(noMemory());
        return started;
    }

    long readPlain(char* buffer, size_t size) {
        if (_inputStart < _inputEnd) {  // the bytes that were looked at first
            const size_t count = std::min(size, _inputEnd - _inputStart);
            std::memcpy(buffer, _input.get() + _inputStart, count);
            _inputStart += count;
            return static_cast<long>(count);
        }
        if (_sourceEnded) return 0;
        const long count = _source->read(buffer, size);
        if (count < 0) return fail(_source->error());
        if (count == 0) _sourceEnded = true;
        return count;
    }

    long readDecoded(unsigned char* buffer, size_t size) {
        if (_decodingEnded) return 0;
        // Never more than one byte past the limit, however large the reader's buffer.
        const uint64_t allowance = _limits.maxOutput - std::min(_limits.maxOutput, _totalOut);
        if (allowance < size) size = static_cast<size_t>(allowance) + 1;
        Buffers buffers;
        buffers.out = buffer;
        buffers.outSize = size;
        while (buffers.outSize == size) {
            if (_inputStart == _inputEnd && !_sourceEnded && !fill()) return -1;
            buffers.in = _input.get() + _inputStart;
            buffers.inSize = _inputEnd - _inputStart;
            const DecodeStatus status = _decoder->decode(buffers, _sourceEnded);
            _inputStart = _inputEnd - buffers.inSize;
            if (status == DecodeStatus::End) {
                _decodingEnded = true;
                break;
            }
            if (status != DecodeStatus::Progress) {
                // What was decoded before the fault is handed over first.
                _deferredError = describe(status);
                if (buffers.outSize == size) return fail(std::move(_deferredError));
                break;
            }
        }
        const size_t produced = size - buffers.outSize;
        _totalOut += produced;
        if (_totalOut > _limits.maxOutput)
            return fail("the guide expands beyond " + describeSize(_limits.maxOutput) + " when decompressed");
        if (_totalOut > _limits.ratioFloor &&
            static_cast<double>(_totalOut) > _limits.maxRatio * static_cast<double>(_totalIn)) {
            std::ostringstream ratio;
            ratio << _limits.maxRatio;
            return fail("the guide expands more than " + ratio.str() + " times: a decompression bomb");
        }
        return static_cast<long>(produced);
    }

    static std::string describe(DecodeStatus status) {
        switch (status) {
        case DecodeStatus::EndsEarly:
            return "the compressed guide ends early";
        case DecodeStatus::NoMemory:
            return noMemory();
        case DecodeStatus::MemoryLimit:
            return "the compressed guide needs more than " + describeSize(kXzMemoryLimit) + " of memory to decompress";
        default:
            return "the compressed guide is damaged";
        }
    }

    static std::string noMemory() { return "there is not enough memory to decompress the guide"; }

    std::unique_ptr<ByteStream> _source;
    const DecompressLimits _limits;
    std::unique_ptr<unsigned char[]> _input;
    size_t _inputStart = 0;  // what the decoder has not taken yet: [_inputStart, _inputEnd)
    size_t _inputEnd = 0;
    bool _sourceEnded = false;
    Format _format = Format::Unknown;
    std::unique_ptr<Decoder> _decoder;
    bool _decodingEnded = false;
    uint64_t _totalIn = 0;   // bytes read from the source
    uint64_t _totalOut = 0;  // bytes handed to the reader
    std::string _deferredError;  // a fault met after decoding bytes not yet handed over
    std::string _error;
};

}  // namespace

std::unique_ptr<ByteStream> decompressingStream(std::unique_ptr<ByteStream> source, DecompressLimits limits) {
    return std::make_unique<DecompressingStream>(std::move(source), limits);
}

}  // namespace platform::io

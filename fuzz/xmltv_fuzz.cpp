// The programme guide's reader on arbitrary bytes as a guide server or file would hold them
// (plain, gzip or xz, any XML): programmes that make sense, never a crash, a hang or a file read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/guide/XmltvReader.h"
#include "platform/io/ByteStream.h"

namespace {

class Bytes final : public platform::io::ByteStream {
public:
    Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    long read(char* buffer, size_t size) override {
        // Odd pieces, as a network hands them over.
        const size_t count = std::min({size, _size - _at, size_t{4093}});
        std::memcpy(buffer, _data + _at, count);
        _at += count;
        return static_cast<long>(count);
    }
    std::string error() const override { return std::string(); }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

class Checks final : public app::guide::XmltvSink {
public:
    void channel(const app::guide::GuideChannel& channel) override {
        if (channel.id.empty()) __builtin_trap();
    }
    void programme(app::guide::Programme&& programme) override {
        if (programme.channel.empty() || (programme.stop && *programme.stop <= programme.start)) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small bomb limit: what expands far is refused, as a large one would be.
    platform::io::DecompressLimits limits;
    limits.maxOutput = 8 << 20;
    limits.ratioFloor = 1 << 20;
    auto stream = platform::io::decompressingStream(std::make_unique<Bytes>(data, size), limits);
    Checks checks;
    app::guide::XmltvReadOptions options;
    options.language = "de";
    options.keepChannel = [](const app::guide::GuideChannel& channel) { return channel.id.size() % 3 != 0; };
    (void)app::guide::readXmltv(*stream, options, checks);
    (void)app::guide::parseXmltvTime(std::string(reinterpret_cast<const char*>(data), std::min(size, size_t{40})));
    return 0;
}

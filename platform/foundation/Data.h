#pragma once
// An immutable byte buffer held by shared ownership. Its maker fills it through
// mutableBytes() before handing it out as DataRef; nobody writes to it afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Data {
public:
    // Contents are zero.
    static std::shared_ptr<Data> zeroed(size_t length);
    // Contents are unspecified: for makers that overwrite every byte.
    static std::shared_ptr<Data> uninitialized(size_t length);
    static std::shared_ptr<Data> copy(const void* bytes, size_t length);

    const uint8_t* bytes() const { return _bytes.get(); }
    uint8_t* mutableBytes() { return _bytes.get(); }
    size_t length() const { return _length; }

    explicit Data(size_t length, bool zero);

private:
    std::unique_ptr<uint8_t[]> _bytes;
    size_t _length;
};

using DataRef = std::shared_ptr<const Data>;

}  // namespace platform

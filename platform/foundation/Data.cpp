#include "platform/foundation/Data.h"

#include <cstring>

namespace platform {

Data::Data(size_t length, bool zero)
    : _bytes(length == 0 ? nullptr : (zero ? new uint8_t[length]() : new uint8_t[length])),
      _length(length) {}

std::shared_ptr<Data> Data::zeroed(size_t length) { return std::make_shared<Data>(length, true); }

std::shared_ptr<Data> Data::uninitialized(size_t length) {
    return std::make_shared<Data>(length, false);
}

std::shared_ptr<Data> Data::copy(const void* bytes, size_t length) {
    auto data = uninitialized(length);
    if (length > 0) std::memcpy(data->mutableBytes(), bytes, length);
    return data;
}

}  // namespace platform

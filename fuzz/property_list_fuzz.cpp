// The property-list reader (XML and binary forms) on arbitrary bytes: a list of strings or
// nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto strings = platform::stringArrayFromPropertyList(bytes);
    if (strings && bytes.empty()) __builtin_trap();
    return 0;
}

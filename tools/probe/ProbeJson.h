#pragma once
// A small JSON writer for one-line objects. Strings come out as valid UTF-8: bytes that are
// not well-formed UTF-8 (metadata and subtitles may carry any) become U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/JsonString.h"

namespace probe {

using platform::jsonString;
// %.9g, enough to give a 32-bit float back exactly; null for NaN and infinities.
std::string jsonNumber(double value);
std::string jsonStringArray(const std::vector<std::string>& items);

// Members in the order they are added.
class JsonObject {
public:
    JsonObject& addString(std::string_view key, std::string_view value);
    JsonObject& addNumber(std::string_view key, double value);
    JsonObject& addInteger(std::string_view key, int64_t value);
    JsonObject& addBool(std::string_view key, bool value);
    JsonObject& addNull(std::string_view key);
    // value must already be JSON.
    JsonObject& addRaw(std::string_view key, std::string_view value);

    std::string str() const { return "{" + _members + "}"; }

private:
    std::string _members;
};

}  // namespace probe

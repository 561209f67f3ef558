#pragma once
// The JSON reader: UTF-8 text to a value tree. Only an array or an object is accepted as the
// top-level value; no text, bytes that are not valid UTF-8, malformed JSON and a top-level
// scalar all give no value. No error detail is kept. Any thread.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

std::optional<nlohmann::json> readJSON(const std::optional<std::string>& text);

}  // namespace platform

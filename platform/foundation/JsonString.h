#pragma once
// JSON string literals for the diagnostics we print (tree dumps, probe lines). Any thread.

#include <string>
#include <string_view>

namespace platform {

// The text quoted and escaped. Bytes that are not well-formed UTF-8 (metadata and subtitles
// may carry any) become U+FFFD, so the result is always valid JSON.
std::string jsonString(std::string_view text);

}  // namespace platform

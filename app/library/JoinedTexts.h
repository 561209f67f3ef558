#pragma once
// A list of texts kept in one column: each text followed by U+001F (unit separator), with
// U+001F and U+001B (escape) inside a text preceded by U+001B. Any list comes back exactly,
// including texts holding those characters, an empty text, and the empty list ("").

#include <string>
#include <string_view>
#include <vector>

namespace app::library {

std::string joinTexts(const std::vector<std::string>& texts);
std::vector<std::string> splitTexts(std::string_view joined);

}  // namespace app::library

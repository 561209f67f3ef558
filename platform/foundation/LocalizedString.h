#pragma once
// Localizable strings: the English text is the key; without a translation the key itself
// is the answer. Tables are installed once at start-up (main thread) and read anywhere.

#include <map>
#include <string>
#include <string_view>

namespace platform {

std::string localizedString(std::string_view key);

// Replaces the translation table (English key -> translated text).
void setLocalizedStrings(std::map<std::string, std::string, std::less<>> table);

}  // namespace platform

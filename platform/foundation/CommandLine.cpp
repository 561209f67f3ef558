#include "platform/foundation/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace platform {
namespace {

// Plain decimal notation only: [+-]digits[.digits][e[+-]digits]. strtol and strtod alone would
// also take hexadecimal ("0x10"), "inf", "nan" and leading blanks.
bool isDecimal(const std::string& text, bool allowFraction) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t begin = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - begin;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t count = digits();
    if (allowFraction && i < text.size() && text[i] == '.') {
        ++i;
        count += digits();
    }
    if (count == 0) return false;
    if (allowFraction && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::optional<long> parseInteger(const std::string& text) {
    if (!isDecimal(text, false)) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

std::optional<double> parseNumber(const std::string& text) {
    if (!isDecimal(text, true)) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace platform

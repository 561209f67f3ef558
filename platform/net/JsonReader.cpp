/*
 * Checks text for valid UTF-8 by decoding each sequence, then parses it as JSON. The check comes
 * first, so the parser only sees valid text, and each failure ends as an empty optional.
 */
#include "platform/net/JsonReader.h"

#include <cstdint>

namespace platform {

bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        uint32_t value = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is refused before its missing bytes are read.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Bytes C0 AF decode to 0x2F, below the 0x80 that two bytes must reach: overlong, so
        // refused.
        if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

std::optional<nlohmann::json> readJSON(const std::optional<std::string>& text) {
    if (!text || !isValidUTF8(*text)) return std::nullopt;
    // Without exceptions, malformed text gives a discarded value, tested next.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    if (!value.is_array() && !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace platform

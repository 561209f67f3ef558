/*
 * Builds JSON text by appending. Every typed add method of JsonObject turns its value into JSON
 * and ends in addRaw, the one place where keys are escaped and separators placed.
 */
#include "tools/probe/ProbeJson.h"

#include "platform/foundation/JsonString.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace probe {


std::string jsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // The longest result, such as -1.23456789e-308, takes 16 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string jsonStringArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += jsonString(items[i]);
    }
    return out + "]";
}

JsonObject& JsonObject::addRaw(std::string_view key, std::string_view value) {
    // The comma goes in front of a later member, so str() can close the object after any add. Keys
    // are not compared: adding one twice writes it twice.
    if (!_members.empty()) {
        _members += ',';
    }
    _members += jsonString(key);
    _members += ':';
    _members.append(value);
    return *this;
}

JsonObject& JsonObject::addString(std::string_view key, std::string_view value) {
    return addRaw(key, jsonString(value));
}

JsonObject& JsonObject::addNumber(std::string_view key, double value) {
    return addRaw(key, jsonNumber(value));
}

JsonObject& JsonObject::addInteger(std::string_view key, int64_t value) {
    // The lowest int64_t takes 20 characters and the terminator one more.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return addRaw(key, text);
}

JsonObject& JsonObject::addBool(std::string_view key, bool value) {
    return addRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::addNull(std::string_view key) {
    return addRaw(key, "null");
}

}  // namespace probe

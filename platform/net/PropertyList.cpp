/*
 * Finds a resource file by name and type, and turns a property list into a vector of strings.
 * Reading from a path checks the file's size, loads its bytes and passes them to the in-memory
 * parser, so both entries accept the same lists. The result is all or nothing: one unfit entry
 * discards the whole array.
 */
#include "platform/net/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "platform/ui/Image.h"

namespace platform {
namespace {

constexpr uintmax_t kMaxPropertyListSize = 16 * 1024 * 1024;  // bytes; a channel list is a few KB

// Freeing the root frees its whole tree, so items and string pointers taken from it are borrowed
// and must not be freed or outlive it.
struct PlistRelease {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistRelease>;

}  // namespace

std::optional<std::string> pathForResource(const std::string& name, const std::string& type) {
    // A plain file name is expected, so a slash is refused.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string file = type.empty() ? name : name + "." + type;
    for (const auto& root : Image::resourceRoots()) {
        const std::filesystem::path path = std::filesystem::path(root) / file;
        std::error_code error;
        // The error_code form doesn't throw: a root that can't be read is passed over and the next
        // one tried.
        if (std::filesystem::is_regular_file(path, error)) return path.string();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> stringArrayFromPropertyList(const std::string& bytes) {
    // libplist takes the length as 32 bits; a larger size would be cut by the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    // A failed parse leaves `raw` null, which is caught here.
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return std::nullopt;
    std::vector<std::string> strings;
    const uint32_t count = plist_array_get_size(root.get());
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(root.get(), i);
        if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
        // By pointer and length: libplist asserts (aborts) when asked to copy a string that
        // holds a NUL, which a damaged binary list can. Such an entry is no name or URL.
        uint64_t length = 0;
        const char* value = plist_get_string_ptr(item, &length);
        if (!value && length != 0) return std::nullopt;
        const std::string entry(value ? value : "", value ? static_cast<size_t>(length) : 0);
        if (entry.find('\0') != std::string::npos) return std::nullopt;
        strings.push_back(entry);
    }
    return strings;
}

std::optional<std::vector<std::string>> readStringArrayPropertyList(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // Tested before reading, so an oversized file is never loaded.
    if (error || size > kMaxPropertyListSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    return stringArrayFromPropertyList(bytes);
}

}  // namespace platform

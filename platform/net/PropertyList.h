#pragma once
// Property-list resources: files "<name>.<type>" in the application's resource folders
// (Image::resourceRoots), read with libplist in its XML or binary form. Any thread.

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The first resource folder's "<name>.<type>" that exists, or nothing.
std::optional<std::string> pathForResource(const std::string& name, const std::string& type);

// The file's top-level array of strings; nothing when the file is missing or unreadable, its
// top level is not an array, or an entry is not a string.
std::optional<std::vector<std::string>> readStringArrayPropertyList(const std::string& path);

// The same from the bytes of a property list.
std::optional<std::vector<std::string>> stringArrayFromPropertyList(const std::string& bytes);

}  // namespace platform

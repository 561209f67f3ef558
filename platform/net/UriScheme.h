#pragma once
// What kind of location a text names, read the way GLib reads URIs: its scheme, whether it is
// a web address, and the local path a file: URI stands for.
//
// Schemes compare without regard to case ("HTTP://host/x" is a web address). A file: URI names
// a file of this machine only when it has no host or the host "localhost"; another host's file
// is not ours to open.
//
// No state; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The scheme of an absolute URI, lower-cased ("http" for "HTTP://h/"); nothing when the text
// does not start with one (a path, a relative reference, leading blanks).
std::optional<std::string> uriScheme(std::string_view text);

// Whether the text is an http or https URL with a host ("http:/x" and "http:///x" have none).
bool isWebUri(std::string_view text);

// The local path a file: URI names, percent escapes decoded (file:///a%20b is "/a b"); nothing
// for another scheme, a malformed URI, an escaped "/" or NUL, or a host other than localhost.
std::optional<std::string> localPathFromUri(const std::string& uri);

}  // namespace platform

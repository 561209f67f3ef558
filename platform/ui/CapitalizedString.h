#pragma once
// Text with each word's first letter in capitals and every other letter in small letters,
// where words are separated by white space (spaces, tabs, line ends): "major_brand" becomes
// "Major_brand", "ENCODER name" becomes "Encoder Name". Letters of any script follow Unicode's
// simple case mappings; bytes that are not UTF-8 are left as they are, and only ASCII letters
// change case in such text.
//
// Lives with the UI library because it uses GLib's Unicode tables, which Pango brings along.
// Any thread.

#include <string>

namespace platform {

std::string capitalizedString(const std::string& text);

}  // namespace platform

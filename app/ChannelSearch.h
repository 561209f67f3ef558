#pragma once
// The channel list's search: which channels' names contain the typed text, ignoring case and
// accents ("cafe" finds "Café", "ZDF" finds "zdf neo", "STRASSE" finds "Straße").
//
// Names are folded once per list (foldForSearch), so that each keystroke over a long list is a
// plain substring search. Any bytes are accepted: text that is not UTF-8 is repaired first.
//
// No state; any thread.

#include <string>
#include <vector>

#include "app/Channel.h"

namespace app {

// Lower case, accents and other combining marks removed, compatibility forms unified.
std::string foldForSearch(const std::string& text);

// The positions in `foldedNames` (folded names, as foldForSearch gives) that contain the folded
// query; every position for an empty query.
std::vector<size_t> matchingPositions(const std::vector<std::string>& foldedNames, const std::string& query);

// The text with bytes that are not UTF-8 replaced.
std::string validUTF8(const std::string& text);

// The last character (UTF-8 code point) of the text taken off.
std::string withoutLastCharacter(const std::string& text);

}  // namespace app

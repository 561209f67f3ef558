#pragma once
// Passwords taken out of text before it is logged or shown: in URLs anywhere in the text,
//   scheme://user:PASSWORD@host           -> scheme://user:***@host
//   ?...password=PASSWORD&... (also pass, passwd, pwd; any case) -> password=***
//   /live/USER/PASSWORD/..., /timeshift/USER/PASSWORD/..., /movie/..., /series/...
//                                         -> /live/USER/***/...
// Any other text comes back unchanged. Pure; any thread.
//
// A URL part ends at blanks, control characters, quotes and angle brackets, so that a URL quoted
// in a message ('...', "...", <...>) is masked up to its closing quote and no further. One pass
// over the text, no backtracking: safe on any length of hostile input.

#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kRedactedSecret = "***";

std::string redactCredentials(std::string_view text);

// A quick look, cheaper than redactCredentials: false when the text holds nothing that
// redactCredentials would mask (no "://", no "?p"/"&p", no /live/-like segment).
bool mayHoldCredentials(std::string_view text);

}  // namespace platform

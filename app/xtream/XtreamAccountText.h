#pragma once
// An Xtream Codes account as the library keeps it (Provider::account, JSON) and as the
// Playlists screen tells it: "Active · until 17 January 2027 · 0 of 2 connections in use".
// Pure; any thread.

#include <optional>
#include <string>

#include "app/xtream/XtreamClient.h"

namespace app::xtream {

std::string accountJson(const XtreamAccount& account);
// Nothing for an empty or unreadable text.
std::optional<XtreamAccount> accountFromJson(const std::string& text);
std::string accountSummary(const XtreamAccount& account);

}  // namespace app::xtream

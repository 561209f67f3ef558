/*
 * Turns an account into JSON and back, and into the line shown to the user. The reader looks for
 * the same keys the writer uses, so a key must be changed in both. A member that is absent, null
 * or of another kind is treated as not given, so text that lacks some of them still yields an
 * account.
 */
#include "app/xtream/XtreamAccountText.h"

#include <nlohmann/json.hpp>

#include "app/library/PlaylistFetch.h"

namespace app::xtream {
namespace {

// Strict about kinds, unlike the reading of server answers: a "2" in quotes is no integer here.
// The check comes before get(), which would throw on a value of another kind.
template <typename Value>
std::optional<Value> member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<Value, std::string>) {
        if (!found->is_string()) return std::nullopt;
    } else if constexpr (std::is_same_v<Value, bool>) {
        if (!found->is_boolean()) return std::nullopt;
    } else {
        if (!found->is_number_integer()) return std::nullopt;
    }
    return found->get<Value>();
}

}  // namespace

std::string accountJson(const XtreamAccount& account) {
    nlohmann::json json = {{"status", account.status}, {"trial", account.trial},
                           {"outputs", account.allowedOutputs}, {"utcOffset", account.serverUtcOffset}};
    // Unknown numbers are left out, so that they come back as unknown and not as 0.
    if (account.expiry) json["expiry"] = *account.expiry;
    if (account.maxConnections) json["maxConnections"] = *account.maxConnections;
    if (account.activeConnections) json["activeConnections"] = *account.activeConnections;
    if (account.serverTimeOffset) json["timeOffset"] = *account.serverTimeOffset;
    return json.dump();
}

std::optional<XtreamAccount> accountFromJson(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    // "{}" passes and gives an account with no status, no trial and an offset of 0.
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    XtreamAccount account;
    account.status = member<std::string>(json, "status").value_or(std::string());
    account.trial = member<bool>(json, "trial").value_or(false);
    account.expiry = member<int64_t>(json, "expiry");
    account.maxConnections = member<int64_t>(json, "maxConnections");
    account.activeConnections = member<int64_t>(json, "activeConnections");
    account.serverTimeOffset = member<int64_t>(json, "timeOffset");
    account.serverUtcOffset = member<int64_t>(json, "utcOffset").value_or(0);
    if (const auto outputs = json.find("outputs"); outputs != json.end() && outputs->is_array()) {
        for (const auto& output : *outputs)
            if (output.is_string()) account.allowedOutputs.push_back(output.get<std::string>());
    }
    return account;
}

std::string accountSummary(const XtreamAccount& account) {
    std::string text = account.status.empty() ? std::string("Account") : account.status;
    if (account.trial) text += " (trial)";
    if (account.expiry) {
        // The date alone: the hour of an expiry means little to the user.
        std::string date = fetchDateText(*account.expiry);
        // Cuts at the last space, where the time starts: "17 January 2027 14:05" keeps "17 January
        // 2027".
        if (const auto space = date.rfind(' '); space != std::string::npos) date.resize(space);
        text += " \u00b7 until " + date;
    }
    // With 0 active and 2 allowed this gives "0 of 2 connections in use"; with 1 allowed and no
    // active count, "1 connection". An active count without a limit is not shown.
    if (account.maxConnections) {
        text += " \u00b7 ";
        if (account.activeConnections) text += std::to_string(*account.activeConnections) + " of ";
        const int64_t count = *account.maxConnections;
        text += std::to_string(count) + (count == 1 ? " connection" : " connections");
        if (account.activeConnections) text += " in use";
    }
    return text;
}

}  // namespace app::xtream

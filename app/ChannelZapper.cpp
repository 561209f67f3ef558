/*
 * Decides which channel comes next when stepping through rows or typing a number, and remembers
 * the current and previous channel. Steps walk the rows, while numbers are looked up in the
 * separate list of all channels. A step moves only the position; the current channel changes when
 * the caller reports it through played.
 */
#include "app/ChannelZapper.h"

#include <cctype>
#include <climits>

namespace app {

void ChannelZapper::setRows(std::vector<Item> rows, std::optional<size_t> current) {
    _rows = std::move(rows);
    // A position outside the new rows counts as nowhere, so step can index without a further
    // check.
    _position = current && *current < _rows.size() ? current : std::nullopt;
}

void ChannelZapper::setAllChannels(std::vector<Item> all) { _all = std::move(all); }

std::optional<ChannelZapper::Item> ChannelZapper::step(int steps) {
    const auto count = static_cast<long>(_rows.size());
    if (count == 0 || steps == 0) return std::nullopt;
    const long direction = steps > 0 ? 1 : -1;
    // From nowhere, the first step down lands on the first row and the first step up on the last.
    long at = _position ? static_cast<long>(*_position) : (direction > 0 ? -1 : count);
    for (int remaining = steps > 0 ? steps : -steps; remaining > 0; --remaining) {
        long tried = 0;
        do {
            // Wraps at both ends; count is added because the remainder of a negative number is
            // negative. With 5 rows, going up from row 0 gives (-1 + 5) % 5 = 4.
            at = ((at + direction) % count + count) % count;
        } while (++tried < count && !(_rows[at].available && _rows[at].channel));
        // Reached after a full circle without a playable row. The position is written only at the
        // end, so it stays unchanged here.
        if (!(_rows[at].available && _rows[at].channel)) return std::nullopt;
    }
    _position = static_cast<size_t>(at);
    return _rows[at];
}

std::optional<long> ChannelZapper::parseNumber(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Nine digits at most keep the sum below within even a 32-bit long; 999999999 is the largest
    // result.
    if (begin == end || end - begin > 9) return std::nullopt;
    long number = 0;
    for (size_t i = begin; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        number = number * 10 + (text[i] - '0');
    }
    if (number <= 0) return std::nullopt;
    return number;
}

std::optional<ChannelZapper::Item> ChannelZapper::channelNumbered(long number) const {
    if (number <= 0) return std::nullopt;
    // Written numbers go first, and the first match in the list wins. " 007 " counts as 7.
    for (const auto& item : _all) {
        if (!item.channel) continue;
        const auto& written = item.channel->channelNumber();
        if (written && parseNumber(*written) == number) return item;
    }
    // A position is a number only for a channel that has none of its own.
    if (static_cast<size_t>(number) <= _all.size()) {
        const auto& item = _all[static_cast<size_t>(number) - 1];
        const auto& written = item.channel ? item.channel->channelNumber() : std::nullopt;
        // If the third channel is numbered 12, typing 3 does not find it by its position.
        if (item.channel && !(written && parseNumber(*written))) return item;
    }
    return std::nullopt;
}

int ChannelZapper::numberOf(const Item& item) const {
    if (!item.channel) return 0;
    if (const auto& written = item.channel->channelNumber()) {
        if (const auto number = parseNumber(*written); number && *number <= INT_MAX) return static_cast<int>(*number);
    }
    for (size_t i = 0; i < _all.size(); ++i) {
        // Positions count from 1, matching channelNumbered, which leaves 0 free to mean no number.
        if (sameChannel(_all[i], item)) return static_cast<int>(i + 1);
    }
    return 0;
}

void ChannelZapper::played(const Item& item) {
    // Reporting the same channel again must not overwrite the previous one, or going back would
    // lead to the channel already on.
    if (_current && sameChannel(*_current, item)) return;
    _previous = _current;
    _current = item;
    // Walking on from the row of the channel now on, when the list has it (the row a step
    // landed on, when a list holds the same channel twice).
    if (_position && *_position < _rows.size() && sameChannel(_rows[*_position], item)) return;
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (sameChannel(_rows[i], item)) {
            _position = i;
            break;
        }
    }
}

bool ChannelZapper::sameChannel(const Item& a, const Item& b) {
    // Two items without a channel also count as the same. Otherwise provider and identity decide,
    // so a channel is recognised after its list was loaded anew as different objects.
    if (a.channel == b.channel) return true;
    if (!a.channel || !b.channel || a.providerId != b.providerId) return false;
    return a.channel->channelIdentity() == b.channel->channelIdentity();
}

}  // namespace app

#pragma once
// The order zapping follows, apart from any screen: the rows of the list the player was opened
// from (the chosen section, the search applied), walked up and down with wrap-around; the
// channels by number (tvg-chno, else the position in "All"); and the channel watched before,
// for going back and forth between two.
//
// Main thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/library/ChannelCatalogue.h"

namespace app {

class ChannelZapper {
public:
    using Item = ChannelCatalogue::Item;

    // The rows zapping walks and the one on now (its index, or none when it is not among them).
    void setRows(std::vector<Item> rows, std::optional<size_t> current);
    // The channels of "All", in order, for numbers.
    void setAllChannels(std::vector<Item> all);

    // `steps` rows down (up when negative) from the one on, wrapping at the ends and passing
    // over rows with nothing to play; none when no row can play. Moves the position, so that
    // a burst of presses walks on from where the last one got, played or not.
    std::optional<Item> step(int steps);
    // The channel with this number: the first whose tvg-chno reads as it, else the one at that
    // position (from 1) in "All".
    std::optional<Item> channelNumbered(long number) const;
    // The number a channel is shown with: its tvg-chno when that is a whole number, else its
    // position in "All" (0 when it is not there).
    int numberOf(const Item& item) const;

    // Says the item is now on: the one on before becomes the one to go back to.
    void played(const Item& item);
    // The channel on before the present one.
    const std::optional<Item>& previous() const { return _previous; }
    const std::optional<Item>& current() const { return _current; }

    // Whether two items are the same channel of the same playlist.
    static bool sameChannel(const Item& a, const Item& b);
    // tvg-chno as a whole number above 0, when it is one.
    static std::optional<long> parseNumber(const std::string& text);

private:
    std::vector<Item> _rows;
    std::optional<size_t> _position;  // in _rows
    std::vector<Item> _all;
    std::optional<Item> _current;
    std::optional<Item> _previous;
};

}  // namespace app

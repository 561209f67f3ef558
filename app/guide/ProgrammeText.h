#pragma once
// How a programme's times read on screen: clock times in the user's time zone ("20:00"), a
// span ("20:00–21:30"), how far it has run, and the one line a channel row shows under its name.
//
// No state; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "app/guide/GuideStore.h"
#include "app/guide/Programme.h"

namespace app::guide {

// "20:05" in local time.
std::string clockText(int64_t seconds);
// "Mon 16 Dec" in local time (the day without a leading zero).
std::string dayText(int64_t seconds);
// "Mon 16 Dec, 20:00–21:30": the day of the start, the clock times of both.
std::string spanText(int64_t start, int64_t stop);
// The local midnight that begins the day of `seconds`.
int64_t dayStart(int64_t seconds);
// "20:00–21:30", or "20:00" when the programme gives no stop.
std::string timesText(const Programme& programme);
// How much of the programme has run at `at`, 0 to 1; nothing when its end is unknown.
std::optional<double> progressAt(const Programme& programme, int64_t at);
// The line under a channel's name: "20:00–21:30 News · 21:30 Film"; empty when the guide has
// neither programme.
std::string nowAndNextText(const GuideStore::NowNext& programmes);
// The first moment after `at` when what `programmes` says changes (the programme on ends, the
// next one starts); nothing when neither tells.
std::optional<int64_t> nextBoundary(const GuideStore::NowNext& programmes, int64_t at);

}  // namespace app::guide

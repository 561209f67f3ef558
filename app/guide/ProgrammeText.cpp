/*
 * Turns times in epoch seconds into the local-time texts a guide shows, and works out day starts,
 * progress and the next change. Clock and day texts share one conversion and one formatting step,
 * and the longer texts are joined from them. Progress and boundaries compare raw seconds, so the
 * time zone plays no part there.
 */
#include "app/guide/ProgrammeText.h"

#include <algorithm>
#include <ctime>

namespace app::guide {

namespace {

std::tm localTime(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

std::string format(const std::tm& local, const char* pattern) {
    char text[64];
    // The C locale's names: the interface is in English.
    const size_t length = std::strftime(text, sizeof text, pattern, &local);
    // strftime returns 0 when the result does not fit, so an overlong text comes out empty, not
    // cut.
    return std::string(text, length);
}

}  // namespace

std::string clockText(int64_t seconds) { return format(localTime(seconds), "%H:%M"); }

std::string dayText(int64_t seconds) {
    const std::tm local = localTime(seconds);
    // The day number bypasses strftime because %d would pad it with a zero.
    return format(local, "%a ") + std::to_string(local.tm_mday) + format(local, " %b");
}

std::string spanText(int64_t start, int64_t stop) {
    return dayText(start) + ", " + clockText(start) + "\u2013" + clockText(stop);
}

int64_t dayStart(int64_t seconds) {
    std::tm local = localTime(seconds);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;  // the day's own offset: midnight may fall in another than `seconds`
    return static_cast<int64_t>(std::mktime(&local));
}

std::string timesText(const Programme& programme) {
    std::string text = clockText(programme.start);
    if (programme.stop) text += "\u2013" + clockText(*programme.stop);
    return text;
}

std::optional<double> progressAt(const Programme& programme, int64_t at) {
    // Also keeps the division below from a zero or negative length.
    if (!programme.stop || *programme.stop <= programme.start) return std::nullopt;
    // With start 1000 and stop 4000, 2500 gives 0.5; 500 gives a negative share, clamped to 0.
    const double done = static_cast<double>(at - programme.start) / static_cast<double>(*programme.stop - programme.start);
    return std::clamp(done, 0.0, 1.0);
}

std::string nowAndNextText(const GuideStore::NowNext& programmes) {
    std::string text;
    if (programmes.now) text = timesText(*programmes.now) + " " + programmes.now->title;
    if (programmes.next) {
        if (!text.empty()) text += " \u00b7 ";
        text += clockText(programmes.next->start) + " " + programmes.next->title;
    }
    return text;
}

std::optional<int64_t> nextBoundary(const GuideStore::NowNext& programmes, int64_t at) {
    std::optional<int64_t> boundary;
    const auto consider = [&](int64_t moment) {
        // Strictly later: a moment equal to `at` has already taken effect and is passed over.
        if (moment > at && (!boundary || moment < *boundary)) boundary = moment;
    };
    if (programmes.now && programmes.now->stop) consider(*programmes.now->stop);
    if (programmes.next) consider(programmes.next->start);
    return boundary;
}

}  // namespace app::guide

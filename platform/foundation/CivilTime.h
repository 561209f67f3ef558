#pragma once
// Dates of the proleptic Gregorian calendar and days since 1970-01-01, both ways, without the
// C library's time zone or locale: for the times written in guides and on the command line,
// which are in UTC or carry their own offset.
//
// No state; any thread.

#include <cstdint>

namespace platform {

struct CivilDate {
    int64_t year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
};

// Days since 1970-01-01 (negative before) of a valid date.
int64_t daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(int64_t days);
int daysInMonth(int64_t year, int month);

// A time of day split from seconds since the epoch: the date and the seconds into its day.
struct CivilTime {
    CivilDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
CivilTime civilTimeFromSeconds(int64_t seconds);

}  // namespace platform

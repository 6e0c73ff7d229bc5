/*
 * Turns milliseconds since the Unix epoch into ISO 8601 text by integer arithmetic alone: the
 * count is split into a whole day and the time within it, and the day into year, month and day.
 */
#include "utc_stamp.h"

#include <cstdio>

namespace {

constexpr int64_t MS_PER_DAY = 86'400'000;

// The civil date of a day counted from 1970-01-01, by eras of 400 years
// (146097 days) that begin on a 1 March, so that the leap day ends a year.
void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
    days += 719'468;  // from 0000-03-01
    // Division truncates towards zero, so a negative day is shifted first to round down: day -1
    // gives era -1 and day_of_era 146096.
    const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const int64_t day_of_era = days - era * 146'097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // From March, each run of five months has 153 days. Day_of_year 31 gives 157 / 153 = 1, April,
    // and its day is 31 - 155 / 5 + 1 = 1.
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    *day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    *month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    *year = year_of_era + era * 400 + (*month <= 2);
}

}  // namespace

std::string utc_stamp(int64_t ms) {
    int64_t days = ms / MS_PER_DAY;
    int64_t in_day = ms % MS_PER_DAY;
    // For -1 ms the day is 0 and the remainder -1; this makes them -1 and 86399999, the last
    // millisecond of 1969.
    if (in_day < 0) {
        in_day += MS_PER_DAY;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, &year, &month, &day);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(in_day / 3'600'000), static_cast<int>(in_day / 60'000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
    return text;
}

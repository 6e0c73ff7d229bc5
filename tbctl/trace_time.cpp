#include "trace_time.h"

#include <cstdio>
#include <limits>

namespace {

// Wide enough for any sum of nanoseconds here, past their 64-bit range.
__extension__ typedef __int128 wide;

constexpr wide NS_LIMIT = std::numeric_limits<int64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    *day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = year_of_era + era * 400 + (*month <= 2);
}

bool leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// Exactly `count` digits at text[*at], as a number.
bool fixed_digits(std::string_view text, size_t* at, int count, int* out) {
    if (*at + static_cast<size_t>(count) > text.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[*at + static_cast<size_t>(i)];
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    *at += static_cast<size_t>(count);
    *out = value;
    return true;
}

bool take(std::string_view text, size_t* at, char c) {
    if (*at >= text.size() || text[*at] != c) return false;
    ++*at;
    return true;
}

// The digits after a decimal point, as nanoseconds (cut past the ninth).
wide fraction_ns(std::string_view digits) {
    wide ns = 0;
    for (size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return ns;
}

}  // namespace

namespace {

// The common form alone, "digits[.digits]" with at most 9 whole digits,
// read in 64 bits; false for anything else, which the general reading
// below takes.
bool plain_seconds_to_ns(std::string_view text, int64_t* ns) {
    const char* p = text.data();
    const char* end = p + text.size();
    uint64_t seconds = 0;
    const char* digits = p;
    while (p < end && is_digit(*p)) seconds = seconds * 10 + static_cast<uint64_t>(*p++ - '0');
    if (p == digits || p - digits > 9) return false;
    uint64_t fraction = 0;
    int fraction_digits = 0;
    if (p < end) {
        if (*p != '.') return false;
        ++p;
        for (; p < end && is_digit(*p); ++p) {
            if (fraction_digits < 9) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
                ++fraction_digits;
            }
        }
        if (p != end) return false;
    }
    static constexpr uint64_t SCALE[] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    *ns = static_cast<int64_t>(seconds * 1000000000u + fraction * SCALE[fraction_digits]);
    return true;
}

}  // namespace

time_reading seconds_to_ns(std::string_view text, int64_t* ns) {
    if (plain_seconds_to_ns(text, ns)) return time_reading::ok;
    size_t at = 0;
    const bool negative = take(text, &at, '-');
    const size_t int_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    std::string_view int_digits = text.substr(int_start, at - int_start);
    std::string_view frac_digits;
    if (take(text, &at, '.')) {
        const size_t frac_start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        frac_digits = text.substr(frac_start, at - frac_start);
    }
    if (int_digits.empty() && frac_digits.empty()) return time_reading::not_a_time;
    int64_t exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        const bool exponent_negative = take(text, &at, '-') ? true : (take(text, &at, '+'), false);
        const size_t exp_start = at;
        while (at < text.size() && is_digit(text[at])) {
            // Past this, the value is zero or out of range whatever it is.
            if (exponent < 100000) exponent = exponent * 10 + (text[at] - '0');
            ++at;
        }
        if (at == exp_start) return time_reading::not_a_time;
        if (exponent_negative) exponent = -exponent;
    }
    if (at != text.size()) return time_reading::not_a_time;

    // All digits as one run with the point `point` digits in; the exponent
    // moves the point.
    std::string_view runs[2] = {int_digits, frac_digits};
    int64_t point = static_cast<int64_t>(int_digits.size()) + exponent;
    // Leading zeros carry no value; dropping them keeps the count in range.
    size_t skip = 0;
    while (skip < int_digits.size() && int_digits[skip] == '0') ++skip;
    runs[0] = int_digits.substr(skip);
    point -= static_cast<int64_t>(skip);
    if (runs[0].empty()) {
        size_t frac_skip = 0;
        while (frac_skip < frac_digits.size() && frac_digits[frac_skip] == '0') ++frac_skip;
        runs[1] = frac_digits.substr(frac_skip);
        point -= static_cast<int64_t>(frac_skip);
    }
    // Seconds need `point` digits before the point; nanoseconds 9 more.
    const int64_t wanted = point + 9;
    if (wanted > 20) return time_reading::out_of_range;
    if (wanted <= 0) {
        *ns = 0;  // less than a nanosecond
        return time_reading::ok;
    }
    wide value = 0;
    int64_t taken = 0;
    for (std::string_view run : runs) {
        for (char c : run) {
            if (taken == wanted) break;
            value = value * 10 + (c - '0');
            ++taken;
        }
    }
    for (; taken < wanted; ++taken) value *= 10;
    if (value > NS_LIMIT) return time_reading::out_of_range;
    *ns = static_cast<int64_t>(negative ? -value : value);
    return time_reading::ok;
}

time_reading iso8601_to_ns(std::string_view text, int64_t* ns) {
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!fixed_digits(text, &at, 4, &year) || !take(text, &at, '-') || !fixed_digits(text, &at, 2, &month) ||
        !take(text, &at, '-') || !fixed_digits(text, &at, 2, &day)) {
        return time_reading::not_a_time;
    }
    if (!(take(text, &at, 'T') || take(text, &at, 't') || take(text, &at, ' '))) return time_reading::not_a_time;
    if (!fixed_digits(text, &at, 2, &hour) || !take(text, &at, ':') || !fixed_digits(text, &at, 2, &minute) ||
        !take(text, &at, ':') || !fixed_digits(text, &at, 2, &second)) {
        return time_reading::not_a_time;
    }
    std::string_view fraction;
    if (take(text, &at, '.') || take(text, &at, ',')) {
        const size_t start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (at == start) return time_reading::not_a_time;
        fraction = text.substr(start, at - start);
    }
    int64_t offset_minutes = 0;
    if (take(text, &at, 'Z') || take(text, &at, 'z')) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool behind = text[at] == '-';
        ++at;
        int offset_hours = 0, offset_mins = 0;
        if (!fixed_digits(text, &at, 2, &offset_hours)) return time_reading::not_a_time;
        take(text, &at, ':');
        if (!fixed_digits(text, &at, 2, &offset_mins)) return time_reading::not_a_time;
        if (offset_hours > 23 || offset_mins > 59) return time_reading::bad_date;
        offset_minutes = (offset_hours * 60 + offset_mins) * (behind ? -1 : 1);
    } else if (at == text.size()) {
        return time_reading::no_zone;
    } else {
        return time_reading::not_a_time;
    }
    if (at != text.size()) return time_reading::not_a_time;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return time_reading::bad_date;
    }
    const wide seconds = wide{days_from_civil(year, month, day)} * 86400 + hour * 3600 + minute * 60 + second -
                         offset_minutes * 60;
    const wide value = seconds * NS_PER_S + fraction_ns(fraction);
    if (value > NS_LIMIT || value < -NS_LIMIT) return time_reading::out_of_range;
    *ns = static_cast<int64_t>(value);
    return time_reading::ok;
}

time_reading trace_time_to_ns(std::string_view text, int64_t* ns, trace_clock* clock) {
    const time_reading as_seconds = seconds_to_ns(text, ns);
    if (as_seconds != time_reading::not_a_time) {
        *clock = trace_clock::seconds;
        return as_seconds;
    }
    *clock = trace_clock::utc;
    return iso8601_to_ns(text, ns);
}

const char* time_reading_problem(time_reading reading) {
    switch (reading) {
    case time_reading::ok: return "";
    case time_reading::not_a_time: return "is neither seconds (12.25) nor a UTC time in ISO 8601 (2026-12-25T06:01:02.345Z)";
    case time_reading::out_of_range: return "is further from its origin than replay counts (about 292 years)";
    case time_reading::no_zone: return "gives no zone: end it with Z for UTC, or give its offset (+01:00)";
    case time_reading::bad_date: return "is not a date and time of day that exist";
    }
    return "";
}

int64_t floor_to(int64_t value, int64_t step) {
    const int64_t quotient = value / step;
    return (value % step != 0 && value < 0 ? quotient - 1 : quotient) * step;
}

std::string seconds_text(int64_t ns, int decimals) {
    const int shown = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
    const int64_t whole = floor_to(ns, NS_PER_S);
    int64_t seconds = whole / NS_PER_S;
    int64_t scale = NS_PER_S, digits = 1;
    for (int i = 0; i < shown; ++i) {
        scale /= 10;
        digits *= 10;
    }
    int64_t fraction = (ns - whole) / scale;
    char text[64];
    if (shown == 0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(seconds));
        return text;
    }
    // Below 0 the fraction counts down from the whole second above: -0.5 is -1 + 0.5.
    const char* sign = "";
    if (seconds < 0) {
        sign = "-";
        if (fraction != 0) {
            seconds += 1;
            fraction = digits - fraction;
        }
        seconds = -seconds;
    }
    std::snprintf(text, sizeof text, "%s%lld.%0*lld", sign, static_cast<long long>(seconds), shown,
                  static_cast<long long>(fraction));
    return text;
}

std::string trace_time_text(int64_t ns, trace_clock clock, int decimals) {
    if (clock == trace_clock::seconds) return seconds_text(ns, decimals);
    const int64_t whole = floor_to(ns, NS_PER_S);
    const int64_t seconds = whole / NS_PER_S;
    const int64_t days = floor_to(seconds, 86400) / 86400;
    const int64_t of_day = seconds - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, &year, &month, &day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60),
                  static_cast<int>((ns - whole) / NS_PER_MS));
    return text;
}

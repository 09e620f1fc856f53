/*
 * Parses dates and durations from text and does calendar arithmetic on a date packed into one
 * word. For arithmetic the word is unpacked into signed fields, changed from the largest unit to
 * the smallest, and packed again. The helpers for smaller units pass their overflow or borrow up
 * to the next larger one, so a single second can change the year. Parsing a date with an offset
 * uses the same addition.
 */
#include "blm_objtime.h"

#include <stdlib.h>
#include <string.h>

namespace
{

struct Fields {
    int year; // year - 1980, 0 to 63
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

Fields unpack(uint32_t word)
{
    return {static_cast<int>(word >> 26),           static_cast<int>((word >> 22) & 0xFu),
            static_cast<int>((word >> 17) & 0x1Fu), static_cast<int>((word >> 12) & 0x1Fu),
            static_cast<int>((word >> 6) & 0x3Fu),  static_cast<int>(word & 0x3Fu)};
}

// The masks keep a field from spilling into its neighbours, so a value must be in range before it
// is packed.
uint32_t pack(const Fields &f)
{
    return (static_cast<uint32_t>(f.year & 0x3F) << 26) |
           (static_cast<uint32_t>(f.month & 0xF) << 22) |
           (static_cast<uint32_t>(f.day & 0x1F) << 17) |
           (static_cast<uint32_t>(f.hour & 0x1F) << 12) |
           (static_cast<uint32_t>(f.minute & 0x3F) << 6) | static_cast<uint32_t>(f.second & 0x3F);
}

// 1980 is year field 0, and no century falls within 1980 to 2043.
int days_in_month(int month, int year)
{
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        // 1980 is divisible by 4, so the field can be tested in place of the year; 2000 is field
        // 20 and a leap year, which makes the simple rule hold up to 2043. A cleared date has
        // month 0 and comes here too.
        return year % 4 == 0 ? 29 : 28;
    }
}

// Floor division, so that subtracting borrows from the next larger unit.
int floor_div(int a, int b)
{
    // C++ division rounds toward zero, which would lose a borrow: -1 / 60 is 0, but this gives -1,
    // and floor_mod then gives 59.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

int floor_mod(int a, int b)
{
    return a - floor_div(a, b) * b;
}

void add_years(Fields &f, int n)
{
    // The year stays within its six bits by wrapping: one year after field 63 is field 0.
    f.year = floor_mod(f.year + n, 64);
}

void add_months(Fields &f, int n)
{
    // This must be taken before month and year change. A last day stays a last day, so April 30
    // plus one month is May 31, while January 30 becomes February 28 or 29 by the length check
    // below.
    const bool last_day = f.day == days_in_month(f.month, f.year);
    const int total = f.month - 1 + n;
    // January minus two months gives a total of -2: the year drops by one and the month becomes 10
    // + 1, November.
    add_years(f, floor_div(total, 12));
    f.month = floor_mod(total, 12) + 1;
    const int length = days_in_month(f.month, f.year);
    if (last_day || f.day > length)
        f.day = length;
}

void add_days(Fields &f, int n)
{
    f.day += n;
    while (f.day > days_in_month(f.month, f.year)) {
        // Going forward, the length of the month being left is subtracted before the month
        // advances; going back, the month steps first and its own length is added. March 1 minus
        // one day is day 0, then February 28 or 29.
        f.day -= days_in_month(f.month, f.year);
        if (++f.month > 12) {
            f.month = 1;
            add_years(f, 1);
        }
    }
    while (f.day < 1) {
        if (--f.month < 1) {
            f.month = 12;
            add_years(f, -1);
        }
        f.day += days_in_month(f.month, f.year);
    }
}

void add_hours(Fields &f, int n)
{
    const int h = f.hour + n;
    // Hour 1 minus 2 gives -1, so a day is borrowed and the hour becomes 23.
    add_days(f, floor_div(h, 24));
    f.hour = floor_mod(h, 24);
}

void add_minutes(Fields &f, int n)
{
    const int m = f.minute + n;
    add_hours(f, floor_div(m, 60));
    f.minute = floor_mod(m, 60);
}

void add_seconds(Fields &f, int n)
{
    const int s = f.second + n;
    add_minutes(f, floor_div(s, 60));
    f.second = floor_mod(s, 60);
}

long number_at(const char *text, int offset, int width)
{
    // Width may be at most 4, so that a zero remains to stop strtol. Text without leading digits
    // gives 0.
    char field[5] = {};
    memcpy(field, text + offset, static_cast<size_t>(width));
    return strtol(field, nullptr, 10);
}

bool within(long value, long low, long high)
{
    return value >= low && value <= high;
}

} // namespace

extern "C" {

uint16_t BLM_ObjectTime_ClearDate(BLM_OBJECT_DATE *date)
{
    if (date == nullptr)
        return BLM_OBJECTTIME_ERROR;
    memset(date, 0, sizeof *date);
    return 0;
}

uint16_t BLM_ObjectTime_ClearDuration(BLM_OBJECT_DURATION *duration)
{
    if (duration == nullptr)
        return BLM_OBJECTTIME_ERROR;
    memset(duration, 0, sizeof *duration);
    return 0;
}

uint16_t BLM_ObjectTime_ExtractDate(const char *text, int32_t length, BLM_OBJECT_DATE *date)
{
    // These failures return before the record is touched; a value out of range clears it. The
    // character at index 8 is not examined.
    if (text == nullptr || date == nullptr || length < 15)
        return BLM_OBJECTTIME_ERROR;
    const long year = number_at(text, 0, 4);
    const long month = number_at(text, 4, 2);
    const long day = number_at(text, 6, 2);
    const long hour = number_at(text, 9, 2);
    const long minute = number_at(text, 11, 2);
    const long second = number_at(text, 13, 2);
    if (year < 0 || !within(month, 1, 12) || !within(day, 1, 31) || !within(hour, 0, 23) ||
        !within(minute, 0, 59) || !within(second, 0, 59)) {
        BLM_ObjectTime_ClearDate(date);
        return BLM_OBJECTTIME_ERROR;
    }
    // Years outside the field's range are clamped rather than refused: 2050 is stored as 63 (2043)
    // and 1970 as 0 (1980), with the other fields kept.
    const Fields f = {year >= 2044  ? 63
                      : year < 1980 ? 0
                                    : static_cast<int>(year - 1980),
                      static_cast<int>(month),
                      static_cast<int>(day),
                      static_cast<int>(hour),
                      static_cast<int>(minute),
                      static_cast<int>(second)};
    date->date = pack(f);
    date->utc = 0;
    memset(date->spare, 0, sizeof date->spare);
    // The length is tested first, so text[15] is not read when the text ends there.
    if (length == 15 || text[15] != 'Z')
        return 0;
    if (length >= 21 && (text[16] == '+' || text[16] == '-')) {
        // The four digits are one count of minutes: "Z+0090" adds 1 hour and 30 minutes. A shifted
        // date keeps utc at 0.
        const long offset = number_at(text, 17, 4);
        BLM_OBJECT_DURATION shift = {};
        shift.hours = static_cast<uint8_t>(offset / 60);
        shift.minutes = static_cast<uint8_t>(offset % 60);
        shift.negative = text[16] == '-' ? 1 : 0;
        BLM_ObjectTime_AddDurationToDate(date, shift);
        return 0;
    }
    date->utc = 1;
    return 0;
}

uint16_t BLM_ObjectTime_ExtractDuration(const char *text, int32_t length,
                                        BLM_OBJECT_DURATION *duration)
{
    if (text == nullptr || duration == nullptr)
        return BLM_OBJECTTIME_ERROR;
    BLM_ObjectTime_ClearDuration(duration);
    if (length < 1)
        return 0;
    if (text[0] == '-')
        duration->negative = 1;
    char field[8] = {};
    size_t used = 0;
    bool time_part = false;
    // Ends a number: converts the collected digits, keeps the low 8 bits and empties the buffer
    // for the next one.
    const auto take = [&]() {
        const uint8_t value = static_cast<uint8_t>(strtol(field, nullptr, 10));
        memset(field, 0, sizeof field);
        used = 0;
        return value;
    };
    for (int32_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case 'Y':
            duration->years = take();
            break;
        case 'M':
            (time_part ? duration->minutes : duration->months) = take();
            break;
        case 'W':
            duration->weeks = take();
            break;
        case 'D':
            duration->days = take();
            break;
        case 'H':
            duration->hours = take();
            break;
        case 'S':
            duration->seconds = take();
            break;
        case 'P':
            // The result is dropped; this throws away a leading "-", which the default case has
            // collected.
            take();
            break;
        case 'T':
            take();
            // From here "M" means minutes instead of months: "P1MT30M" gives 1 month and 30
            // minutes.
            time_part = true;
            break;
        default:
            // Characters past the seventh of a number are dropped, which keeps the buffer's final
            // zero. Digits with no unit letter after them have no effect.
            if (used < sizeof field - 1)
                field[used++] = text[i];
            break;
        }
    }
    return 0;
}

uint16_t BLM_ObjectTime_CompareDate(uint32_t a, uint32_t b)
{
    // The fields lie from year down to second in falling bit order, so the words compare alike.
    if (a == b)
        return BLM_OBJECTTIME_EQUAL;
    return a > b ? BLM_OBJECTTIME_LATER : BLM_OBJECTTIME_EARLIER;
}

uint16_t BLM_ObjectTime_AddDurationToDate(BLM_OBJECT_DATE *date, BLM_OBJECT_DURATION duration)
{
    if (date == nullptr)
        return BLM_OBJECTTIME_ERROR;
    const int sign = duration.negative ? -1 : 1;
    Fields f = unpack(date->date);
    add_years(f, sign * duration.years);
    // This call is needed even for 0 months: it cuts the day to the month's length after the year
    // step, so 2024-02-29 plus one year is 2025-02-28.
    add_months(f, sign * duration.months);
    add_days(f, sign * 7 * duration.weeks);
    add_days(f, sign * duration.days);
    add_hours(f, sign * duration.hours);
    add_minutes(f, sign * duration.minutes);
    add_seconds(f, sign * duration.seconds);
    date->date = pack(f);
    return 0;
}
}

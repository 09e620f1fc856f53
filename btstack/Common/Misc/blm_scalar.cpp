#include "blm_utility.h"

namespace
{

uint32_t days_of_years(uint32_t years)
{
    return 365 * years + years / 4 - years / 100 + years / 400;
}

bool leap(uint32_t year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

} // namespace

// The whole-years term counts the years before the given one, so that 31 December and the
// next 1 January are a day apart and a leap day counts only from March.
extern "C" uint32_t Utility_ymd_to_scalar(uint32_t year, uint32_t month, uint32_t day)
{
    uint32_t days = day + (3057 * month - 3007) / 100;
    if (month > 2)
        days -= leap(year) ? 1 : 2;
    days += days_of_years(year - 1);
    return (days - days_of_years(1979)) * 86400u;
}

// A text without decimal point has all its places missing: "12" with 2 places gives 1200.
extern "C" uint32_t Utility_scan_scalar(const char *text, int32_t places)
{
    if (places < -98)
        return 0;
    uint32_t value = 0;
    int32_t after_point = -1;
    for (const char *c = text; *c != '\0'; c++) {
        if (after_point >= 0 && after_point >= places)
            break;
        if (*c == '.' && after_point < 0) {
            after_point = 0;
            continue;
        }
        if (*c >= '0' && *c <= '9')
            value = value * 10 + uint32_t(*c - '0');
        if (after_point >= 0)
            after_point++;
    }
    for (int32_t missing = places - (after_point < 0 ? 0 : after_point); missing > 0; missing--)
        value *= 10;
    return value;
}

/*
 * Checks how date and duration texts become packed records, how durations are added to dates with
 * calendar carries, and how two packed dates are ordered. Expected dates are built by word(), so
 * the tests compare whole 32-bit words and rely on its bit layout being the library's. The date
 * tests mostly parse through extract(), which fills the record with a known pattern first, so that
 * a byte the parser leaves alone shows up. The addition and comparison tests skip the parser and
 * start from packed words.
 */
#include "blm_objtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

struct Date {
    int year; // calendar year
    int month, day, hour, minute, second;
};

// Packs from the top down: 6 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of
// minute and 6 of second. Six bits of year cover 1980 to 2043. Nothing is masked, so a field
// beyond its width would spill into the one above it. With the most significant field on top,
// packed dates also order correctly as plain numbers.
uint32_t word(const Date &d)
{
    return (static_cast<uint32_t>(d.year - 1980) << 26) | (static_cast<uint32_t>(d.month) << 22) |
           (static_cast<uint32_t>(d.day) << 17) | (static_cast<uint32_t>(d.hour) << 12) |
           (static_cast<uint32_t>(d.minute) << 6) | static_cast<uint32_t>(d.second);
}

// Parses a text with its length passed separately and checks the result code. The record is
// returned even when an error is expected, so the caller can look at what a failed parse left in
// it.
BLM_OBJECT_DATE extract(const std::string &text, uint16_t expected_result = 0)
{
    BLM_OBJECT_DATE date;
    memset(&date, 0xAB, sizeof date);
    EXPECT_EQ(BLM_ObjectTime_ExtractDate(text.c_str(), static_cast<int32_t>(text.size()), &date),
              expected_result);
    return date;
}

TEST(ObjectTime, ParsesDates)
{
    // A numeric offset is minutes applied to the time and leaves utc at 0, even after a Z:
    // 23:53:56 plus 90 minutes is 01:23:56 on the next day, and 00:30 on 1 March 2017 less 60
    // minutes is 23:30 on 28 February. Years outside the field are clamped to its ends, 2043 and
    // 1980, with the rest of the date kept.
    struct Case {
        const char *text;
        uint32_t word;
        uint8_t utc;
    } cases[] = {
        {"20170322T205356", word({2017, 3, 22, 20, 53, 56}), 0},
        {"20170322T205356Z", word({2017, 3, 22, 20, 53, 56}), 1},
        {"20170322T205356Zulu", word({2017, 3, 22, 20, 53, 56}), 1},
        {"20170322T205356X", word({2017, 3, 22, 20, 53, 56}), 0},
        {"20170322T235356Z+0090", word({2017, 3, 23, 1, 23, 56}), 0}, // 90 minutes added
        {"20170301T003000Z-0060", word({2017, 2, 28, 23, 30, 0}), 0},
        {"20500101T000000", word({2043, 1, 1, 0, 0, 0}), 0},
        {"19700101T000000", word({1980, 1, 1, 0, 0, 0}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const BLM_OBJECT_DATE date = extract(c.text);
        EXPECT_EQ(date.date, c.word);
        EXPECT_EQ(date.utc, c.utc);
        // The fill pattern would still be here if the parser did not write the spare bytes.
        EXPECT_EQ(date.spare[0] | date.spare[1] | date.spare[2], 0);
    }
    // Checks the year against a literal, 2017 - 1980 = 37, without going through word().
    EXPECT_EQ(extract("20170322T205356").date >> 26, 37u);
}

TEST(ObjectTime, BadDatesClearTheRecord)
{
    // Each text breaks one field: month 13, day 0, hour 24, minute 60, second 60, and a year that
    // starts with a minus sign.
    for (const char *text : {"20171322T205356", "20170300T205356", "20170322T245356",
                             "20170322T206056", "20170322T205360", "-0010322T205356"}) {
        SCOPED_TRACE(text);
        const BLM_OBJECT_DATE date = extract(text, BLM_OBJECTTIME_ERROR);
        const BLM_OBJECT_DATE zero = {};
        // Compares the whole record, so utc and the spare bytes must be zeroed as well as the date
        // word.
        EXPECT_EQ(memcmp(&date, &zero, sizeof date), 0);
    }
    // A text of 14 characters is one short of the 15 in YYYYMMDDTHHMMSS. It is refused before the
    // record is written, unlike a bad field, which clears it.
    BLM_OBJECT_DATE date = {0x1234u, 1, {}};
    EXPECT_EQ(BLM_ObjectTime_ExtractDate("20170322T20535", 14, &date), BLM_OBJECTTIME_ERROR);
    EXPECT_EQ(date.date, 0x1234u); // too short: untouched
    EXPECT_EQ(BLM_ObjectTime_ExtractDate(nullptr, 15, &date), BLM_OBJECTTIME_ERROR);
    EXPECT_EQ(BLM_ObjectTime_ExtractDate("20170322T205356", 15, nullptr), BLM_OBJECTTIME_ERROR);
    EXPECT_EQ(BLM_ObjectTime_ClearDate(nullptr), BLM_OBJECTTIME_ERROR);
    EXPECT_EQ(BLM_ObjectTime_ClearDuration(nullptr), BLM_OBJECTTIME_ERROR);
}

TEST(ObjectTime, ParsesDurations)
{
    // The expected values are years, months, weeks, days, hours, minutes, seconds and a sign that
    // is 1 for a leading minus. An M counts months before the T and minutes after it. Each value
    // is kept in 8 bits: 300 days become 44, and 123456789 is first cut to 1234567, whose low byte
    // is 135. An empty text is accepted and gives an all-zero record.
    struct Case {
        const char *text;
        BLM_OBJECT_DURATION expected;
    } cases[] = {
        {"-P1DT2H", {0, 0, 0, 1, 2, 0, 0, 1}},
        {"P1M", {0, 1, 0, 0, 0, 0, 0, 0}},
        {"PT1M", {0, 0, 0, 0, 0, 1, 0, 0}},
        {"P2W", {0, 0, 2, 0, 0, 0, 0, 0}},
        {"P1Y2M3DT4H5M6S", {1, 2, 0, 3, 4, 5, 6, 0}},
        {"P300D", {0, 0, 0, 300 & 0xFF, 0, 0, 0, 0}},           // low 8 bits
        {"P123456789D", {0, 0, 0, 1234567 & 0xFF, 0, 0, 0, 0}}, // a field keeps 7 characters
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        BLM_OBJECT_DURATION d;
        // The whole struct is compared below, so every byte must be overwritten by the parser.
        memset(&d, 0xAB, sizeof d);
        EXPECT_EQ(BLM_ObjectTime_ExtractDuration(c.text, static_cast<int32_t>(strlen(c.text)), &d),
                  0);
        EXPECT_EQ(memcmp(&d, &c.expected, sizeof d), 0);
    }
    BLM_OBJECT_DURATION d;
    EXPECT_EQ(BLM_ObjectTime_ExtractDuration(nullptr, 3, &d), BLM_OBJECTTIME_ERROR);
}

TEST(ObjectTime, AddsDurationsWithCalendarCarries)
{
    // A last member of 1 in the duration subtracts it. Adding months to the last day of a month
    // lands on the last day of the target, so 29 February 2016 gives 31 March; other days are only
    // cut to the length of the month, so 30 January 2017 gives 28 February. Two weeks and a day
    // are 15 days: 20 February 2017 plus 15 is 7 March. Year 2043 is 63 in the field, and one more
    // wraps to 0, which is 1980.
    struct Case {
        const char *name;
        Date from;
        BLM_OBJECT_DURATION duration;
        Date to;
    } cases[] = {
        {"a month after 31 January",
         {2017, 1, 31, 10, 0, 0},
         {0, 1, 0, 0, 0, 0, 0, 0},
         {2017, 2, 28, 10, 0, 0}},
        {"a month after 15 January",
         {2017, 1, 15, 10, 0, 0},
         {0, 1, 0, 0, 0, 0, 0, 0},
         {2017, 2, 15, 10, 0, 0}},
        {"a month after 29 February keeps the last day",
         {2016, 2, 29, 0, 0, 0},
         {0, 1, 0, 0, 0, 0, 0, 0},
         {2016, 3, 31, 0, 0, 0}},
        {"a month after 30 January is a day February has",
         {2017, 1, 30, 0, 0, 0},
         {0, 1, 0, 0, 0, 0, 0, 0},
         {2017, 2, 28, 0, 0, 0}},
        {"60 s before noon",
         {2017, 5, 5, 12, 0, 0},
         {0, 0, 0, 0, 0, 0, 60, 1},
         {2017, 5, 5, 11, 59, 0}},
        {"12 months before January",
         {2017, 1, 10, 0, 0, 0},
         {0, 12, 0, 0, 0, 0, 0, 1},
         {2016, 1, 10, 0, 0, 0}},
        {"24 hours before 1 March 2016",
         {2016, 3, 1, 0, 0, 0},
         {0, 0, 0, 0, 24, 0, 0, 1},
         {2016, 2, 29, 0, 0, 0}},
        {"a day after 31 January",
         {2017, 1, 31, 0, 0, 0},
         {0, 0, 0, 1, 0, 0, 0, 0},
         {2017, 2, 1, 0, 0, 0}},
        {"a second into the new year",
         {2017, 12, 31, 23, 59, 59},
         {0, 0, 0, 0, 0, 0, 1, 0},
         {2018, 1, 1, 0, 0, 0}},
        {"two weeks and a day",
         {2017, 2, 20, 0, 0, 0},
         {0, 0, 2, 1, 0, 0, 0, 0},
         {2017, 3, 7, 0, 0, 0}},
        {"years wrap within the field",
         {2043, 6, 1, 0, 0, 0},
         {1, 0, 0, 0, 0, 0, 0, 0},
         {1980, 6, 1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BLM_OBJECT_DATE date = {word(c.from), 0, {}};
        EXPECT_EQ(BLM_ObjectTime_AddDurationToDate(&date, c.duration), 0);
        EXPECT_EQ(date.date, word(c.to));
    }
    EXPECT_EQ(BLM_ObjectTime_AddDurationToDate(nullptr, {}), BLM_OBJECTTIME_ERROR);
}

TEST(ObjectTime, ComparesFieldByField)
{
    const uint32_t a = word({2017, 3, 22, 20, 53, 56});
    EXPECT_EQ(BLM_ObjectTime_CompareDate(a, a), BLM_OBJECTTIME_EQUAL);
    // The result describes the first date relative to the second.
    EXPECT_EQ(BLM_ObjectTime_CompareDate(a, word({2017, 3, 22, 20, 53, 55})), BLM_OBJECTTIME_LATER);
    EXPECT_EQ(BLM_ObjectTime_CompareDate(a, word({2018, 1, 1, 0, 0, 0})), BLM_OBJECTTIME_EARLIER);
    // The higher field decides: April is later than March although its day, hour, minute and
    // second are all smaller.
    EXPECT_EQ(
        BLM_ObjectTime_CompareDate(word({2017, 4, 1, 0, 0, 0}), word({2017, 3, 31, 23, 59, 59})),
        BLM_OBJECTTIME_LATER);
}

} // namespace

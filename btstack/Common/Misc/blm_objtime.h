/* Object dates (ISO 8601 basic form, packed into one word) and durations: parsing, comparison
 * and adding a duration with calendar carries. 0 on success, 65535 on a null record or bad input.
 */
#pragma once

#include <stdint.h>

#define BLM_OBJECTTIME_ERROR 0xFFFFu

/* Date word: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month, 26-31 year - 1980.
 */
typedef struct BLM_OBJECT_DATE {
    uint32_t date;
    uint8_t utc; /* 1 when the text ended with a "Z" alone */
    uint8_t spare[3];
} BLM_OBJECT_DATE;

typedef struct BLM_OBJECT_DURATION {
    uint8_t years;
    uint8_t months;
    uint8_t weeks;
    uint8_t days;
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t negative; /* 1: the duration is subtracted */
} BLM_OBJECT_DURATION;

#define BLM_OBJECTTIME_LATER 3u
#define BLM_OBJECTTIME_EARLIER 2u
#define BLM_OBJECTTIME_EQUAL 1u

extern "C" {
uint16_t BLM_ObjectTime_ClearDate(BLM_OBJECT_DATE *date);
uint16_t BLM_ObjectTime_ClearDuration(BLM_OBJECT_DURATION *duration);
/* "YYYYMMDDTHHMMSS", optionally "Z", "Z+hhmm" or "Z-hhmm" (minutes); on error the date is cleared.
 */
uint16_t BLM_ObjectTime_ExtractDate(const char *text, int32_t length, BLM_OBJECT_DATE *date);
/* "[-]P...Y...M...W...DT...H...M...S". */
uint16_t BLM_ObjectTime_ExtractDuration(const char *text, int32_t length,
                                        BLM_OBJECT_DURATION *duration);
/* Of two date words: 3 when a is later, 2 when earlier, 1 when equal. */
uint16_t BLM_ObjectTime_CompareDate(uint32_t a, uint32_t b);
/* A day the new month does not have after a month step becomes the month's last day. */
uint16_t BLM_ObjectTime_AddDurationToDate(BLM_OBJECT_DATE *date, BLM_OBJECT_DURATION duration);
}

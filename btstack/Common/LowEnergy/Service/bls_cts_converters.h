/* The Current Time service's records and their characteristic values: Current Time (10 bytes,
 * little-endian), Local Time Information (2 bytes) and Reference Time Information (4 bytes). */
#pragma once

#include <stdint.h>

typedef struct BLS_CTS_CURRENT_TIME {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t dayOfWeek; /* 1 Monday .. 7 Sunday, 0 unknown */
    uint8_t fractions256;
    uint8_t spare;
    uint8_t manualTimeUpdate; /* each flag 0 or 1 */
    uint8_t externalReferenceTimeUpdate;
    uint8_t changeOfTimeZone;
    uint8_t changeOfDST;
} BLS_CTS_CURRENT_TIME;

typedef struct BLS_CTS_LOCAL_TIME_INFORMATION {
    uint8_t timeZone;
    uint8_t dstOffset;
} BLS_CTS_LOCAL_TIME_INFORMATION;

typedef struct BLS_CTS_REFERENCE_TIME_INFORMATION {
    uint8_t timeSource;
    uint8_t timeAccuracy;
    uint8_t daysSinceUpdate;
    uint8_t hoursSinceUpdate;
} BLS_CTS_REFERENCE_TIME_INFORMATION;

#define BLS_CTS_CURRENT_TIME_LENGTH 10u

extern "C" {
void BLS_CTS_Server_ConvertCurrentTimeToBuffer(const BLS_CTS_CURRENT_TIME *time, uint8_t *buffer);
/* Bits 4..7 of the adjust reason are ignored. */
void BLS_CTS_Server_ConvertBufferToCurrentTime(const uint8_t *buffer, BLS_CTS_CURRENT_TIME *time);
void BLS_CTS_Server_ConvertLocalTimeInformationToBuffer(
    const BLS_CTS_LOCAL_TIME_INFORMATION *information, uint8_t *buffer);
void BLS_CTS_Server_ConvertBufferToLocalTimeInformation(
    const uint8_t *buffer, BLS_CTS_LOCAL_TIME_INFORMATION *information);
void BLS_CTS_Server_ConvertReferenceTimeInformationToBuffer(
    const BLS_CTS_REFERENCE_TIME_INFORMATION *information, uint8_t *buffer);
void BLS_CTS_Server_ConvertBufferToReferenceTimeInformation(
    const uint8_t *buffer, BLS_CTS_REFERENCE_TIME_INFORMATION *information);
}

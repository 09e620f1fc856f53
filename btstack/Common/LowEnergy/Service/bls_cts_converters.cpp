// The Current Time service's converters between records and characteristic values.
#include "bls_cts_converters.h"

#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

// Bits of the adjust reason.
constexpr uint8_t kManual = 0x01, kExternal = 0x02, kTimeZone = 0x04, kDst = 0x08;

// Gives exactly 0 or 1, as the record's flags require: adjust reason 0x0A with kDst (0x08) yields
// 1, not 8.
uint8_t flag(uint8_t reason, uint8_t bit)
{
    return (reason & bit) != 0 ? 1 : 0;
}

} // namespace

extern "C" {

// Fills ten bytes: the year in 0 and 1, seven single-byte fields in 2 to 8, the adjust reason in
// 9. The caller's buffer must hold them all, since no length is passed.
void BLS_CTS_Server_ConvertCurrentTimeToBuffer(const BLS_CTS_CURRENT_TIME *time, uint8_t *buffer)
{
    BtH_Put16(buffer, time->year);
    // Listed in wire order; the record can't be copied whole, because its spare byte and separate
    // flags have no place in the value.
    const uint8_t fields[7] = {time->month,   time->day,       time->hours,       time->minutes,
                               time->seconds, time->dayOfWeek, time->fractions256};
    memcpy(buffer + 2, fields, sizeof fields);
    // manualTimeUpdate is merged as it stands and so must be 0 or 1; the other three count when
    // nonzero. External and DST set give 0x02 | 0x08 = 0x0A.
    buffer[9] = static_cast<uint8_t>(
        time->manualTimeUpdate | (time->externalReferenceTimeUpdate != 0 ? kExternal : 0) |
        (time->changeOfTimeZone != 0 ? kTimeZone : 0) | (time->changeOfDST != 0 ? kDst : 0));
}

// Fields are taken over without range checks, so a month of 13 passes through; spare is left
// untouched.
void BLS_CTS_Server_ConvertBufferToCurrentTime(const uint8_t *buffer, BLS_CTS_CURRENT_TIME *time)
{
    time->year = BtH_U16(buffer);
    time->month = buffer[2];
    time->day = buffer[3];
    time->hours = buffer[4];
    time->minutes = buffer[5];
    time->seconds = buffer[6];
    time->dayOfWeek = buffer[7];
    time->fractions256 = buffer[8];
    time->manualTimeUpdate = flag(buffer[9], kManual);
    time->externalReferenceTimeUpdate = flag(buffer[9], kExternal);
    time->changeOfTimeZone = flag(buffer[9], kTimeZone);
    time->changeOfDST = flag(buffer[9], kDst);
}

// The time information records hold their values' bytes in order.
static_assert(sizeof(BLS_CTS_LOCAL_TIME_INFORMATION) == 2, "two bytes");
// The copies below take their length from the records, so a grown record would overrun the
// characteristic's buffer; the build stops instead.
static_assert(sizeof(BLS_CTS_REFERENCE_TIME_INFORMATION) == 4, "four bytes");

void BLS_CTS_Server_ConvertLocalTimeInformationToBuffer(
    const BLS_CTS_LOCAL_TIME_INFORMATION *information, uint8_t *buffer)
{
    memcpy(buffer, information, sizeof *information);
}

void BLS_CTS_Server_ConvertBufferToLocalTimeInformation(const uint8_t *buffer,
                                                        BLS_CTS_LOCAL_TIME_INFORMATION *information)
{
    memcpy(information, buffer, sizeof *information);
}

void BLS_CTS_Server_ConvertReferenceTimeInformationToBuffer(
    const BLS_CTS_REFERENCE_TIME_INFORMATION *information, uint8_t *buffer)
{
    memcpy(buffer, information, sizeof *information);
}

void BLS_CTS_Server_ConvertBufferToReferenceTimeInformation(
    const uint8_t *buffer, BLS_CTS_REFERENCE_TIME_INFORMATION *information)
{
    memcpy(information, buffer, sizeof *information);
}

} // extern "C"

// The Current Time service's converters.
#include "bls_cts_converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Checks the converters between the Current Time structures and their byte values by going both
// ways: a structure is written to bytes, compared with a literal, then read back and compared with
// the start. The update reason byte is also decoded by itself, since its bits spread over several
// fields.
TEST(CurrentTime, RecordAndValueConvertBothWays)
{
    const BLS_CTS_CURRENT_TIME record{2016, 3, 22, 14, 5, 30, 2, 128, 0, 1, 0, 1, 0};
    uint8_t value[BLS_CTS_CURRENT_TIME_LENGTH] = {};
    BLS_CTS_Server_ConvertCurrentTimeToBuffer(&record, value);
    // The year goes low byte first: 2016 is 0x07E0, so E0 07. The last byte, 0x05, gathers the
    // separate reason fields into bits.
    EXPECT_EQ(Bytes(value, value + 10),
              (Bytes{0xE0, 0x07, 0x03, 0x16, 0x0E, 0x05, 0x1E, 0x02, 0x80, 0x05}));
    BLS_CTS_CURRENT_TIME back{};
    BLS_CTS_Server_ConvertBufferToCurrentTime(value, &back);
    EXPECT_EQ(memcmp(&back, &record, sizeof back), 0);

    const struct {
        uint8_t reason;
        uint8_t manual, external, zone, dst;
    } reasons[] = {{0xF0, 0, 0, 0, 0}, {0x0F, 1, 1, 1, 1}, {0xF2, 0, 1, 0, 0}, {0x08, 0, 0, 0, 1}};
    // Only byte 9 changes between rounds. The high four bits count for nothing: 0xF0 clears all
    // four fields, 0xF2 sets just the external reference and 0x08 just DST.
    for (const auto &r : reasons) {
        SCOPED_TRACE(r.reason);
        value[9] = r.reason;
        BLS_CTS_Server_ConvertBufferToCurrentTime(value, &back);
        EXPECT_EQ(std::vector<int>({back.manualTimeUpdate, back.externalReferenceTimeUpdate,
                                    back.changeOfTimeZone, back.changeOfDST}),
                  std::vector<int>({r.manual, r.external, r.zone, r.dst}));
    }
}

TEST(CurrentTime, TimeInformationIsCopied)
{
    const BLS_CTS_LOCAL_TIME_INFORMATION local{0xF8, 4};
    uint8_t two[2];
    BLS_CTS_Server_ConvertLocalTimeInformationToBuffer(&local, two);
    EXPECT_EQ(Bytes(two, two + 2), (Bytes{0xF8, 4}));
    BLS_CTS_LOCAL_TIME_INFORMATION localBack{};
    BLS_CTS_Server_ConvertBufferToLocalTimeInformation(two, &localBack);
    // The byte must come back as 248, not as a negative number.
    EXPECT_EQ(localBack.timeZone, 0xF8);
    EXPECT_EQ(localBack.dstOffset, 4);

    // Four different values, so two swapped bytes would show.
    const BLS_CTS_REFERENCE_TIME_INFORMATION reference{1, 2, 3, 4};
    uint8_t four[4];
    BLS_CTS_Server_ConvertReferenceTimeInformationToBuffer(&reference, four);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{1, 2, 3, 4}));
    BLS_CTS_REFERENCE_TIME_INFORMATION referenceBack{};
    BLS_CTS_Server_ConvertBufferToReferenceTimeInformation(four, &referenceBack);
    EXPECT_EQ(memcmp(&referenceBack, &reference, sizeof reference), 0);
}

} // namespace

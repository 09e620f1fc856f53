/*
 * Checks the ATT codec from a table and from a few malformed inputs. Each row of the table is
 * encoded, decoded and named, so one row ties the three functions to the same opcode. The second
 * test covers what the codec refuses: decode says why in a text, encode gives back no bytes.
 */
#include "att_codec.h"

#include <gtest/gtest.h>

namespace
{

namespace att = azurn_testing::att;
using azurn_testing::Bytes;

TEST(AttCodec, EveryPduOfTheTablesReadsBackAsWritten)
{
    // A Pdu is written as the opcode, its fixed fields and the bytes that follow them. The opcode
    // sets each field's width, and two-byte fields go low byte first: the MTU 517 is 0x0205 and
    // becomes 0x05, 0x02, while the first field of Error Response takes a single byte.
    const struct Case {
        att::Pdu pdu;
        Bytes bytes;
        const char *name;
    } cases[] = {
        {{0x01, {0x0A, 0x0003, 0x0A}, {}}, {0x01, 0x0A, 0x03, 0x00, 0x0A}, "Error Response"},
        {{0x02, {517}, {}}, {0x02, 0x05, 0x02}, "Exchange MTU Request"},
        {{0x03, {185}, {}}, {0x03, 185, 0x00}, "Exchange MTU Response"},
        {{0x04, {1, 0xFFFF}, {}}, {0x04, 1, 0, 0xFF, 0xFF}, "Find Information Request"},
        {{0x05, {1}, {1, 0, 0, 0x28}}, {0x05, 1, 1, 0, 0, 0x28}, "Find Information Response"},
        {{0x06, {1, 0xFFFF, 0x2800}, {0x00, 0x18}},
         {0x06, 1, 0, 0xFF, 0xFF, 0, 0x28, 0, 0x18},
         "Find By Type Value Request"},
        {{0x07, {}, {1, 0, 5, 0}}, {0x07, 1, 0, 5, 0}, "Find By Type Value Response"},
        {{0x08, {1, 5}, {3, 0x28}}, {0x08, 1, 0, 5, 0, 3, 0x28}, "Read By Type Request"},
        {{0x09, {4}, {2, 0, 7, 8}}, {0x09, 4, 2, 0, 7, 8}, "Read By Type Response"},
        {{0x0A, {3}, {}}, {0x0A, 3, 0}, "Read Request"},
        {{0x0B, {}, {0x41}}, {0x0B, 0x41}, "Read Response"},
        {{0x0C, {3, 22}, {}}, {0x0C, 3, 0, 22, 0}, "Read Blob Request"},
        {{0x0D, {}, {0x41}}, {0x0D, 0x41}, "Read Blob Response"},
        {{0x0E, {}, {3, 0, 4, 0}}, {0x0E, 3, 0, 4, 0}, "Read Multiple Request"},
        {{0x0F, {}, {1, 2}}, {0x0F, 1, 2}, "Read Multiple Response"},
        {{0x10, {1, 5}, {0, 0x28}}, {0x10, 1, 0, 5, 0, 0, 0x28}, "Read By Group Type Request"},
        {{0x11, {6}, {1, 0, 5, 0, 0, 0x18}},
         {0x11, 6, 1, 0, 5, 0, 0, 0x18},
         "Read By Group Type Response"},
        {{0x12, {3}, {1}}, {0x12, 3, 0, 1}, "Write Request"},
        {{0x13, {}, {}}, {0x13}, "Write Response"},
        {{0x16, {3, 1}, {9}}, {0x16, 3, 0, 1, 0, 9}, "Prepare Write Request"},
        {{0x17, {3, 1}, {9}}, {0x17, 3, 0, 1, 0, 9}, "Prepare Write Response"},
        {{0x18, {1}, {}}, {0x18, 1}, "Execute Write Request"},
        {{0x19, {}, {}}, {0x19}, "Execute Write Response"},
        {{0x1B, {3}, {1}}, {0x1B, 3, 0, 1}, "Handle Value Notification"},
        {{0x1D, {3}, {1}}, {0x1D, 3, 0, 1}, "Handle Value Indication"},
        {{0x1E, {}, {}}, {0x1E}, "Handle Value Confirmation"},
        {{0x52, {3}, {1}}, {0x52, 3, 0, 1}, "Write Command"},
        {{0xD2, {3}, {1, 2}}, {0xD2, 3, 0, 1, 2}, "Signed Write Command"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(att::encode(c.pdu), c.bytes);
        // Fresh for each row, so that a text left by one row cannot fail the next.
        std::string error;
        EXPECT_EQ(att::decode(c.bytes, &error), c.pdu);
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(att::name(c.pdu.opcode), c.name);
    }
}

TEST(AttCodec, WhatDoesNotFitIsSaid)
{
    std::string error;
    // Error Response needs four bytes after its opcode (1 + 2 + 1); here the second field is cut
    // in half.
    att::decode({0x01, 0x0A, 0x03}, &error);
    EXPECT_EQ(error, "too short");
    att::decode({0x14}, &error);
    EXPECT_EQ(error, "unknown opcode");
    att::decode({}, &error);
    EXPECT_EQ(error, "empty");
    // Read Request has one fixed field, the handle; without it there is nothing valid to write,
    // and the result is empty.
    EXPECT_TRUE(att::encode({0x0A, {}, {}}).empty());
    EXPECT_TRUE(att::encode({0x14, {}, {}}).empty());
    EXPECT_EQ(att::name(0x14), "unknown");
}

} // namespace

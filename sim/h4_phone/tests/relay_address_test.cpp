// The relay's address as the radio reads it from the line's traffic.
#include "relay_address.h"

#include "h4_frames.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::HciRecord;

// A command as the relay would send it; the opcode stands both in the bytes and in the record's
// own field.
HciRecord command(uint16_t opcode, const Bytes &params)
{
    return {{},
            HciRecord::Dir::ToController,
            HciRecord::Kind::Command,
            azurn_testing::h4_command(opcode, params),
            opcode};
}

HciRecord event(const Bytes &params)
{
    // 0x0E is Command Complete. The record's opcode is 0, so the command it answers can be told
    // only from the parameters.
    return {{},
            HciRecord::Dir::FromController,
            HciRecord::Kind::Event,
            azurn_testing::h4_event(0x0E, params),
            0};
}

// Read BD_ADDR answered with 66:55:44:33:22:11 (status given).
HciRecord bd_addr(uint8_t status = 0)
{
    // One command packet allowed, then opcode 0x1009 low byte first, the status, and the address
    // from its lowest byte up, so that 0x11 is printed last.
    return event({0x01, 0x09, 0x10, status, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
}

HciRecord random_address(const Bytes &a)
{
    // LE Set Random Address: its parameters are the six address bytes alone, lowest first.
    return command(0x2005, a);
}

HciRecord advertising_parameters(uint8_t own_type)
{
    // LE Set Advertising Parameters: two 16-bit intervals and the advertising type come before the
    // own address type, which is thus the sixth byte. Type 0 advertises with the public address, 1
    // with the random one set before.
    return command(0x2006,
                   {0x20, 0x00, 0x00, 0x01, 0x00, own_type, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x00});
}

TEST(RelayAddress, NamesTheAddressTheRelayAdvertisesWithAndItsKind)
{
    // The top two bits of the last byte tell the kind of a random address: 0x46 starts with 01,
    // resolvable private, while 0xE6 and 0xC7 start with 11, static. from_public is the public
    // address with those bits set: 0x66 | 0xC0 = 0xE6.
    const Bytes rpa = {0x01, 0x02, 0x03, 0x04, 0x05, 0x46};
    const Bytes from_public = {0x11, 0x22, 0x33, 0x44, 0x55, 0xE6};
    const Bytes made = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xC7};
    // Each case is a whole record list in the order of the line, since the order matters: a later
    // random address or later parameters replace the earlier ones, and without parameters the
    // answer is an empty text.
    const struct {
        const char *what;
        std::vector<HciRecord> records;
        std::string address;
    } cases[] = {
        {"public",
         {bd_addr(), random_address(rpa), advertising_parameters(0)},
         "66:55:44:33:22:11 (public)"},
        {"static random from the public address, after the boot's private one",
         {bd_addr(), random_address(rpa), random_address(from_public), advertising_parameters(1)},
         "E6:55:44:33:22:11 (static random: the public address 66:55:44:33:22:11 with its top bits "
         "set)"},
        {"static random made by the stack",
         {bd_addr(), random_address(made), advertising_parameters(1)},
         "C7:E5:D4:C3:B2:A1 (static random, made by the stack; the public address: "
         "66:55:44:33:22:11)"},
        {"resolvable private",
         {bd_addr(), random_address(rpa), advertising_parameters(1)},
         "46:05:04:03:02:01 (resolvable private)"},
        {"a failed Read BD_ADDR gives no public address",
         {bd_addr(0x01), random_address(made), advertising_parameters(1)},
         "C7:E5:D4:C3:B2:A1 (static random)"},
        {"before the advertising parameters", {bd_addr(), random_address(made)}, ""},
        {"the last advertising parameters count",
         {bd_addr(), random_address(made), advertising_parameters(1), advertising_parameters(0)},
         "66:55:44:33:22:11 (public)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole text is compared, so the wording of the kind is fixed here along with the
        // address.
        EXPECT_EQ(sim_h4::relay_address(c.records), c.address);
    }
}

} // namespace

/*
 * Checks the class of device and the extended inquiry response, both as written to the controller
 * and as read from a peer. Outgoing data is inspected in the HCI command queue, so no controller
 * has to answer; incoming data goes straight to the decoder. The profile list behind the response
 * is global and is set up anew before each test.
 */
#include "bt_hci_eir.h"
#include "bt_sdp_db.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using hci_bench::Bytes;

class Eir : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        BtHLocalCoD = 0;
        BtH_InitExtendedEquiryProfiles();
    }
    // The EIR data of the last queued Write Extended Inquiry Response.
    static Bytes eir_data()
    {
        const auto q = hci_bench::queued();
        if (q.empty())
            return {};
        const Bytes &c = q.back();
        // Skips the packet type, two opcode bytes, the length and the FEC flag, leaving the 240
        // bytes of data.
        return Bytes(c.begin() + 5, c.end());
    }
};

TEST_F(Eir, ClassOfDeviceParts)
{
    BtH_UpdateClassOfDeviceByAN(62, 2, 4);
    // 62 is 0x3E in the top byte, 2 is shifted left by two to 0x08 in the low byte, and 4 is the
    // middle byte.
    EXPECT_EQ(BtHLocalCoD, 0x3E0408u);
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x24, 0x0C, 0x03, 0x08, 0x04, 0x3E}}));
    const uint16_t i = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_REMOTE);
    BtHConn[i].classOfDevice = 0x015A020C;
    // Selector 3 puts the major class 0x02 above the minor class, 0x0C >> 2 = 3. Selector 0 gives
    // the service byte without the 0x01 above it. An unknown selector or a peer without a link
    // gives 0xFFFFFFFF.
    EXPECT_EQ(BtH_GetCoD(peer(1), 3), 0x0203u);
    EXPECT_EQ(BtH_GetCoD(peer(1), 0), 0x5Au);
    EXPECT_EQ(BtH_GetCoD(peer(1), 5), 0xFFFFFFFFu);
    EXPECT_EQ(BtH_GetCoD(peer(2), 4), 0xFFFFFFFFu);
}

TEST_F(Eir, NamesCompleteAndShortened)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    const std::string longer = twenty + "UVWXY";
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>(twenty.data()), 20);
    Bytes d = eir_data();
    ASSERT_EQ(d.size(), 240u);
    // The length counts the type byte too, hence 21 for 20 characters. Type 0x09 is a complete
    // name, 0x08 a shortened one.
    EXPECT_EQ(d[0], 21);
    EXPECT_EQ(d[1], 0x09);
    BtH_ClearCommandQueue();
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>(longer.data()), 25);
    d = eir_data();
    EXPECT_EQ(d[0], 21);
    EXPECT_EQ(d[1], 0x08);
    EXPECT_EQ(std::string(d.begin() + 2, d.begin() + 22), twenty);
}

TEST_F(Eir, BeforeStartUpEndsOnlyNameAndPower)
{
    BtHHost.mainState = BTH_MAINST_INIT;
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>("relay"), 5);
    Bytes d = eir_data();
    const Bytes head = {0x06, 0x09, 'r', 'e', 'l', 'a', 'y', 0x02, 0x0A, 0x02, 0x00};
    // The last 0x00 is a field length of zero, which ends the data. After start-up the UUID list
    // begins there, at index 10.
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 11), head);
    BtH_ClearCommandQueue();
    BtHHost.mainState = BTH_MAINST_READY;
    // A dynamic SDP record with a 128-bit class UUID that the profile list cannot hold.
    const uint32_t record =
        BtS_API_AddServiceGATT({3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}, 1, 5);
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>("relay"), 5);
    d = eir_data();
    // One type byte and 31 two-byte UUIDs, so the next field starts at 10 + 1 + 63 = 74.
    EXPECT_EQ(d[10], 1 + 2 * 31);
    EXPECT_EQ(d[11], 0x03);
    EXPECT_EQ(d[12], 0x00);
    EXPECT_EQ(d[13], 0x10);
    // Two empty lists: complete for 32-bit UUIDs (0x05), but incomplete for 128-bit ones (0x06),
    // because the record's UUID is left out.
    EXPECT_EQ(Bytes(d.begin() + 74, d.begin() + 78), (Bytes{0x01, 0x05, 0x01, 0x06}));
    BtS_API_RemoveGATTService(record);
}

TEST_F(Eir, OnlyTheNewestQueuedResponseIsSent)
{
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>("one"), 3);
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>("two"), 3);
    EXPECT_EQ(hci_bench::queued_opcodes(), std::vector<uint16_t>{0x0C52});
    EXPECT_EQ(eir_data()[2], 't');
}

TEST_F(Eir, ProfilesLeaveAndComeBackToTheirSlot)
{
    const uint16_t slot = BtH_FindExtendedEquiryProfile(0x1105);
    BtH_UpdateExtendedEquiryProfiles(0x1105, 0, 0);
    BtH_UpdateExtendedEquiryProfiles(0x1105, 1, 0);
    EXPECT_EQ(BtH_FindExtendedEquiryProfile(0x1105), slot);
    BtH_UpdateExtendedEquiryProfiles(0x1999, 1, 0);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "EIR: LIST FULL"));
    EXPECT_EQ(BtH_FindExtendedEquiryProfile(0x1999), 0xFFFF);
}

TEST_F(Eir, PeerResponsesAreDecodedWithinTheirFields)
{
    BtH_EirName name;
    // Not zero at first, so that the reset on refused input shows.
    uint8_t flags = 9;
    const uint8_t one[1] = {0};
    BtH_GetExtendedInquiryRespData(one, 1, &name, &flags);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI",
        "Extended inquiry packet response has a size > 240 bytes or < 2 bytes, invalid."));
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(name.length, 0);
    // Flags, a shortened name, a field running past the end.
    const uint8_t data[] = {0x02, 0x01, 0x06, 0x04, 0x08, 'a', 'b', 'c', 0x09, 0x09, 'x', 'y'};
    // The third field claims 9 bytes where 3 remain; what was decoded before it is kept.
    BtH_GetExtendedInquiryRespData(data, sizeof data, &name, &flags);
    EXPECT_EQ(flags, 0x06);
    EXPECT_STREQ(reinterpret_cast<const char *>(name.name), "abc");
    EXPECT_EQ(name.complete, 0);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Extended inquiry response, invalid field length"));
}

} // namespace

/*
 * Checks that hiding a service by its SDP record handle reaches the other layers. The tests hide
 * or show handles through the fixture's hide(), then look at the table of hidden handles, at
 * L2CAP's PSM check, which searches that table through a function pointer, and at the profile list
 * of the extended inquiry response. Two further tests pin the mapping between RFCOMM channels and
 * record handles, and the byte order of the vendor UUIDs.
 */
#include "bt_hci_eir.h"
#include "bt_l2cap_forbidden_services.h"
#include "bt_l2cap_service.h"
#include "bt_sdp_db.h"
#include "bt_sdp_visibility.h"
#include "sdp_bench.h"

namespace
{

using namespace sdp_bench;

// The profile list is initialised after the bench is up, so a profile hidden by one test is listed
// again for the next.
class Visibility : public Bench
{
  protected:
    void SetUp() override
    {
        Bench::SetUp();
        BtH_InitExtendedEquiryProfiles();
    }
    // The lookup returns 0xFFFF for a profile that is not in the list.
    static bool listed(uint16_t uuid) { return BtH_FindExtendedEquiryProfile(uuid) != 0xFFFF; }
    // Passes the handle as its high and low 16-bit halves; add 0 takes it out again. Returns how
    // many handles are now listed, or 0xFFFF when the table is full.
    static uint16_t hide(uint32_t handle, uint32_t add = 1)
    {
        return BtS_Set_ForbiddenServices(handle >> 16, handle & 0xFFFF, add, 0);
    }
};

TEST_F(Visibility, TheListHoldsFiftyFiveHandlesContiguously)
{
    for (uint32_t i = 0; i < BTS_FORBIDDEN_SERVICES_NB; ++i)
        EXPECT_EQ(hide(0x70000000 + i), i + 1);
    EXPECT_EQ(hide(0x70000000), 55) << "already listed";
    EXPECT_EQ(hide(0x7FFFFFFF), 0xFFFF);
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "BTS_FORBIDDEN_SERVICES_NB too small"));
    EXPECT_EQ(BtS_API_IsForbiddenService(0x7FFFFFFF), 0u);
    // Removing index 7 moves the last entry, 0x36 = 54, into its place, so the table stays gapless
    // and row 54 reads 0xFFFF again.
    EXPECT_EQ(hide(0x70000007, 0), 54);
    EXPECT_EQ(BtS_API_IsForbiddenService(0x70000007), 0u);
    EXPECT_EQ(BtS_API_IsForbiddenService(0x70000036), 1u) << "the last entry moved into the gap";
    // The search key holds the handle as one byte per 16-bit unit, most significant first.
    const uint16_t key[4] = {0x70, 0x00, 0x00, 0x36};
    EXPECT_EQ(BtS_API_Find_ForbiddenServices(key), 7);
    EXPECT_EQ(BtsForbiddenServices[54][0], 0xFFFF);
    // With 0xFFFF as the high half the call empties the whole table instead of removing one
    // handle.
    EXPECT_EQ(BtS_Set_ForbiddenServices(0xFFFF, 0, 0, 0), 0xFFFF);
    EXPECT_EQ(BtsForbiddenServicesCount, 0);
}

TEST_F(Visibility, L2capFindsHiddenServicesThroughSdpsRecord)
{
    const BTL_FORBIDDEN_SERVICES *record = BtL_ForbiddenServices();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->find, BtS_API_Find_ForbiddenServices);
    // ATT's PSM row names its service: hidden, the row's level stops counting.
    EXPECT_EQ(BtL_IsPSMForbidden(0x001F), 0u);
    hide(0xDA7ABA5E);
    EXPECT_EQ(BtL_IsPSMForbidden(0x001F), 1u);
}

TEST_F(Visibility, HidingAServiceTakesItsProfilesOutOfTheEir)
{
    // 305419896 is 0x12345678; its three profiles leave and return together.
    hide(305419896);
    for (uint16_t u : {0x1108, 0x1131, 0x1112})
        EXPECT_FALSE(listed(u)) << u;
    hide(305419896, 0);
    for (uint16_t u : {0x1108, 0x1131, 0x1112})
        EXPECT_TRUE(listed(u)) << u;
    hide(0xDEADBEEF);
    EXPECT_TRUE(listed(0x1134)) << "the other MAP role is still listed";
    EXPECT_FALSE(listed(0x1133));
    hide(0xDEADFEFE);
    EXPECT_FALSE(listed(0x1134));
    EXPECT_FALSE(listed(0x1132));
    hide(0xF007BA11);
    EXPECT_EQ(BtS_API_Is_IAP_Visible(), 0);
}

TEST_F(Visibility, ChannelsAndServiceHandles)
{
    struct Case {
        uint8_t channel;
        uint32_t handle;
    };
    const Case cases[] = {{1, 0xDECEA5ED},  {2, 305419896},   {8, 0xD15C105E},
                          {16, 0xACC01ADE}, {17, 0xF007BA11}, {21, 0xD15C105E},
                          {0, 0xFFFFFFFF},  {18, 0xFFFFFFFF}, {22, 0xFFFFFFFF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(BtS_API_GetServiceRechandleFromLocalSCN(c.channel), c.handle);
    }
    // The two lookups are not inverses: channel 16 gives 0xACC01ADE, yet that handle gives 22, the
    // same answer as for the unlisted 0x12345679.
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(0xACC01ADE), 22);
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(0xDEADFEFE), 16);
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(0x43211111), 14);
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(0x12345679), 22);
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(BTS_HIDDEN_RECORD_HANDLE), 22);
    const BtS_UUID_DESC spp = {BTS_UUID16, {0x1101}};
    ASSERT_EQ(BtS_API_AddServiceSCN("Vantor RFcomm service", spp, 21), 1u);
    // The added service takes over channel 21, which gave 0xD15C105E above.
    EXPECT_EQ(BtS_API_GetServiceRechandleFromLocalSCN(21), BTS_HIDDEN_RECORD_HANDLE);
}

TEST_F(Visibility, AppleUuids)
{
    uint8_t out[16];
    ASSERT_EQ(BtS_API_Get_UUID_LittleEndian(out, 2), 16u);
    const uint8_t carplay[16] = {0x1A, 0x29, 0xEA, 0xAB, 0x01, 0x73, 0xBC, 0x88,
                                 0x1C, 0x45, 0x4D, 0xE1, 0x66, 0x24, 0x8D, 0x2D};
    EXPECT_EQ(Bytes(out, out + 16), Bytes(carplay, carplay + 16));
    EXPECT_EQ(BtS_API_Get_UUID_LittleEndian(out, 4), 0u);
    EXPECT_EQ(BtS_API_getUUID(1), &BtS_UUID_variant_IAP_local);
    EXPECT_EQ(BtS_API_getUUID(4), nullptr);
}

} // namespace

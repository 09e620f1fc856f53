/*
 * Exercises the records added at run time: how they are stored, found and deleted, and what that
 * does to channel 21, to the UUID counters behind the extended inquiry response and to the list of
 * local UUIDs. Records go in through the BtS_API_Add calls and are read back through a store view,
 * record_bytes or the server's own search. The base fixture empties the store before each case,
 * and Store then sets up the profile list on which the counters depend. Handles and positions
 * follow from the order of adding and deleting, so the steps of a test can't be rearranged.
 */
#include "bt_hci_eir.h"
#include "bt_sdp_db.h"
#include "bt_sdp_server.h"
#include "bt_sdp_visibility.h"
#include "sdp_bench.h"

#include <string>

namespace
{

using namespace sdp_bench;

const BtS_UUID_DESC kStoreSpp = {BTS_UUID16, {0x1101}};
const BtS_UUID_DESC kCustom = {BTS_UUID32, {0x00ABCDEF}};

// Puts a 16-bit UUID low byte first at bytes 12 and 13 of the 16: 0x180F becomes 0F 18. The other
// bytes stay zero.
BtS_GattUuid gatt16(uint16_t uuid)
{
    BtS_GattUuid u{1, {}};
    u.bytes[12] = static_cast<uint8_t>(uuid);
    u.bytes[13] = static_cast<uint8_t>(uuid >> 8);
    return u;
}

// Sixteen consecutive bytes starting at the seed, so different seeds give different UUIDs; seed 1
// gives 01 to 10 in hex.
BtS_GattUuid gatt128(uint8_t seed)
{
    BtS_GattUuid u{3, {}};
    for (uint8_t i = 0; i < 16; ++i)
        u.bytes[i] = static_cast<uint8_t>(seed + i);
    return u;
}

class Store : public Bench
{
  protected:
    void SetUp() override
    {
        Bench::SetUp();
        BtH_InitExtendedEquiryProfiles();
    }
    // Runs the server's search with a one-UUID pattern and returns at most 64 handles, in the
    // order found. Each is put together from four bytes, high byte first.
    static std::vector<uint32_t> search(uint16_t uuid)
    {
        const Bytes pattern = seq(uuid16(uuid));
        BtS_Element e;
        BtS_ReadElement(pattern.data(), pattern.data() + pattern.size(), &e);
        uint8_t out[4 * 64];
        const uint32_t n = BtS_Sv_RecHndSearch(out, 64, &e);
        std::vector<uint32_t> handles;
        for (uint32_t i = 0; i < n; ++i)
            handles.push_back(static_cast<uint32_t>(out[4 * i] << 24 | out[4 * i + 1] << 16 |
                                                    out[4 * i + 2] << 8 | out[4 * i + 3]));
        return handles;
    }
    static Bytes record_bytes(uint32_t handle)
    {
        // The view is taken anew on each call, so the result reflects records added or deleted
        // since the last one. An unknown handle gives an empty vector.
        const BtS_StoreView s = BtS_DynamicStore();
        BtS_Record r;
        if (BtS_GetRecord(&s, BtS_GetInfoOffset(&s, handle), &r) == 0)
            return {};
        return Bytes(r.data, r.data + r.size);
    }
};

TEST_F(Store, TheHiddenChannelRecordOnlyOnce)
{
    ASSERT_EQ(BtS_API_AddServiceSCN("Vantor RFcomm service", kStoreSpp, 21), 1u);
    const Bytes first = record_bytes(BTS_HIDDEN_RECORD_HANDLE);
    // Channel 21 is still reserved, so the second attempt gets 0, and the record already there
    // must keep its bytes.
    EXPECT_EQ(BtS_API_AddServiceSCN("Vantor RFcomm service", kStoreSpp, 21), 0u);
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "SDP Unable to allocated hidden service channel number"));
    EXPECT_EQ(record_bytes(BTS_HIDDEN_RECORD_HANDLE), first);
    EXPECT_EQ(BtS_API_SCNExists(21), 1u);
    EXPECT_EQ(BtS_GetRecordHandleFromRFCOMMChannel(21), BTS_HIDDEN_RECORD_HANDLE);
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(BTS_HIDDEN_RECORD_HANDLE), 21);
    // The device ID record needs the same hidden handle, which the channel's record holds, so it
    // can't be added either.
    EXPECT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, "", "", ""), MAX_UINT32);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Unable to allocate record Handle"));
    BtS_API_DeleteSCN(21);
    EXPECT_EQ(BtS_API_SCNExists(21), 0u);
    // Deleting by channel number must also give the reservation back, or channel 21 could never be
    // used again.
    EXPECT_EQ(l().hiddenReserved, 0u);
    EXPECT_EQ(BtS_API_GetServiceRechandleFromLocalSCN(21), 0xD15C105Eu);
}

TEST_F(Store, TheDeviceIdRecordHoldsTheHiddenHandle)
{
    ASSERT_EQ(BtS_API_AddServiceDID(0x1D, 0x20, 0x0100, 1, "", nullptr, ""),
              BTS_HIDDEN_RECORD_HANDLE);
    // Here the channel is free but the hidden handle is taken. The reservation made on the way has
    // to be undone, as the next check shows.
    EXPECT_EQ(BtS_API_AddServiceSCN("x", kStoreSpp, 21), 0u);
    EXPECT_EQ(l().hiddenReserved, 0u) << "channel 21 given back";
    // The handle now belongs to the device ID record, and the lookup gives 22 where a record for
    // channel 21 would give 21.
    EXPECT_EQ(BtS_API_GetServiceLocalSCNFromRechandle(BTS_HIDDEN_RECORD_HANDLE), 22);
    EXPECT_EQ(BtS_API_IsForbiddenService(BTS_DID_RECORD_HANDLE), 1u);
    EXPECT_EQ(BtS_API_DID_Enabled(), 1);
    EXPECT_EQ(BtS_API_DID_GetVendorID(), 0x1D);
    EXPECT_EQ(BtS_API_DID_GetVersion(), 0x0100);
    const BtS_StoreView s = BtS_DynamicStore();
    BtS_Record r;
    ASSERT_EQ(BtS_GetRecord(&s, 0, &r), 1u);
    // Null and "" count alike as empty. With all three texts given, as in DeviceIdTextsAreBounded,
    // the count is 12.
    EXPECT_EQ(r.count, 8) << "empty texts leave their attributes out";
    EXPECT_EQ(search(0x1200), std::vector<uint32_t>{BTS_HIDDEN_RECORD_HANDLE});
}

TEST_F(Store, DeviceIdTextsAreBounded)
{
    // Lengths on either side of both limits: 200 and 201 for the description, 256 and 257 for the
    // URLs.
    const std::string d200(200, 'd'), d201(201, 'd'), u256(256, 'u'), u257(257, 'u');
    EXPECT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, nullptr, d201.c_str(), nullptr), MAX_UINT32);
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "serviceDescriptionLen must be <= 200"));
    EXPECT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, u257.c_str(), nullptr, nullptr), MAX_UINT32);
    EXPECT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, nullptr, nullptr, u257.c_str()), MAX_UINT32);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "URL Length must be <= 256"));
    // The three refused calls must not leave part of a record behind.
    EXPECT_EQ(BtsDynamicServiceRecordMax, 0);
    ASSERT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, "exe", d200.c_str(), "doc"),
              BTS_HIDDEN_RECORD_HANDLE);
    const BtS_StoreView s = BtS_DynamicStore();
    BtS_Record r;
    ASSERT_EQ(BtS_GetRecord(&s, 0, &r), 1u);
    EXPECT_EQ(r.count, 12);
}

TEST_F(Store, GattRecordsTakeTheLowestFreeSlot)
{
    std::vector<uint32_t> added;
    // One try more than the 20 records expected at most. The handle ranges 1 to 9, 11 to 19 and so
    // on don't overlap.
    for (uint32_t i = 0; i < 21; ++i) {
        const uint32_t h = BtS_API_AddServiceGATT(gatt16(0x1800), static_cast<uint16_t>(1 + 10 * i),
                                                  static_cast<uint16_t>(9 + 10 * i));
        if (h == MAX_UINT32)
            break;
        EXPECT_EQ(h, BTS_GATT_RECORD_HANDLE + i);
        added.push_back(h);
    }
    EXPECT_LE(added.size(), 20u);
    EXPECT_EQ(BtS_API_AddServiceGATT(gatt16(0x1801), 1, 2), MAX_UINT32) << "no room left";
    BtS_API_RemoveGATTService(BTS_GATT_RECORD_HANDLE + 1);
    // The slot just freed is used again, so the new record gets the second handle and not one past
    // the end.
    EXPECT_EQ(BtS_API_AddServiceGATT(gatt16(0x1801), 1, 2), BTS_GATT_RECORD_HANDLE + 1);
    BtS_API_RemoveAllGATTService();
    EXPECT_EQ(BtsDynamicServiceRecordMax, 0);
    EXPECT_EQ(BtsDynamicServiceRecordInfoMax, 0);
}

TEST_F(Store, DeletingAMiddleRecordKeepsTheLaterOnes)
{
    ASSERT_EQ(BtS_API_AddServiceGATT(gatt16(0x1800), 1, 5), BTS_GATT_RECORD_HANDLE);
    ASSERT_EQ(BtS_API_AddServiceSCN("Vantor RFcomm service", kCustom, 21), 1u);
    ASSERT_EQ(BtS_API_AddServiceGATT(gatt16(0x180F), 6, 9), BTS_GATT_RECORD_HANDLE + 1);
    const Bytes last = record_bytes(BTS_GATT_RECORD_HANDLE + 1);
    const uint16_t bytes = BtsDynamicServiceRecordMax, words = BtsDynamicServiceRecordInfoMax;
    // Taken before the deletion, since afterwards the handle is gone and record_bytes would return
    // nothing.
    const uint16_t size = static_cast<uint16_t>(record_bytes(BTS_HIDDEN_RECORD_HANDLE).size());
    BtS_API_DeleteSCN(21);
    EXPECT_EQ(BtsDynamicServiceRecordMax, bytes - size);
    // The index shrinks along with the data: this record's entry takes 14 words.
    EXPECT_EQ(BtsDynamicServiceRecordInfoMax, words - 14);
    EXPECT_EQ(record_bytes(BTS_GATT_RECORD_HANDLE + 1), last);
    EXPECT_EQ(search(0x180F), std::vector<uint32_t>{BTS_GATT_RECORD_HANDLE + 1});
    EXPECT_EQ(search(0x0007),
              (std::vector<uint32_t>{BTS_GATT_RECORD_HANDLE, BTS_GATT_RECORD_HANDLE + 1}));
    const BtS_StoreView s = BtS_DynamicStore();
    BtS_Record first, second;
    ASSERT_EQ(BtS_GetRecord(&s, 0, &first), 1u);
    ASSERT_EQ(BtS_GetRecord(&s, first.next, &second), 1u);
    // The later record has moved down to close the gap, and the first record's next must lead to
    // its new place.
    EXPECT_EQ(second.data, first.data + first.size);
    EXPECT_EQ(second.next, 0xFFFF);
    BtS_API_RemoveGATTService(BTS_GATT_RECORD_HANDLE + 1);
    EXPECT_EQ(BtsDynamicServiceRecordMax, first.size);
    ASSERT_EQ(BtS_GetRecord(&s, 0, &first), 1u);
    // With its successor deleted, the first record becomes the last and must carry the end mark
    // 0xFFFF.
    EXPECT_EQ(first.next, 0xFFFF);
}

TEST_F(Store, CountersRewriteTheEirWhenTheyLeaveOrReachZero)
{
    // The expected values are the state after this step and all steps before it. The last three
    // tell whether UUIDs of that size exist, not how many.
    struct Step {
        const char *name;
        std::function<void()> act;
        uint32_t eirWrites;
        uint32_t u16, u32, u128;
    };
    uint32_t a = 0, b = 0;
    // Only a counter leaving or reaching zero writes: the first 128-bit UUID makes it 1, the
    // second changes nothing, the 16-bit one makes it 2, and only the removal of the last 128-bit
    // one makes it 3.
    const Step steps[] = {
        {"a listed 16-bit UUID counts nothing", [] { BtS_API_AddServiceSCN("spp", kStoreSpp, 21); },
         0, 0, 0, 0},
        {"first 128-bit UUID", [&] { a = BtS_API_AddServiceGATT(gatt128(1), 1, 2); }, 1, 0, 0, 1},
        {"second 128-bit UUID", [&] { b = BtS_API_AddServiceGATT(gatt128(2), 3, 4); }, 1, 0, 0, 1},
        {"an unlisted 16-bit UUID", [] { BtS_API_AddServiceGATT(gatt16(0x1800), 5, 6); }, 2, 1, 0,
         1},
        {"one of two 128-bit UUIDs goes", [&] { BtS_API_RemoveGATTService(a); }, 2, 1, 0, 1},
        {"the last 128-bit UUID goes", [&] { BtS_API_RemoveGATTService(b); }, 3, 1, 0, 0},
        {"the profile list drops 0x1101", [] { BtH_UpdateExtendedEquiryProfiles(0x1101, 0, 0); }, 3,
         1, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(l().eirWrites, s.eirWrites);
        EXPECT_EQ(BtS_UUID16SizeExists(), s.u16);
        EXPECT_EQ(BtS_UUID32SizeExists(), s.u32);
        EXPECT_EQ(BtS_UUID128SizeExists(), s.u128);
    }
    // With 0x1101 off the profile list the serial port record counts as well, taking the 16-bit
    // counter from 1 to 2. It was already above zero, so nothing was written.
    EXPECT_TRUE(azurn_testing::logged("rt_post", "UUID list: 16 bit 2 , 32 bit 0, 128 bit 0"));
}

TEST_F(Store, LocalUuidsOfVisibleRecords)
{
    BtS_API_AddServiceGATT(gatt128(1), 1, 2);
    for (uint32_t h : {0x12121212u, 0xDECEA5EDu})
        BtS_Set_ForbiddenServices(h >> 16, h & 0xFFFF, 1, 0);
    // Static because the callback is a plain function pointer: a lambda can use a static local
    // without capturing it. It outlives the test, hence the clear.
    static std::vector<std::pair<uint32_t, std::vector<uint16_t>>> seen;
    seen.clear();
    BtS_API_GetLocalUUID(
        [](uint32_t index, const BtS_UUID_DESC *u, uint32_t) {
            std::vector<uint16_t> v{static_cast<uint16_t>(u->type)};
            if (u->type == BTS_UUID128)
                v.insert(v.end(), u->puuid128, u->puuid128 + 9);
            else
                v.push_back(static_cast<uint16_t>(u->data));
            seen.emplace_back(index, v);
        },
        0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().second, (std::vector<uint16_t>{0x19, 0x1108}))
        << "the first visible record";
    // gatt128(1) stores 01 to 10 in hex, low byte first, so read from the top the words are
    // 0x100F, 0x0E0D and so on down to 0x0201.
    EXPECT_EQ(seen.back().second, (std::vector<uint16_t>{0x1C, 0x1C, 0x100F, 0x0E0D, 0x0C0B, 0x0A09,
                                                         0x0807, 0x0605, 0x0403, 0x0201}));
    // Indexes count from zero, so the built-in records take 0 to 30.
    EXPECT_EQ(seen.back().first, 31u) << "31 visible built-in records, then the GATT record";
}

} // namespace

/*
 * Feeds hand-built inquiry, extended inquiry and remote name events to the HCI event handler and
 * checks what becomes of them. Results end up in two places the tests read back: the global
 * discovery table, printed as text, and the scan info cache, looked up by address. Name requests
 * report through a static callback into a static list, so the fixture's SetUp empties both that
 * list and the table. Requests to the controller are checked byte by byte in the queue, and the
 * order of calls matters, since a queued name request goes out only after the running one has
 * ended.
 */
#include "azurn_msgs.h"
#include "bt_hci_evt.h"
#include "blt_pum.h"
#include "ram_users.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

class Inquiry : public hci_bench::HciEventBench
{
  public:
    // Static because the name callback is a plain function with no context argument. It outlives a
    // single test, so SetUp has to clear it.
    static std::vector<std::string> names;
    static void name_cb(uint32_t success, const uint8_t *address, const uint8_t *name)
    {
        // Gives "<success> <last address byte> <name>", with "-" for a null name: a failed request
        // to peer(4) becomes "0 4 -".
        names.push_back(std::to_string(success) + " " + std::to_string(address[5]) + " " +
                        (name != nullptr ? reinterpret_cast<const char *>(name) : "-"));
    }
    // The controller took the head request (no credit back): its guard runs.
    static void accepted() { BtH_Rx_Evt(event({0x0F, 0x04, 0x00, 0x00, 0x19, 0x04})); }
    static Bytes name_complete(uint8_t status, uint8_t last, const std::string &name)
    {
        // The length byte counts the status, six address bytes and the name, so "phone" gives 7 +
        // 5 = 12. The name is sent without a terminator or padding, which leaves it to the handler
        // to find the end from the event length.
        Bytes e = {0x07, static_cast<uint8_t>(7 + name.size()), status};
        const Bytes a = peer_bytes(last);
        e.insert(e.end(), a.begin(), a.end());
        e.insert(e.end(), name.begin(), name.end());
        return e;
    }

    // The discovery table's entries as "<last address byte> <class> <name> <name type>".
    static std::vector<std::string> discovered()
    {
        std::vector<std::string> out;
        for (uint16_t i = 0; i < BLTDiscoveryTab.count; ++i) {
            const BLT_DISCOVERY_ENTRY &d = BLTDiscoveryTab.entries[i];
            char text[96];
            // The class is padded to six hex digits, so bytes 01 02 03 print as 0x030201.
            snprintf(text, sizeof text, "%u 0x%06x %s %u", d.address[5],
                     static_cast<unsigned>(d.classOfDevice), d.name, d.nameType);
            out.emplace_back(text);
        }
        return out;
    }

  protected:
    void SetUp() override
    {
        // The base bench is set up first; the list and the table are process-wide and would
        // otherwise carry entries over from the previous test.
        HciEventBench::SetUp();
        names.clear();
        BLTDiscoveryTab = {};
    }
};

std::vector<std::string> Inquiry::names;

TEST_F(Inquiry, TwoResponsesEachGetTheirOwnClockOffset)
{
    // Standard layout for 2: addresses, repetition modes, 2 reserved bytes each, classes,
    // clock offsets.
    Bytes e = {0x02, 0x1D, 0x02};
    // The length 0x1D is 29: one count byte plus two responses of 14 bytes each.
    for (uint8_t last : {1, 2}) {
        const Bytes a = peer_bytes(last);
        e.insert(e.end(), a.begin(), a.end());
    }
    // Multi-byte values are little-endian: 0C 02 5A is class 0x5A020C, 34 12 is offset 0x1234. The
    // two offsets differ, so reading them at a wrong stride would show up.
    e.insert(e.end(),
             {0x01, 0x02, 0, 0, 0, 0, 0x0C, 0x02, 0x5A, 0x04, 0x04, 0x20, 0x34, 0x12, 0x78, 0x56});
    BtH_Rx_Evt(event(e));
    // An assertion rather than an expectation, because the next lines dereference the result.
    ASSERT_NE(BtH_Find_In_Scan_Info(peer(1)), nullptr);
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer(1))->clockOffset, 0x1234);
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer(1))->pageScanRepMode, 1);
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer(2))->clockOffset, 0x5678);
    EXPECT_EQ(discovered(), (std::vector<std::string>{"1 0x5a020c  0", "2 0x200404  0"}));
}

TEST_F(Inquiry, OnlyResponsesThatArrivedWholeAreRead)
{
    // 255 announced, one response's bytes sent: the arrays for 255 are not there.
    Bytes e = {0x22, 0x0F, 0xFF};
    // Length 0x0F leaves 14 bytes after the count, enough for one response. With 255 announced,
    // the repetition modes would start 1530 bytes after the first address, so nothing may be
    // added.
    e.resize(2 + 0x0F, 0x42);
    BtH_Rx_Evt(event(e));
    // With RSSI, 2 announced and the RSSI of the second cut off: only the first is read.
    Bytes r = {0x22, 0x1C, 0x02};
    for (uint8_t last : {1, 2}) {
        const Bytes a = peer_bytes(last);
        r.insert(r.end(), a.begin(), a.end());
    }
    // Two responses with RSSI need 1 + 2 * 14 = 29 bytes, but only 28 are sent. The second
    // response's other fields are complete and only its RSSI byte is missing, yet the whole
    // response has to be left out.
    r.insert(r.end(), {1, 1, 0, 0, 1, 2, 3, 4, 5, 6, 0x11, 0x11, 0x22, 0x22, 0xC4});
    BtH_Rx_Evt(event(r));
    EXPECT_EQ(discovered(), (std::vector<std::string>{"1 0x030201  0"}));
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer(1))->clockOffset, 0x1111);
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer(2)), nullptr);
}

TEST_F(Inquiry, InquiryCompleteEndsTheInquiryForBothCallbacks)
{
    // Expected on the wire: packet type 1, opcode 0x0401, five parameter bytes, then LAP 0x9E8B33
    // with its low byte first, duration 8 and 0 for no limit on responses.
    BtH_InquiryReq(nullptr, 8, BTH_GIAC_LAP);
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x01, 0x04, 0x05, 0x33, 0x8B, 0x9E, 0x08, 0x00}}));
    EXPECT_EQ(BtH_IsInquiryOngoing(), 1);
    BtH_Rx_Evt(event({0x01, 0x01, 0x00}));
    EXPECT_EQ(BtH_IsInquiryOngoing(), 0);
    // The end is posted once: the extended callback ignores its non-zero status.
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MBT_INQ_OK, 0xFFFF}}));
}

TEST_F(Inquiry, TheTwentySixthAddressReplacesTheFirst)
{
    // The loop index serves both as the first address byte and as the clock offset, so each entry
    // can be told apart. The 26th insertion takes over the entry of address 0, while address 1
    // stays.
    for (uint8_t i = 0; i < 26; ++i) {
        const uint8_t a[6] = {i, 0, 0, 0, 0, 0x77};
        BtH_Add_In_Scan_Info(a, 1, i);
    }
    const uint8_t first[6] = {0, 0, 0, 0, 0, 0x77};
    const uint8_t second[6] = {1, 0, 0, 0, 0, 0x77};
    const uint8_t last[6] = {25, 0, 0, 0, 0, 0x77};
    EXPECT_EQ(BtH_Find_In_Scan_Info(first), nullptr);
    ASSERT_NE(BtH_Find_In_Scan_Info(second), nullptr);
    EXPECT_EQ(BtH_Find_In_Scan_Info(last)->clockOffset, 25);
}

TEST_F(Inquiry, FiltersClaimResults)
{
    const BtH_InquiryFilter reject = {BtH_AlwaysRejectInquiryFilter, nullptr, nullptr};
    // A registration returns the slot it took, 0 to 2. With all three slots in use the next one
    // gets -1 and a log line.
    EXPECT_EQ(BtH_RegisterInquiryFilter(&reject), 0);
    EXPECT_EQ(BtH_RegisterInquiryFilter(&reject), 1);
    EXPECT_EQ(BtH_RegisterInquiryFilter(&reject), 2);
    EXPECT_EQ(BtH_RegisterInquiryFilter(&reject), -1);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "failed to register inquiry filter"));
    BtH_InquiryResult r = {};
    EXPECT_EQ(BtH_InquiryResultFiltered(&r), 1);
    // The filter slots are global, so they are emptied here. That also shows that a result passes
    // when no filter is registered.
    for (int32_t slot = 0; slot < 3; ++slot)
        BtH_UnregisterInquiryFilter(slot);
    EXPECT_EQ(BtH_InquiryResultFiltered(&r), 0);
    // Expects 1 for 0 against 5 with a class filter of 0. It expects 0 once the first two
    // arguments are equal, and also 0 when filter 0x000200 meets class 0x5A0104, whose middle byte
    // is 0x01.
    EXPECT_EQ(BtH_Inquiry_verifyCODFilter(0, 5, 0, 0x5A020C), 1u);
    EXPECT_EQ(BtH_Inquiry_verifyCODFilter(5, 5, 0, 0x5A020C), 0u);
    EXPECT_EQ(BtH_Inquiry_verifyCODFilter(0, 5, 0x000200, 0x5A0104), 0u);
}

TEST_F(Inquiry, ThePairedDeviceFilterDropsBondedAndKnownLeDevices)
{
    azurn_testing::users_reset();
    azurn_testing::load_ram_user(0, 2); // a stored record: bonded
    azurn_testing::set_user_address(0, peer(1));
    azurn_testing::load_ram_user(1); // loaded, never paired
    azurn_testing::set_user_address(1, peer(2));
    // Switching the filter on twice must not register it twice; the slot numbers returned below
    // prove it.
    BtH_Set_BtHFilterPairedDeviceFromInquiry(1);
    BtH_Set_BtHFilterPairedDeviceFromInquiry(1);
    // It took one slot only: two are left.
    const BtH_InquiryFilter accept = {BtH_AlwaysAcceptInquiryFilter, nullptr, nullptr};
    EXPECT_EQ(BtH_RegisterInquiryFilter(&accept), 1);
    EXPECT_EQ(BtH_RegisterInquiryFilter(&accept), 2);
    // The accepting filters are taken out again, so the results below depend on the paired device
    // filter alone.
    BtH_UnregisterInquiryFilter(1);
    BtH_UnregisterInquiryFilter(2);
    BtH_InquiryResult r = {};
    // Peer 1 is bonded, peer 2 has a user record but was never paired, and peer 3 is unknown. Only
    // the first may be dropped, from plain and extended results alike.
    for (uint8_t last : {1, 2, 3}) {
        memcpy(r.address, peer(last), 6);
        EXPECT_EQ(BtH_InquiryResultFiltered(&r), last == 1 ? 1 : 0) << int(last);
        EXPECT_EQ(BtH_ExtInquiryResultFiltered(&r, nullptr), last == 1 ? 1 : 0) << int(last);
    }
    // The address is stored with its lowest byte first, so the recorded call prints it reversed,
    // followed by address type 1.
    BLE_GAP_ADDRESS le = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 1};
    EXPECT_EQ(BtH_IsGAPScanningResultFiltered(&le), 0);
    EXPECT_TRUE(has_call("BLE_User_GetUserHandleFromAddress 66:55:44:33:22:11 1"));
    // Any user handle other than 0xFFFF means the LE host knows the address, here handle 3, and
    // the scan result is then filtered.
    azurn_testing::set_le_user_answer(3);
    EXPECT_EQ(BtH_IsGAPScanningResultFiltered(&le), 1);
    {
        // Takes the LE host's event table away for this block only. The answer of 3 is still set,
        // so a result of 0 shows that the host was not asked.
        azurn_testing::ScopedRecord<BTH_LE_EVENTS> none(BtH_RegisterLEEvents, BtH_LEEvents,
                                                        nullptr);
        EXPECT_EQ(BtH_IsGAPScanningResultFiltered(&le), 0) << "no LE host knows no LE user";
    }
    // Puts back the "no such user" answer and switches the filter off, as both would outlive this
    // test. Peer 1, dropped before, now passes.
    azurn_testing::set_le_user_answer(0xFFFF);
    BtH_Set_BtHFilterPairedDeviceFromInquiry(0);
    memcpy(r.address, peer(1), 6);
    EXPECT_EQ(BtH_InquiryResultFiltered(&r), 0);
    azurn_testing::users_reset();
}

TEST_F(Inquiry, NameRequestsQueueAndAFourthFailsAtOnce)
{
    uint8_t buffers[3][16];
    for (uint8_t i = 1; i <= 3; ++i)
        EXPECT_EQ(BtH_Request_RemName(name_cb, peer(i), buffers[i - 1], 16, 0), 0u);
    // Three requests may be outstanding. The fourth returns 1 and calls back before returning,
    // with success 0 and no name.
    EXPECT_EQ(BtH_Request_RemName(name_cb, peer(4), nullptr, 0, 0), 1u);
    EXPECT_EQ(names, std::vector<std::string>{"0 4 -"});
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Too many remote name req"));
    // One request sent; the second goes out with the cached clock offset, valid bit set.
    EXPECT_EQ(hci_bench::queued_opcodes(), std::vector<uint16_t>{0x0419});
    // The offset has to be cached before the first request completes, because that completion is
    // what sends the second request.
    BtH_Add_In_Scan_Info(peer(2), 1, 0x1234);
    accepted();
    BtH_Rx_Evt(event(name_complete(0, 1, "phone")));
    EXPECT_EQ(names.back(), "1 1 phone");
    const auto q = hci_bench::queued();
    ASSERT_EQ(q.size(), 2u);
    // Ten parameter bytes: the address, repetition mode 1, a reserved 0 and the clock offset.
    // 0x1234 with bit 15 set is 0x9234, sent as 34 92. The third request still waits, hence two
    // commands in the queue.
    EXPECT_EQ(q[1], (Bytes{0x01, 0x19, 0x04, 0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x01, 0x00,
                           0x34, 0x92}));
}

TEST_F(Inquiry, ANameForAnotherDeviceFailsTheQueuedRequest)
{
    uint8_t buffer[16] = {};
    BtH_Request_RemName(name_cb, peer(1), buffer, sizeof buffer, 0);
    accepted();
    // Peer 2 answers while peer 1 is being asked. The running request is failed under its own
    // address, and its guard timer must be gone afterwards.
    BtH_Rx_Evt(event(name_complete(0, 2, "other")));
    EXPECT_EQ(names, std::vector<std::string>{"0 1 -"});
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "BadDev name request"));
    EXPECT_EQ(BtHRemNameTimerId, SUP_TIMER_INVALID);
    // Without a running request the next result is unexpected.
    BtH_Rx_Evt(event(name_complete(0, 1, "late")));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Unexpected name request"));
}

TEST_F(Inquiry, TheNameIsBoundedByTheEventAndTheBuffer)
{
    uint8_t buffer[8];
    // Filled with 0xAA so that a missing terminator would show in the string comparison.
    memset(buffer, 0xAA, sizeof buffer);
    BtH_Request_RemName(name_cb, peer(1), buffer, sizeof buffer, 0);
    accepted();
    BtH_Rx_Evt(event(name_complete(0, 1, "abc")));
    EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "abc");
    BtH_Request_RemName(name_cb, peer(1), buffer, sizeof buffer, 0);
    accepted();
    BtH_Rx_Evt(event(name_complete(0, 1, "a much longer name")));
    // Eight bytes hold seven characters and the terminator, so the longer name is cut after "a
    // much ".
    EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "a much ");
}

TEST_F(Inquiry, ARequestWithoutABufferOfItsOwnGetsTheNameAsItArrived)
{
    // This call takes no buffer, so the name can only be observed through the callback.
    BtH_Req_RemName(name_cb, peer(1));
    accepted();
    BtH_Rx_Evt(event(name_complete(0, 1, "watch")));
    EXPECT_EQ(names, std::vector<std::string>{"1 1 watch"});
}

TEST_F(Inquiry, CancellingQueuedAndRunningRequests)
{
    BtH_Request_RemName(name_cb, peer(1), nullptr, 0, 0);
    BtH_Request_RemName(name_cb, peer(2), nullptr, 0, 0);
    // The results tell the cases apart: 1 for a request still waiting, which is dropped without a
    // command, 0 for the running one, and 2 for a device with no request.
    EXPECT_EQ(BtH_Req_RemNameCancel(nullptr, peer(2)), 1u);
    EXPECT_EQ(BtH_Req_RemNameCancel(nullptr, peer(1)), 0u);
    EXPECT_EQ(BtH_Req_RemNameCancel(nullptr, peer(1)), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "already on going"));
    const auto ops = hci_bench::queued_opcodes();
    // Cancelling the running request a second time also returns 0 but sends nothing more, so
    // opcode 0x041A appears once.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x041A), 1);
    EXPECT_EQ(BtH_Req_RemNameCancel(nullptr, peer(3)), 2u);
}

TEST_F(Inquiry, ANameRequestToAConnectedDeviceCanBeDiscarded)
{
    link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
    // The last argument set to 1 asks for the request to be dropped if a link to the device
    // exists. It returns 1 and nothing reaches the queue.
    EXPECT_EQ(BtH_Request_RemName(name_cb, peer(1), nullptr, 0, 1), 1u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI",
                                      "DISCARD REMOTE NAME REQUEST WITH ALREADY CONNECTED DEVICE"));
    EXPECT_TRUE(hci_bench::queued().empty());
}

TEST_F(Inquiry, NestedDeactivationsOfTheScanMode)
{
    // Deactivations are counted. The first one writes scan mode 0 and the second only raises the
    // count; a mode set meanwhile is remembered and written when the count is back at zero.
    BtH_SetDiscMode(BTH_SCAN_BOTH);
    BtH_DeactivateDiscMode();
    BtH_DeactivateDiscMode();
    BtH_SetDiscMode(BTH_SCAN_PAGE);
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "BtH_SetDiscMode - new mode will be used on Reactivation"));
    BtH_ReactivateDiscMode();
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "BtH_ReactivateDiscMode - still 1 deactivation ongoing"));
    BtH_ReactivateDiscMode();
    BtH_ReactivateDiscMode();
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "BtH_ReactivateDiscMode - no deactivation ongoing"));
    // Seven calls lead to three scan writes: 3 for both scans, 0 for none, and 2 for the page scan
    // set while deactivated.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{{0x01, 0x1A, 0x0C, 0x01, 0x03},
                                                       {0x01, 0x1A, 0x0C, 0x01, 0x00},
                                                       {0x01, 0x1A, 0x0C, 0x01, 0x02}}));
}

TEST_F(Inquiry, AccessCodesAndPageTimeOut)
{
    // The constants are the low 16 bits of the access codes; the top byte 0x9E is added on
    // sending, so 0x8B33 goes out as 33 8B 9E.
    const uint16_t laps[3] = {BTH_GIAC_LAP, BTH_LIAC_LAP, 0x1234};
    BtH_Write_Current_IAC_LAP(2, laps);
    // Asking for three codes is cut to two, so both calls queue the same seven parameter bytes:
    // the count and 2 * 3 bytes.
    BtH_Write_Current_IAC_LAP(3, laps);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Only the first 2 values will be used."));
    const Bytes iac = {0x01, 0x3A, 0x0C, 0x07, 0x02, 0x33, 0x8B, 0x9E, 0x00, 0x8B, 0x9E};
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{iac, iac}));
    BtH_SetPageTO(0x2000);
    // 0x2000 slots of 0.625 ms are 5120 ms, and the guard time adds 500 ms.
    EXPECT_EQ(BtH_GetPageGuardMs(), 5620u);
}

TEST_F(Inquiry, AnExtendedResultCarriesTheDecodedName)
{
    Bytes e = {0x2F, 0xFF, 0x01};
    const Bytes a = peer_bytes(3);
    e.insert(e.end(), a.begin(), a.end());
    e.insert(e.end(), {0x01, 0x00, 0x0C, 0x02, 0x5A, 0x22, 0x11, 0xC8});
    // Each field starts with its length, which includes the type byte: 05 09 is a complete name of
    // four characters, 02 0A a transmit power of one signed byte, where 0xFC is -4.
    e.insert(e.end(), {0x05, 0x09, 'r', 'e', 'l', 'y', 0x02, 0x0A, 0xFC});
    // The event has a fixed size, 2 header bytes plus 255. The zeros after the last field end the
    // field list.
    e.resize(257, 0);
    BtH_Rx_Evt(event(e));
    EXPECT_EQ(discovered(), (std::vector<std::string>{"3 0x5a020c rely 9"}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", " - TX RSSI: -4 dBm"));
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer(3))->clockOffset, 0x1122);
}

} // namespace

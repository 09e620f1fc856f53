/*
 * Passes raw event packets to BtH_Rx_Evt and checks the host state they leave: command credits and
 * pending commands, stored controller data, packet counters, start-up errors and the vendor
 * callback. Most packets are written out byte by byte as event code, parameter length and
 * parameters, with 16-bit values low byte first. Tests that need a command under way call
 * one_pending first; others leave the credits at zero so that an outgoing command stays in the
 * queue, where it can be read. The last test walks the table of minimum lengths and checks that
 * each shortened event is dropped and its buffer given back.
 */
#include "azurn_msgs.h"
#include "bt_hci_cmd_results.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt.h"
#include "bt_hci_evt_check.h"
#include "bt_hci_init.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

constexpr uint16_t kEvtReset = 0x0C03;

class HciEvents : public hci_bench::HciEventBench
{
  protected:
    // Sends one command so that one is pending and a command timer runs.
    static void one_pending()
    {
        // One credit lets the command go out; setting it back to zero afterwards means that any
        // credit a test then sees came from its event.
        hci_bench::set_credits(1);
        BtH_NewCommandTimer(&BtHHost, kEvtReset);
        hci_bench::set_credits(0);
    }
};

TEST_F(HciEvents, ANopOnlyGrantsCredits)
{
    one_pending();
    const int32_t timer = BtHHost.BtHHC.timerID;
    // Opcode 0x0000 answers no command. The 5 credits are taken, but the pending command and its
    // timer stay as they were.
    BtH_Rx_Evt(event({0x0E, 0x03, 0x05, 0x00, 0x00}));
    EXPECT_EQ(BtHHost.BtHHC.NumCmdPkts, 5);
    EXPECT_EQ(BtHHost.BtHHC.NumPendingCommands, 1);
    EXPECT_EQ(BtHHost.BtHHC.timerID, timer);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", " ** NOP : 5"));
}

TEST_F(HciEvents, AFailedCompleteOfStatusAloneStillReturnsItsCredit)
{
    one_pending();
    // Read BD_ADDR failing: the status byte, no address.
    BtH_Rx_Evt(event({0x0E, 0x04, 0x01, 0x09, 0x10, 0x01}));
    // The credit is counted and the command closed even though the address is missing, since a
    // failed command need not return more than its status.
    EXPECT_EQ(BtHHost.BtHHC.NumCmdPkts, 1);
    EXPECT_EQ(BtHHost.BtHHC.NumPendingCommands, 0);
    EXPECT_EQ(BtHHost.BtHHC.timerID, SUP_TIMER_INVALID);
    // Succeeding with a short address: credits still, the returns not read.
    one_pending();
    // Of the 7 parameter bytes, 3 are credits and opcode and 1 is the status, which leaves 3 of
    // the 6 address bytes. Credits are therefore handled before the return values are checked.
    BtH_Rx_Evt(event({0x0E, 0x07, 0x02, 0x09, 0x10, 0x00, 1, 2, 3}));
    EXPECT_EQ(BtHHost.BtHHC.NumCmdPkts, 2);
    EXPECT_EQ(BtHHost.BtHHC.NumPendingCommands, 0);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_HCI", "Command Complete 0x1009 dropped: 3 return bytes, 6 needed"));
    EXPECT_TRUE(azurn_testing::hci_notifications().empty());
}

TEST_F(HciEvents, AnInfineonControllerAlwaysGetsOneCredit)
{
    BtHHost.manufacturer = BTH_MANUFACTURER_INFINEON;
    // The event grants 7 credits, yet 1 is stored. The Command Status below grants 5 and must also
    // end as 1, so the rule holds for both events.
    BtH_Rx_Evt(event({0x0E, 0x03, 0x07, 0x00, 0x00}));
    EXPECT_EQ(BtHHost.BtHHC.NumCmdPkts, 1);
    BtH_Rx_Evt(event({0x0F, 0x04, 0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(BtHHost.BtHHC.NumCmdPkts, 1);
}

TEST_F(HciEvents, ReadResultsAreStored)
{
    // Length 0x0A is 3 bytes of credits and opcode, 1 of status and 6 of address.
    BtH_Rx_Evt(event({0x0E, 0x0A, 0x01, 0x09, 0x10, 0x00, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Bytes(BtHHost.localAddress, BtHHost.localAddress + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{
                  {MBT_READ_BDADDR_OK, 0xFFFF}})); // the local address: no user, no link
    // After the status come HCI version 06, revision 34 12, LMP version 06, manufacturer 0A 00 and
    // subversion 78 56. The 16-bit fields follow single bytes, so they lie at odd offsets.
    BtH_Rx_Evt(event(
        {0x0E, 0x0C, 0x01, 0x01, 0x10, 0x00, 0x06, 0x34, 0x12, 0x06, 0x0A, 0x00, 0x78, 0x56}));
    EXPECT_EQ(BtHHost.localVersion.hciRevision, 0x1234);
    EXPECT_EQ(BtHHost.localVersion.manufacturer, 0x000A);
    EXPECT_EQ(BtHHost.localVersion.lmpSubversion, 0x5678);
}

TEST_F(HciEvents, LocalOobDataIsStoredAndNotLogged)
{
    // Length 0x24 is 36: 3 bytes of credits and opcode, the status, then 16 bytes of hash and 16
    // of randomizer.
    Bytes e = {0x0E, 0x24, 0x01, 0x57, 0x0C, 0x00};
    for (uint8_t i = 0; i < 32; ++i)
        e.push_back(static_cast<uint8_t>(0xA0 + i));
    BtH_Rx_Evt(event(e));
    EXPECT_EQ(BtHLocalOOB.hash[0], 0xA0);
    // The last of the 32 bytes, 0xA0 + 31 = 0xBF, has to end up as the last randomizer byte; this
    // fails if the two halves are split at the wrong place.
    EXPECT_EQ(BtHLocalOOB.randomizer[15], 0xA0 + 31);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Local OOB data generated"));
    for (const std::string &line : azurn_testing::log_lines("BT_HCI"))
        EXPECT_EQ(line.find("a0"), std::string::npos) << line; // no secret byte in the log
    EXPECT_TRUE(has_call(conn_event(MBT_PAIRING_LOCAL_OOBDATA_NOTIFICATION)));
}

TEST_F(HciEvents, TheThirdDisallowedLinkKeyReplyDisconnects)
{
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint16_t i = BtH_Alloc_Conn(a, BTH_LINK_ACL);
    BtHConn[i].linkType = BTH_LINK_ACL;
    BtHConn[i].ConnHnd = 0x0021;
    // No credit given: the disconnection waits in the queue where the test reads it.
    const Bytes disallowed = {0x0E, 0x0A, 0x00, 0x0B, 0x04, 0x0C, 1, 2, 3, 4, 5, 6};
    // The first two refusals, status 0x0C for opcode 0x040B, each ask for the link key again and
    // queue nothing.
    for (int round = 0; round < 2; ++round)
        BtH_Rx_Evt(event(disallowed));
    const auto calls = azurn_testing::layer_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), conn_event(MBT_PAIRING_LINKKEY_REQUEST)), 2);
    EXPECT_TRUE(hci_bench::queued().empty());
    BtH_Rx_Evt(event(disallowed));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Link key request reply failed: Disconnecting"));
    // A Disconnect, opcode 0x0406, with 3 parameter bytes: handle 0x0021 and reason 0x13.
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x06, 0x04, 0x03, 0x21, 0x00, 0x13}}));
}

TEST_F(HciEvents, CompletedPacketsAreCreditedByLink)
{
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint16_t acl = BtH_Alloc_Conn(a, BTH_LINK_ACL);
    BtHConn[acl].linkType = BTH_LINK_ACL;
    BtHConn[acl].ConnHnd = 0x0001;
    BtHConn[acl].pktsInFlight = 3;
    const uint16_t sco = BtH_Alloc_Conn(a, BTH_LINK_SCO);
    BtHConn[sco].linkType = BTH_LINK_SCO;
    BtHConn[sco].ConnHnd = 0x0002;
    BtHConn[sco].pktsInFlight = 2;
    // The host total of 5 is more than this link's 3, so the result shows how much was taken off
    // the total.
    BtHHost.BtHHC.aclPktsInFlight = 5;
    BtHHost.BtHHC.scoPktsInFlight = 2;
    // Handle 1: 5 reported for 3 sent; handle 2 (SCO): no counter; handle 9: unknown; a
    // fourth entry announced but cut off.
    BtH_Rx_Evt(event({0x13, 0x0D, 0x04, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x01, 0x00, 0x09, 0x00,
                      0x01, 0x00}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "HCI : bad packet count"));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Number of completed packet: Invalid connection"));
    // The 5 reported packets are limited to the 3 in flight: the link falls to 0 and the total
    // from 5 to 2, not to 0. Without the limit an unsigned counter would wrap.
    EXPECT_EQ(BtHConn[acl].pktsInFlight, 0);
    EXPECT_EQ(BtHHost.BtHHC.aclPktsInFlight, 2);
    // The SCO entry lowers the link's own count from 2 to 1, while the host's SCO total stays at
    // 2.
    EXPECT_EQ(BtHConn[sco].pktsInFlight, 1);
    EXPECT_EQ(BtHHost.BtHHC.scoPktsInFlight, 2);
    EXPECT_TRUE(has_call("Bt_QOS_completed_packet 3"));
}

TEST_F(HciEvents, CommandStatusDuringStartUp)
{
    BtHHost.mainState = BTH_MAINST_INIT;
    // Start-up event 6 is the step that waits for this status; the successful one below makes it
    // queue the Reset.
    BtH_SetModuleStartUpEvent(6);
    BtH_Rx_Evt(event({0x0F, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(hci_bench::queued_opcodes(), std::vector<uint16_t>{kEvtReset});
    // Status 0x0C refuses opcode 0x0405. The status returns as the low part of the recorded error,
    // 0x0001000C.
    BtH_Rx_Evt(event({0x0F, 0x04, 0x0C, 0x00, 0x05, 0x04}));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "HCI cmd disallowed"));
    // The start-up fails on the refusal and records it.
    EXPECT_EQ(BtHHost.mainState.load(), BTH_MAINST_IDLE);
    EXPECT_EQ(BtH_GetLastError(), 0x0001000Cu);
    // The start-up event is module state that would otherwise carry over into the next test.
    BtH_SetModuleStartUpEvent(0);
}

TEST_F(HciEvents, HardwareErrorEndsInABootFailureAlsoAfterStartUp)
{
    BtH_Rx_Evt(event({0x10, 0x01, 0x33}));
    const auto notes = azurn_testing::hci_notifications();
    // Searches the whole list, so other notifications may come before or after the boot failure.
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        std::make_pair<uint32_t, uint32_t>(MKNLEVT_INIT_ERROR, 0xFFFF)),
              notes.end());
    // The low byte is the hardware code 0x33 from the event.
    EXPECT_EQ(BtH_GetLastError(), 0x00100033u);
}

// The starting values differ from what an empty event delivers, 0, 0 and null, so the checks fail
// if the hook is never called.
uint32_t vendor_length = 99;
const uint8_t *vendor_data = reinterpret_cast<const uint8_t *>(1);
uint8_t vendor_first = 99;
void vendor_hook(uint8_t first, uint32_t length, const uint8_t *rest)
{
    vendor_first = first;
    vendor_length = length;
    vendor_data = rest;
}

TEST_F(HciEvents, AnEmptyVendorEventCarriesNoData)
{
    BtH_Set_Manufacturer_Spe_Event_Cb(vendor_hook);
    BtH_Rx_Evt(event({0xFF, 0x00}));
    EXPECT_EQ(vendor_first, 0);
    EXPECT_EQ(vendor_length, 0u);
    EXPECT_EQ(vendor_data, nullptr);
    // The first parameter byte is passed separately, so 3 bytes arrive as 0x21 and a rest of
    // length 2.
    BtH_Rx_Evt(event({0xFF, 0x03, 0x21, 0x01, 0x02}));
    EXPECT_EQ(vendor_first, 0x21);
    EXPECT_EQ(vendor_length, 2u);
    ASSERT_NE(vendor_data, nullptr);
    EXPECT_EQ(vendor_data[1], 0x02);
    // The hook is global to the stack and would stay registered for later tests.
    BtH_Set_Manufacturer_Spe_Event_Cb(nullptr);
}

TEST_F(HciEvents, AnUnknownEventIsLogged)
{
    // Leaves one command in the queue; the unknown event must neither send nor remove it.
    BtH_Tx_Cmd(&BtHHost, kEvtReset, nullptr);
    BtH_Rx_Evt(event({0x24, 0x04, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "HCI-0: UNKNOWN_EVENT: ERR: HDW_FAIL"));
    EXPECT_EQ(BtHHost.BtHHC.cmdQueue.q_count, 1u);
}

// Every code of the check table cut at every length below its minimum, and announcing more
// than arrived: dropped with the lengths, nothing read past the packet, the buffer freed.
TEST_F(HciEvents, MalformedEventsAreDroppedWithTheirLengths)
{
    // Compared at the end: a dropped event that kept its buffer would lower the number of free
    // nodes.
    const uint32_t free_before = hci_bench::free_nodes();
    int dropped = 0;
    for (uint32_t code = 0; code <= 0xFF; ++code) {
        const uint32_t minimum = BtH_Evt_MinLength(static_cast<uint8_t>(code));
        // The length byte matches what is sent, so these packets are consistent but too short. A
        // code whose minimum is 0 adds no case.
        for (uint32_t length = 0; length < minimum; ++length) {
            SCOPED_TRACE(std::to_string(code) + " cut at " + std::to_string(length));
            Bytes e = {static_cast<uint8_t>(code), static_cast<uint8_t>(length)};
            e.resize(2 + length, 0xEE);
            BtH_Rx_Evt(event(e));
            ++dropped;
        }
    }
    // Guards against an empty pass: if the minimum lengths came back as 0, nothing would be sent
    // and the counts below would still agree.
    EXPECT_GT(dropped, 300);
    const auto lines = azurn_testing::log_lines("BT_HCI");
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string &l) { return l.find("dropped: ") != std::string::npos; }),
              dropped);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "HCI event 0x03 dropped: 10 parameter bytes of 10 announced, 11 needed"));
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "HCI event 0x2f dropped: 0 parameter bytes of 0 announced, 255 needed"));
    // The other kind of fault: 4 bytes are announced, which would be enough, but only 2 arrive.
    BtH_Rx_Evt(event({0x05, 0x04, 0x00, 0x01}));
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "HCI event 0x05 dropped: 2 parameter bytes of 4 announced, 4 needed"));
    // A single byte has no length field, so the message can give only the packet size.
    BtH_Rx_Evt(event({0x0E}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "HCI event dropped: 1 bytes"));
    EXPECT_EQ(hci_bench::free_nodes(), free_before);
    EXPECT_EQ(BtHHost.BtHHC.NumPendingCommands, 0);
}

} // namespace

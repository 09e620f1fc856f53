/*
 * Feeds raw HCI events to the event receiver and checks what comes out: calls to the layers above,
 * notifications to the user management, commands queued for the controller, and the link table's
 * entries. A long table of cases drives the first test; a row may prepare a link, then sends one
 * event and compares the recorded traces. The remaining tests look at authentication with a stored
 * key, remote features, packet type masks and forced disconnection. Link table, host state and
 * traces are global, so loops over cases reset the table between rounds, and settings that would
 * change later cases are put back.
 */
#include "azurn_msgs.h"
#include "bt_hci_evt.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "byte_fields.h"
#include "bt_l2cap.h"
#include "eventually.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;
using hci_bench::in_order;
using Notifications = std::vector<std::pair<uint32_t, uint32_t>>;

// Free functions and captureless lambdas below use peer_bytes, peer and link without an object, so
// these inherited helpers have to stay static, and peer_bytes public.
class Dispatch : public hci_bench::HciEventBench
{
};

using azurn_testing::cat;

// Connection Complete (status, handle 0x0021) for peer 1, ACL.
Bytes connection_complete(uint8_t status)
{
    // Eleven (0x0B) parameter bytes: status 1, handle 2 with the low byte first, address 6, link
    // type 1 (0x01 for ACL) and encryption 1.
    return cat(cat({0x03, 0x0B, status, 0x21, 0x00}, Dispatch::peer_bytes(1)), {0x01, 0x00});
}

// The handle is the one connection_complete uses, 0x0021, so the event hits a link prepared by the
// up lambda. The length 0x04 covers the status, two handle bytes and the reason.
Bytes disconnection(uint8_t status, uint8_t reason)
{
    return {0x05, 0x04, status, 0x21, 0x00, reason};
}

// One row of the event table. An empty setup or check is skipped, and empty calls or absent lists
// check nothing. An empty notifications list is stricter: it demands that none was posted.
struct Case {
    const char *name;
    std::function<void()> setup;
    // Event code, parameter length, then the parameters, with multi-byte values low byte first.
    Bytes event;
    std::vector<std::string> calls;  // made, in this order (others may come between)
    std::vector<std::string> absent; // not made
    Notifications notifications;     // posted to the user management, exactly
    std::function<void()> check;     // state afterwards
};

// Searches the posted user messages by identifier alone, so the message's parameter is not checked
// and other messages may surround it.
bool brutally_disconnected()
{
    const auto notes = azurn_testing::pum_notifications();
    return std::any_of(notes.begin(), notes.end(), [](const auto &n) {
        return n.first == MBPUM_EVT_USER_BRUTALLY_DISCONNECTED;
    });
}

// The loop at the end wipes the link table, traces and command queue before each row. What it does
// not reset itself, such as the retry count, the manufacturer or the L2CAP connection, is put back
// by the check of the row that changed it.
TEST_F(Dispatch, EventsReachTheLayersAndTheLinkTable)
{
    start_l2cap();
    // The direction of the pending link decides how a completion is reported: a local one ends in
    // MBT_ACL_ACLCONN_OK, a remote one in MBT_ACL_ACLCONN_IND plus a connect indication to L2CAP.
    const auto local_pending = [] { link(1, BTH_LINK_ACL, BTH_CONN_PENDING, BTH_DIR_LOCAL); };
    const auto remote_pending = [] { link(1, BTH_LINK_ACL, BTH_CONN_PENDING, BTH_DIR_REMOTE); };
    // A link already up on handle 0x0021. The closure holds the direction by value, since it runs
    // later from the table, when this parameter is gone.
    const auto up = [](uint8_t direction) {
        return [direction] { link(1, BTH_LINK_ACL, 0x0021, direction); };
    };
    // Under the K7 mutex: the page time-out's retry runs on the timer thread.
    const auto removed = [] {
        EXPECT_EQ(azurn_testing::k7_locked([] {
                      return BtH_Find_Link_IdxEx(peer(1), BTH_LINK_ACL, BTH_CTRLR_TYPE_BREDR);
                  }),
                  BTH_INVALID_IDX);
    };
    // The general failure code serves both ways: expected for status 0x08, and required to be
    // absent where a more specific result or a silent retry is due.
    const std::string phy = conn_event(MBT_ACL_CONN_ERROR_PHY);
    // Saved because one row poses as running on a Broadcom controller; that row's check puts it
    // back.
    const uint16_t manufacturer = BtHHost.manufacturer;
    // Numbers in the events are low byte first: the sniff interval 0x20, 0x03 is logged as 0x320,
    // and the clock offset 0x34, 0x92 is 0x9234, logged as 0x1234 once its top bit is dropped.
    const Case cases[] = {
        {"outgoing connection up",
         local_pending,
         connection_complete(0),
         {conn_event(MBT_ACL_ACLCONN_OK)},
         {},
         {{MBT_ACL_ACLCONN_OK, 0}},
         [] {
             // The pending mark in the entry has been replaced by the handle from the event.
             EXPECT_EQ(BtHConn[0].ConnHnd, 0x0021);
             // The peer allows no role switch: the policy written leaves it out.
             EXPECT_EQ(BtHConn[0].policyWritten, 0x00);
             // Opcode 0x080D is Write Link Policy Settings, with four parameter bytes: handle
             // 0x0021 and policy 0x0000. It must be the last command queued.
             EXPECT_EQ(hci_bench::queued().back(),
                       (Bytes{0x01, 0x0D, 0x08, 0x04, 0x21, 0x00, 0x00, 0x00}));
             // The loop resets no L2CAP connections itself, and the next row expects none for the
             // same peer, so this one is removed here.
             EXPECT_NE(BtL_FindConn(peer(1), BTH_CTRLR_TYPE_BREDR), nullptr);
             BtL_Remove_Conn(peer(1), BTH_CTRLR_TYPE_BREDR);
         }},
        {"incoming connection up",
         remote_pending,
         connection_complete(0),
         {"BtL_LP_ConnectInd", conn_event(MBT_ACL_ACLCONN_IND)},
         {},
         {{MBT_ACL_ACLCONN_IND, 0}},
         [] { EXPECT_EQ(BtL_FindConn(peer(1), BTH_CTRLR_TYPE_BREDR), nullptr); }},
        {"page time-out retried silently",
         [&] {
             // One retry is allowed for this row. With none allowed the same status 0x04 is
             // reported as MBT_ACL_CONN_ERROR_NOTFOUND, as the next row shows.
             local_pending();
             BtH_SetMaxACLRetries(1);
         },
         connection_complete(0x04),
         {},
         {phy, "BtL_LP_ConnectCfm 0"},
         {},
         [&] {
             // Comes first: the entry is gone as soon as the event is handled, while the new
             // attempt follows later.
             removed();
             // The retry, 30 ms on, asks for the connection again.
             EXPECT_TRUE(testing_board::eventually(
                 [] {
                     // 0x0405 is Create Connection. The timer thread queues it, so the queue is
                     // read afresh on each try instead of once.
                     const auto ops = hci_bench::queued_opcodes();
                     return std::find(ops.begin(), ops.end(), 0x0405) != ops.end();
                 },
                 5000));
             // Retries go off again, or the next row's page time-out would be retried instead of
             // reported. The lock keeps the timer thread out meanwhile.
             azurn_testing::k7_locked([] {
                 BtH_SetMaxACLRetries(0);
                 BtH_ACLTries(0x1000002, nullptr);
             });
         }},
        {"page time-out without retry",
         local_pending,
         connection_complete(0x04),
         {"BtL_LP_ConnectCfm 0"},
         {phy},
         {{MBT_ACL_CONN_ERROR_NOTFOUND, 0xFFFF}},
         removed},
        {"authentication failure",
         local_pending,
         connection_complete(0x05),
         {"BtL_LP_ConnectCfm 0", conn_event(MBT_ACL_CONN_ERROR_SEC)},
         {phy},
         {{MBT_ACL_CONN_ERROR_SEC, 0xFFFF}},
         removed},
        {"rejected",
         local_pending,
         connection_complete(0x0D),
         {conn_event(MBT_ACL_CONN_ERROR_REJ)},
         {phy},
         {{MBT_ACL_CONN_ERROR_REJ, 0xFFFF}},
         removed},
        {"other failure",
         local_pending,
         connection_complete(0x08),
         {"BtL_LP_ConnectCfm 0", phy},
         {},
         {{MBT_ACL_CONN_ERROR_PHY, 0xFFFF}},
         removed},
        {"unexpected connection complete",
         nullptr,
         connection_complete(0),
         {},
         {"BtL_LP_ConnectInd"},
         {},
         [] {
             // With no pending entry the completion is dropped although its status is 0, and must
             // leave no L2CAP connection behind.
             EXPECT_TRUE(azurn_testing::logged("BT_HCI",
                                               "Connection complete ignored: event not expected"));
             EXPECT_EQ(BtL_FindConn(peer(1), BTH_CTRLR_TYPE_BREDR), nullptr);
         }},
        {"connection time-out",
         up(BTH_DIR_REMOTE),
         disconnection(0, 0x08),
         {"BtL_LP_DisconnectInd 0", conn_event(MBT_ACL_DISCONN_ERROR_TIMEOUT)},
         {},
         {{MBT_ACL_DISCONN_ERROR_TIMEOUT, 0xFFFF}},
         [&] {
             removed();
             // Reason 0x08 is a supervision time-out, an end that neither side asked for, hence
             // the extra message to the user.
             EXPECT_TRUE(brutally_disconnected());
         }},
        {"disconnection we asked for",
         up(BTH_DIR_DISCONNECTING),
         disconnection(0, 0x16),
         {conn_event(MBT_ACL_DISCONN_OK)},
         {},
         {{MBT_ACL_DISCONN_OK, 0xFFFF}},
         removed},
        {"peer left",
         up(BTH_DIR_REMOTE),
         disconnection(0, 0x13),
         {conn_event(MBT_ACL_DISCONN_IND)},
         {},
         {{MBT_ACL_DISCONN_IND, 0xFFFF}},
         removed},
        {"incoming ACL request",
         nullptr,
         cat(cat({0x04, 0x0A}, peer_bytes(1)), {0x0C, 0x02, 0x5A, 0x01}),
         {conn_event(MBT_ACL_CONN_REQ)},
         {},
         {{MBT_ACL_CONN_REQ, 0}},
         [] {
             // The request itself creates the entry, in slot 0 of the freshly reset table, before
             // any connection completes.
             EXPECT_EQ(BtHConn[0].direction, BTH_DIR_REMOTE);
             EXPECT_EQ(BtHConn[0].role, 1u);
             // The four bytes after the address, 0x0C, 0x02, 0x5A, 0x01, read as one number with
             // the low byte first: the class of device is 0x5A020C, and the link type 0x01 ends up
             // in the top byte.
             EXPECT_EQ(BtHConn[0].classOfDevice, 0x015A020Cu);
         }},
        {"incoming SCO request on an ACL link",
         up(BTH_DIR_REMOTE),
         cat(cat({0x04, 0x0A}, peer_bytes(1)), {0, 0, 0, 0x00}),
         {conn_event(MBT_AUDIO_SCOCONN_REQ)},
         {},
         {{MBT_AUDIO_SCOCONN_REQ, 0}},
         [] { EXPECT_EQ(hci_bench::queued_opcodes().back(), 0x0429); }},
        {"incoming eSCO request without ACL",
         nullptr,
         cat(cat({0x04, 0x0A}, peer_bytes(1)), {0, 0, 0, 0x02}),
         {},
         {conn_event(MBT_AUDIO_ESCOCONN_REQ)},
         {},
         [] {
             // Opcode 0x042A is Reject Synchronous Connection Request, with seven parameter bytes:
             // the peer's address and the reason 0x16. An audio link needs an ACL link to the same
             // peer, so the request is refused and not announced.
             EXPECT_EQ(hci_bench::queued().back(),
                       (Bytes{0x01, 0x2A, 0x04, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01, 0x16}));
         }},
        {"mode change to sniff",
         up(BTH_DIR_LOCAL),
         {0x14, 0x06, 0x00, 0x21, 0x00, 0x02, 0x20, 0x03},
         {conn_event(MBT_MODE_CMODE_SNIFF)},
         {},
         {{MBT_MODE_CMODE_SNIFF, 0}},
         [] { EXPECT_TRUE(azurn_testing::logged("BT_HCI", "** Mode sniff 0x320 ")); }},
        {"back to active on a Broadcom controller",
         [&] {
             link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
             // The stored mask is what the check looks for in the command, as the bytes 0x18,
             // 0xCC.
             BtHConn[0].aclPktTypes = 0xCC18;
             BtHHost.manufacturer = BTH_MANUFACTURER_BROADCOM;
         },
         {0x14, 0x06, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00},
         {conn_event(MBT_MODE_CMODE_ACTIVE)},
         {},
         {{MBT_MODE_CMODE_ACTIVE, 0}},
         [&] {
             // Put back before anything is compared, so the rows after this one run with the real
             // manufacturer again.
             BtHHost.manufacturer = manufacturer;
             // The packet types, which that controller forgets in sniff, applied again.
             const auto sent = hci_bench::queued();
             // Searched for in the whole queue, as its position does not matter here: opcode
             // 0x040F, Change Connection Packet Type, for handle 0x0021.
             EXPECT_NE(std::find(sent.begin(), sent.end(),
                                 Bytes{0x01, 0x0F, 0x04, 0x04, 0x21, 0x00, 0x18, 0xCC}),
                       sent.end());
         }},
        {"role change",
         up(BTH_DIR_LOCAL),
         cat(cat({0x12, 0x08, 0x00}, peer_bytes(1)), {0x01}),
         {conn_event(MBT_ROLE_SLAVE)},
         {},
         {{MBT_ROLE_SLAVE, 0}},
         [] { EXPECT_EQ(BtHConn[0].role, 1u); }},
        {"clock offset",
         up(BTH_DIR_LOCAL),
         {0x1C, 0x05, 0x00, 0x21, 0x00, 0x34, 0x92},
         {},
         {},
         {},
         [] { EXPECT_TRUE(azurn_testing::logged("BT_HCI", "0x0001 0x0021 0x1234 ")); }},
        {"max slots",
         nullptr,
         {0x1B, 0x03, 0x21, 0x00, 0x05},
         {"Bt_QOS_SetMaxSlot 5"},
         {},
         {},
         nullptr},
        {"flush on a dead handle",
         nullptr,
         {0x11, 0x02, 0x77, 0x00},
         {},
         {"Bt_QOS_flushed_packet"},
         {},
         [] { EXPECT_TRUE(azurn_testing::logged("BT_HCI", "bad connHnd in Flush")); }},
        {"LE meta",
         nullptr,
         {0x3E, 0x02, 0x02, 0x00},
         {"BLE_GAP_ScanningResult_ProcessReport 4"},
         {},
         {},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All the clearing comes before the setup, so nothing left by the previous row can satisfy
        // or spoil this one, and whatever the setup causes is judged with its own row.
        BtH_Init_ConnTable();
        azurn_testing::reset_hci_event_fakes();
        azurn_testing::clear_layer_calls();
        azurn_testing::clear_hci_notifications();
        azurn_testing::pum_clear();
        azurn_testing::log_clear();
        // Several checks look at the last queued command, which must come from this row.
        BtH_ClearCommandQueue();
        // Calling an empty std::function throws, and rows without preparation pass nullptr.
        if (c.setup)
            c.setup();
        BtH_Rx_Evt(event(c.event));
        // Taken once, so the list compared is also the one printed on failure.
        const auto made = azurn_testing::layer_calls();
        EXPECT_TRUE(in_order(made, c.calls)) << ::testing::PrintToString(made);
        for (const std::string &a : c.absent)
            EXPECT_FALSE(has_call(a)) << a;
        // Whole lists are compared, so an extra, missing or reordered notification fails. The
        // second number is the link's index, here 0, or 0xFFFF once the link is gone.
        EXPECT_EQ(azurn_testing::hci_notifications(), c.notifications);
        if (c.check)
            c.check();
    }
}

// Authentication on connection needs a stored key and simple pairing not in use. Simple pairing is
// in use when the host wants it and the controller has it; the first two rows each lack one of
// these.
TEST_F(Dispatch, AConnectionWithAKnownKeyAndNoSimplePairingIsAuthenticated)
{
    struct Case {
        const char *name;
        // 0x00 is a real key type, so a missing key is told by BTH_LINK_KEY_NONE and not by zero.
        uint8_t keyType;
        uint8_t wanted;
        // The value for localFeatures[6], where bit 0x08 is Secure Simple Pairing.
        uint8_t controllerSsp;
        bool authenticated;
    };
    const Case cases[] = {
        {"legacy link with a key", 0x00, 0, 0x08, true},
        {"controller without simple pairing", 0x04, 1, 0x00, true},
        {"simple pairing in use", 0x04, 1, 0x08, false},
        {"no key yet", BTH_LINK_KEY_NONE, 0, 0x00, false},
    };
    const uint8_t wanted = BtHStartUp.simplePairingWanted;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_Init_ConnTable();
        BtHStartUp.simplePairingWanted = c.wanted;
        BtHHost.localFeatures[6] = c.controllerSsp;
        const uint16_t i = link(1, BTH_LINK_ACL, BTH_CONN_PENDING, BTH_DIR_LOCAL);
        // Has to be set before the event, as the decision is taken while the completion is
        // handled.
        BtHConn[i].linkKeyType = c.keyType;
        BtH_Rx_Evt(event(connection_complete(0)));
        EXPECT_EQ(BtHConn[i].currentSecLevel, c.authenticated ? 3 : 0);
        EXPECT_EQ(BtHConn[i].aclSecState, c.authenticated ? 1 : 0);
    }
    BtHStartUp.simplePairingWanted = wanted;
    BtHHost.localFeatures[6] = 0;
}

// Packet types combine the features of both sides, while the allowed policies follow the peer's:
// the local mask has none of the policy features, yet all four policies end up allowed.
TEST_F(Dispatch, RemoteFeaturesSetPoliciesAndPacketTypes)
{
    const uint16_t i = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
    // Both: 3- and 5-slot, EDR 2 and 3 Mbit/s, 3-slot EDR but not 5-slot EDR; the peer adds
    // role switch, hold and sniff and park.
    const uint8_t local[8] = {0x03, 0x00, 0x00, 0x06, 0x80, 0x00, 0x00, 0x00};
    memcpy(BtHHost.localFeatures, local, 8);
    BtH_Rx_Evt(
        event({0x0B, 0x0B, 0x00, 0x21, 0x00, 0xE3, 0x01, 0x00, 0x06, 0x80, 0x00, 0x00, 0x00}));
    // Role switch, hold, sniff and park are the bits 0x1, 0x2, 0x4 and 0x8. The top three bits of
    // the peer's 0xE3 give the first three, and the 0x01 after it gives park.
    EXPECT_EQ(BtHConn[i].policyAllowed, 0x000F);
    // Adds up to 0xFC18. The bits 0x1000 and 0x2000 forbid 5-slot EDR packets at 2 and 3 Mbit/s,
    // so they are set because that feature is missing.
    EXPECT_EQ(BtHConn[i].aclPktTypes, 0x0018 | 0x0C00 | 0xC000 | 0x1000 | 0x2000);
    // The remote version asked, then the link's packet types applied.
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x1D, 0x04, 0x02, 0x21, 0x00},
                                  {0x01, 0x0F, 0x04, 0x04, 0x21, 0x00, 0x18, 0xFC}}));
    EXPECT_EQ(azurn_testing::hci_notifications(), (Notifications{{MBT_REMOTE_FEATURES_OK, i}}));
}

TEST_F(Dispatch, RemoteFeaturesConfirmToL2capOnlyALinkThisSideOpened)
{
    const struct {
        const char *name;
        uint8_t direction;
        std::vector<std::string> confirmations;
    } cases[] = {
        {"opened here", BTH_DIR_LOCAL, {"BtL_LP_ConnectCfm 1"}},
        {"opened by the peer", BTH_DIR_REMOTE, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_Init_ConnTable();
        azurn_testing::clear_layer_calls();
        link(1, BTH_LINK_ACL, 0x0021, c.direction);
        // The peer's features are zero in both rounds, so the direction alone makes the
        // difference.
        BtH_Rx_Evt(event({0x0B, 0x0B, 0x00, 0x21, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
        posts_arrived();
        std::vector<std::string> confirmations;
        // Connect indications share this prefix and are collected too, so the empty list for a
        // link opened by the peer rules out both kinds.
        for (const std::string &call : azurn_testing::layer_calls())
            if (call.starts_with("BtL_LP_Connect"))
                confirmations.push_back(call);
        EXPECT_EQ(confirmations, c.confirmations);
    }
}

// Basic-rate bits allow a packet type, whereas EDR bits are inverted and forbid one. Without
// features, EDR is forbidden in 1, 3 and 5 slots: 0x1102 for 2 Mbit/s and 0x2204 for 3 Mbit/s.
TEST(AclPacketTypes, EdrBitsForbidWhatTheyName)
{
    const uint8_t none[8] = {};
    uint8_t edr[8] = {0x03, 0, 0, 0x06, 0, 0, 0, 0};
    EXPECT_EQ(BtH_AclPacketTypes(none, none), 0x0018 | 0x1102 | 0x2204);
    // EDR is now allowed in one slot, but its 3- and 5-slot packets stay forbidden, which gives
    // 0xFF18.
    EXPECT_EQ(BtH_AclPacketTypes(edr, edr),
              0x0018 | 0x0C00 | 0xC000 | 0x0100 | 0x1000 | 0x0200 | 0x2000);
    edr[4] = 0x80; // 3-slot EDR
    edr[5] = 0x01; // 5-slot EDR
    // No EDR packet is forbidden any more, leaving 0xCC18.
    EXPECT_EQ(BtH_AclPacketTypes(edr, edr), 0x0018 | 0x0C00 | 0xC000);
}

// The start values differ from what the forced disconnection must deliver (0, 0xFFFFFFFF and 0),
// so a callback that was not run is noticed. Clock and mode receive a success flag, where 0 means
// failure; role receives a status.
uint32_t clock_failed = 9, role_failed = 0, mode_failed = 9;
void clock_cb(uint32_t success, uint16_t, uint16_t)
{
    clock_failed = success;
}
void role_cb(uint32_t status, const uint8_t *, uint32_t, void *)
{
    role_failed = status;
}
void mode_cb(uint32_t success, const uint8_t *, uint8_t, uint16_t)
{
    mode_failed = success;
}

// Once the host itself ends the link, no answer to its outstanding requests is awaited, so the
// waiting callbacks have to be told of the failure and the link's packets in flight leave the
// host's count.
TEST_F(Dispatch, AForcedDisconnectionFailsTheCallbacksAndReturnsThePackets)
{
    const uint16_t i = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
    BtHConn[i].clockOffsetCb = clock_cb;
    BtHConn[i].roleSwitchCb = role_cb;
    BtHConn[i].connModeCb = mode_cb;
    BtHConn[i].pktsInFlight = 3;
    BtHHost.BtHHC.aclPktsInFlight = 5;
    BtH_ForceDisconnectionComplete(i);
    EXPECT_EQ(clock_failed, 0u);
    EXPECT_EQ(role_failed, 0xFFFFFFFFu);
    EXPECT_EQ(mode_failed, 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Disconnection during RoleSwitch"));
    // The link's 3 packets are taken from the 5 counted for the controller.
    EXPECT_EQ(BtHHost.BtHHC.aclPktsInFlight, 2);
    EXPECT_TRUE(brutally_disconnected());
    EXPECT_TRUE(in_order(azurn_testing::layer_calls(),
                         {"BtL_LP_DisconnectInd 0", conn_event(MBT_ACL_DISCONN_ERROR_OTHER)}));
    // A type of NONE shows that the slot has been given up.
    EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_NONE);
    // A link claiming more than are counted clamps the count.
    const uint16_t j = link(2, BTH_LINK_SCO, 0x0022, BTH_DIR_LOCAL);
    BtHConn[j].pktsInFlight = 4;
    BtHHost.BtHHC.scoPktsInFlight = 1;
    BtH_ForceDisconnectionComplete(j);
    // 1 counted less 4 claimed is -3: the log shows the excess of 3, and the count stops at 0
    // instead of going negative.
    EXPECT_EQ(BtHHost.BtHHC.scoPktsInFlight, 0);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "HCI : bad SCO packet count 3"));
    EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_SCODISCONN_ERROR)));
}

} // namespace

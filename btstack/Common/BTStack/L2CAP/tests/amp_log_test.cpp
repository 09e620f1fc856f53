/*
 * Checks which controller L2CAP lets a channel's traffic move to, and what its traces say, by
 * calling the entry points and then reading the channel table and the captured log. One group
 * allocates a channel, feeds it start, move and traffic reports and reads the state kept in
 * BtLCOCh; the other has commands, control fields and channels traced and compares the text. The
 * log grows across calls, so tests clear it where earlier lines would spoil an exact comparison.
 * Tests that hang a local link record on a channel unhook it before returning, as the table
 * outlives them.
 */
#include "bt_l2cap_amp.h"
#include "bt_l2cap_log.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "l2cap_bench.h"
#include "ram_users.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using azurn_testing::log_lines;
using azurn_testing::logged;

// Stored lowest byte first: the channel dump below prints it as 66:55:44:33:22:11.
const uint8_t kAmpPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

class AmpSwitch : public l2cap_bench::L2capBench
{
  protected:
    uint8_t channel()
    {
        const uint8_t ch = BtL_Alloc_CO_Ch(kAmpPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr);
        EXPECT_NE(ch, BTL_INVALID_CH);
        return ch;
    }
};

TEST_F(AmpSwitch, WhoLeadsAMoveFollowsTheStartAndTheRequests)
{
    const uint8_t ch = channel();
    // Until a start is reported the slot has no leader, so even a local request is turned down.
    EXPECT_EQ(BtL_AmpSwitch_Req_MoveConnectionChannel(ch, BTL_AMP_LOCAL),
              BTL_AMP_NOT_CONNECTED_SLOT);
    // A start on controller 0 leaves the bit rate leading although the source is local; the table
    // below shows a local start on controller 1 giving BTL_AMP_LOCAL_LEADS.
    EXPECT_EQ(BtL_AmpSwitch_Ind_StartingConnectionChannel(ch, BTL_AMP_LOCAL, 0), BTL_AMP_DONE);
    EXPECT_EQ(BtLCOCh[ch].amp.state, BTL_AMP_BITRATE_LEADS);
    EXPECT_TRUE(logged("rt_post", "AMPSWITCH: Local wants to Create on BR/EDR"));
    // The lead can be taken upwards but not back: local takes it from the bit rate and remote from
    // local, while the bit rate is refused under local and local under remote.
    EXPECT_EQ(BtL_AmpSwitch_Req_MoveConnectionChannel(ch, BTL_AMP_BITRATE), BTL_AMP_OK);
    EXPECT_EQ(BtL_AmpSwitch_Req_MoveConnectionChannel(ch, BTL_AMP_LOCAL), BTL_AMP_OK);
    EXPECT_EQ(BtLCOCh[ch].amp.state, BTL_AMP_LOCAL_LEADS);
    EXPECT_EQ(BtL_AmpSwitch_Req_MoveConnectionChannel(ch, BTL_AMP_BITRATE), BTL_AMP_NOT_ALLOWED);
    EXPECT_TRUE(logged("rt_post", "AMPSWITCH: Source 2 may not move in state 3"));
    EXPECT_EQ(BtL_AmpSwitch_Req_MoveConnectionChannel(ch, BTL_AMP_REMOTE), BTL_AMP_OK);
    EXPECT_EQ(BtLCOCh[ch].amp.state, BTL_AMP_REMOTE_LEADS);
    EXPECT_EQ(BtL_AmpSwitch_Req_MoveConnectionChannel(ch, BTL_AMP_LOCAL), BTL_AMP_NOT_ALLOWED);
    // Controller 0 gives the lead to the bit rate for a local or remote source, and controller 1
    // gives it to the source itself. A start by the bit rate is accepted but changes no state;
    // source 3 and controller 0xFF are refused and leave the slot unconnected.
    const struct Case {
        uint32_t source, controller, state;
        uint32_t result;
    } starts[] = {{BTL_AMP_REMOTE, 0, BTL_AMP_BITRATE_LEADS, BTL_AMP_DONE},
                  {BTL_AMP_REMOTE, 1, BTL_AMP_REMOTE_LEADS, BTL_AMP_DONE},
                  {BTL_AMP_LOCAL, 1, BTL_AMP_LOCAL_LEADS, BTL_AMP_DONE},
                  {BTL_AMP_BITRATE, 0, BTL_AMP_NOT_CONNECTED, BTL_AMP_DONE},
                  {3, 0, BTL_AMP_NOT_CONNECTED, BTL_AMP_BAD_ARGUMENT},
                  {BTL_AMP_LOCAL, 0xFF, BTL_AMP_NOT_CONNECTED, BTL_AMP_BAD_ARGUMENT}};
    for (const Case &c : starts) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.controller);
        // Puts the slot back to not connected; without it the last three rows would find the lead
        // that the row before them left.
        BtL_AmpSwitch_InitSlot(ch);
        EXPECT_EQ(BtL_AmpSwitch_Ind_StartingConnectionChannel(ch, c.source, c.controller),
                  c.result);
        EXPECT_EQ(BtLCOCh[ch].amp.state, c.state);
    }
    EXPECT_EQ(BtL_AmpSwitch_InitSlot(8), BTL_AMP_BAD_CHANNEL);
}

TEST_F(AmpSwitch, TenTicksAverageTheRateAndTheTotalCountsKbits)
{
    const uint8_t ch = channel();
    BTL_CONN conn{};
    BtLCOCh[ch].Conn = &conn;
    BtL_AmpSwitch_Ind_StartingConnectionChannel(ch, BTL_AMP_LOCAL, 0);
    for (int tick = 0; tick < 10; ++tick) {
        // Each tick brings 1000 in direction 1. The average spans ten ticks, with those not yet
        // seen counting as zero, so it climbs by 100 a tick: 100 after the first, 1000 after the
        // tenth.
        BtL_AmpSwitch_Ind_DataTraffic(ch, 1, 1000);
        BtL_AmpSwitchTimer_Callback(0, 0);
        EXPECT_EQ(BtLCOCh[ch].amp.average[1], 100u * (tick + 1));
    }
    EXPECT_EQ(BtLCOCh[ch].amp.average[1], 1000u);
    EXPECT_EQ(BtLCOCh[ch].amp.average[0], 0u);
    // The rate is in kilobits, cut to a whole number: 1000 * 8 / 1024 is 7.8, hence 7. The
    // channel's own total stays in the reported unit, 10 * 1000.
    EXPECT_EQ(BtL_AmpSwitchHelper_GetTotalDataRate(1), 7u);
    EXPECT_EQ(BtLCOCh[ch].amp.total[1], 10000u);
    BtL_AmpSwitchDebug_DisplaySlotData(ch);
    EXPECT_TRUE(logged("rt_post", "Time Average :         in:       0 KB/s     out:       1 KB/s"));
    BtLCOCh[ch].Conn = nullptr;
    azurn_testing::users_reset();
}

TEST_F(AmpSwitch, TheRequirementNeverGoesBelowZero)
{
    const uint8_t ch = channel();
    EXPECT_EQ(BtL_AmpSwitch_Ind_DataTrafficRequirements(ch, 0, 5000), BTL_AMP_OK);
    // Traffic is taken off the announced requirement; 6000 against 5000 stops at 0 and does not
    // wrap.
    EXPECT_EQ(BtL_AmpSwitch_Ind_DataTraffic(ch, 0, 6000), BTL_AMP_OK);
    EXPECT_EQ(BtLCOCh[ch].amp.requirement[0], 0u);
    // The upper layer's directions are the other way round.
    EXPECT_EQ(BtL_SP_AddDataTrafficRequirements(ch, 0, 300), 1u);
    // Direction 0 of this call lands in index 1, and the clearing call below swaps its direction
    // in the same way.
    EXPECT_EQ(BtLCOCh[ch].amp.requirement[1], 300u);
    EXPECT_EQ(BtL_SP_ClearDataTrafficRequirements(ch, 0), 1u);
    EXPECT_EQ(BtLCOCh[ch].amp.requirement[1], 0u);
}

bool operator==(const BtL_ExtFlow &a, const BtL_ExtFlow &b)
{
    return a.id == b.id && a.serviceType == b.serviceType && a.maxSdu == b.maxSdu &&
           a.interArrival == b.interArrival && a.accessLatency == b.accessLatency &&
           a.flushTO == b.flushTO;
}

TEST_F(AmpSwitch, AnAmpLinksBestEffortSpecsTakeTheUnknownsOfItsChannels)
{
    // Unknown and known differ just in their third and fourth values, so a result that took one
    // unknown but kept the other known value matches neither.
    const BtL_ExtFlow unknown{1, 1, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const BtL_ExtFlow known{1, 1, 100, 1000, 0xFFFFFFFF, 0xFFFFFFFF};
    const BtL_ExtFlow guaranteed{1, 2, 100, 1000, 0xFFFFFFFF, 0xFFFFFFFF};
    const BtL_ExtFlow other{2, 1, 100, 1000, 0xFFFFFFFF, 0xFFFFFFFF};
    const struct Case {
        const char *name;
        uint32_t type;        // the link's controller
        BtL_ExtFlow tx, rx;   // the link's
        BtL_ExtFlow loc, rem; // the channel's own and the peer's
        bool onTheLink;       // the channel's AMP link is this one
        BtL_ExtFlow txAfter, rxAfter;
        const char *assertion; // raised, or none
    } cases[] = {
        {"all known", BTH_CTRLR_TYPE_80211, known, known, known, known, true, known, known,
         nullptr},
        {"the peer's size unknown", BTH_CTRLR_TYPE_80211, known, known, known, unknown, true,
         unknown, known, nullptr},
        {"the link's receive side unknown", BTH_CTRLR_TYPE_80211, known, unknown, known, known,
         true, known, unknown, nullptr},
        {"a channel on another link", BTH_CTRLR_TYPE_80211, known, known, unknown, unknown, false,
         known, known, nullptr},
        {"a guaranteed link", BTH_CTRLR_TYPE_80211, guaranteed, known, unknown, unknown, true,
         guaranteed, known, "BEST_EFFORT == ServType"},
        {"another identifier", BTH_CTRLR_TYPE_80211, known, known, other, unknown, true, unknown,
         known, "RxFlowSpec.Id == LocExtFlow.Id"},
        {"a BR/EDR link", BTH_CTRLR_TYPE_BREDR, known, known, known, known, true, known, known,
         "BTH_CTRLR_TYPE_BREDR != ampconn->type"},
    };
    const uint8_t ch = channel();
    BtHConnRec hci{}, otherHci{};
    hci.ConnHnd = 0x0101;
    otherHci.ConnHnd = 0x0102;
    BTL_CONN bredr{}, amp{}, otherAmp{};
    // The two AMP links differ in both HCI record and handle, so a channel tied to one cannot pass
    // for a channel of the other.
    amp.LPConn = &hci;
    amp.ConnHnd = 0x0101;
    otherAmp.LPConn = &otherHci;
    otherAmp.ConnHnd = 0x0102;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the assertions of the row before, which would otherwise be counted against this
        // one.
        azurn_testing::log_clear();
        amp.type = c.type;
        amp.u.amp.txFlow = c.tx;
        amp.u.amp.rxFlow = c.rx;
        BTL_COCH &chan = BtLCOCh[ch];
        chan.ctrlType = BTH_CTRLR_TYPE_80211;
        chan.Conn = &bredr;
        chan.ampConn = c.onTheLink ? &amp : &otherAmp;
        chan.LocExtFlow = c.loc;
        chan.RemExtFlow = c.rem;
        BtL_AggregateFlowSpec(&amp);
        // Compared here and not with EXPECT_EQ, whose templates would not find an operator== that
        // sits in this unnamed namespace.
        EXPECT_TRUE(amp.u.amp.txFlow == c.txAfter);
        EXPECT_TRUE(amp.u.amp.rxFlow == c.rxAfter);
        // A failed assertion is a log line and the call still returns, so rows that raise one have
        // their flow specs checked as well.
        const std::vector<std::string> asserted = log_lines("BT_LOG");
        if (c.assertion == nullptr)
            EXPECT_TRUE(asserted.empty()) << asserted.front();
        else
            EXPECT_TRUE(
                testing_drivers::logged_containing("BT_LOG", std::string("(") + c.assertion + ")"));
        EXPECT_EQ(testing_drivers::logged_containing("rt_post", "Can only aggregate BE Flow Specs"),
                  c.tx.serviceType != 1);
    }
    BtLCOCh[ch].Conn = nullptr;
    BtLCOCh[ch].ampConn = nullptr;
}

using Logs = l2cap_bench::L2capBench;

TEST_F(Logs, SignallingCommandsAreTracedByCode)
{
    // What a, b and c hold depends on the code: PSM and source CID for 0x02, two CIDs and a result
    // for 0x03. Results 1 and 4 of 0x05 both read NEG, and 0x0E prints just the low byte of
    // 0x0102.
    const struct Case {
        uint32_t direction;
        uint8_t code;
        uint16_t a, b, c;
        uint8_t id;
        const char *line;
    } cases[] = {
        {0, 0x02, 0x0003, 0x0040, 0, 5,
         "L2CAP RX [05] PSM: RFCOMM SOURCE CID: 0x40: CONNECTION_REQUEST"},
        {0, 0x02, 0x1001, 0x0041, 0, 6,
         "L2CAP RX [06] PSM: 1001 SOURCE CID: 0x41: CONNECTION_REQUEST"},
        {1, 0x05, 0x0040, 0, 0, 7,
         "L2CAP TX [07] SOURCE CID: 0x40 CFlag: 0 OK: CONFIGURE_RESPONSE"},
        {1, 0x05, 0x0040, 0, 1, 7,
         "L2CAP TX [07] SOURCE CID: 0x40 CFlag: 0 NEG: CONFIGURE_RESPONSE"},
        {1, 0x05, 0x0040, 0, 4, 7,
         "L2CAP TX [07] SOURCE CID: 0x40 CFlag: 0 NEG: CONFIGURE_RESPONSE"},
        {1, 0x03, 0x0040, 0x0050, 4, 8,
         "L2CAP TX [08] DEST CID: 0x40 SOURCE CID: 0x50 ERROR (NO RESOURCES AVAILABLE): "
         "CONNECTION_RESPONSE"},
        {0, 0x20, 0, 0, 0, 9, "L2CAP RX [09] <<unknown sig>> [20]"},
        {0, 0x0E, 0x0041, 0x0102, 0, 10,
         "L2CAP RX [0A] INIT CID: 0x41 DEST CTRLR ID: 0x2: MOVECHANNEL_REQUEST"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        azurn_testing::log_clear();
        BtL_Log_Signaling(c.direction, c.code, c.a, c.b, c.c, c.id);
        EXPECT_EQ(log_lines("BT_L2CAP"), std::vector<std::string>{c.line});
    }
}

TEST_F(Logs, ControlFieldsAreTracedAsIOrSFrames)
{
    // Bit 0 tells the kinds apart. 0x0513 has it set: function bits 2-3 are 0 (RR), bit 4 is P and
    // the high byte gives ReqSeq 5. 0x4304 has it clear: bits 1-6 give TxSeq 2, bits 8-13 ReqSeq
    // 3, and the top two bits, 01, the start of an SDU.
    BtL_Log_Control(1, 0x40, 0x0513);
    BtL_Log_Control(0, 0x41, 0x4304);
    EXPECT_EQ(log_lines("BT_L2CAP"),
              (std::vector<std::string>{
                  "L2CAP TX : CID 40 S-FRAME Control:513 FUN:RR ReqSeq:5 F:0 P:1",
                  "L2CAP RX : CID 41 I-FRAME Control:4304 SAR:S ReqSeq:3 F:0 TxSeq:2"}));
}

TEST_F(Logs, AChannelDumpsOneLineWhenFreeAndItsSettingsOtherwise)
{
    BtL_DumpChannelConfig(3);
    EXPECT_EQ(log_lines("rt_post"), std::vector<std::string>{"Idx  3  is free"});
    const uint8_t ch = BtL_Alloc_CO_Ch(kAmpPeer, 0x0003, BTH_CTRLR_TYPE_BREDR, nullptr);
    azurn_testing::log_clear();
    BTL_CONN conn{};
    BtLCOCh[ch].Conn = &conn;
    BtLCOCh[ch].remoteCid = 0x51;
    BtLCOCh[ch].locRfc.mode = 3;
    BltUser *user = azurn_testing::load_ram_user(3);
    snprintf(user->name, sizeof user->name, "phone");
    user->nameState = 2;
    BtLCOCh[ch].UserHandle = 3;
    BtL_RT_ChDump(ch);
    const auto lines = log_lines("rt_post");
    // Must stop the test on a mismatch, as the lines are indexed next.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Idx  0  PSM 0x0003  LCID 40  DCID 51  66:55:44:33:22:11  phone");
    EXPECT_TRUE(
        lines[1].starts_with("InMTU  672  OutMTU  672  TxPolicy Low Latency  FCS 1  Mode 3"));
    EXPECT_TRUE(lines[2].starts_with("Loc : TxWin 20"));
    EXPECT_EQ(log_lines("BT_L2CAP"),
              std::vector<std::string>{"L2CAP CH : RFCOMM | LocCID: 0x40 | RemCID: 0x51 | InMTU: "
                                       "672 | OutMTU: 672 | State: CLOSED"});
    BtLCOCh[ch].Conn = nullptr;
    azurn_testing::users_reset();
}

TEST_F(Logs, TheChannelsDumpIsWrittenWholeEachTimeItIsAsked)
{
    BtL_ShowStructs();
    const auto once = log_lines("rt_post");
    // With all channels free, each takes two lines, one of them the "____" rule, after or around
    // two lines for the dump as a whole.
    ASSERT_EQ(once.size(), 2u + 2 * BTL_MAX_CO_CH);
    EXPECT_EQ(std::count(once.begin(), once.end(), "____"), BTL_MAX_CO_CH);
    BtL_ShowStructs();
    // The log is not cleared in between, so it must hold the first dump followed by an identical
    // second one.
    auto twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(log_lines("rt_post"), twice);
}

} // namespace

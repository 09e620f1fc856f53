/*
 * Checks the commands that change an established link: sniff and active mode, time-outs, packet
 * types, role switch, link policy, clock and quality of service. A test edits the link's record,
 * makes the request and compares the queued bytes, or, where no command may go out, the answer
 * given on the spot. Answers arrive through two recording callbacks that fill file-level vectors,
 * or, when the caller passes no callback, as notifications from the default one. The fixture
 * starts every test with empty result vectors and a fresh link whose index is kept in i_.
 */
#include "azurn_msgs.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sniff.h"
#include "blm_pool.h"
#include "btk_buf.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using hci_bench::Bytes;

struct ModeResult {
    uint32_t success;
    Bytes address;
    uint8_t mode;
    uint16_t interval;
};
std::vector<ModeResult> mode_results;

void mode_cb(uint32_t success, const uint8_t *address, uint8_t mode, uint16_t interval)
{
    // The six address bytes are copied, so the record does not depend on the pointer after the
    // callback returns.
    mode_results.push_back({success, Bytes(address, address + 6), mode, interval});
}

struct RoleResult {
    uint32_t status;
    uint32_t role;
};
std::vector<RoleResult> role_results;

void role_cb(uint32_t status, const uint8_t *, uint32_t role, void *)
{
    role_results.push_back({status, role});
}

// An established, active ACL link of peer 1 (handle 0x0021), local side master, sniff parameters
// (4, 800, 2).
class LinkPolicy : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        mode_results.clear();
        role_results.clear();
        BtH_Set_SniffMngtParameters(4, 800, 2, 5000);
        i_ = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
        // Role switch is bit 0x01 and sniff is 0x04 in the policy, which gives the values 0x0001,
        // 0x0004 and 0x0005 met in the tests below.
        BtHConn[i_].policyAllowed = BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF;
        BtHConn[i_].policyWritten = BTH_POLICY_NONE_WRITTEN;
    }
    // Builds the expected packet: type 0x01, opcode low byte first, parameter count, parameters.
    static Bytes command(uint16_t opcode, const Bytes &params)
    {
        Bytes b = {0x01, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                   static_cast<uint8_t>(params.size())};
        b.insert(b.end(), params.begin(), params.end());
        return b;
    }
    uint16_t i_ = BTH_INVALID_IDX;
};

TEST_F(LinkPolicy, SniffOnALinkWhosePolicyLacksItIsAnsweredAtOnce)
{
    BtHConn[i_].policyAllowed = BTH_POLICY_ROLE_SWITCH;
    BtHConn[i_].sniffInterval = 0x0123;
    BtH_Set_ConnMode(mode_cb, peer(1), 2, 0x0320);
    EXPECT_TRUE(hci_bench::queued().empty());
    ASSERT_EQ(mode_results.size(), 1u);
    EXPECT_EQ(mode_results[0].success, 0u);
    EXPECT_EQ(mode_results[0].address, peer_bytes(1));
    EXPECT_EQ(mode_results[0].mode, 0);
    // The answer carries the interval held in the link's record, not the 0x0320 asked for.
    EXPECT_EQ(mode_results[0].interval, 0x0123);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "sniff mode not supported, or cmd disallowed"));
    EXPECT_EQ(BtH_Read_ModeunderChange(peer(1)), 0);
}

TEST_F(LinkPolicy, SniffIntervalsAreEven)
{
    struct Case {
        uint16_t asked;
        uint16_t sent;
    };
    // 0x0321 is 801 and goes out as 800, 0xFFFF takes the configured 800, and 16 is even and below
    // that, so it is sent unchanged.
    for (const Case &c : {Case{0x0321, 0x0320}, Case{0xFFFF, 800}, Case{0x0010, 0x0010}}) {
        SCOPED_TRACE(c.asked);
        BtH_ClearCommandQueue();
        // The previous pass left a mode change pending, so the flag is cleared to give each case
        // the same start.
        BtHConn[i_].modeChangePending = 0;
        BtH_Set_ConnMode(nullptr, peer(1), 2, c.asked);
        EXPECT_EQ(hci_bench::queued(),
                  (std::vector<Bytes>{
                      command(0x0803, {0x21, 0x00, static_cast<uint8_t>(c.sent),
                                       static_cast<uint8_t>(c.sent >> 8), 12, 0, 4, 0, 2, 0})}));
        EXPECT_EQ(BtH_Read_ModeunderChange(peer(1)), 1);
    }
    EXPECT_TRUE(mode_results.empty());
}

TEST_F(LinkPolicy, ActiveIsAskedOnlyOfALinkInSniff)
{
    // The link is already active, so there is nothing to leave: the request is answered through
    // the callback and no command is queued.
    BtH_Set_ConnMode(mode_cb, peer(1), 0, 0xFFFF);
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "these modes are not supported 1"));
    ASSERT_EQ(mode_results.size(), 1u);
    BtHConn[i_].mode = 2;
    BtH_Set_ConnMode(mode_cb, peer(1), 0, 0xFFFF);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0804, {0x21, 0x00})}));
    // The callback is kept in the link's record until the mode change is reported, so the result
    // count stays at 1 here.
    EXPECT_EQ(BtHConn[i_].connModeCb, &mode_cb);
    BtH_Set_ConnMode(mode_cb, peer(5), 0, 0xFFFF);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "bad link idx"));
    EXPECT_EQ(mode_results.size(), 1u) << "no callback without link";
}

TEST_F(LinkPolicy, BackToActiveLeavesSniffOutOfAManagedLinksPolicy)
{
    BtHConn[i_].sniffManagement = 1;
    BtHConn[i_].policyWritten = BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF;
    BtH_Set_ConnModeDefault_Cb(1, peer(1), 0, 0);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MBT_MODE_CMODE_ACTIVE, 0}}));
    EXPECT_EQ(BtHConn[i_].policyWritten, BTH_POLICY_ROLE_SWITCH);
    // The policy written without sniff is 0x0001, role switch alone.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x080D, {0x21, 0x00, 0x01, 0x00})}));
    // Stopped so that the idle timer cannot act on the link during the rest of the test.
    BtH_StopSniffIdleTimer(i_);
    azurn_testing::clear_hci_notifications();
    BtH_Set_ConnModeDefault_Cb(0, peer(1), 2, 0);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MBT_MODE_CMODE_ERROR, 0}}));
}

TEST_F(LinkPolicy, TimeOutsAreSentInSlots)
{
    struct Case {
        const char *name;
        void (*set)(uint16_t, uint32_t);
        uint16_t opcode;
        uint32_t milliseconds;
        uint16_t sent;
    };
    // A slot is 0.625 ms, so 100 ms is 160 slots and 20000 ms is 32000. One millisecond is 1.6
    // slots and is cut to 1, while 0xFFFF is sent as 0, the value that means no automatic flush.
    const Case cases[] = {
        {"flush 100 ms", BtH_Set_FlushTO, 0x0C28, 100, 160},
        {"flush never", BtH_Set_FlushTO, 0x0C28, 0xFFFF, 0},
        {"flush 1", BtH_Set_FlushTO, 0x0C28, 1, 1},
        {"supervision 20 s", BtH_Set_LinkTO, 0x0C37, 20000, 32000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_ClearCommandQueue();
        c.set(0x0021, c.milliseconds);
        EXPECT_EQ(hci_bench::queued(),
                  (std::vector<Bytes>{command(c.opcode, {0x21, 0x00, static_cast<uint8_t>(c.sent),
                                                         static_cast<uint8_t>(c.sent >> 8)})}));
    }
}

TEST_F(LinkPolicy, PacketTypesGoToTheDevicesAclLinkOnly)
{
    BtH_Change_ACL_PacketType(peer(1), 0xCC18);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x040F, {0x21, 0x00, 0x18, 0xCC})}));
    BtH_ClearCommandQueue();
    BtH_Change_ACL_PacketType(peer(2), 0xCC18);
    BtH_Change_ACL_PacketType(nullptr, 0xCC18);
    EXPECT_TRUE(hci_bench::queued().empty()) << "no link, nothing";
}

TEST_F(LinkPolicy, ARoleAlreadyHeldIsAnsweredWithoutACommand)
{
    // The link was set up from the local side, which is therefore already master, the role asked
    // for by 0.
    BtH_RoleSwitch(role_cb, peer(1), 0);
    EXPECT_TRUE(hci_bench::queued().empty());
    ASSERT_EQ(role_results.size(), 1u);
    EXPECT_EQ(role_results[0].status, 1u);
    // The default reports it as not allowed.
    BtH_RoleSwitch(nullptr, peer(1), 0);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MBT_ROLE_CHG_NOT_ALLOWED, 0}}));
}

// Allocation callback for an empty pool: tells the pool to give up, so that a request for a buffer
// fails at once.
uint32_t give_up(uint32_t)
{
    return BLM_POOL_CB_GIVE_UP;
}

TEST_F(LinkPolicy, ARoleSwitchThatCannotBeSentIsAFailure)
{
    // Every pool empty, and an empty pool gives up rather than waits.
    BLM_POOL *pools[] = {&BtKPoolBufTiny, &BtKPoolBufSmall, &BtKPoolBufMedium, &BtKPoolBufLarge};
    std::vector<BLM_BUF *> held;
    // Takes buffers until none is left and keeps them, because they must be given back at the end
    // of the test.
    while (BLM_BUF *b = BtK_Buf_TryAllocEx(7, BTH_CMD_HEADER))
        held.push_back(b);
    BLM_POOL_ALLOC_CB before[4];
    for (int k = 0; k < 4; ++k)
        before[k] = BLM_Pool_SetAllocCb(pools[k], give_up);
    BtH_RoleSwitch(role_cb, peer(1), 1);
    BtH_RoleSwitch(nullptr, peer(1), 1);
    // The callbacks and buffers are restored before the first ASSERT, which would leave the test
    // early and let later tests run with empty pools.
    for (int k = 0; k < 4; ++k)
        BLM_Pool_SetAllocCb(pools[k], before[k]);
    for (BLM_BUF *b : held)
        BtK_Buf_FreeEx(b);
    ASSERT_EQ(role_results.size(), 1u);
    EXPECT_EQ(role_results[0].status, BTH_ROLE_SWITCH_NOT_SENT);
    EXPECT_EQ(role_results[0].role, 0u);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MBT_ROLE_CHG_NOT_ALLOWED, 0}}))
        << "never reported as a switch done";
    // The callback has had its answer, so none may stay in the record for a later role change to
    // call again.
    EXPECT_EQ(BtHConn[i_].roleSwitchCb, nullptr);
}

TEST_F(LinkPolicy, ARoleSwitchIsAskedAndItsResultReported)
{
    BtH_RoleSwitch(nullptr, peer(1), 1);
    Bytes params = peer_bytes(1);
    params.push_back(1);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x080B, params)}));
    struct Case {
        uint32_t status;
        uint32_t role;
        uint32_t message;
    };
    // With status 0 the role picks the message. With an error the role is ignored: 0x35 reports a
    // failed switch and 0x0C one that is not allowed.
    const Case cases[] = {{0, 0, MBT_ROLE_MASTER},
                          {0, 1, MBT_ROLE_SLAVE},
                          {0x35, 1, MBT_ROLE_SWITCH_FAILED},
                          {0x0C, 1, MBT_ROLE_CHG_NOT_ALLOWED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        azurn_testing::clear_hci_notifications();
        BtH_RoleSwitchDefault_Cb(c.status, peer(1), c.role, nullptr);
        EXPECT_EQ(azurn_testing::hci_notifications(),
                  (std::vector<std::pair<uint32_t, uint32_t>>{{c.message, 0}}));
    }
}

TEST_F(LinkPolicy, RoleSwitchLeavesThePolicyOnlyWhileMaster)
{
    BtHConn[i_].role = 1;
    BtH_DisableRoleSwitchInLinkPolicy(i_);
    EXPECT_TRUE(hci_bench::queued().empty());
    // As slave the recorded policy is not touched either.
    EXPECT_EQ(BtHConn[i_].policyWritten, BTH_POLICY_NONE_WRITTEN);
    BtHConn[i_].role = 0;
    BtH_DisableRoleSwitchInLinkPolicy(i_);
    // Taking role switch (0x01) out of the allowed 0x0005 leaves 0x0004.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x080D, {0x21, 0x00, 0x04, 0x00})}));
    BtH_DisableRoleSwitchInLinkPolicy(6);
}

TEST_F(LinkPolicy, ALinkBeingSetUpKeepsItsPolicyForTheCompletion)
{
    BtHConn[i_].ConnHnd = BTH_CONN_PENDING;
    BtH_DisableRoleSwitchInLinkPolicy(i_);
    // A pending link has no handle to address a command to, so the reduced policy is just recorded
    // in policyWritten.
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_EQ(BtHConn[i_].policyWritten, BTH_POLICY_SNIFF);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Cnx pending: RS policy -> Cnx Complete"));
}

TEST_F(LinkPolicy, TheAfhClassificationNeverNamesChannel79)
{
    const uint8_t map[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BtH_SetAFHHostChannelClassification(map);
    // Channels run from 0 to 78. Bit 79 is the top bit of the tenth byte, so that byte goes from
    // 0xFF to 0x7F.
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{
                  command(0x0C3F, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}));
}

TEST_F(LinkPolicy, TheClockIsReadOfTheLinkOrLocally)
{
    EXPECT_EQ(BtH_Read_Clock(nullptr, peer(1)), 1u);
    EXPECT_EQ(BtH_Read_Clock(nullptr, peer(4)), 0u);
    // The link's clock is read with its handle and selector 1. Without a link the call returns 0
    // but still queues a read of the local clock, with handle 0 and selector 0.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x1407, {0x21, 0x00, 0x01}),
                                                       command(0x1407, {0x00, 0x00, 0x00})}));
    EXPECT_EQ(BtH_Read_Clock_Offset(nullptr, peer(4)), 0u);
    EXPECT_EQ(BtH_Read_Clock_Offset(nullptr, peer(1)), 1u);
    // A null callback is replaced by the default one in the link's record.
    EXPECT_EQ(BtHConn[i_].clockOffsetCb, &BtH_Read_Clock_OffsetDefault_Cb);
}

TEST_F(LinkPolicy, QosAndFlowSpecificationLayouts)
{
    BtH_LP_QoSReq(0x0021, 1, 0x11223344, 2, 3, 4);
    BtH_LP_FlowSpecificationReq(0x0021, 1, 2, 5, 6, 7, 8);
    // Both commands carry four 32-bit values, low byte first, so 0x11223344 becomes 44 33 22 11.
    // The flow specification has one more byte ahead of them, the direction, which makes 21
    // parameter bytes against 20.
    EXPECT_EQ(
        hci_bench::queued(),
        (std::vector<Bytes>{command(0x0807, {0x21, 0x00, 0x00, 0x01, 0x44, 0x33, 0x22, 0x11, 2, 0,
                                             0,    0,    3,    0,    0,    0,    4,    0,    0, 0}),
                            command(0x0810, {0x21, 0x00, 0x00, 0x01, 0x02, 5, 0, 0, 0, 6, 0,
                                             0,    0,    7,    0,    0,    0, 8, 0, 0, 0})}));
}

} // namespace

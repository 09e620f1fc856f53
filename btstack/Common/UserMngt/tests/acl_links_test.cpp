/*
 * Runs the stack against a scripted fake controller and checks how ACL links are accepted,
 * refused, lost and timed out. A test starts the stack, injects HCI events as the controller would
 * send them, and waits for the commands or notifications that answer them. The stack's user data
 * is changed inside locked(), which keeps the test out of the stack's way. settled() lets pending
 * work finish, so that a check for something that did not happen means something.
 */
#include "blt_pum_links.h"
#include "blt_pum_pairing.h"
#include "blt_pum_user_cmds.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_interface.h"
#include "bt_hci_pairing.h"
#include "bt_hci_security.h"
#include "fake_controller_vendors.h"
#include "pum_bench.h"
#include "recorded_calls.h"
#include "stack_log.h"

#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::Script;
using namespace pum_bench::hci;
using pum_bench::Note;
using pum_bench::peer;
using pum_bench::with;

// The stack is started by the test body and not by the framework, because the controller's
// personality and its scripted answers must be in place before the first command.
class AclLinks : public pum_bench::StartedStack
{
  protected:
    // Empty on purpose: start() calls StartedStack::SetUp itself once the controller is prepared.
    void SetUp() override {}
    void start(bool marvell = false)
    {
        if (marvell)
            azurn_testing::marvell_personality(fake_);
        // These commands get just a Command Status of success. The event that completes them is
        // left to the test, which can so check the state in between.
        for (uint16_t op :
             {kCreateConnection, kDisconnect, kAccept, kReject, kRemoteName, kExitSniff})
            fake_.script(op, Script::command_status(0));
        StartedStack::SetUp();
        open_store();
        azurn_testing::log_clear();
    }
    // A Connection Request of peer address a for an ACL link.
    void incoming(const Bytes &a) { fake_.inject_event(0x04, with(a, {0x0C, 0x02, 0x5A, 0x01})); }
    // Injects a successful Remote Name Request Complete. The event carries a name field of 248
    // bytes filled up with zeros, so the name may not be longer than that.
    void name_complete(const Bytes &a, const std::string &name)
    {
        Bytes n(248, 0);
        memcpy(n.data(), name.data(), name.size());
        fake_.inject_event(0x07, with(with({0x00}, a), n));
    }
    // The user of peer a, in RAM, stored first when it is not.
    static uint16_t stored_user(const Bytes &a)
    {
        return locked([&a] {
            const uint16_t h = BLM_USER_Load(a.data());
            // Indexes 0 to 4 are taken as stored. A higher one means the user has no record yet,
            // and the 0 passed below asks for a new one.
            if (BLM_USER_GetFlashIndex(h) > 4)
                BLT_PUM_User_FlashStore(BLM_USER_GetRamUser(h), 0);
            return h;
        });
    }
};

// A running pairing makes the stack turn away a second device at once: the reject is the answer to
// the request itself, with neither a name request nor an accept before it.
TEST_F(AclLinks, AnIncomingConnectionDuringASimplePairingIsRefusedBeforeAnyName)
{
    start();
    const Bytes a = peer(1);
    const uint16_t h = linked_user(a.data(), 0x21);
    locked([h, &a] {
        BtH_BC_WriteSimplePairingMode(1);
        BLM_USER_GetRamUser(h)->lmpFeatures[6] = 0x08; // Simple Pairing
        BtH_IOCapabilityReceived_DefaultCb(a.data(), BLT_PUM_DISPLAY_YESNO, 0, 0);
        return 0;
    });
    fake_.inject_event(0x31, a); // IO Capability Request: the pairing runs
    ASSERT_TRUE(commands_reach(kIoCapabilityReply, 1));
    incoming(peer(2));
    ASSERT_TRUE(commands_reach(kReject, 1));
    // 0x0D is the HCI error for a connection rejected for limited resources.
    EXPECT_EQ(fake_.commands(kReject)[0].params, with(peer(2), {0x0D}));
    EXPECT_TRUE(fake_.commands(kRemoteName).empty());
    EXPECT_TRUE(fake_.commands(kAccept).empty());
}

// Follows the incoming connection through its two waits: first the sniffing link must report
// active mode, then the caller's name must arrive, and only then is the link accepted.
TEST_F(AclLinks, AnIncomingConnectionWaitsForTheOtherLinksActiveModeAndTheName)
{
    start();
    const Bytes a = peer(1);
    const uint16_t sniffing = linked_user(a.data(), 0x21);
    // A Mode Change with success for handle 0x0021, mode 2 and interval 0x0020, which is 32 slots
    // of 0.625 ms or 20 ms.
    fake_.inject_event(0x14, {0x00, 0x21, 0x00, 0x02, 0x20, 0x00}); // sniff
    ASSERT_TRUE(hears(MBT_MODE_CMODE_SNIFF, sniffing));
    const Bytes b = peer(2);
    incoming(b);
    ASSERT_TRUE(commands_reach(kExitSniff, 1));
    EXPECT_EQ(fake_.commands(kExitSniff)[0].params, (Bytes{0x21, 0x00}));
    // Without this wait the next check could pass simply because the stack had not got round to
    // asking for the name.
    settled();
    EXPECT_TRUE(fake_.commands(kRemoteName).empty()) << "no name before the other link is active";
    const uint16_t h = locked([&b] { return BLM_USER_GetUserFromBDAdd(b.data()); });
    EXPECT_EQ(user_copy(h).state, BLT_PUM_ST_INCOMING_WAIT_MODES);
    // The same event with mode 0 ends the first wait.
    fake_.inject_event(0x14, {0x00, 0x21, 0x00, 0x00, 0x00, 0x00}); // active
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    const Bytes asked = fake_.commands(kRemoteName)[0].params;
    EXPECT_EQ(Bytes(asked.begin(), asked.begin() + 6), b);
    EXPECT_TRUE(fake_.commands(kAccept).empty()) << "not before the name";
    name_complete(b, "Pilot's phone");
    ASSERT_TRUE(commands_reach(kAccept, 1));
    EXPECT_EQ(fake_.commands(kAccept)[0].params, with(b, {0x01})) << "the local side stays slave";
    const BltUser u = user_copy(h);
    EXPECT_STREQ(u.name, "Pilot's phone");
    // 3 is the state BLT_PUM_User_GiveName leaves, so the name came from the event and not from a
    // record.
    EXPECT_EQ(u.nameState, 3);
    EXPECT_NE(u.classOfDevice, 0xFFFFFFFFu) << "not the unknown class of a link being set up";
}

// Role 0x00 in the accept asks to become master and 0x01 to stay slave. Settings 0 and 1 give
// slave, 2 and 4 give master.
TEST_F(AclLinks, TheAcceptAsksForMasterBySetting)
{
    start();
    struct Case {
        uint32_t setting;
        uint8_t role;
    } const cases[] = {{0, 0x01}, {1, 0x01}, {2, 0x00}, {4, 0x00}};
    uint8_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        AZURN_CFG_BT_Set_AutoRoleSwitch(c.setting);
        const Bytes a = peer(n);
        // Counted before the request, so that the wait below needs a new accept and is not met by
        // one from an earlier case.
        const size_t accepts = fake_.commands(kAccept).size();
        incoming(a);
        ASSERT_TRUE(commands_reach(kRemoteName, n));
        name_complete(a, "Phone");
        ASSERT_TRUE(commands_reach(kAccept, accepts + 1));
        EXPECT_EQ(fake_.commands(kAccept).back().params, with(a, {c.role}));
        // The connection fails: the next request takes the slot.
        fake_.inject_event(0x03, with(with({0x08, uint8_t(0x30 + n), 0x00}, a), {0x01, 0x00}));
        settled();
        ++n;
    }
}

// The setting is 0, which alone gives slave as in the test above, so the master role asked for
// here comes from the controller and the peer's address part.
TEST_F(AclLinks, AMarvellControllerAsksForMasterOfThePeersItMustLead)
{
    start(true);
    AZURN_CFG_BT_Set_AutoRoleSwitch(0);
    struct Case {
        uint8_t uap;
        uint8_t role;
    } const cases[] = {{0x00, 0x00}, {0x44, 0x01}};
    uint8_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.uap));
        // The second argument sets the address part under test, while n keeps the two peers
        // different.
        const Bytes a = peer(n, c.uap);
        incoming(a);
        ASSERT_TRUE(commands_reach(kRemoteName, n));
        name_complete(a, "Phone");
        ASSERT_TRUE(commands_reach(kAccept, n));
        EXPECT_EQ(fake_.commands(kAccept).back().params, with(a, {c.role}));
        // Status 0x08 reports the connection as failed, so no link remains when the next case
        // begins.
        fake_.inject_event(0x03, with(with({0x08, uint8_t(0x30 + n), 0x00}, a), {0x01, 0x00}));
        settled();
        ++n;
    }
}

// The rows show the rule: a lost user is discovered again when it is stored, its sdpStatus is 0
// and it was not being stopped. A disconnection asked for locally prevents this for a started user
// but not for one still coming in.
TEST_F(AclLinks, DisconnectionsDisableOrRediscoverByCauseStateAndStore)
{
    start();
    AZURN_CFG_BT_Set_SDPAutoReconnect(1);
    enum Cause { Local, Remote, Timeout };
    size_t disconnects = 0;
    struct Case {
        const char *name;
        Cause cause;
        uint8_t state;
        bool stored;
        uint32_t sdpStatus;
        bool rediscovered;
    } const cases[] = {
        {"remote, started, stored", Remote, BLT_PUM_ST_STARTED, true, 0, true},
        {"time-out, idle, stored", Timeout, BLT_PUM_ST_IDLE, true, 0, true},
        {"time-out, idle, never stored", Timeout, BLT_PUM_ST_IDLE, false, 0, false},
        {"local, started, stored", Local, BLT_PUM_ST_STARTED, true, 0, false},
        {"local, incoming, stored", Local, BLT_PUM_ST_INCOMING_NAME, true, 0, true},
        {"remote, stopping, stored", Remote, BLT_PUM_ST_STOPPING, true, 0, false},
        {"remote, discovered, stored", Remote, BLT_PUM_ST_STARTED, true, 5, false},
    };
    uint8_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored rows share peer 1 and its record. The row that is never stored takes an address
        // of its own, peer 0x13 for n = 3, so that no record of it exists.
        const Bytes a = peer(c.stored ? 1 : uint8_t(0x10 + n));
        const uint16_t handle = static_cast<uint16_t>(0x20 + n);
        const uint16_t h =
            c.stored ? stored_user(a) : locked([&a] { return BLM_USER_Load(a.data()); });
        linked_user(a.data(), handle);
        locked([&] {
            BltUser *u = BLM_USER_GetRamUser(h);
            // The state is written directly after linking, which puts the user into the row's
            // situation without running the whole start or stop.
            u->state = c.state;
            u->sdpStatus = c.sdpStatus;
            // One counted user, so that the zero expected at the end proves the disconnection was
            // counted down.
            BLTUserMaster.count = 1;
            if (c.cause == Local)
                BtK_CM_BBDisconnReq(h);
            return 0;
        });
        if (c.cause == Local) {
            // The counter goes up only in local rows, since these alone send a Disconnect command.
            ASSERT_TRUE(commands_reach(kDisconnect, ++disconnects));
        }
        azurn_testing::log_clear();
        // Stored rows may reuse the same handle, so earlier notifications are counted and the wait
        // asks for one more.
        const size_t before = heard_count(MBPUM_EVT_USER_DISCONNECTED, h);
        // HCI reasons: 0x08 is a connection time-out, 0x13 a disconnection by the remote user,
        // 0x16 one by the local host.
        const uint8_t reason = c.cause == Timeout ? 0x08 : c.cause == Remote ? 0x13 : 0x16;
        fake_.inject_event(0x05, {0x00, uint8_t(handle), 0x00, reason});
        ASSERT_TRUE(hears(MBPUM_EVT_USER_DISCONNECTED, h, before));
        settled();
        EXPECT_EQ(discovery_logged(h), c.rediscovered);
        EXPECT_EQ(user_copy(h).state, c.rediscovered ? BLT_PUM_ST_SDP : BLT_PUM_ST_IDLE);
        EXPECT_EQ(user_copy(h).disconnState, c.cause == Timeout ? 3 : 4);
        EXPECT_EQ(BLTUserMaster.count, 0u);
        // The next row's peer takes a slot of its own.
        locked([h] {
            // A null address empties the slot, but the record in the store stays for the next
            // stored row.
            BLT_PUM_User_Init(BLM_USER_GetRamUser(h), nullptr, nullptr);
            return 0;
        });
        ++n;
    }
}

// The start goes through two failures. A name request that times out does not end it, since
// discovery is still asked for; the page time-out during discovery does.
TEST_F(AclLinks, APageTimeOutWhileStartingEndsTheStartWithReasonOne)
{
    start();
    const Bytes a = peer(1);
    const uint16_t h = stored_user(a);
    // Every page of the device times out.
    fake_.script(kCreateConnection, Script::handle([a](azurn_testing::FakeController &f,
                                                       const azurn_testing::HciCommand &) {
                     // The status accepts the command, then Connection Complete with 0x04, page
                     // timeout, reports its failure.
                     f.command_status(kCreateConnection, 0);
                     f.inject_event(0x03, with(with({0x04, 0x00, 0x00}, a), {0x01, 0x00}));
                 }));
    post(MBPUM_CMD_START_USER, h);
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    EXPECT_EQ(user_copy(h).state, BLT_PUM_ST_STARTING);
    fake_.inject_event(0x07, with(with({0x04}, a), Bytes(248, 0)));
    ASSERT_TRUE(discovery_asked(h));
    // The discovery pages the device as the SDP client does.
    locked([&a] {
        BtK_CM_BBConnReq(a.data());
        return 0;
    });
    // The reason lies above the handle: for user 2 the parameter is 0x10002, with
    // BLT_PUM_START_KO_PAGE_TIMEOUT in bits 16-23.
    ASSERT_TRUE(hears(MBPUM_EVT_START_USER_KO, h | 1u << 16));
    EXPECT_EQ(user_copy(h).state, BLT_PUM_ST_IDLE);
    // The failed start must also give up its place as the active one.
    EXPECT_EQ(locked([] { return BLTPUMStartUserActive; }), BLT_PUM_NO_USER);
}

// Completes an accepted connection and checks what follows: the features of the new link are
// requested and the user is counted.
TEST_F(AclLinks, AnAcceptedIncomingLinkIsCountedAndItsFeaturesRead)
{
    start();
    // Scripted here because start() leaves this command out. The status alone is enough, as the
    // test checks the request and not the features.
    fake_.script(kReadRemoteFeatures, Script::command_status(0));
    const Bytes a = peer(1);
    incoming(a);
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    name_complete(a, "Phone");
    ASSERT_TRUE(commands_reach(kAccept, 1));
    fake_.inject_event(0x03, with(with({0x00, 0x21, 0x00}, a), {0x01, 0x00}));
    ASSERT_TRUE(commands_reach(kReadRemoteFeatures, 1));
    EXPECT_EQ(fake_.commands(kReadRemoteFeatures)[0].params, (Bytes{0x21, 0x00}));
    settled();
    const uint16_t h = locked([&a] { return BLM_USER_GetUserFromBDAdd(a.data()); });
    EXPECT_EQ(BLTUserMaster.count, 1u);
    // The link is up but nothing has been paired, so the index is the mark for a user not
    // authenticated and not a record number.
    EXPECT_EQ(user_copy(h).flashIndex, BLM_USER_NOT_AUTHENTICATED);
    EXPECT_EQ(BLT_PUM_User_Count(), 1u);
}

} // namespace

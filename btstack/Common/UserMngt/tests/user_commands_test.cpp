/*
 * Drives user-management commands through a running stack and checks the events heard, the user's
 * RAM copy and the HCI commands sent. A case posts a command, waits until its HCI command reaches
 * the scripted controller, then plays the controller's answer with inject_event. The scripts
 * return just a command status, so a name request or a connection stays pending until its
 * completion is injected. Stack state is prepared and read inside locked(), while cases that
 * expect silence first call flush().
 */
#include "blt_pum_links.h"
#include "blt_pum_pairing.h"
#include "blt_pum_user_cmds.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "fresh_process.h"
#include "pum_bench.h"
#include "recorded_calls.h"
#include "stack_log.h"

#include "ozl/sup_timer.h"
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

// Packs a refusal as the event carries it: the handle in the low 16 bits, the reason above it. For
// handle 6 and reason 6 the value is 0x00060006. The shift binds tighter than the OR, so no
// parentheses are needed.
uintptr_t ko(uint16_t h, uint32_t reason)
{
    return h | reason << 16;
}

class UserCommands : public pum_bench::StartedStack
{
  protected:
    void SetUp() override
    {
        // The scripts are set before the stack starts, so the first of these commands already
        // finds its answer. Status 0 accepts a command without completing it, which lets a case
        // hold a request open for as long as it needs.
        for (uint16_t op : {kInquiry, kCreateConnection, kDisconnect, kCreateConnectionCancel,
                            kRemoteName, kRemoteNameCancel})
            fake_.script(op, Script::command_status(0));
        StartedStack::SetUp();
        open_store();
        azurn_testing::log_clear();
    }
    // Every command posted so far has been handled: a settings request behind them was answered.
    void flush()
    {
        // The count is taken before posting, so an answer to an earlier flush with the same 0x5E77
        // is not mistaken for this one.
        const size_t before = heard_count(MBPUM_CMD_GETSETTINGS, 0x5E77);
        post(MBPUM_CMD_GETSETTINGS, 0x5E77);
        ASSERT_TRUE(hears(MBPUM_CMD_GETSETTINGS, 0x5E77, before));
    }
    // A record of peer a in the store, with that handle; its user is not in RAM.
    static uint16_t stored(const Bytes &a, uint8_t handle)
    {
        // The record is written straight to the store, so the flash table has to be refreshed
        // afterwards for the handle to be found. The RAM users are not touched, which separates
        // this from stored_in_ram().
        return locked([&] {
            BLM_USER_FLASH_RECORD r{};
            memcpy(r.address, a.data(), 6);
            r.userHandle = handle;
            user_FlashCreate(&r);
            BLM_USER_UpdateTabFlash();
            return static_cast<uint16_t>(handle);
        });
    }
    // The stored user of peer a, started, with an ACL link of handle 0x21.
    uint16_t started_linked(const Bytes &a)
    {
        // The start procedure is skipped: the state is written by hand, and the count of the user
        // master is set to 1 to go with it.
        const uint16_t h = stored_in_ram(a);
        linked_user(a.data(), 0x21);
        locked([h] {
            BLM_USER_GetRamUser(h)->state = BLT_PUM_ST_STARTED;
            BLTUserMaster.count = 1;
            return 0;
        });
        return h;
    }
    // The stored user of peer a, in RAM.
    static uint16_t stored_in_ram(const Bytes &a)
    {
        // The load gives the peer a RAM user and a handle; storing that user then creates the
        // record which the start command looks for.
        return locked([&a] {
            const uint16_t h = BLM_USER_Load(a.data());
            BLT_PUM_User_FlashStore(BLM_USER_GetRamUser(h), 0);
            return h;
        });
    }
};

TEST_F(UserCommands, StartsAreRefusedWithTheirReasons)
{
    // 6: not a stored user.
    post(MBPUM_CMD_START_USER, 6);
    EXPECT_TRUE(hears(MBPUM_EVT_START_USER_KO, ko(6, 6)));
    // 4 and 5: one start at a time.
    const uint16_t first = stored_in_ram(peer(1));
    const uint16_t second = stored_in_ram(peer(2));
    post(MBPUM_CMD_START_USER, first);
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    EXPECT_EQ(user_copy(first).state, BLT_PUM_ST_STARTING);
    post(MBPUM_CMD_START_USER, first);
    EXPECT_TRUE(hears(MBPUM_EVT_START_USER_KO, ko(first, 4)));
    post(MBPUM_CMD_START_USER, second);
    EXPECT_TRUE(hears(MBPUM_EVT_START_USER_KO, ko(second, 5)));
    // No name result was injected, so the first start is still open. Neither refusal may clear it
    // or replace it with the second user.
    EXPECT_EQ(locked([] { return BLTPUMStartUserActive; }), first) << "the running start goes on";
    EXPECT_EQ(user_copy(second).state, BLT_PUM_ST_IDLE);
}

TEST_F(UserCommands, AStartWaitsForAFreeController)
{
    const uint16_t h = stored_in_ram(peer(1));
    post(MBPUM_CMD_START_INQUIRY, 0);
    // The inquiry must have reached the controller before the start is posted; it never completes
    // here, so the start meets a busy controller and is refused with reason 10.
    ASSERT_TRUE(commands_reach(kInquiry, 1));
    post(MBPUM_CMD_START_USER, h);
    EXPECT_TRUE(hears(MBPUM_EVT_START_USER_KO, ko(h, 10)));
    EXPECT_TRUE(fake_.commands(kRemoteName).empty());
}

TEST_F(UserCommands, AStartedUserIsNotStartedAgain)
{
    const uint16_t h = stored_in_ram(peer(1));
    locked([h] {
        BLM_USER_GetRamUser(h)->state = BLT_PUM_ST_STARTED;
        return 0;
    });
    post(MBPUM_CMD_START_USER, h);
    // The case expects no event at all. Without this wait the loop could read the notes before the
    // start was handled and pass for the wrong reason.
    flush();
    for (const Note &n : notes())
        EXPECT_TRUE(n.first != MBPUM_EVT_START_USER_KO && n.first != MBPUM_EVT_START_USER_OK)
            << n.first;
    EXPECT_TRUE(fake_.commands(kRemoteName).empty());
}

TEST_F(UserCommands, AStoredUserWithoutARamSlotIsRefusedAndItsRecordClosed)
{
    // Three linked users, on ACL handles 0x21 to 0x23, take the RAM slots, so the record stored
    // next has nowhere to be copied to.
    for (uint8_t n = 1; n <= 3; ++n)
        linked_user(peer(n).data(), 0x20 + n);
    const uint16_t h = stored(peer(9), 5);
    const uint32_t open = vantordb_open_count();
    post(MBPUM_CMD_START_USER, h);
    EXPECT_TRUE(hears(MBPUM_EVT_START_USER_KO, ko(h, 7)));
    settled();
    // The refused start had to open the record to read it; an unchanged count shows that the
    // refusal path closes it too.
    EXPECT_EQ(vantordb_open_count(), open);
    // With a slot free the record is copied in and closed as well.
    fake_.inject_event(0x05, {0x00, 0x21, 0x00, 0x13});
    // The event holds status 0, handle 0x0021 with its low byte first, and reason 0x13. The end of
    // that link brings the users from 3 to 2, and waiting for this keeps the next start from
    // meeting a full table.
    ASSERT_TRUE(testing_board::eventually([] { return BLT_PUM_User_Count() == 2; }, 10000));
    // Counted just before the start, so that name requests already sent do not satisfy the wait
    // below.
    const size_t names = fake_.commands(kRemoteName).size();
    post(MBPUM_CMD_START_USER, h);
    ASSERT_TRUE(commands_reach(kRemoteName, names + 1));
    settled();
    EXPECT_EQ(vantordb_open_count(), open);
    const BltUser u = user_copy(h);
    EXPECT_EQ(Bytes(u.bdAddr, u.bdAddr + 6), peer(9));
    EXPECT_EQ(u.state, BLT_PUM_ST_STARTING);
}

// The deletion is the job worker's, which a stack an earlier case ended took.
TEST_F(UserCommands, DeletingAConnectedUserStopsItFirst)
{
    testing_board::in_fresh_process([this] {
        const uint16_t h = started_linked(peer(1));
        post(MBPUM_CMD_DELETE_USER, h);
        ASSERT_TRUE(commands_reach(kDisconnect, 1));
        // A Disconnect carries the link handle, low byte first, then the reason: 0x21, 0x00 is
        // handle 0x0021.
        EXPECT_EQ(fake_.commands(kDisconnect)[0].params, (Bytes{0x21, 0x00, 0x13}));
        EXPECT_EQ(heard_count(MBPUM_EVT_USER_DELETED, h), 0u) << "not before the disconnection";
        fake_.inject_event(0x05, {0x00, 0x21, 0x00, 0x16});
        ASSERT_TRUE(hears(MBPUM_EVT_USER_DELETED, h));
        const auto n = notes();
        // The order of the two events is the point: the application must hear of the disconnection
        // before the deletion. The position of the deletion is valid because hears() has already
        // found it.
        const auto disconnected =
            std::find(n.begin(), n.end(), Note{MBPUM_EVT_USER_DISCONNECTED, h});
        ASSERT_NE(disconnected, n.end());
        EXPECT_LT(disconnected - n.begin(),
                  std::find(n.begin(), n.end(), Note{MBPUM_EVT_USER_DELETED, h}) - n.begin());
        EXPECT_EQ(BLM_USER_GetCountFlash(), 0u);
        EXPECT_EQ(BLM_USER_GetRamUser(h), nullptr);
        EXPECT_EQ(BLM_USER_IsBeingDeleted(h), 0u);
    });
}

TEST_F(UserCommands, DeletingAnUnknownUserIsRefused)
{
    post(MBPUM_CMD_DELETE_USER, 4);
    // This refusal carries the bare handle, without a reason in the upper half as ko() would put
    // there.
    EXPECT_TRUE(hears(MBPUM_EVT_DELETE_USER_KO, 4));
}

TEST_F(UserCommands, StoppingAUserWhoseNameIsAskedDisablesItAtOnce)
{
    const Bytes a = peer(1);
    const uint16_t h = stored_in_ram(a);
    post(MBPUM_CMD_START_USER, h);
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    post(MBPUM_CMD_STOP_USER, h);
    // The controller ends a cancelled request as cancelled (Unknown Connection Identifier);
    // that result disables the user, not the page guard seconds later.
    ASSERT_TRUE(commands_reach(kRemoteNameCancel, 1));
    // Remote Name Request Complete is one status byte, six address bytes and 248 name bytes, 255
    // in all, so the name field has to be filled even for a failed request.
    fake_.inject_event(0x07, with(with({0x02}, a), Bytes(248, 0)));
    EXPECT_TRUE(hears(MBPUM_EVT_START_USER_KO, ko(h, 9)));
    EXPECT_EQ(user_copy(h).state, BLT_PUM_ST_IDLE);
    EXPECT_EQ(locked([] { return BLTPUMStartUserActive; }), BLT_PUM_NO_USER);
}

TEST_F(UserCommands, StartAndPairLeavesThePairingRequired)
{
    const Bytes a = peer(1);
    // The discovery table is filled by hand in place of an inquiry. The command's parameter 0 is
    // the index in this table, not a user handle, so the handle is looked up by address
    // afterwards.
    locked([&a] {
        memcpy(BLTDiscoveryTab.entries[0].address, a.data(), 6);
        BLTDiscoveryTab.entries[0].classOfDevice = 0x5A020C;
        return 0;
    });
    post(MBPUM_CMD_START_AND_PAIR_DISCOVERED_USER, 0);
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    settled();
    const uint16_t h = locked([&a] { return BLM_USER_GetUserFromBDAdd(a.data()); });
    const BltUser u = user_copy(h);
    EXPECT_EQ(u.pairingState, BLT_PUM_PAIRING_REQUIRED);
    EXPECT_EQ(u.state, BLT_PUM_ST_STARTING);
    EXPECT_EQ(u.classOfDevice, 0x5A020Cu);
    // An entry beyond the table or without address is ignored.
    post(MBPUM_CMD_START_DISCOVERED_USER, 4);
    post(MBPUM_CMD_START_DISCOVERED_USER, 1);
    flush();
    // The one request is that of the first start; flush() has made sure that both ignored commands
    // were handled before the count is read.
    EXPECT_EQ(fake_.commands(kRemoteName).size(), 1u);
}

TEST_F(UserCommands, AGivenNameIsCutTo63)
{
    const Bytes a = peer(1);
    // Of the 70 characters 63 are kept, which leaves the last byte of a 64-byte text for the
    // terminator.
    const std::string name(70, 'n');
    const uint16_t h =
        locked([&] { return BLM_API_StartDiscoveredUser(a.data(), 0x5A020C, name.c_str()); });
    ASSERT_NE(h, BLM_USER_INVALID_HANDLE);
    // The name counts as received: the discovery starts.
    ASSERT_TRUE(discovery_asked(h));
    const BltUser u = user_copy(h);
    EXPECT_EQ(std::string(u.name), name.substr(0, 63));
    EXPECT_EQ(u.nameState, 3);
    EXPECT_TRUE(fake_.commands(kRemoteName).empty());
    EXPECT_EQ(locked([] { return BLM_API_StartDiscoveredUser(Bytes(6, 0).data(), 0, nullptr); }),
              BLM_USER_INVALID_HANDLE)
        << "an all-zero address";
}

TEST_F(UserCommands, TheStartTimeOutCancelsAConnectionBeingSetUp)
{
    const Bytes a = peer(1);
    const uint16_t h = stored_in_ram(a);
    post(MBPUM_CMD_START_USER, h);
    ASSERT_TRUE(commands_reach(kRemoteName, 1));
    fake_.inject_event(0x07, with(with({0x04}, a), Bytes(248, 0))); // no name
    // The discovery pages the device as the SDP client does, unless the SDP client already did.
    ASSERT_TRUE(testing_board::eventually(
        [this] {
            // Either outcome lets the case go on: paging is allowed, or a connection request has
            // already been sent.
            return BtH_IsNewConnAllowed() != 0 || !fake_.commands(kCreateConnection).empty();
        },
        10000));
    locked([this, &a] {
        // Both conditions are tested again under the lock, since the SDP client may have paged
        // between the wait and this point; a second request would break the count of one below.
        if (fake_.commands(kCreateConnection).empty() && BtH_IsNewConnAllowed() != 0)
            BtK_CM_BBConnReq(a.data());
        return 0;
    });
    ASSERT_TRUE(commands_reach(kCreateConnection, 1));
    // The 30 s timer's expiry.
    locked([h] {
        // The pending timer is removed first so that it cannot expire again after the callback has
        // been called by hand.
        sup_clear_timers_by_callback(BLT_PUM_StartUserNoResponse, h);
        BLT_PUM_StartUserNoResponse(SUP_MSG_TIMER_ONESHOT, h);
        return 0;
    });
    ASSERT_TRUE(commands_reach(kCreateConnectionCancel, 1));
    EXPECT_EQ(fake_.commands(kCreateConnectionCancel)[0].params, a);
    // No connection handle exists before the connection completes, so the set-up is cancelled by
    // address and a Disconnect would have nothing to name.
    EXPECT_TRUE(fake_.commands(kDisconnect).empty());
}

TEST_F(UserCommands, TheStopTimeOutDisconnectsTheLink)
{
    const Bytes a = peer(1);
    const uint16_t h = stored_in_ram(a);
    linked_user(a.data(), 0x21);
    locked([h] {
        // The callback is called directly, as if the stop had gone unanswered; with the link still
        // up, it has to send the Disconnect itself.
        BLT_PUM_StopUserNoResponse(SUP_MSG_TIMER_ONESHOT, h);
        return 0;
    });
    ASSERT_TRUE(commands_reach(kDisconnect, 1));
    EXPECT_EQ(fake_.commands(kDisconnect)[0].params, (Bytes{0x21, 0x00, 0x13}));
}

TEST_F(UserCommands, AForcedStopDropsTheLinkWithoutTheController)
{
    const uint16_t h = started_linked(peer(1));
    post(MBPUM_CMD_FORCE_STOP_USER, h);
    ASSERT_TRUE(hears(MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, h));
    ASSERT_TRUE(hears(MBPUM_EVT_USER_DISCONNECTED, h));
    EXPECT_EQ(BLM_USER_IsConnected(h), 0u);
    // No disconnection event is injected in this case: the link state, the idle state and both
    // events come from the stack alone.
    EXPECT_TRUE(fake_.commands(kDisconnect).empty());
    EXPECT_EQ(user_copy(h).state, BLT_PUM_ST_IDLE);
}

} // namespace

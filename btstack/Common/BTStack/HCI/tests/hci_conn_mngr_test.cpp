/*
 * Drives the connection manager with requests by user or address, and feeds it the link and mode
 * events that would follow. Each case checks the command frames left in the HCI queue, the
 * notifications posted and the answers given to the callback. Requests that cannot run at once are
 * parked in the delayed-connection table, the retry table or the mode-request pool, and a later
 * event or timer takes them up again. Those tables, the link table and the users are global, so
 * SetUp clears them in a fixed order. Retries run on another thread, so the cases that use them
 * hold the K7 mutex and poll.
 */
#include "azurn_msgs.h"
#include "blt_pum.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_sniff.h"
#include "eventually.h"
#include "ram_users.h"
#include "hci_bench.h"
#include "link_removal.h"
#include "module_recorder.h"
#include "ozl/supervis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Notes = std::vector<std::pair<uint32_t, uint32_t>>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kUser = 2;
// Event given to BtH_ACLTries to end retries: with an address it frees that entry, with a null
// address it frees the whole table.
constexpr uint32_t kStop = 0x1000002;

// The mode callback is a plain function without a context argument, so its answers have to be
// collected in a global. SetUp empties it for each case.
std::vector<std::pair<uint16_t, uint32_t>> answers;
void mode_cb(uint16_t user, uint32_t event)
{
    answers.emplace_back(user, event);
}

// User 2 is the device 11 22 33 44 55 01.
class ConnectionManager : public hci_bench::HciEventBench
{
  protected:
    // The base bench has to be ready first, and the user is loaded before its address is set. The
    // remaining calls empty the request pool, the delayed connections, the retries, the busy state
    // and the discovery table, since an entry left by an earlier case would send commands in this
    // one.
    void SetUp() override
    {
        HciEventBench::SetUp();
        azurn_testing::users_reset();
        azurn_testing::load_ram_user(kUser);
        azurn_testing::set_user_address(kUser, peer(1));
        azurn_testing::pum_clear();
        BtK_Init_ModeReqPool();
        BtK_ConnectionDelayedInit();
        BtH_ACLTries(kStop, nullptr);
        BtH_SetBusyState(BTH_BUSY_IDLE);
        BLTDiscoveryTab = {};
        answers.clear();
    }
    void TearDown() override
    {
        // A retry limit raised by a case would otherwise carry over into later ones.
        BtH_SetMaxACLRetries(0);
        azurn_testing::users_reset();
        HciEventBench::TearDown();
    }
    // An established ACL link to peer 1 (handle 0x0021) in that power mode.
    static uint16_t acl_up(uint8_t mode = BTK_MODE_ACTIVE)
    {
        const uint16_t i = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
        // Only the record is changed and no mode event is simulated, so no waiting request is
        // answered by this.
        BtHConn[i].mode = mode;
        return i;
    }
    // How many commands of that opcode wait in the queue.
    static int count_sent(uint16_t opcode)
    {
        const auto ops = hci_bench::queued_opcodes();
        return static_cast<int>(std::count(ops.begin(), ops.end(), opcode));
    }
    // The whole Write Link Policy frame for handle 0x0021: packet type, opcode 0x080D low byte
    // first, four parameter bytes, then handle and policy, also low byte first. A policy of 0
    // forbids both sniff and role switch.
    static hci_bench::Bytes policy_written(uint16_t policy)
    {
        return {0x01,
                0x0D,
                0x08,
                0x04,
                0x21,
                0x00,
                static_cast<uint8_t>(policy),
                static_cast<uint8_t>(policy >> 8)};
    }
    static bool sent(const hci_bench::Bytes &command)
    {
        const auto q = hci_bench::queued();
        return std::find(q.begin(), q.end(), command) != q.end();
    }
    static int count_calls(const std::string &call)
    {
        const auto calls = azurn_testing::layer_calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    // Create Connection commands to peer 1 queued so far (the retry timer's thread queues them).
    static int connections_1()
    {
        const auto q = hci_bench::queued();
        const hci_bench::Bytes a = peer_bytes(1);
        // A Create Connection frame has 17 bytes: four of header and thirteen of parameters. The
        // opcode 0x0405 is at offsets 1 and 2 and the address starts at offset 4.
        return static_cast<int>(std::count_if(q.begin(), q.end(), [&](const hci_bench::Bytes &c) {
            return c.size() == 17 && c[1] == 0x05 && c[2] == 0x04 &&
                   std::equal(a.begin(), a.end(), c.begin() + 4);
        }));
    }
    static bool waiting(uint8_t last)
    {
        // All slots are searched, so the answer does not depend on where the manager put the
        // entry.
        for (const auto &entry : BtKDelayedConnTab)
            if (memcmp(entry, peer(last), 6) == 0)
                return true;
        return false;
    }
};

// A connection cannot be started during an inquiry, so its address is parked. A delayed start
// keeps the entry while the stack is busy and removes it once the command has been queued.
TEST_F(ConnectionManager, AConnectionAskedDuringAnInquiryWaitsForTheNextDelayedStart)
{
    BtH_SetBusyState(BTH_BUSY_INQUIRY);
    BtK_CM_BBConnReq(peer(1));
    BtK_CM_BBConnReq(peer(1));
    EXPECT_EQ(connections_1(), 0);
    EXPECT_TRUE(waiting(1));
    EXPECT_EQ(std::count_if(std::begin(BtKDelayedConnTab), std::end(BtKDelayedConnTab),
                            [](const uint8_t *e) { return e[5] == 1; }),
              1)
        << "a second request changes nothing";
    BtK_ConnectionDelayedStart();
    EXPECT_TRUE(waiting(1)) << "still busy";
    BtH_SetBusyState(BTH_BUSY_IDLE);
    BtK_ConnectionDelayedStart();
    EXPECT_EQ(connections_1(), 1);
    EXPECT_FALSE(waiting(1));
}

// A link in disconnection still owns its record, so a new request for the same address is parked.
// Each delayed start tries again and succeeds only when the record has been removed.
TEST_F(ConnectionManager, ALinkStillDisconnectingIsConnectedAgainOnceItIsGone)
{
    const uint16_t i = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_DISCONNECTING);
    BtK_CM_BBConnReq(peer(1));
    EXPECT_TRUE(waiting(1));
    BtK_ConnectionDelayedStart();
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BtK_CM_BBConnReq_delayed: ACL is Disconnecting"));
    EXPECT_TRUE(waiting(1));
    BtH_Remove_Conn(i);
    BtK_ConnectionDelayedStart();
    EXPECT_EQ(connections_1(), 1);
    EXPECT_FALSE(waiting(1));
    // Up and running: nothing to do but say so.
    acl_up();
    BtK_CM_BBConnReq(peer(1));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Are you sure to be disconnected ?"));
    EXPECT_FALSE(waiting(1));
}

TEST_F(ConnectionManager, ThreeRetriesGiveThreeAttemptsAfterEachTimeOutAndTheFourthFreesTheEntry)
{
    // The limit counts retries after the first failure: failures one to three each arm a retry,
    // and the fourth finds the count at 3 and gives up.
    BtH_SetMaxACLRetries(3);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // The mutex covers the clean-up and the arming of the retry, so the timer thread sees both
        // or neither. The time is read before arming, so the measured gap cannot be shorter than
        // the real delay.
        sup_k7mutex_lock();
        const auto failed_at = Clock::now();
        // The page time-out's Connection Complete ended the set-up and removed its record.
        BtH_ClearBusyState();
        // A record left in place would make the retry find a link already being set up.
        const uint16_t pending = BtH_Find_Link_Idx(peer(1), BTH_LINK_ACL);
        if (pending != BTH_INVALID_IDX)
            BtH_Remove_Conn(pending);
        // The result is 1 while another attempt will follow and 0 once the entry has been given
        // up.
        EXPECT_EQ(BtH_ACLTries(MBT_ACL_CONN_ERROR_NOTFOUND, peer(1)), 1u);
        sup_k7mutex_unlock();
        ASSERT_TRUE(testing_board::eventually([&] { return connections_1() == attempt; }, 5000));
        // 30 ms on, within the platform timer's millisecond rounding.
        EXPECT_GE(Clock::now() - failed_at, std::chrono::milliseconds(28));
        // The count stays in the table after the attempt; that is how the next failure continues
        // the series instead of starting a new one.
        EXPECT_EQ(BtHACLTriesTab[0].count, attempt);
    }
    sup_k7mutex_lock();
    EXPECT_EQ(BtH_ACLTries(MBT_ACL_CONN_ERROR_NOTFOUND, peer(1)), 0u);
    sup_k7mutex_unlock();
    EXPECT_EQ(BtHACLTriesTab[0].count, BTH_ACL_TRIES_FREE);
}

TEST_F(ConnectionManager, AStopFreesOneAddressOrAll)
{
    sup_k7mutex_lock();
    BtH_SetMaxACLRetries(0); // no retry armed: the entries are only counted
    for (uint8_t last : {1, 2, 3})
        BtH_ACLTries(MBT_ACL_CONN_ERROR_NOTFOUND, peer(last));
    sup_k7mutex_unlock();
    // Zero retries free at once; with one allowed the entries stay.
    EXPECT_EQ(BtHACLTriesTab[0].count, BTH_ACL_TRIES_FREE);
    // The entries are written by hand because the limit of 0 would free them as soon as they were
    // counted. Slot 0 holds peer 1 and slot 1 holds peer 2.
    BtHACLTriesTab[0] = {0, {0x11, 0x22, 0x33, 0x44, 0x55, 1}};
    BtHACLTriesTab[1] = {1, {0x11, 0x22, 0x33, 0x44, 0x55, 2}};
    // Stopping peer 2 must leave peer 1 alone. Its count of 0 still marks a used entry, since a
    // free one is marked by BTH_ACL_TRIES_FREE.
    EXPECT_EQ(BtH_ACLTries(kStop, peer(2)), 1u);
    EXPECT_EQ(BtHACLTriesTab[0].count, 0);
    EXPECT_EQ(BtHACLTriesTab[1].count, BTH_ACL_TRIES_FREE);
    EXPECT_EQ(BtH_ACLTries(kStop, nullptr), 1u);
    EXPECT_EQ(BtHACLTriesTab[0].count, BTH_ACL_TRIES_FREE);
    // A retry timer that finds its entry freed retries nothing.
    BtH_ACLTriesTimerCb(0x1000009, 0);
    EXPECT_EQ(connections_1(), 0);
}

// Only one mode change can run on a link, so a request made meanwhile is kept and sent when the
// running change ends.
TEST_F(ConnectionManager, AModeRequestDuringAnotherChangeIsReplayedOnce)
{
    const uint16_t i = acl_up();
    BtHConn[i].policyAllowed = BTH_POLICY_SNIFF;
    BtHConn[i].modeChangePending = 1;
    BtK_CM_BBSetConnMode(kUser, BTK_MODE_SNIFF, mode_cb);
    EXPECT_EQ(count_sent(0x0803), 0) << "nothing sent while a change runs";
    // The change under way ends in active mode: the sniff request is replayed now.
    BtHConn[i].modeChangePending = 0;
    // The change ended in active mode, which is not what was asked, so the callback stays silent
    // and the kept request is sent as a Sniff Mode command, 0x0803.
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_ACTIVE);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(count_sent(0x0803), 1);
    BtHConn[i].mode = BTK_MODE_SNIFF;
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_SNIFF);
    EXPECT_EQ(answers, (std::vector<std::pair<uint16_t, uint32_t>>{{kUser, MBT_MODE_CMODE_SNIFF}}));
    // The request was released with its answer, so a repeated event finds nothing to complete.
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_SNIFF);
    EXPECT_EQ(answers.size(), 1u) << "answered once";
}

TEST_F(ConnectionManager, ModeRequestsAnsweredAtOnce)
{
    struct Case {
        const char *name;
        bool link;
        uint8_t current;
        uint32_t wanted;
        uint32_t answer;
    };
    // A mode already reached is confirmed without a command. Hold is the exception: asking for it
    // in hold mode is answered with an error, as is a request without a link.
    const Case cases[] = {
        {"sniff when in sniff", true, BTK_MODE_SNIFF, BTK_MODE_SNIFF, MBT_MODE_CMODE_SNIFF},
        {"active when active", true, BTK_MODE_ACTIVE, BTK_MODE_ACTIVE, MBT_MODE_CMODE_ACTIVE},
        {"hold when in hold", true, BTK_MODE_HOLD, BTK_MODE_HOLD, MBT_MODE_CMODE_ERROR},
        {"no link", false, 0, BTK_MODE_SNIFF, MBT_MODE_CMODE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The link table, the answers and the recorded calls are emptied for each row, or the link
        // of one row would serve the "no link" row.
        BtH_Init_ConnTable();
        answers.clear();
        azurn_testing::clear_layer_calls();
        if (c.link)
            acl_up(c.current);
        BtK_CM_BBSetConnMode(kUser, c.wanted, mode_cb);
        EXPECT_EQ(answers, (std::vector<std::pair<uint16_t, uint32_t>>{{kUser, c.answer}}));
        EXPECT_TRUE(azurn_testing::layer_calls().empty()) << "nothing sent";
    }
    answers.clear();
    // User 7 has no address, so no link can be looked up. The callback still gets an answer, and
    // it carries the user number that was asked for.
    BtK_CM_BBSetConnMode(7, BTK_MODE_SNIFF, mode_cb);
    EXPECT_EQ(answers, (std::vector<std::pair<uint16_t, uint32_t>>{{7, MBT_MODE_CMODE_ERROR}}))
        << "user without address";
}

// The receive task removes a link on its Disconnection Complete under the HCI lock, not the K7
// mutex the request is made under: the request sees the removal through the HCI lock.
TEST_F(ConnectionManager, AModeRequestAfterTheReceiveTaskRemovedTheLinkIsRefused)
{
    // The helper removes the link that acl_up has just created, so the request starts with an
    // index that no longer leads to a link.
    const azurn_testing::ReceiveTaskRemoval removal(acl_up());
    BtK_CM_BBSetConnMode(kUser, BTK_MODE_ACTIVE, mode_cb);
    EXPECT_EQ(answers, (std::vector<std::pair<uint16_t, uint32_t>>{{kUser, MBT_MODE_CMODE_ERROR}}));
}

TEST_F(ConnectionManager, AnErrorCompletesEveryRequestOfTheUser)
{
    const uint16_t i = acl_up();
    // A change marked as running keeps each request in the pool, so the loop uses up all its
    // entries. One request more is refused at once with an error.
    BtHConn[i].modeChangePending = 1;
    for (uint32_t k = 0; k < BTK_MODE_REQUESTS; ++k)
        BtK_CM_BBSetConnMode(kUser, k % 2 == 0 ? BTK_MODE_SNIFF : BTK_MODE_ACTIVE, mode_cb);
    BtK_CM_BBSetConnMode(kUser, BTK_MODE_SNIFF, mode_cb);
    EXPECT_EQ(answers, (std::vector<std::pair<uint16_t, uint32_t>>{{kUser, MBT_MODE_CMODE_ERROR}}))
        << "pool empty";
    answers.clear();
    // An error ends every waiting request of this user, whichever mode it wanted, so the callback
    // runs once for each pool entry.
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_ERROR);
    EXPECT_EQ(answers.size(), BTK_MODE_REQUESTS);
    // The requests went back to the pool.
    BtK_CM_BBSetConnMode(kUser, BTK_MODE_SNIFF, mode_cb);
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_ERROR);
    EXPECT_EQ(answers.size(), BTK_MODE_REQUESTS + 1);
}

// Sniff is forbidden as long as one bit is set in the user's mask. Audio and another protocol each
// hold a bit here, and only the release of the last one writes the sniff policy again.
TEST_F(ConnectionManager, AnScoIndicationForbidsSniffUntilItsEnd)
{
    const uint16_t i = acl_up();
    BtHConn[i].sniffAuthorised = 1;
    BtK_BC_ConnEvtCb(peer(1), MBT_AUDIO_SCOCONN_IND);
    EXPECT_EQ(*BLM_USER_GetSniffDisableBits(kUser), BTK_SNIFF_BIT_AUDIO);
    EXPECT_TRUE(sent(policy_written(0)));
    // The flag falls together with the policy command, so the stack does not start sniff itself
    // while audio is running.
    EXPECT_EQ(BtHConn[i].sniffAuthorised, 0);
    // Another protocol's bit keeps sniff forbidden after the audio ends.
    BtK_CM_EnableSniffMode(peer(1), 0, 0x0800);
    BtK_BC_ConnEvtCb(peer(1), MBT_AUDIO_SCODISCONN_IND);
    // The audio bit has been cleared and 0x800 is what remains, so sniff stays forbidden.
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Cannot enable sniff, proto bits = 0x800"));
    EXPECT_EQ(BtHConn[i].sniffAuthorised, 0);
    BtK_CM_EnableSniffMode(peer(1), 1, 0x0800);
    EXPECT_EQ(*BLM_USER_GetSniffDisableBits(kUser), 0u);
    EXPECT_TRUE(sent(policy_written(BTH_POLICY_SNIFF)));
    EXPECT_EQ(BtHConn[i].sniffAuthorised, 1);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (Notes{{MBT_AUDIO_SCOCONN_IND, kUser}, {MBT_AUDIO_SCODISCONN_IND, kUser}}));
    // A device without user has no mask.
    BtK_CM_EnableSniffMode(peer(4), 0, 0x0800);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "bdaddr not connected"));
}

// An address that belongs to a user is reported as that user, and one that has only a link as its
// link index. A connection request is the exception and carries 0xFFFF even for a known user, and
// without an address the given value is passed on.
TEST_F(ConnectionManager, NotificationsCarryTheUserTheLinkOrTheValue)
{
    const uint16_t i = link(3, BTH_LINK_ACL, 0x0023, BTH_DIR_REMOTE);
    BtH_Notify(MBT_ACL_ACLCONN_OK, peer(1), 0);
    BtH_Notify(MBT_ACL_ACLCONN_OK, peer(3), 0);
    BtH_Notify(MBT_ACL_CONN_REQ, peer(1), 0);
    BtH_Notify(MKNLEVT_ERROR, nullptr, 0xFFFF);
    BtH_Notify(MKNLEVT_ERROR, nullptr, 1);
    EXPECT_EQ(azurn_testing::hci_notifications(), (Notes{{MBT_ACL_ACLCONN_OK, kUser},
                                                         {MBT_ACL_ACLCONN_OK, i},
                                                         {MBT_ACL_CONN_REQ, 0xFFFF},
                                                         {MKNLEVT_ERROR, 0xFFFF},
                                                         {MKNLEVT_ERROR, 1}}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "** BTH IDX **"));
    // The synchronous form has no fall-back to the link index: peer 3 has a link but no user and
    // is reported as 0xFFFF.
    BtH_NotifySynchronous(MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, peer(1));
    BtH_NotifySynchronous(MBT_ACL_CONN_REQ, peer(1));
    BtH_NotifySynchronous(MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, peer(3));
    EXPECT_EQ(azurn_testing::pum_notifications(),
              (Notes{{MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, kUser},
                     {MBT_ACL_CONN_REQ, 0xFFFF},
                     {MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, 0xFFFF}}));
}

TEST_F(ConnectionManager, ARefusedPostIsLoggedWithItsMessage)
{
    // The pool stays full for as long as this object lives, so the post inside the case has to
    // fail.
    const azurn_testing::ScopedFullMessagePool full;
    BtH_Notify(MBT_ACL_DISCONN_IND, peer(1), 0);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BtH_Notify: message 0x3000160 lost (11)"));
}

// Events of a link are posted with the user found from the address. A page time-out is left out,
// and inquiry or mode events do not belong to this callback and are only logged.
TEST_F(ConnectionManager, ConnectionEventsBecomeMessages)
{
    acl_up();
    BtK_BC_ConnEvtCb(peer(1), MBT_ACL_CONN_ERROR_NOTFOUND);
    EXPECT_TRUE(azurn_testing::hci_notifications().empty())
        << "the retries deal with a page time-out";
    BtK_BC_ConnEvtCb(peer(1), MBT_ACL_DISCONN_IND);
    BtK_BC_ConnEvtCb(peer(1), MBT_PAIRING_PINCODE_REQ);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (Notes{{MBT_ACL_DISCONN_IND, kUser}, {MBT_PAIRING_PINCODE_REQ, kUser}}));
    BtK_BC_ConnEvtCb(peer(1), MBT_INQ_OK);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "HCI message not handled !!"));
    BtK_BC_ConnEvtCb(peer(1), MBT_MODE_CMODE_SNIFF);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "mode event in BtK_BC_ConnEvtCb"));
    // Still two messages, so neither of the misplaced events was posted.
    EXPECT_EQ(azurn_testing::hci_notifications().size(), 2u);
}

// Covers the table's limit of four devices, the choice between two names for one device, and the
// results that must be ignored.
TEST_F(ConnectionManager, InquiryResultsFillTheDiscoveryTable)
{
    for (uint8_t last = 1; last <= 5; ++last)
        BtH_InquiryDefault_Cb(0, peer(last), 0x5A020C);
    EXPECT_EQ(BLTDiscoveryTab.count, 4) << "a fifth device is not added";
    EXPECT_EQ(BLTDiscoveryTab.entries[3].address[5], 4);

    // The table is emptied because it is full, and the name checks below need peer 2 at index 1.
    BLTDiscoveryTab = {};
    BtH_InquiryDefault_Cb(0, peer(1), 0x5A020C);
    BtH_InquiryDefault_Cb(0, peer(2), 0x5A020C);
    EXPECT_EQ(BLTDiscoveryTab.entries[1].nameType, 0) << "no name yet";
    BtH_EirName name{};
    // The flag selects the stored name type: 0 gives 0x08, a shortened name, and 1 gives 0x09, a
    // complete one.
    name.complete = 0;
    name.length = 4;
    memcpy(name.name, "Quad", 4);
    BtH_ExtendedInquiryDefault_Cb(0, peer(2), 0x5A020C, &name);
    EXPECT_STREQ(BLTDiscoveryTab.entries[1].name, "Quad");
    EXPECT_EQ(BLTDiscoveryTab.entries[1].nameType, 0x08);
    // A shorter name does not replace a longer one; a longer one does, cut to 63 characters.
    name.length = 2;
    BtH_ExtendedInquiryDefault_Cb(0, peer(2), 0x5A020C, &name);
    EXPECT_STREQ(BLTDiscoveryTab.entries[1].name, "Quad");
    // Seventy characters exceed what is kept, so the entry has to hold 63 characters and the
    // terminating zero.
    const std::string long_name(70, 'q');
    name.complete = 1;
    name.length = static_cast<uint8_t>(long_name.size());
    memcpy(name.name, long_name.data(), long_name.size());
    BtH_ExtendedInquiryDefault_Cb(0, peer(2), 0x5A020C, &name);
    EXPECT_EQ(std::string(BLTDiscoveryTab.entries[1].name), long_name.substr(0, 63));
    EXPECT_EQ(BLTDiscoveryTab.entries[1].nameType, 0x09);
    // A failed result, a class the filter rejects and the end of the inquiry.
    BtH_ExtendedInquiryDefault_Cb(1, peer(6), 0x5A020C, &name);
    // The class 0x5A020C has 0x02 in its middle byte, so the bit 0x000400 is not set and peer 7 is
    // rejected.
    BLTDiscoveryTab.codFilter = 0x000400;
    BtH_InquiryDefault_Cb(0, peer(7), 0x5A020C);
    EXPECT_EQ(BLTDiscoveryTab.count, 2);
    // A non-zero status without an address marks the end of the inquiry, which posts the one
    // notification expected here.
    BtH_InquiryDefault_Cb(1, nullptr, 0);
    EXPECT_EQ(azurn_testing::hci_notifications(), (Notes{{MBT_INQ_OK, 0xFFFF}}));
}

// Each request looks up the user's address and then its link, and the handle found there goes into
// the command. The second half follows a disconnection that has to leave sniff mode first.
TEST_F(ConnectionManager, LinkRequestsByUser)
{
    EXPECT_EQ(BtK_CM_BBCheckConn(kUser), 0u);
    const uint16_t i = acl_up();
    EXPECT_EQ(BtK_CM_BBCheckConn(kUser), 1u);
    EXPECT_EQ(BtK_CM_BB_IsPendingConn(kUser), 0u);
    EXPECT_EQ(BtK_CM_BBCheckConn(7), 0u) << "no address";
    BtK_CM_Read_RemoteSupportedFeatures(kUser);
    BtK_CM_Read_RemoteExtendedFeatures(kUser, 1);
    BtK_CM_RoleDiscovery(kUser);
    // User 7 has no address, so this adds no frame: the expected list has a single Role Discovery.
    BtK_CM_RoleDiscovery(7);
    BtK_CM_EnableRoleSwitchInLinkPolicy(peer(1));
    BtK_CM_DisableRoleSwitchInLinkPolicy(peer(1));
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<hci_bench::Bytes>{{0x01, 0x1B, 0x04, 0x02, 0x21, 0x00},
                                             {0x01, 0x1C, 0x04, 0x03, 0x21, 0x00, 0x01},
                                             {0x01, 0x09, 0x08, 0x02, 0x21, 0x00},
                                             policy_written(BTH_POLICY_ROLE_SWITCH),
                                             policy_written(0)}));
    // A disconnection brings the link to active mode first, then ends it as the user asked.
    BtH_ClearCommandQueue();
    BtHConn[i].mode = BTK_MODE_SNIFF;
    // In sniff mode only Exit Sniff Mode, 0x0804, is queued. The disconnection is remembered in
    // the user's record until the link is active.
    BtK_CM_BBDisconnReq(kUser);
    EXPECT_EQ(BLM_USER_GetRamUser(kUser)->disconnectRequested, 1);
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<hci_bench::Bytes>{{0x01, 0x04, 0x08, 0x02, 0x21, 0x00}}));
    BtH_ClearCommandQueue();
    BtHConn[i].mode = BTK_MODE_ACTIVE;
    // Reaching active mode releases the waiting disconnection, sent as command 0x0406 with handle
    // 0x0021 and reason 0x13, the code for a connection ended by the user.
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_ACTIVE);
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<hci_bench::Bytes>{{0x01, 0x06, 0x04, 0x03, 0x21, 0x00, 0x13}}));
}

// Opening and closing audio both go through a mode request, so the real work happens in its
// completion. On an active link that is at once; in sniff it waits for the mode event.
TEST_F(ConnectionManager, AudioLinksOpenOnceTheLinkIsActive)
{
    // Setup Synchronous Connection on the ACL link, SCO parameters (latency 7, packet types 5).
    const hci_bench::Bytes sco_setup = {0x01, 0x28, 0x04, 0x11, 0x21, 0x00, 0x40,
                                        0x1F, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00,
                                        0x07, 0x00, 0x60, 0x00, 0x00, 0x05, 0x00};
    const uint16_t i = acl_up();
    // Sniff is forbidden before the audio link is set up, so the policy frame must come first in
    // the queue. The argument 0 asks for SCO, which sets escoForbidden.
    BtK_CM_BBAddAudioLink(kUser, 0);
    EXPECT_EQ(BtHConn[i].scoInProgress, 1);
    EXPECT_EQ(BtHConn[i].escoForbidden, 1);
    EXPECT_EQ(hci_bench::queued(), (std::vector<hci_bench::Bytes>{policy_written(0), sco_setup}));
    EXPECT_EQ(*BLM_USER_GetSniffDisableBits(kUser), BTK_SNIFF_BIT_AUDIO);
    const uint16_t sco = BtH_Find_Link_Idx(peer(1), BTH_LINK_SCO);
    ASSERT_NE(sco, BTH_INVALID_IDX);
    // The set-up left a pending SCO record. It is removed so that the next request starts a new
    // link instead of finding this one.
    BtH_Remove_Conn(sco);
    // The hands-free variant asks for the master role first, then keeps it.
    BtH_ClearCommandQueue();
    // Role 1 is slave, and the policy must allow a role switch, so the hands-free request has to
    // begin with the Switch Role command.
    BtHConn[i].role = 1;
    BtHConn[i].policyAllowed = BTH_POLICY_ROLE_SWITCH;
    BtK_CM_BBAddAudioLinkSpecificHFAG(kUser);
    hci_bench::Bytes switch_role = {0x01, 0x0B, 0x08, 0x07};
    const hci_bench::Bytes a = peer_bytes(1);
    switch_role.insert(switch_role.end(), a.begin(), a.end());
    switch_role.push_back(0x00);
    EXPECT_EQ(hci_bench::queued(), (std::vector<hci_bench::Bytes>{switch_role}));
    // A Role Change event: code 0x12, eight bytes, status 0, the address and the new role 0,
    // master. Handling it continues the request that stopped after the role switch.
    hci_bench::Bytes role_change = {0x12, 0x08, 0x00};
    role_change.insert(role_change.end(), a.begin(), a.end());
    role_change.push_back(0x00);
    BtH_Rx_Evt(hci_bench::event(role_change));
    // Sniff and role switch both leave the policy, then the audio link is set up.
    EXPECT_EQ(hci_bench::queued(), (std::vector<hci_bench::Bytes>{switch_role, policy_written(0),
                                                                  policy_written(0), sco_setup}));
    // This variant leaves eSCO allowed, although its set-up frame has the same parameters as the
    // SCO one.
    EXPECT_EQ(BtHConn[i].escoForbidden, 0);
    // Closing waits for active mode too; a link still being set up is marked for its end.
    BtHConn[i].mode = BTK_MODE_SNIFF;
    BtK_CM_BBRemoveAudioLink(kUser);
    const uint16_t pending = BtH_Find_Link_Idx(peer(1), BTH_LINK_SCO);
    ASSERT_NE(pending, BTH_INVALID_IDX);
    // The close request is still waiting for active mode, so the pending audio link must not be
    // marked yet.
    EXPECT_EQ(BtHConn[pending].scoDisconnectRequested, 0);
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_ACTIVE);
    // A link being set up has no handle to disconnect, so the wish is stored in its record for
    // when the set-up ends.
    EXPECT_EQ(BtHConn[pending].scoDisconnectRequested, 1);
    BtH_Remove_Conn(pending);
    // A request that ends in error opens nothing.
    BtH_ClearCommandQueue();
    // The link record was set to sniff above, so this request has to wait and can still fail. The
    // error completes it without a Setup Synchronous Connection, opcode 0x0428.
    BtK_CM_BBAddAudioLink(kUser, 1);
    BtK_CM_BBConnModeCb(peer(1), MBT_MODE_CMODE_ERROR);
    EXPECT_EQ(count_sent(0x0428), 0);
}

} // namespace

/*
 * Runs pairings of the started stack against the fake controller, from the request to the stored
 * key. user_of links a peer and sets how it pairs; a case injects the controller's request, waits
 * for the question to the applications, posts their answer and checks the reply command. The link
 * key event then ends the pairing. One user pairs at a time, held in BLTPUMPairingUser. Time
 * stands still unless a case moves it, so timeouts are reached by moving the clock or calling the
 * timer's handler, and the stack's state is touched inside locked.
 */
#include "blt_pum_pairing.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_pairing.h"
#include "bt_hci_security.h"
#include "fake_time_source.h"
#include "platform_threads.h"
#include "pum_bench.h"
#include "recorded_calls.h"
#include "stack_log.h"

#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_timer.h"
#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

using azurn_testing::Bytes;
using namespace pum_bench::hci;
using pum_bench::Note;
using pum_bench::peer;
using pum_bench::with;

constexpr uint32_t kSimplePairingBit = 51;
const uint8_t kKey[16] = {0x9C, 0x41, 0x07, 0xE2, 0x5B, 0x38, 0xD0, 0x6A,
                          0x13, 0xF7, 0x8E, 0x25, 0xC9, 0x74, 0xAB, 0x60};
const char kPin[] = "Qx7Wk2";
constexpr uint32_t kPasskey = 918273;

// Low byte first, as HCI sends its numbers: 918273 is 0x000E0301 and becomes 01 03 0E 00.
Bytes u32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class Pairing : public pum_bench::StartedStack
{
  protected:
    // Every timer of the stack on a time that moves only when a case moves it: a release the
    // pairing arms ends when the case says so.
    void SetUp() override
    {
        // Installed before the stack starts, so that timers armed during the start already run on
        // this time.
        clock().install(kStartUs);
        // The time runs with the host's while the stack starts (the controller's boot waits).
        std::atomic<bool> started{false};
        std::thread runs([&started] {
            while (!started) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                clock().jump_to(clock().now() + 1000);
            }
        });
        StartedStack::SetUp();
        started = true;
        // Joined before the case begins: from here on the time moves when the case says so and not
        // otherwise.
        runs.join();
        open_store();
    }
    void TearDown() override { clock().remove(); }
    static testing_board::FakeTimeSource &clock()
    {
        return testing_board::FakeTimeSource::instance();
    }
    static constexpr int64_t kStartUs = 1000000;
    // A user of peer n with an ACL link of handle 0x20 + n; simple: the peer pairs the simple way
    // (local IO capability io) and answered with peerIo.
    uint16_t user_of(uint8_t n, bool simple = false, uint8_t io = BLT_PUM_DISPLAY_YESNO,
                     uint8_t peerIo = BLT_PUM_DISPLAY_YESNO)
    {
        const Bytes a = peer(n);
        const uint16_t h = linked_user(a.data(), 0x20 + n);
        // The link has to exist first, since both the user's record and the peer's IO capability
        // belong to it.
        locked([&] {
            AZURN_CFG_BT_Set_SimplePairingIOcapability(io);
            // Simple Pairing takes both sides: the local mode written here and the peer's feature
            // bit below are switched together.
            BtH_BC_WriteSimplePairingMode(simple ? 1 : 0);
            BltUser *u = BLM_USER_GetRamUser(h);
            // Bit 51 is bit 3 of byte 6, hence 0x08. The byte is overwritten whole, so its other
            // bits are cleared.
            u->lmpFeatures[kSimplePairingBit / 8] = simple ? 0x08 : 0;
            BtH_IOCapabilityReceived_DefaultCb(a.data(), peerIo, 0, 0);
            // locked hands back what the lambda returns; one with nothing to report returns 0.
            return 0;
        });
        return h;
    }
    uint8_t pairing_state(uint16_t h) { return user_copy(h).pairingState; }
    static uint16_t pairing_user()
    {
        return locked([] { return BLTPUMPairingUser; });
    }
    // Every event injected so far for peer n's link has been handled: a mode report behind them
    // reached the applications.
    void flush(uint8_t n, uint16_t h)
    {
        // Counted first, since an earlier flush of the same user has left a mode report too.
        const size_t before = heard_count(MBT_MODE_CMODE_ACTIVE, h);
        fake_.inject_event(0x14, {0x00, uint8_t(0x20 + n), 0x00, 0x00, 0x00, 0x00});
        ASSERT_TRUE(hears(MBT_MODE_CMODE_ACTIVE, h, before));
        settled();
    }
    void link_key(uint8_t n)
    {
        // Address, key, then the key type. The same type 0x04 is sent whatever the pairing method.
        fake_.inject_event(0x18, with(with(peer(n), Bytes(kKey, kKey + 16)), {0x04}));
    }
    // The release decisions taken for user h's link.
    static size_t releases(uint16_t h)
    {
        // The space at the end keeps user 1 from matching the lines of user 12.
        const std::string of = "(user " + std::to_string(h) + " ";
        size_t n = 0;
        // The count comes from the log, so a log_clear between two calls would make it fall back.
        for (const std::string &line : azurn_testing::log_lines("BT_USERMNGT"))
            if (line.rfind("BtK_CM_ReleaseConn_OnTimer: ", 0) == 0 && line.find(of) != line.npos)
                ++n;
        return n;
    }
    // Whether the user's release was armed ms from now: its decision comes when the time reaches
    // the deadline, not a millisecond before.
    static bool release_armed(uint16_t h, unsigned ms)
    {
        settled();
        const size_t before = releases(h);
        // Right only while the time has stood still since the arming. For 2000 ms the clock goes
        // first to 1999 ms, where no decision may come, then to 2000 ms, where exactly one must.
        const int64_t deadline = clock().now() + int64_t(ms) * 1000;
        clock().jump_to(deadline - 1000);
        // These 200 ms are real time, spent in full when no early decision comes.
        if (testing_board::eventually([&] { return releases(h) != before; }, 200))
            return false;
        clock().jump_to(deadline);
        return testing_board::eventually([&] { return releases(h) == before + 1; }, 10000);
    }
    // The store file of the user's record.
    std::string record_file(uint16_t h) const
    {
        // The user's flash index is the last part of the name: index 2 gives
        // 00000004_00000000_00000002.obj.
        char name[64];
        snprintf(name, sizeof name, "/data/azurnroot/%08x_%08x_%08x.obj", 4u, 0u,
                 static_cast<unsigned>(BLM_USER_GetFlashIndex(h)));
        return testing_drivers::platform_board().path(name);
    }
    // Five stored users of peers 0xA0 to 0xA4.
    static void store_five()
    {
        locked([] {
            for (uint8_t n = 0; n < 5; ++n) {
                BLM_USER_FLASH_RECORD r{};
                const Bytes a = peer(static_cast<uint8_t>(0xA0 + n));
                memcpy(r.address, a.data(), 6);
                r.userHandle = static_cast<uint8_t>(3 + n);
                r.linkKey[0] = 1;
                user_FlashCreate(&r);
            }
            BLM_USER_UpdateTabFlash();
            return 0;
        });
    }
};

TEST_F(Pairing, EachMethodEndsPairedWithItsKeyStored)
{
    struct Case {
        const char *name;
        bool simple;
        uint8_t peerIo;
        uint32_t asked;  // what the applications are asked
        uint32_t answer; // their answer
        uint16_t reply;  // what the controller gets
    } const cases[] = {
        {"legacy PIN", false, 0, MBPUM_EVT_PAIRING_REQ, MBPUM_CMD_PAIRING_ACCEPTED, kPinReply},
        {"numeric comparison", true, BLT_PUM_DISPLAY_YESNO, MBPUM_EVT_USER_CONFIRMATION_REQ,
         MBPUM_CMD_USER_CONFIRMATION_YES, kConfirmationReply},
        {"just works", true, BLT_PUM_NOINPUT_NOOUTPUT, MBPUM_EVT_USER_JUSTWORKS_REQ,
         MBPUM_CMD_USER_CONFIRMATION_YES, kConfirmationReply},
    };
    // Each method gets a new peer and a new link, as the one before stays connected and stored.
    // Three rounds keep below the limit of five stored users.
    uint8_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t h = user_of(n, c.simple, BLT_PUM_DISPLAY_YESNO, c.peerIo);
        locked([h] {
            // The answer posted later carries nothing but the user, so the PIN must be in the
            // record by then.
            BLM_USER_SetPinCode(h, kPin);
            return 0;
        });
        // Event 0x33 asks to confirm a six-digit number, 0x16 asks for a PIN. Numeric comparison
        // and just works share 0x33: the peer's IO capability decides which question the
        // applications get.
        if (c.simple)
            fake_.inject_event(0x33, with(peer(n), u32(123456)));
        else
            fake_.inject_event(0x16, peer(n));
        ASSERT_TRUE(hears(c.asked, h, 0));
        EXPECT_EQ(pairing_state(h), BLT_PUM_PAIRING_ASKED);
        // Two of the methods send the same reply command, so the commands of an earlier round are
        // counted out.
        const size_t replies = fake_.commands(c.reply).size();
        post(c.answer, h);
        ASSERT_TRUE(commands_reach(c.reply, replies + 1));
        // A PIN reply holds the address, the length (6 here) and a field of 16 bytes padded with
        // zeros. A confirmation reply is the address alone.
        Bytes pin(16, 0);
        memcpy(pin.data(), kPin, strlen(kPin));
        const Bytes expected =
            c.simple ? peer(n) : with(with(peer(n), {uint8_t(strlen(kPin))}), pin);
        EXPECT_EQ(fake_.commands(c.reply).back().params, expected);
        ASSERT_TRUE(hears(MBPUM_EVT_NEW_USER, h, 0));
        EXPECT_EQ(heard_count(MBPUM_EVT_PAIRING_IP, h), 1u);
        // Sent once the answer has been handled: a key that arrives in another state may be
        // dropped, as it is after a rejection.
        link_key(n);
        ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_OK, h, 0));
        const BltUser u = user_copy(h);
        EXPECT_EQ(u.pairingState, BLT_PUM_PAIRING_DONE);
        EXPECT_EQ(Bytes(u.linkKey, u.linkKey + 16), Bytes(kKey, kKey + 16));
        // An index below 5 is a place in the store; a user who is not stored gets 5 or more.
        ASSERT_LT(BLM_USER_GetFlashIndex(h), 5u) << "stored";
        uint8_t stored[16] = {};
        BLM_USER_GetLinkKey(h, stored);
        EXPECT_EQ(Bytes(stored, stored + 16), Bytes(kKey, kKey + 16));
        struct stat st {
        };
        ASSERT_EQ(stat(record_file(h).c_str(), &st), 0) << record_file(h);
        // The file holds a link key, so nobody but its owner may read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(release_armed(h, 2000));
        EXPECT_EQ(pairing_user(), BLT_PUM_NO_USER) << "the supervision ended";
        ++n;
    }
}

TEST_F(Pairing, ASecondDeviceIsRefusedWhileOnePairs)
{
    const uint16_t first = user_of(1);
    const uint16_t second = user_of(2);
    fake_.inject_event(0x16, peer(1));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_REQ, first, 0));
    fake_.inject_event(0x16, peer(2));
    ASSERT_TRUE(commands_reach(kPinNegReply, 1));
    EXPECT_EQ(fake_.commands(kPinNegReply)[0].params, peer(2));
    // Gives a wrongly sent question the time to arrive before the count of zero is checked.
    settled();
    EXPECT_EQ(heard_count(MBPUM_EVT_PAIRING_REQ, second), 0u);
    EXPECT_EQ(pairing_state(first), BLT_PUM_PAIRING_ASKED) << "the first one goes on";
    EXPECT_EQ(pairing_user(), first);
}

// The negative reply answers a request the controller still has open, so the answered rows of the
// PIN and numeric methods send none. A passkey shown on the local display asks nothing of this
// side either. Out of band differs: its reply is sent in both states.
TEST_F(Pairing, AnUnansweredPairingEndsWithTheNegativeReplyOfItsMethod)
{
    struct Case {
        const char *name;
        bool simple;
        // The IO capabilities in HCI's numbers: 0 display only, 1 display with yes or no, 2
        // keyboard only, 3 neither input nor output. The pair selects the method.
        uint8_t io, peerIo;
        bool oob;
        uint8_t state;
        uint16_t reply; // 0: none
    } const cases[] = {
        {"legacy, asked", false, 1, 1, false, 2, kPinNegReply},
        {"legacy, answered", false, 1, 1, false, 3, 0},
        {"numeric, asked", true, 1, 1, false, 2, kConfirmationNegReply},
        {"numeric, answered", true, 1, 1, false, 3, 0},
        {"passkey on a keyboard", true, 2, 2, false, 2, kPasskeyNegReply},
        {"passkey on a display", true, 0, 2, false, 2, 0},
        {"just works", true, 3, 1, false, 2, kConfirmationNegReply},
        {"out of band, asked", true, 1, 1, true, 2, kIoCapabilityNegReply},
        {"out of band, answered", true, 1, 1, true, 3, kIoCapabilityNegReply},
    };
    const uint16_t negatives[] = {kPinNegReply, kConfirmationNegReply, kPasskeyNegReply,
                                  kIoCapabilityNegReply};
    uint8_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t h = user_of(n, c.simple, c.io, c.peerIo);
        const Bytes a = peer(n);
        locked([&] {
            BtH_Lock();
            // The link is looked up and changed under BtH_Lock, which is taken inside the locked
            // section and released before the pairing starts.
            BtH_Find_Link(a.data(), BTH_LINK_ACL)->peerOobFlag = c.oob ? 1 : 0;
            BtH_Unlock();
            BLT_PUM_ManagePINRequest(SUP_MSG_START, h);
            // Written after the start, so that the expiry finds the row's state and not the one
            // the start left.
            BLM_USER_GetRamUser(h)->pairingState = c.state;
            return 0;
        });
        std::vector<size_t> before;
        // The commands pile up over the rows, so each row is judged by what it adds.
        for (uint16_t op : negatives)
            before.push_back(fake_.commands(op).size());
        const size_t disconnects = fake_.commands(kDisconnect).size();
        const size_t kos = heard_count(MBPUM_EVT_PAIRING_KO, h);
        // The 60 s timer's expiry.
        locked([] { return BLT_PUM_ManagePINRequest(SUP_MSG_TIMER_ONESHOT, 0); });
        ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_KO, h, kos));
        ASSERT_TRUE(commands_reach(kDisconnect, disconnects + 1));
        // The link's handle, low byte first, and reason 0x13, remote user terminated connection.
        EXPECT_EQ(fake_.commands(kDisconnect).back().params,
                  (Bytes{uint8_t(0x20 + n), 0x00, 0x13}));
        for (size_t i = 0; i < std::size(negatives); ++i) {
            SCOPED_TRACE(negatives[i]);
            // Checked for all four commands, so that the negative reply of another method would
            // fail the row as well.
            const size_t added = fake_.commands(negatives[i]).size() - before[i];
            EXPECT_EQ(added, negatives[i] == c.reply ? 1u : 0u);
            if (added == 1) {
                const Bytes sent = fake_.commands(negatives[i]).back().params;
                EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), a);
            }
        }
        EXPECT_EQ(pairing_state(h), BLT_PUM_PAIRING_REJECTED);
        EXPECT_EQ(pairing_user(), BLT_PUM_NO_USER);
        // The link goes; its slot serves the next peer.
        fake_.inject_event(0x05, {0x00, uint8_t(0x20 + n), 0x00, 0x16});
        ASSERT_TRUE(testing_board::eventually([h] { return BLM_USER_IsConnected(h) == 0; }, 10000));
        settled();
        ++n;
    }
}

TEST_F(Pairing, WithFiveStoredANewDeviceIsRejectedWhenAccepted)
{
    store_five();
    const uint16_t h = user_of(1);
    fake_.inject_event(0x16, peer(1));
    // A full store does not stop the question. The rejection comes when the applications accept.
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_REQ, h, 0));
    post(MBPUM_CMD_PAIRING_ACCEPTED, h);
    // This message carries no user; the PAIRING_KO further down names the one that failed.
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_REJECTED, BLT_PUM_NO_USER, 0));
    ASSERT_TRUE(commands_reach(kPinNegReply, 1));
    EXPECT_EQ(fake_.commands(kPinNegReply)[0].params, peer(1));
    EXPECT_TRUE(fake_.commands(kPinReply).empty());
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_KO, h, 0));
    EXPECT_EQ(pairing_state(h), BLT_PUM_PAIRING_REJECTED);
}

TEST_F(Pairing, AnAnswerOutsideTheQuestionChangesNothing)
{
    const uint16_t h = user_of(1);
    // Emptied first, so that the line awaited below can come from this answer alone.
    azurn_testing::log_clear();
    post(MBPUM_CMD_PAIRING_ACCEPTED, h);
    // The log line proves the answer was handled. Without it the checks below could pass before
    // the message was even read.
    EXPECT_TRUE(testing_board::eventually(
        [] { return azurn_testing::logged("BT_USERMNGT", "PAIRING accepted on invalid user"); },
        10000));
    settled();
    EXPECT_EQ(pairing_state(h), BLT_PUM_PAIRING_NONE);
    EXPECT_TRUE(fake_.commands(kPinReply).empty());
    EXPECT_EQ(pairing_user(), BLT_PUM_NO_USER);
}

TEST_F(Pairing, AKeyAfterARejectionIsNotKept)
{
    const uint16_t h = user_of(1);
    fake_.inject_event(0x16, peer(1));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_REQ, h, 0));
    post(MBPUM_CMD_PAIRING_REJECTED, h);
    ASSERT_TRUE(commands_reach(kPinNegReply, 1));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_KO, h, 0));
    link_key(1);
    // A dropped key leaves nothing to wait for, so the mode report injected behind it shows that
    // the key event is done.
    flush(1, h);
    const BltUser u = user_copy(h);
    EXPECT_EQ(u.pairingState, BLT_PUM_PAIRING_REJECTED);
    EXPECT_EQ(Bytes(u.linkKey, u.linkKey + 16), Bytes(16, 0));
    EXPECT_GE(BLM_USER_GetFlashIndex(h), 5u) << "not stored";
    EXPECT_EQ(heard_count(MBPUM_EVT_PAIRING_OK, h), 0u);
}

TEST_F(Pairing, AKeyTheStoreCannotKeepIsNotReportedPaired)
{
    store_five();
    const uint16_t h = user_of(1, true);
    fake_.inject_event(0x33, with(peer(1), u32(42)));
    ASSERT_TRUE(hears(MBPUM_EVT_USER_CONFIRMATION_REQ, h, 0));
    // The answer went to the controller before the store filled up.
    locked([h] {
        // Set by hand, because accepting with five users stored is refused and the pairing would
        // not get as far as the key.
        BLM_USER_GetRamUser(h)->pairingState = BLT_PUM_PAIRING_ANSWERED;
        return 0;
    });
    azurn_testing::log_clear();
    link_key(1);
    ASSERT_TRUE(hears(MBPUM_EVT_MEMFULL, 0, 0));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_KO, h, 0));
    EXPECT_EQ(heard_count(MBPUM_EVT_PAIRING_OK, h), 0u);
    const BltUser u = user_copy(h);
    EXPECT_EQ(u.pairingState, BLT_PUM_PAIRING_FAILED);
    // The key is wiped from the RAM record too: a user who is not stored must not look paired
    // until the next start.
    EXPECT_EQ(Bytes(u.linkKey, u.linkKey + 16), Bytes(16, 0));
    EXPECT_EQ(u.flashIndex, BLM_USER_NOT_STORED);
    EXPECT_GE(BLM_USER_GetFlashIndex(h), 5u) << "not listed as paired";
    EXPECT_EQ(BLM_USER_GetCountFlash(), 5u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT",
                                      "Cannot add device: BLT_PUM_MAXPAIREDDEVICES reached"));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_USERMNGT", "its link key was not kept"));
    // Failing to store the key ends the pairing but not the connection, unlike the expiry of the
    // supervision.
    EXPECT_TRUE(fake_.commands(kDisconnect).empty()) << "the link stays";
}

TEST_F(Pairing, APeerThatLostItsKeyIsAuthenticatedAgainASecondLater)
{
    const uint16_t h = user_of(1);
    locked([h] {
        memcpy(BLM_USER_GetRamUser(h)->linkKey, kKey, 16);
        return 0;
    });
    // The event's first byte is the status 0x06, the other two the handle 0x0021.
    fake_.inject_event(0x06, {0x06, 0x21, 0x00}); // PIN or key missing
    ASSERT_TRUE(testing_board::eventually([&] { return pairing_state(h) == BLT_PUM_PAIRING_ASKED; },
                                          10000));
    const BltUser u = user_copy(h);
    EXPECT_EQ(Bytes(u.linkKey, u.linkKey + 16), Bytes(16, 0)) << "the key is cleared";
    EXPECT_TRUE(fake_.commands(kAuthenticationRequested).empty()) << "not before the second";
    locked([h] {
        // The timer is taken away before its callback is called by hand, so that the request
        // cannot go out a second time.
        sup_clear_timers_by_callback(BLT_PUM_DelayedAuthenticationReq_CB, h);
        BLT_PUM_DelayedAuthenticationReq_CB(SUP_MSG_TIMER_ONESHOT, h);
        return 0;
    });
    ASSERT_TRUE(commands_reach(kAuthenticationRequested, 1));
    EXPECT_EQ(fake_.commands(kAuthenticationRequested)[0].params, (Bytes{0x21, 0x00}));
}

// Every module logging all it can, set before the stack's threads start: they read the levels
// without a lock.
class PairingLogs : public Pairing
{
  protected:
    void SetUp() override
    {
        const char **tags = nullptr;
        const int count = ozl_log_dyn_get_modules(&tags);
        // With no module listed, the loops over the tags would pass without reading a line.
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i)
            ozl_log_dyn_set_level(tags[i], SUP_LOG_VERBOSE);
        Pairing::SetUp();
    }
};

TEST_F(PairingLogs, NoLogLineOfAPairingHoldsItsSecrets)
{
    const char **tags = nullptr;
    const int count = ozl_log_dyn_get_modules(&tags);
    azurn_testing::log_clear();
    // Legacy PIN, then a passkey typed on the local keyboard.
    const uint16_t pin = user_of(1);
    locked([pin] {
        BLM_USER_SetPinCode(pin, kPin);
        return 0;
    });
    fake_.inject_event(0x16, peer(1));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_REQ, pin, 0));
    post(MBPUM_CMD_PAIRING_ACCEPTED, pin);
    ASSERT_TRUE(commands_reach(kPinReply, 1));
    link_key(1);
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_OK, pin, 0));
    // A keyboard here and a display at the peer: the peer shows the passkey and the local user
    // types it.
    const uint16_t typed = user_of(2, true, BLT_PUM_KEYBOARD_ONLY, BLT_PUM_DISPLAY_ONLY);
    fake_.inject_event(0x34, peer(2));
    ASSERT_TRUE(hears(MBPUM_EVT_USER_PASSKEY_REQUEST, typed, 0));
    // Like the PIN, the typed number goes into the record before the accepting message, which
    // names just the user.
    locked([typed] {
        BLM_USER_SetPairingNumericValue(typed, kPasskey);
        return 0;
    });
    post(MBPUM_CMD_PAIRING_ACCEPTED, typed);
    ASSERT_TRUE(commands_reach(kPasskeyReply, 1));
    EXPECT_EQ(fake_.commands(kPasskeyReply)[0].params, with(peer(2), u32(kPasskey)));
    link_key(2);
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_OK, typed, 0));
    char hexLower[40], hexUpper[40], passkey[16], passkeyHex[16];
    for (int i = 0; i < 16; ++i) {
        // Two digits and the terminator, which the next byte's digits overwrite; the last one ends
        // the string of 32.
        snprintf(hexLower + 2 * i, 3, "%02x", kKey[i]);
        snprintf(hexUpper + 2 * i, 3, "%02X", kKey[i]);
    }
    snprintf(passkey, sizeof passkey, "%u", kPasskey);
    snprintf(passkeyHex, sizeof passkeyHex, "%x", kPasskey);
    // Built with its length, as key bytes are not text. Four bytes of it are searched for, so a
    // partly printed key is found too.
    const std::string raw(reinterpret_cast<const char *>(kKey), 16);
    size_t lines = 0;
    for (int i = 0; i < count; ++i) {
        for (const std::string &line : azurn_testing::log_lines(tags[i])) {
            SCOPED_TRACE(std::string(tags[i]) + ": " + line);
            ++lines;
            for (const char *secret :
                 {kPin, static_cast<const char *>(hexLower), static_cast<const char *>(hexUpper),
                  static_cast<const char *>(passkey), static_cast<const char *>(passkeyHex)})
                EXPECT_EQ(line.find(secret), std::string::npos) << secret;
            EXPECT_EQ(line.find(raw.substr(0, 4)), std::string::npos);
            // The key as spaced hex bytes, as a dump writes them.
            char spaced[8];
            snprintf(spaced, sizeof spaced, "%02x %02x", kKey[0], kKey[1]);
            EXPECT_EQ(line.find(spaced), std::string::npos);
        }
    }
    // Guards the searches above: with an almost empty log they would prove nothing.
    EXPECT_GT(lines, 20u) << "the pairing was logged";
}

TEST_F(Pairing, OutOfBandDataAndTheDebugModeAreAnsweredAsHeld)
{
    const uint16_t h = user_of(1, true);
    // Without data held the confirmation fails.
    locked([h] { return BLT_PUM_ManagePINRequest(SUP_MSG_START, h); });
    post(MBPUM_CMD_USER_OOBDATA_CONFIRM, h);
    ASSERT_TRUE(commands_reach(kRemoteOobNegReply, 1));
    EXPECT_EQ(fake_.commands(kRemoteOobNegReply)[0].params, peer(1));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_KO, h, 0));
    EXPECT_TRUE(release_armed(h, 1000));
    // With data held it is sent and dropped.
    const Bytes randomizer(16, 0x5A), hash(16, 0xA5);
    locked([&] {
        // Held for this address and used up by one reply: the check below finds nothing left, so a
        // second pairing would need new data.
        BtH_SetRemoteOOBData(peer(1).data(), randomizer.data(), hash.data());
        return BLT_PUM_ManagePINRequest(SUP_MSG_START, h);
    });
    post(MBPUM_CMD_USER_OOBDATA_CONFIRM, h);
    ASSERT_TRUE(commands_reach(kRemoteOobReply, 1));
    const Bytes sent = fake_.commands(kRemoteOobReply)[0].params;
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), peer(1));
    ASSERT_TRUE(hears(MBPUM_EVT_PAIRING_OK, h, 0));
    EXPECT_EQ(locked([] { return BtH_HaveRecvOOBData(peer(1).data()); }), 0u);
    // The local data is asked of the controller.
    post(MBPUM_CMD_LOCAL_OOBDATA_READ, 0);
    EXPECT_TRUE(commands_reach(kReadLocalOob, 1));
    // The debug mode needs Simple Pairing.
    post(MBPUM_CMD_SET_DEBUGMODE, 0x101);
    ASSERT_TRUE(commands_reach(kSimplePairingDebugMode, 1));
    EXPECT_EQ(fake_.commands(kSimplePairingDebugMode)[0].params, (Bytes{0x01}));
    locked([] {
        BtH_BC_WriteSimplePairingMode(0);
        return 0;
    });
    azurn_testing::log_clear();
    post(MBPUM_CMD_SET_DEBUGMODE, 1);
    EXPECT_TRUE(testing_board::eventually(
        [] {
            return azurn_testing::logged("BT_USERMNGT", "MBPUM_CMD_SET_DEBUGMODE - setup < 2.1");
        },
        10000));
    // Still the one command from before: with Simple Pairing off the request ends at the log line.
    EXPECT_EQ(fake_.commands(kSimplePairingDebugMode).size(), 1u);
}

} // namespace

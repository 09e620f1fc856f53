/*
 * Feeds hand-built security events to BtH_Rx_Evt and checks what they do to one ACL link, whose
 * handle in these events is 0x0021. The fixture frames the parameters into a packet; a test then
 * reads the link's fields, the messages posted for the user manager, the recorded layer calls and
 * the log. Some state outlasts an event, such as the pairing timer, the key type and a pending key
 * refresh, so several tests first put it into a known state. Two tests also check that a link key
 * or a passkey does not reach the log.
 */
#include "bt_hci_evt.h"
#include "bt_hci_pairing.h"
#include "bt_hci_secured_link.h"
#include "eventually.h"
#include "hci_security_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

class SecurityEvents : public hci_bench::SecurityBench
{
  protected:
    // A test can end while a delayed key refresh for handle 0x0021 is still outstanding, so it is
    // cancelled here, before the base class takes the bench down.
    void TearDown() override
    {
        BtH_CancelLinkKeyRefresh(0x0021);
        BtK_RequestEncryption_onTimeout(0x1000002, 0x0021);
        SecurityBench::TearDown();
    }
    // Builds the packet as event code, parameter length, parameters. The length is computed from
    // params, so events sent this way are consistent; it is one byte, which limits params to 255
    // bytes.
    static void receive(uint8_t code, const Bytes &params)
    {
        Bytes e = {code, static_cast<uint8_t>(params.size())};
        e.insert(e.end(), params.begin(), params.end());
        BtH_Rx_Evt(event(e));
    }
    // Sends a Link Key Notification: 6 address bytes, 16 key bytes and the type, 23 in all. The
    // key runs from 0xE0 to 0xEF, so a test can recognise its first and last byte.
    static void link_key(uint8_t type)
    {
        Bytes p = peer_bytes(1);
        for (uint8_t i = 0; i < 16; ++i)
            p.push_back(static_cast<uint8_t>(0xE0 + i));
        p.push_back(type);
        receive(0x18, p);
    }
    // Static and without arguments, so that it can be passed as the condition to poll. 0x0C53 is
    // the opcode of Refresh Encryption Key.
    static bool refresh_sent()
    {
        const auto ops = hci_bench::queued_opcodes();
        return std::find(ops.begin(), ops.end(), 0x0C53) != ops.end();
    }
};

TEST_F(SecurityEvents, AuthenticationCompleteByStatus)
{
    struct Case {
        uint8_t status;
        std::vector<uint32_t> posted;
    };
    // An empty list means that the status must post nothing, although the pairing timer still has
    // to stop.
    const Case cases[] = {
        {0x13, {}}, // interrupted: nothing for the user manager
        {0x05, {MBT_PAIRING_AUTHENTICATION_KO}},
        {0x06, {MBT_PAIRING_AUTHENTICATION_KO_PINKEYMISS}},
        {0x18, {MBT_PAIRING_AUTHENTICATION_KO_REJECTED}},
        {0x22, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << int(c.status));
        azurn_testing::clear_hci_notifications();
        // Pairing is started anew for each status; otherwise the invalid timer checked below could
        // be left from the round before and would prove nothing.
        BtH_ConfigurePairingInProgress(BTH_PAIRING_START, acl_);
        // The handle travels low byte first: 0x21, 0x00 is 0x0021.
        receive(0x06, {c.status, 0x21, 0x00});
        EXPECT_EQ(posted(), c.posted);
        EXPECT_EQ(acl().pairingTimer, SUP_TIMER_INVALID);
        EXPECT_EQ(acl().aclSecState, 0);
    }
    // Handle 0x0044 belongs to no connection, so the event can only be logged.
    receive(0x06, {0x00, 0x44, 0x00});
    EXPECT_TRUE(azurn_testing::logged("BT_HCI",
                                      "Invalid BtHConn Index on BTH_EVT_AUTHENTICATION_COMPLETE"));
}

TEST_F(SecurityEvents, ASuccessfulAuthenticationOfALegacyLinkConfirmsTheChannels)
{
    // The link reaches level 3, which covers the required 2, so the channels are confirmed at
    // once.
    acl().requiredSecLevel = 2;
    receive(0x06, {0x00, 0x21, 0x00});
    EXPECT_EQ(acl().aclSecState, 1);
    EXPECT_EQ(acl().currentSecLevel, 3);
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 1u);
    EXPECT_TRUE(posted().empty());
}

TEST_F(SecurityEvents, EncryptionChangeByStatus)
{
    struct Case {
        uint8_t status;
        std::vector<uint32_t> posted;
    };
    // 0x2A and 0x23 report colliding transactions and post nothing; 0x05, an authentication
    // failure, is reported as an encryption failure.
    const Case cases[] = {{0x2A, {}}, {0x23, {}}, {0x05, {MBT_PAIRING_ENCRYPTION_KO}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << int(c.status));
        azurn_testing::clear_hci_notifications();
        receive(0x08, {c.status, 0x21, 0x00, 0x00});
        EXPECT_EQ(posted(), c.posted);
    }
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Encryption KO Status : 0x2a"));
    // Status 0 with the last byte 1 means that encryption is now on, which moves the security
    // state to 2.
    receive(0x08, {0x00, 0x21, 0x00, 0x01});
    EXPECT_EQ(acl().aclSecState, 2);
    EXPECT_EQ(acl().encrypted, 1);
}

TEST_F(SecurityEvents, AChangedCombinationKeyAsFirstKeyIsStoredAsCombination)
{
    // A changed key says only that the key was replaced, not of what type it is. With no earlier
    // key to take the type from, type 6 is stored and notified as type 0.
    link_key(BL_CHANGED_COMB_KEY);
    EXPECT_EQ(acl().linkKeyType, BL_COMBINATION_KEY);
    EXPECT_EQ(acl().notifiedKeyType, BL_COMBINATION_KEY);
    EXPECT_EQ(acl().aclSecState, 1);
    // The last key byte is 0xE0 + 15 = 0xEF, so the whole key was copied.
    EXPECT_EQ(acl().linkKey[15], 0xEF);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "LK type 0x06 received as first LK on connection - Assume LK type 0x00"));
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_LINKKEY_NOTIFICATION}));
    // A later changed key keeps the type the link had.
    acl().linkKeyType = BL_AUTH_COMB_KEY;
    // The type was set by hand just above, so this event finds an earlier type to keep and the
    // fallback to a combination key must not apply.
    link_key(BL_CHANGED_COMB_KEY);
    EXPECT_EQ(acl().linkKeyType, BL_AUTH_COMB_KEY);
    for (const std::string &line : all_lines())
        EXPECT_EQ(line.find("e0"), std::string::npos) << line; // the key stays out of the log
}

TEST_F(SecurityEvents, AKeyOnAnEncryptedLinkRefreshesTheEncryptionFirst)
{
    simple_pairing_pair();
    acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
    acl().aclSecState = 2;
    acl().encrypted = 1;
    acl().requiredSecLevel = 2;
    // Taken before the key arrives, so that the measured time covers the whole delay before the
    // refresh command.
    const auto start = std::chrono::steady_clock::now();
    link_key(BL_UNAUTH_COMB_KEY);
    EXPECT_EQ(acl().keyRefreshPending, 1);
    // The OK of an Encryption Change waits for the refresh.
    receive(0x08, {0x00, 0x21, 0x00, 0x01});
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "WAITING FOR LK REFRESH"));
    // The confirmation must be held back here: until the refresh is complete, the link is not yet
    // encrypted with the new key.
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 0u);
    ASSERT_TRUE(testing_board::eventually(refresh_sent, 10000));
    // The lower bound shows that the refresh is delayed and not sent straight from the key event.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(hci_bench::queued().back(), command(0x0C53, {0x21, 0x00}));
    // Encryption Key Refresh Complete clears the pending flag and releases the one confirmation
    // withheld above.
    receive(0x30, {0x00, 0x21, 0x00});
    EXPECT_EQ(acl().keyRefreshPending, 0);
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 1u);
}

TEST_F(SecurityEvents, AnIoCapabilityResponseOutOfRangeIsSanitised)
{
    simple_pairing_pair();
    // All three values are out of range: capability 7 becomes 3, OOB flag 2 becomes 1 and
    // requirements 9 become 0. Each replacement logs its own line.
    receive(0x32, with_peer({7, 2, 9}));
    EXPECT_EQ(acl().peerIoCapability, 3);
    EXPECT_EQ(acl().peerOobFlag, 1);
    EXPECT_EQ(acl().peerAuthRequirements, 0);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "ERROR: invalid IO_Capability field [07] -- using NoInNoOut"));
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "ERROR: invalid OOB_Present field [02] -- using OOB"));
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "ERROR: invalid Auth_Req field [09] -- using !MITM + JustWorks"));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "IO-Capability NoInNoOut | OOB-data Present 1 | "
                                                "Authentication_Requirements 0"));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "BDAddr: 01:55:44:33:22:11"));
}

TEST_F(SecurityEvents, AnIoCapabilityResponseIsSanitisedFromItsFirstInvalidValueOn)
{
    simple_pairing_pair();
    // The first row holds the highest values accepted, 3, 1 and 5. Each later row raises one of
    // them by one, and only that one is replaced: 4, 1, 5 gives 3, 1, 5.
    const struct {
        uint8_t capability, oob, authReq;
        uint8_t taken[3];
        const char *log; // the replacement's message, or none
    } cases[] = {
        {3, 1, 5, {3, 1, 5}, nullptr},
        {4, 1, 5, {3, 1, 5}, "ERROR: invalid IO_Capability field [04] -- using NoInNoOut"},
        {3, 2, 5, {3, 1, 5}, "ERROR: invalid OOB_Present field [02] -- using OOB"},
        {3, 1, 6, {3, 1, 0}, "ERROR: invalid Auth_Req field [06] -- using !MITM + JustWorks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.capability) + "/" + std::to_string(c.oob) + "/" +
                     std::to_string(c.authReq));
        // Clearing the log per row makes the count of error lines below belong to this row alone.
        azurn_testing::log_clear();
        receive(0x32, with_peer({c.capability, c.oob, c.authReq}));
        EXPECT_EQ(acl().peerIoCapability, c.taken[0]);
        EXPECT_EQ(acl().peerOobFlag, c.taken[1]);
        EXPECT_EQ(acl().peerAuthRequirements, c.taken[2]);
        const auto lines = azurn_testing::log_lines("BT_HCI");
        const auto invalid = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
            // rfind with position 0 matches only at the start of the line, so it is a prefix test.
            return l.rfind("ERROR: invalid", 0) == 0;
        });
        EXPECT_EQ(invalid, c.log != nullptr ? 1 : 0);
        if (c.log != nullptr) {
            EXPECT_TRUE(azurn_testing::logged("BT_HCI", c.log));
        }
    }
}

TEST_F(SecurityEvents, TheNumericValueIsLoggedInGroupsOfThree)
{
    simple_pairing_pair();
    acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
    // The value is little-endian: 06 12 0F 00 is 0x000F1206, which is 987654.
    receive(0x33, with_peer({0x06, 0x12, 0x0F, 0x00})); // 987654
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "BtH_UserConfirmationRequest | numericValue = 987 654 | f1206(h)"));
    EXPECT_EQ(BtK_GetSspNumericValue(peer(1)), 987654u);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_USER_CONFIRMATION_REQUEST}));
    // The same request under just works.
    azurn_testing::clear_hci_notifications();
    // Only the peer's capability changes. Without input or output there is no number to compare,
    // so the same event asks for a just works confirmation instead.
    acl().peerIoCapability = BLT_PUM_NOINPUT_NOOUTPUT;
    receive(0x33, with_peer({0x06, 0x12, 0x0F, 0x00}));
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_USER_JUSTWORKS_REQUEST}));
}

TEST_F(SecurityEvents, APasskeyNotificationKeepsTheDigitsOutOfTheLog)
{
    // 40 E2 01 00 is 0x0001E240, which is 123456.
    receive(0x3B, with_peer({0x40, 0xE2, 0x01, 0x00})); // 123456
    EXPECT_EQ(BtK_GetSspNumericValue(peer(1)), 123456u);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_USER_PASSKEY_NOTIFICATION}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "BtH_UserPasskeyNotification"));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "BDAddr: 01:55:44:33:22:11"));
    for (const std::string &line : all_lines()) {
        // Covers the passkey in decimal, grouped by three and in hex of either case; the bare 456
        // also catches a last group printed on its own.
        for (const char *digits : {"123456", "123 456", "1e240", "1E240", "456"})
            EXPECT_EQ(line.find(digits), std::string::npos) << line;
    }
}

TEST_F(SecurityEvents, PairingRequestsStartThePairingTimer)
{
    struct Case {
        uint8_t code;
        uint32_t message;
    };
    for (const Case &c :
         {Case{0x16, MBT_PAIRING_PINCODE_REQ}, Case{0x31, MBT_PAIRING_IOCAPABILITY_REQUEST}}) {
        SCOPED_TRACE(testing::Message() << "event " << int(c.code));
        azurn_testing::clear_hci_notifications();
        // Stopping first ensures that a valid timer afterwards was started by this event and not
        // by the previous round.
        BtH_ConfigurePairingInProgress(BTH_PAIRING_STOP, acl_);
        receive(c.code, peer_bytes(1));
        EXPECT_NE(acl().pairingTimer, SUP_TIMER_INVALID);
        EXPECT_EQ(posted(), (std::vector<uint32_t>{c.message}));
    }
}

TEST_F(SecurityEvents, ALinkKeyRequestIsRemembered)
{
    // Uses peer 4 instead of the usual peer 1, so the remembered address has to come from this
    // event.
    receive(0x17, peer_bytes(4));
    EXPECT_EQ(Bytes(BtH_GetLastLKinfobdaddr(), BtH_GetLastLKinfobdaddr() + 6), peer_bytes(4));
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_LINKKEY_REQUEST}));
}

TEST_F(SecurityEvents, AFailedSimplePairingStopsTheTimerAndReports)
{
    BtH_ConfigurePairingInProgress(BTH_PAIRING_START, acl_);
    // In this event the status comes before the address, so the parameters are put together by
    // hand instead of with with_peer.
    Bytes p = {0x05};
    const Bytes a = peer_bytes(1);
    p.insert(p.end(), a.begin(), a.end());
    receive(0x36, p);
    EXPECT_EQ(acl().pairingTimer, SUP_TIMER_INVALID);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_SIMPLE_PAIRING_KO}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "SIMPLE_PAIRING_KO status 0x5"));
}

} // namespace

/*
 * Checks how a request for a secured link runs to its end: the request queues an encryption
 * command, a watchdog repeats it, and a security event or an expiry leads to a confirmation, a
 * message to the user management, or both. Tests enter by the request, by the event callback or by
 * calling the timeout handler directly. Results are read from the command queue, the posted
 * messages and the recorded layer calls. Link state is written straight into the connection
 * record, so it has to be set before the call under test.
 */
#include "bt_hci_secured_link.h"
#include "eventually.h"
#include "hci_security_bench.h"
#include "ozl/sup_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

using hci_bench::Bytes;

// A link between two Simple Pairing sides, authenticated (level 3), that asks for level 2.
class SecuredLink : public hci_bench::SecurityBench
{
  protected:
    void SetUp() override
    {
        // The base SetUp has to come first: it clears the feature bytes that simple_pairing_pair()
        // sets and fills acl_, without which acl() would index with BTH_INVALID_IDX.
        SecurityBench::SetUp();
        simple_pairing_pair();
        acl().aclSecState = 1;
        acl().currentSecLevel = 3;
        acl().requiredSecLevel = 2;
    }
    void TearDown() override
    {
        BtK_RequestEncryption_onTimeout(0x1000002, 0x0021);
        SecurityBench::TearDown();
    }
    static size_t encryptions()
    {
        size_t n = 0;
        for (uint16_t op : hci_bench::queued_opcodes())
            n += op == 0x0413;
        return n;
    }
    // At least two, not exactly two, so that a further retry between two polls cannot make the
    // wait miss its condition.
    static bool two_encryptions() { return encryptions() >= 2; }
};

TEST_F(SecuredLink, AnAuthenticatedLinkIsEncryptedUnderTheWatchdog)
{
    BtK_RequestSecuredLink(peer(1), 2, 255);
    // Handle 0x0021 goes out low byte first, as 21 00; the final 01 switches encryption on.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0413, {0x21, 0x00, 0x01})}));
    // Nothing came: the watchdog switches encryption on again after its 1000 ms.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing_board::eventually(two_encryptions, 10000));
    // The clock is read after the request, when the watchdog already runs, so the measured time
    // can fall slightly short of 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "Re-setting connection encryption: 155 4433 2211"));
    EXPECT_TRUE(posted().empty());
}

TEST_F(SecuredLink, TheWatchdogRetriesTwiceThenReportsTheFailure)
{
    // Calling the handler directly spares the real waits. This call and two expiries leave two
    // commands; the third expiry adds none and reports the failure instead.
    BtK_RequestEncryption_onTimeout(0x1000001, 0x0021);
    for (int attempt = 0; attempt < 2; ++attempt)
        BtK_RequestEncryption_onTimeout(SUP_MSG_TIMER_ONESHOT, 0x0021);
    EXPECT_EQ(encryptions(), 2u);
    EXPECT_TRUE(posted().empty());
    BtK_RequestEncryption_onTimeout(SUP_MSG_TIMER_ONESHOT, 0x0021);
    EXPECT_EQ(encryptions(), 2u);
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "Set connection encryption failed: Disconnecting"));
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_ENCRYPTION_KO}));
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 0"), 1u);
}

TEST_F(SecuredLink, AnEncryptedLinkEndsTheWatchdogWithoutAMessage)
{
    BtK_RequestSecuredLink(peer(1), 2, 255);
    acl().aclSecState = 2;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_ENCRYPTION_OK, peer(1), &acl());
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 1u);
    EXPECT_TRUE(posted().empty());
    // The watchdog would have retried after 1000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // The one command is the request's own; a watchdog still running would have made it two by
    // now.
    EXPECT_EQ(encryptions(), 1u);
}

TEST_F(SecuredLink, TheWatchdogSeesALinkThatReachedItsLevel)
{
    acl().aclSecState = 2;
    BtK_RequestEncryption_onTimeout(SUP_MSG_TIMER_ONESHOT, 0x0021);
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 1u);
    EXPECT_EQ(encryptions(), 0u);
    BtK_RequestEncryption_onTimeout(SUP_MSG_TIMER_ONESHOT, 0x0099);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BtK_RequestEncryption_onTimeout - No HCI conn"));
}

TEST_F(SecuredLink, RequestsDuringAPairingSendNothing)
{
    struct Case {
        uint8_t state;
        const char *warning;
    };
    // State 0 would lead to an authentication and state 1 to an encryption. The texts differ, so a
    // line logged by the first case cannot satisfy the second.
    const Case cases[] = {{0, "Authentication requested while pairing already in progress"},
                          {1, "Encryption requested while pairing already in progress"}};
    BtH_ConfigurePairingInProgress(BTH_PAIRING_START, acl_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        acl().aclSecState = c.state;
        BtK_RequestSecuredLink(peer(1), 2, 255);
        EXPECT_TRUE(hci_bench::queued().empty());
        EXPECT_TRUE(azurn_testing::logged("rt_post", c.warning));
    }
    BtK_RequestSecuredLink(peer(7), 2, 255);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "No HCI conn"));
}

TEST_F(SecuredLink, AnEncryptedLinkIsDecidedAtOnceByTheDebugMode)
{
    struct Case {
        uint8_t keyLevel;
        uint8_t debug;
        uint32_t result;
    };
    // Key level 5 passes only in debug mode and key level 3 only outside it, although both are
    // above the requested level 2.
    const Case cases[] = {{3, 0, 1}, {5, 0, 0}, {5, 1, 1}, {3, 1, 0}};
    acl().aclSecState = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "key level " << int(c.keyLevel) << " debug " << int(c.debug));
        azurn_testing::clear_layer_calls();
        acl().currentSecLevel = c.keyLevel;
        BtHStartUp.simplePairingDebug = c.debug;
        BtK_RequestSecuredLink(peer(1), 2, 255);
        EXPECT_EQ(calls_of("BtL_LP_SecurityCfm " + std::to_string(c.result)), 1u);
    }
    // Holds over all four cases: a refused link is not authenticated or encrypted again either.
    EXPECT_TRUE(hci_bench::queued().empty());
}

TEST_F(SecuredLink, AuthenticationFailuresAndTheirMessages)
{
    struct Case {
        uint32_t message;
        bool posted;
        bool refused;
    };
    // An interrupted authentication stays silent, and a missing key is posted without refusing the
    // channels; the other two do both.
    const Case cases[] = {
        {MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED, false, false},
        {MBT_PAIRING_AUTHENTICATION_KO_PINKEYMISS, true, false},
        {MBT_PAIRING_AUTHENTICATION_KO_REJECTED, true, true},
        {MBT_PAIRING_AUTHENTICATION_KO, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message);
        azurn_testing::clear_hci_notifications();
        azurn_testing::clear_layer_calls();
        BtK_BC_SecurityEvtCb(c.message, peer(1), &acl());
        EXPECT_EQ(posted(), c.posted ? std::vector<uint32_t>{c.message} : std::vector<uint32_t>{});
        EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 0"), c.refused ? 1u : 0u)
            << "the channels keep waiting";
    }
}

TEST_F(SecuredLink, AKeyFromALegacyPeerConfirmsAtOnce)
{
    // Takes away the peer's half of the Simple Pairing setup, so the pair is legacy although the
    // local mode stays on.
    azurn_testing::peer_lmp_features = 0;
    uint8_t type = BL_COMBINATION_KEY;
    // For this message the last argument points to the key type, not to the connection record as
    // in the other events.
    BtK_BC_SecurityEvtCb(MBT_PAIRING_LINKKEY_NOTIFICATION, peer(1), &type);
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 1u);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_LINKKEY_NOTIFICATION}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "LINKKEY_NOTIFICATION type 0x0"));
}

TEST_F(SecuredLink, AKeyBetweenSimplePairingSidesWaitsForEncryption)
{
    uint8_t type = BL_AUTH_COMB_KEY;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_LINKKEY_NOTIFICATION, peer(1), &type);
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1"), 0u);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_LINKKEY_NOTIFICATION}));
}

TEST_F(SecuredLink, AnAuthenticationWithoutEncryptionGoesOnToEncrypt)
{
    acl().currentSecLevel = 1;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_AUTHENTICATION_OK, peer(1), &acl());
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0413, {0x21, 0x00, 0x01})}));
    EXPECT_TRUE(posted().empty());
    // A sum of zero means neither success nor failure was confirmed: the outcome waits for the
    // encryption just queued.
    EXPECT_EQ(calls_of("BtL_LP_SecurityCfm 1") + calls_of("BtL_LP_SecurityCfm 0"), 0u);
}

TEST_F(SecuredLink, TheNumericValueIsReadFromTheLink)
{
    acl().numericValue = 987654;
    EXPECT_EQ(BtK_GetSspNumericValue(peer(1)), 987654u);
    // Peer 3 has no link; the value returned lies outside the six-digit range of a numeric
    // comparison.
    EXPECT_EQ(BtK_GetSspNumericValue(peer(3)), 0xFFFFFFFFu);
}

} // namespace

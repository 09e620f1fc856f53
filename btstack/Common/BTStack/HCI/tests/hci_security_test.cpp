/*
 * Checks the security decisions of the host: whether a link's level suffices, which level and key
 * type a pairing must reach, and what is answered to the controller's requests for keys, PINs, IO
 * capabilities and out-of-band data. Most tests write the connection record and the start-up
 * settings, make one call, then compare the queued command packets byte by byte or read the record
 * back. Table-driven tests share one link across their cases, so whatever a case leaves in the
 * queue, the settings or the feature bits has to be reset or overwritten before the next. Several
 * tests also search the log to see that key material stays out of it.
 */
#include "bt_hci_pairing.h"
#include "hci_security_bench.h"
#include "ozl/sup_timer.h"

#include <gtest/gtest.h>

namespace
{

using hci_bench::Bytes;

// Adds nothing to the bench, whose SetUp leaves simplePairingWanted at 0: a test works on a legacy
// pair until it calls simple_pairing_pair().
class Security : public hci_bench::SecurityBench
{
};

TEST_F(Security, TheLevelMatrix)
{
    struct Case {
        uint8_t required;
        // Level 5 is refused in each case without debug mode. With it, level 5 meets a required 0
        // or 2 even unencrypted, while a required 3 still needs encryption.
        uint8_t current;
        bool ssp;
        // Matters for Simple Pairing: required 1 with current 1 fails unencrypted and passes
        // encrypted, whereas a legacy pair passes the same levels unencrypted.
        bool encrypted;
        bool debug;
        // Lets an encrypted level 2 link pass for a required 3, because the IO capabilities set
        // below cannot authenticate. Without encryption the same link is still refused.
        bool degraded;
        // Decides the case of an unencrypted Simple Pairing link at level 0 with nothing required:
        // 0 when strict, 1 when lenient.
        bool lenient;
        uint32_t expected;
    };
    // The link's own required level is 255 unless a case's required level is 255 and its
    // current level tells otherwise (see below).
    const Case cases[] = {
        {0, 0, false, false, false, false, false, 1},
        {0, 0, true, false, false, false, false, 0},
        {0, 0, true, false, false, false, true, 1},
        {0, 3, true, false, false, false, false, 1},
        {0, 5, true, true, false, false, false, 0},
        {0, 5, true, false, true, false, false, 1},
        {1, 0, false, false, false, false, false, 0},
        {1, 1, true, false, false, false, false, 0},
        {1, 1, true, true, false, false, false, 1},
        {1, 1, false, false, false, false, false, 1},
        {1, 4, true, true, false, false, false, 0},
        {1, 255, true, true, false, false, false, 1},
        {2, 1, false, false, false, false, false, 0},
        {2, 2, true, true, false, false, false, 1},
        {2, 2, true, false, false, false, false, 0},
        {2, 7, true, true, false, false, false, 0},
        {2, 5, true, false, true, false, false, 1},
        {3, 2, true, true, false, true, false, 1},
        {3, 2, true, true, false, false, false, 0},
        {3, 2, true, false, false, true, false, 0},
        {3, 3, true, true, false, false, false, 1},
        {3, 3, false, false, false, false, false, 1},
        {3, 5, true, true, true, false, false, 1},
        {3, 5, true, false, true, false, false, 0},
        {3, 5, true, true, false, false, false, 0},
        {3, 255, true, true, false, false, false, 1},
        {4, 0, true, false, false, false, false, 1},
        {4, 7, true, false, false, false, false, 1},
        {255, 0, true, false, false, false, false, 1},
        {255, 1, true, false, false, false, false, 0},
        {255, 1, true, true, false, false, false, 1},
        {255, 4, true, false, false, false, false, 1},
        {255, 5, true, true, true, false, false, 1},
        {255, 5, true, true, false, false, false, 0},
        {255, 7, true, false, false, false, false, 1},
        {9, 3, true, true, false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "required " << int(c.required) << " current " << int(c.current) << " ssp "
                     << c.ssp << " encrypted " << c.encrypted << " debug " << c.debug
                     << " degraded " << c.degraded << " lenient " << c.lenient);
        azurn_testing::reset_hci_event_fakes();
        // simple_pairing_pair() only sets this bit and never clears it, so a legacy case after a
        // Simple Pairing one would otherwise inherit it.
        BtHHost.localFeatures[6] = 0;
        BtHStartUp.simplePairingWanted = 0;
        if (c.ssp)
            simple_pairing_pair();
        BtHStartUp.simplePairingDebug = c.debug ? 1 : 0;
        // Degradation counts only where the IO capabilities allow no more than level 2.
        BtHStartUp.degradedSecurityAllowed = c.degraded ? 1 : 0;
        answers(BLT_PUM_NOINPUT_NOOUTPUT);
        acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
        acl().aclSecState = c.encrypted ? 2 : 1;
        acl().currentSecLevel = c.current;
        // A required 255 refers to the link's own level, and that is 255 here as well, so those
        // cases show the result when no level was set at all.
        acl().requiredSecLevel = 255;
        EXPECT_EQ(BtH_IsSecLevelOKEx(peer(1), c.required, c.lenient ? 1 : 0), c.expected);
    }
}

TEST_F(Security, TheInternalCheckUsesTheLinksOwnLevel)
{
    simple_pairing_pair();
    acl().aclSecState = 2;
    acl().currentSecLevel = 2;
    acl().requiredSecLevel = 3;
    // With degradation on, a level 2 link could pass for level 3 and hide which level was
    // compared.
    BtHStartUp.degradedSecurityAllowed = 0;
    EXPECT_EQ(BtH_IsSecLevelOKEx(peer(1), 255, 0), 0u);
    acl().requiredSecLevel = 2;
    EXPECT_EQ(BtH_IsSecLevelOK(peer(1), 255), 1u);
    // Even a required level of 0 is refused when there is no link to judge.
    EXPECT_EQ(BtH_IsSecLevelOK(peer(9), 0), 0u) << "no link";
}

TEST_F(Security, LevelFourIsTakenAsThreeWithTheKeyTypeOfThePair)
{
    struct Case {
        const char *name;
        bool ssp;
        uint8_t keyType;
    };
    for (const Case &c : {Case{"simple pairing pair", true, 5}, Case{"legacy pair", false, 0}}) {
        SCOPED_TRACE(c.name);
        // The queue is compared as a whole, so a command left by the previous case would fail this
        // one.
        BtH_ClearCommandQueue();
        BtHStartUp.simplePairingWanted = 0;
        azurn_testing::reset_hci_event_fakes();
        if (c.ssp)
            simple_pairing_pair();
        acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
        BtH_RequestAuthentication(peer(1), BL_SECURITY_BY_UL, 255);
        EXPECT_EQ(acl().requiredSecLevel, 3);
        // Type 5 is the authenticated key that level 3 needs between Simple Pairing sides; a
        // legacy pair has only the combination key, type 0.
        EXPECT_EQ(acl().requiredLinkKeyType, c.keyType);
        EXPECT_NE(acl().pairingTimer, SUP_TIMER_INVALID);
        EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0411, {0x21, 0x00})}));
    }
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "Upper layer should have set the desired security level - assume level 3"));
}

TEST_F(Security, AnUnauthenticatingPairIsDegradedWhenAllowed)
{
    simple_pairing_pair();
    // A side without input or output cannot confirm a number or enter a passkey, so the pairing
    // can give no more than an unauthenticated key, type 4, which is level 2.
    answers(BLT_PUM_NOINPUT_NOOUTPUT);
    acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
    BtH_RequestAuthentication(peer(1), BL_SECURITY_HIGH, 255);
    EXPECT_EQ(acl().requiredSecLevel, 2);
    EXPECT_EQ(acl().requiredLinkKeyType, 4);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{MBT_PAIRING_SECURITY_DEGRADED}));

    // With degradation off the request keeps level 3 and key type 5, although these capabilities
    // cannot reach them, and the user management is told nothing.
    BtHStartUp.degradedSecurityAllowed = 0;
    azurn_testing::clear_hci_notifications();
    BtH_RequestAuthentication(peer(1), BL_SECURITY_HIGH, 255);
    EXPECT_EQ(acl().requiredSecLevel, 3);
    EXPECT_EQ(acl().requiredLinkKeyType, 5);
    EXPECT_TRUE(posted().empty());
}

TEST_F(Security, StoredKeysAreJudgedByTheDebugMode)
{
    struct Case {
        uint8_t stored;
        uint8_t debug;
        uint8_t required;
        bool accepted;
    };
    // The debug key is accepted in debug mode even where type 5 is required, and refused outside
    // it. Debug mode in turn refuses an ordinary combination key. An unauthenticated key serves a
    // required 4 but not 5, and a unit key is refused even at 0.
    const Case cases[] = {
        {BL_DEBUG_COMB_KEY, 0, 5, false},  {BL_DEBUG_COMB_KEY, 1, 5, true},
        {BL_COMBINATION_KEY, 1, 0, false}, {BL_COMBINATION_KEY, 0, 0, true},
        {BL_UNAUTH_COMB_KEY, 0, 5, false}, {BL_UNAUTH_COMB_KEY, 0, 4, true},
        {BL_AUTH_COMB_KEY, 0, 5, true},    {BL_LOCAL_UNIT_KEY, 0, 0, false},
    };
    // The bytes C0 to CF form a pattern that the log search at the end can recognise.
    Bytes key(16);
    for (uint8_t i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0xC0 + i);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << int(c.stored) << " debug " << int(c.debug));
        BtH_ClearCommandQueue();
        BtHStartUp.simplePairingDebug = c.debug;
        acl().requiredLinkKeyType = c.required;
        BtH_LinkKey_Reply(peer(1), 1, key.data(), c.stored);
        // The stored type is recorded in the link even when the key itself is refused.
        EXPECT_EQ(acl().linkKeyType, c.stored);
        Bytes reply = peer_bytes(1);
        // The positive reply 0x040B carries the address and the key, 22 bytes; the negative reply
        // 0x040C carries the address alone.
        if (c.accepted)
            reply.insert(reply.end(), key.begin(), key.end());
        EXPECT_EQ(hci_bench::queued(),
                  (std::vector<Bytes>{command(c.accepted ? 0x040B : 0x040C, reply)}));
    }
    // Without a required type (no request made yet) a key is sent as it is.
    BtH_ClearCommandQueue();
    // The last case left debug mode off, where a debug key was refused for a required type 5; with
    // 255 the same key goes out.
    acl().requiredLinkKeyType = 255;
    BtH_LinkKey_Reply(peer(1), 1, key.data(), BL_DEBUG_COMB_KEY);
    EXPECT_EQ(hci_bench::queued_opcodes(), (std::vector<uint16_t>{0x040B}));
    for (const std::string &line : all_lines())
        EXPECT_EQ(line.find("c0 c1"), std::string::npos) << line;
}

// A peer asking for MITM protection (requirements 2) gets it asked back where the link or any
// service needs level 3; a peer asking none (0) only where every service needs level 3 or the
// link does: then the lowest level decides, not the highest.
TEST_F(Security, TheIoCapabilityReplyAsksWhatTheLevelsNeed)
{
    struct Case {
        const char *name;
        uint8_t peerRequirements;
        uint8_t required;
        uint8_t lowestService;
        uint8_t highestService;
        // The lowest bit asks for MITM protection, so 2 becomes 3 and 0 becomes 1 when level 3 is
        // needed. The value is checked both in the packet and in the link's record.
        uint8_t expected;
    };
    const Case cases[] = {
        {"no level-3 service", 2, 2, 0, 2, 2},
        {"the link requires 3", 2, 3, 0, 2, 3},
        {"a service requires 3", 2, 2, 0, 3, 3},
        {"no MITM, no level-3 service", 0, 2, 0, 0, 0},
        {"no MITM, the highest service 3", 0, 2, 0, 3, 0},
        {"no MITM, the lowest service 2", 0, 2, 2, 3, 0},
        {"no MITM, every service 3", 0, 2, 3, 3, 1},
        {"no MITM, the link requires 3", 0, 3, 0, 2, 1},
        {"no MITM, no level asked, every service 3", 0, 255, 3, 3, 1},
    };
    simple_pairing_pair();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_ClearCommandQueue();
        // answers() takes the highest service level before the lowest, the reverse of the order in
        // Case.
        answers(BLT_PUM_DISPLAY_YESNO, c.highestService, c.lowestService);
        acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
        acl().peerAuthRequirements = c.peerRequirements;
        acl().requiredSecLevel = c.required;
        BtH_LC_IOCapabilityReqReply(peer(1), 0, BLT_PUM_DISPLAY_YESNO);
        EXPECT_EQ(hci_bench::queued(),
                  (std::vector<Bytes>{command(0x042B, with_peer({1, 0, c.expected}))}));
        EXPECT_EQ(acl().authRequirements, c.expected);
    }
    EXPECT_TRUE(azurn_testing::logged(
        "BT_HCI", "IO-Capability DispYesNo | OOB-data Present 0 | Authentication_Requirements 3"));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "ulmaxseclevel = 3 / 3"));
}

TEST_F(Security, AReplyBeforeThePeersCapabilityFollowsTheRequiredLevel)
{
    simple_pairing_pair();
    acl().requiredSecLevel = 3;
    BtH_LC_IOCapabilityReqReply(peer(1), 0, BLT_PUM_KEYBOARD_ONLY);
    // The 5 is general bonding with MITM protection, chosen from the required level 3 alone, since
    // this test sets no peer capability or requirements.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x042B, with_peer({2, 0, 5}))}));
}

TEST_F(Security, TheSimplePairingModeIsChosenBeforeStartUpOnly)
{
    // The bench has already set up a link, so the count is kept and put back for the tear-down. A
    // count of -1 stands for a host not yet started; 0 is already too late for a change.
    const int32_t count = BtHConnCount;
    BtHConnCount = -1;
    BtH_SetSimplePairingMode(1);
    // The setter stores the wanted mode 1 with 0x80 added, so a reader of this field must not
    // compare it with 1.
    EXPECT_EQ(BtHStartUp.simplePairingWanted, 0x81);
    BtHConnCount = 0;
    BtH_SetSimplePairingMode(0);
    EXPECT_EQ(BtHStartUp.simplePairingWanted, 0x81);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Cannot change Simple Pairing mode on runtime"));
    BtHConnCount = count;
}

TEST_F(Security, TheSimplePairingModeNeedsTheControllersFeature)
{
    BtHStartUp.simplePairingWanted = 0x81;
    // The mode is wanted, but the bench's features set only byte 0, so bit 0x08 of byte 6 is
    // missing and the mode reads 0.
    EXPECT_EQ(BtH_GetSimplePairingMode(), 0);
    BtHHost.localFeatures[6] = 0x08;
    EXPECT_EQ(BtH_GetSimplePairingMode(), 1);
    memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
    EXPECT_EQ(BtH_GetSimplePairingMode(), 0);
    // An all-zero feature table gives 255 here, a third answer besides yes and no, while the mode
    // itself still reads 0.
    EXPECT_EQ(BtH_GetSimplePairingControllerSupport(), 255);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Controller LMP features empty"));
}

TEST_F(Security, TheOutOfBandReplyCarriesTheValuesAndLogsNone)
{
    Bytes hash(16, 0xA5), randomizer(16, 0x5A);
    // The setter takes the randomizer before the hash, but the reply below carries the hash first;
    // the two fill values differ so that a swap shows.
    ASSERT_EQ(BtH_SetRemoteOOBData(peer(1), randomizer.data(), hash.data()), 1u);
    BtH_LC_RemoteOOB_ReqReply(peer(1), 1);
    Bytes reply = peer_bytes(1);
    reply.insert(reply.end(), hash.begin(), hash.end());
    reply.insert(reply.end(), randomizer.begin(), randomizer.end());
    // 6 address bytes, 16 of hash and 16 of randomizer.
    ASSERT_EQ(reply.size(), 38u);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0430, reply)}));
    BtH_ClearCommandQueue();
    // Nothing was stored for peer 2, so the negative reply 0x0433 goes out with the address alone,
    // although the call is the same as for peer 1.
    BtH_LC_RemoteOOB_ReqReply(peer(2), 1);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0433, peer_bytes(2))}));
    // The search is for a single byte in hex, so a log line that prints these digits for another
    // reason fails the test too.
    for (const std::string &line : all_lines()) {
        EXPECT_EQ(line.find("a5"), std::string::npos) << line;
        EXPECT_EQ(line.find("A5"), std::string::npos) << line;
        EXPECT_EQ(line.find("5a"), std::string::npos) << line;
        EXPECT_EQ(line.find("5A"), std::string::npos) << line;
    }
    EXPECT_EQ(BtH_SetRemoteOOBData(peer(1), nullptr, nullptr), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "OOB-Data: bad parameters"));
}

TEST_F(Security, APinReplyWithoutPinSendsTheBuildsDefault)
{
    BtH_PinCodeReply(peer(1), nullptr, 0);
    Bytes params = with_peer({4, '0', '0', '0', '0'});
    // The command has a fixed length: 6 address bytes, 1 length byte and 16 PIN bytes, which makes
    // 23. The unused PIN bytes are zero.
    params.resize(23, 0);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x040D, params)}));
    for (const std::string &line : all_lines())
        EXPECT_EQ(line.find("0000"), std::string::npos) << line;
}

TEST_F(Security, APinOfMoreThanSixteenBytesIsCut)
{
    // Eighteen digits are given, two more than a PIN can hold; the last two array elements stay
    // zero and are not passed.
    const uint8_t pin[20] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                             '0', '1', '2', '3', '4', '5', '6', '7', '8'};
    BtH_PinCodeReply(peer(1), pin, 18);
    ASSERT_EQ(hci_bench::queued().size(), 1u);
    const Bytes sent = hci_bench::queued()[0];
    // The packet header takes 4 bytes and the address 6, so index 10 holds the PIN length and the
    // PIN starts at 11.
    EXPECT_EQ(sent[4 + 6], 16);
    // Comparing up to the end of the packet also shows that nothing follows the sixteenth byte.
    EXPECT_EQ(Bytes(sent.begin() + 11, sent.end()), Bytes(pin, pin + 16));
}

TEST_F(Security, EncryptionIsNeverSwitchedWhileTheLinkPairs)
{
    BtH_SetEncryption(peer(1), 1);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{command(0x0413, {0x21, 0x00, 0x01})}));
    // A valid pairing timer is what marks the link as pairing; the first call starts it, which is
    // why the second one sends nothing.
    EXPECT_NE(acl().pairingTimer, SUP_TIMER_INVALID);
    BtH_ClearCommandQueue();
    BtH_SetEncryption(peer(1), 1);
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Trying to make a SET_CONNECTION_ENCRYPTION while "
                                                "pairing is still in progress --> do nothing"));
}

TEST_F(Security, ThePairingTimerExpiryAbortsThePairing)
{
    BtH_ConfigurePairingInProgress(BTH_PAIRING_START, acl_);
    ASSERT_NE(acl().pairingTimer, SUP_TIMER_INVALID);
    // The expiry is delivered by hand through the same function that starts the timer, with the
    // timer message in place of the start event.
    BtH_ConfigurePairingInProgress(SUP_MSG_TIMER_ONESHOT, acl_);
    EXPECT_EQ(acl().pairingTimer, SUP_TIMER_INVALID);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Pairing procedure aborted on HCI timeout"));
    // Index 6 lies beyond the connection table, and the range check is seen through its log line.
    BtH_ConfigurePairingInProgress(BTH_PAIRING_START, 6);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "index < BTH_MAX_CONN"));
}

TEST_F(Security, TheCurrentLevelFollowsTheKeyType)
{
    struct Case {
        uint8_t keyType;
        uint8_t required;
        uint8_t level;
    };
    // Key type 4 is the one whose level depends on the requirement: 1 where 1 is required, 2 where
    // 3 is. Type 3 gives 5, the level other tests accept only in debug mode.
    const Case cases[] = {{0, 3, 3}, {3, 3, 5}, {4, 1, 1}, {4, 3, 2},
                          {5, 3, 3}, {6, 3, 0}, {1, 3, 0}};
    simple_pairing_pair();
    acl().peerIoCapability = BLT_PUM_DISPLAY_YESNO;
    acl().aclSecState = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key type " << int(c.keyType));
        acl().linkKeyType = c.keyType;
        acl().requiredSecLevel = c.required;
        BtH_SetCurrentSecLevelEx(acl_);
        EXPECT_EQ(acl().currentSecLevel, c.level);
    }
    // The link still holds key type 1 from the last case, which gave level 0 under Simple Pairing;
    // as a legacy pair the same link gets level 3.
    BtHStartUp.simplePairingWanted = 0;
    BtH_SetCurrentSecLevelEx(acl_);
    EXPECT_EQ(acl().currentSecLevel, 3) << "a legacy pair is authenticated at the highest level";
}

// Needs no fixture, as the functions depend only on their two arguments. Both sides look up the
// same pair from opposite ends, so an asymmetric entry would make them expect different methods.
TEST(PairingTables, ArePairwiseSymmetric)
{
    for (uint8_t local = 0; local < 4; ++local) {
        for (uint8_t peer = 0; peer < 4; ++peer) {
            EXPECT_EQ(BtH_PairingMethodOf(local, peer), BtH_PairingMethodOf(peer, local));
            EXPECT_EQ(BtH_AuthStage1Of(local, peer), BtH_AuthStage1Of(peer, local));
        }
    }
    EXPECT_EQ(BtH_PairingMethodOf(BLT_PUM_DISPLAY_YESNO, BLT_PUM_DISPLAY_YESNO),
              BTH_PAIRING_NUMERIC);
    EXPECT_EQ(BtH_PairingMethodOf(BLT_PUM_KEYBOARD_ONLY, BLT_PUM_DISPLAY_ONLY),
              BTH_PAIRING_PASSKEY);
    EXPECT_EQ(BtH_AuthStage1Of(BLT_PUM_NOINPUT_NOOUTPUT, BLT_PUM_KEYBOARD_ONLY),
              BL_UNAUTH_COMB_KEY);
    // IO capabilities run from 0 to 3; a 4 yields 255 instead of a key type.
    EXPECT_EQ(BtH_AuthStage1Of(4, 0), 255);
}

} // namespace

// Security Manager slots: the security levels, the encryption information by role, the
// secured state's announcement, the configuration and the pairing record's clearing.
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "BLE_SM_GattClient.h"
#include "bt_l2cap_sig.h"
#include "le_bench.h"
#include "scoped_record.h"

namespace
{

using le_bench::Posts;

// Drives the Security Manager's slots without a peer that pairs: a test hands a prepared record to
// BLE_SM_ConnectionCb, sets the encrypted flag or the state in the slot itself, and reads the
// answers of the public functions. The announcement tests go through setState() with the slot's
// mutex held and watch what the GATT client, the posts and the credit-based channels get from it.
// The last tests cover the global configuration and the clearing of a record, which need no link.
class Slots : public le_bench::LeBench
{
  protected:
    // A link of user 40 with the stored record given.
    void connected(const BLE_SM_PAIRING_INFO &record, uint8_t initiator = 0)
    {
        // The connection index is 0, which is why slot() looks at the first slot and the tests end
        // the link with BLE_SM_DisconnectionCb(0).
        BLE_SM_ConnectionCb(40, le_bench::public_address(1), 0x0041, 0, initiator, &record);
    }
    static BLE_SM_SLOT &slot() { return BleSmSlots[0]; }
};

TEST_F(Slots, LevelsNeedAuthenticationAndSecureConnectionsForFour)
{
    // Direction 1 asks about the peer's CSRK, 2 about the local one, and 0 about encryption only.
    // Encryption is looked at first: the last row has a usable CSRK and direction 1, yet gives 2
    // and not 5.
    const struct {
        const char *name;
        uint8_t encrypted, authenticated, secureConnections, peerKeys, localKeys;
        uint32_t direction, level;
    } cases[] = {
        {"nothing", 0, 0, 0, 0, 0, 0, 1},
        {"encrypted, legacy, unauthenticated", 1, 0, 0, 0, 0, 0, 2},
        {"encrypted, legacy, authenticated", 1, 1, 0, 0, 0, 0, 3},
        {"encrypted, Secure Connections Just Works", 1, 0, 1, 0, 0, 0, 2},
        {"encrypted, Secure Connections authenticated", 1, 1, 1, 0, 0, 0, 4},
        {"peer CSRK, unauthenticated, verifying", 0, 0, 0, BLE_SM_KEY_CSRK, 0, 1, 5},
        {"peer CSRK, unauthenticated, no direction", 0, 0, 0, BLE_SM_KEY_CSRK, 0, 0, 1},
        {"peer CSRK, authenticated, verifying", 0, 1, 0, BLE_SM_KEY_CSRK, 0, 1, 6},
        {"peer CSRK, signing locally", 0, 1, 0, BLE_SM_KEY_CSRK, 0, 2, 1},
        {"local CSRK, signing locally", 0, 0, 0, 0, BLE_SM_KEY_CSRK, 2, 5},
        {"encrypted wins over signing", 1, 0, 0, BLE_SM_KEY_CSRK, 0, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BLE_SM_PAIRING_INFO record{};
        record.authenticated = c.authenticated;
        record.secureConnections = c.secureConnections;
        record.peer.keys = c.peerKeys;
        record.local.keys = c.localKeys;
        connected(record);
        // Set in every row after the record is handed over, so a 1 from the row before does not
        // carry over into an unencrypted case.
        slot().encrypted = c.encrypted;
        EXPECT_EQ(BLE_SM_GetSecurityLevel(40, c.direction), c.level);
    }
    // An unknown user gives 0, which is distinct from 1, the level of a known link without
    // security.
    EXPECT_EQ(BLE_SM_GetSecurityLevel(50, 0), 0u) << "no slot";
    BLE_SM_DisconnectionCb(0);
    EXPECT_EQ(BLE_SM_GetSecurityLevel(40, 0), 1u) << "a disconnected slot answers from its record";
}

TEST_F(Slots, EncryptionInformationFollowsTheRole)
{
    BLE_SM_PAIRING_INFO record{};
    // Only the local half has an LTK, so the same record gives opposite answers for the two roles.
    record.local.keys = BLE_SM_KEY_LTK;
    record.keySize = 12;
    connected(record, 1);
    EXPECT_EQ(BLE_SM_HasEncryptInfo(40), 1u) << "initiator: the local key set";
    connected(record, 0);
    EXPECT_EQ(BLE_SM_HasEncryptInfo(40), 0u) << "responder: the peer's";
    uint8_t size = 0;
    EXPECT_EQ(BLE_SM_GetKeySize(40, &size), 1u);
    EXPECT_EQ(size, 12);
    // Without a place for the size the call reports failure, even though the link has one.
    EXPECT_EQ(BLE_SM_GetKeySize(40, nullptr), 0u);
    BLE_SM_DisconnectionCb(0);
    EXPECT_EQ(BLE_SM_HasEncryptInfo(40), 0u);
    EXPECT_EQ(BLE_SM_GetKeySize(40, &size), 0u);
    EXPECT_EQ(BLE_SM_IsEncrypted(40), 0u);
    EXPECT_EQ(slot().userHandle, 0xFFFF);
}

// What the LE host's modules had received, and the slot's state, when the GATT client heard of
// a security outcome: the announcement's last step before the state is stored.
struct AtOutcome {
    Posts received;
    // Starts at a value that is no state, so a watcher that was not called cannot pass for one
    // that saw a real state.
    uint32_t state = 0xFF;
};
// Static because the client below is a lambda without captures and has no other way to reach the
// test. It outlives a test, so each use has to reset it first.
AtOutcome &at_outcome()
{
    static AtOutcome seen;
    return seen;
}

const BLE_SM_GATT_CLIENT kOutcomeWatcher = {[](uint32_t connIdx, uint32_t success) {
    // Takes both values inside the callback; read after setState() returned, they could not tell
    // the order of the steps.
    at_outcome() = {azurn_testing::le_module_messages(), BleSmSlots[0].state};
    azurn_testing::record_call("BLP_GATT_Client_SecurityEvent %u %u", connIdx, success);
}};

TEST_F(Slots, TheSecuredStateIsAnnouncedBeforeItIsStored)
{
    BLE_SM_PAIRING_INFO record{};
    connected(record);
    // Drops what the connection itself caused, so that the posts counted below belong to the
    // secured state alone.
    azurn_testing::clear_le_module_messages();
    at_outcome() = {};
    {
        const azurn_testing::ScopedRecord<BLE_SM_GATT_CLIENT> watcher(
            BLE_SM_RegisterGattClient, BLE_SM_GattClient, &kOutcomeWatcher);
        // setState() is called with the slot's mutex held. The encrypted flag goes first because
        // the announced level is computed from it: encrypted and unauthenticated gives the level 2
        // that the log line names.
        sup_mutex_lock(&slot().mutex);
        slot().encrypted = 1;
        setState(&slot(), BLE_SM_STATE_SECURED);
        sup_mutex_unlock(&slot().mutex);
    }
    const Posts got = posts_when(1);
    EXPECT_EQ(got, (Posts{{MBLE_SECURITY_ENABLED, 40}}));
    EXPECT_EQ(at_outcome().received, got) << "posted before the state changed";
    EXPECT_EQ(at_outcome().state, BLE_SM_STATE_CONNECTED) << "posted before the state changed";
    const auto calls = azurn_testing::layer_calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "BLP_GATT_Client_SecurityEvent 0 1"),
              calls.end());
    EXPECT_EQ(slot().state, BLE_SM_STATE_SECURED);
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_SM", "Security enabled level: Mode 1 Level 2"));
    sup_mutex_lock(&slot().mutex);
    // A number outside the states is logged and otherwise ignored, so the slot stays SECURED.
    setState(&slot(), 31);
    sup_mutex_unlock(&slot().mutex);
    EXPECT_EQ(slot().state, BLE_SM_STATE_SECURED);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_SM", "bad state 31"));
    EXPECT_STREQ(getStateName(3), "SECURED");
    EXPECT_STREQ(getStateName(40), "INVALID");
}

// The credit-based channels of the link hear of it too (BtL_LECBFC_SecurityEvent): one that
// waited for encryption sends its request once the link is secured.
TEST_F(Slots, ASecuredLinkResumesTheCreditBasedChannelThatWaitedForIt)
{
    azurn_testing::controller_buffers(0, 60);
    advertising_enabled();
    const uint16_t index = connect(le_bench::public_address(1), 0x0041);
    // Lets the exchanges that follow a new connection finish before the channel is opened.
    posts_until({MGATT_CLIENT_DEVICE_NAME_AVAILABLE, 40});
    // Security level 7 of the row: an encrypted link.
    static BtL_PSMSettings row = {0x0080, BTL_IF_BUFFERS, 7, nullptr, 0, 0};
    const uint8_t ch = BtL_SP_Connect_LECBFC(
        BtHConn[index].bdAddr, row.psm, &le_bench::kChannelSettings, &le_bench::kChannelMode, &row);
    ASSERT_NE(ch, BTL_INVALID_CH);
    ASSERT_EQ(BtLCOCh[ch].leCredit->WaitingSecurity, 1)
        << "the Security Manager was asked for more";
    azurn_testing::ScriptedLePeer peer(fake_, 0x0041);
    const auto requests = [&] {
        size_t n = 0;
        // Counts the credit-based connection requests, code 0x14, on the LE signalling channel,
        // CID 5. The empty check comes before payload[0] is read.
        for (const auto &p : peer.received())
            n += p.cid == 5 && !p.payload.empty() && p.payload[0] == 0x14 ? 1 : 0;
        return n;
    };
    // Proves the absence by waiting 100 ms; without it, a request sent too early would be taken
    // for the one that the secured state releases.
    EXPECT_FALSE(testing_board::eventually([&] { return requests() != 0; }, 100))
        << "no request before";
    // This link came through connect() and not connected(), so its slot is looked up by user
    // handle instead of being taken as the first.
    BLE_SM_SLOT &s = *std::find_if(std::begin(BleSmSlots), std::end(BleSmSlots),
                                   [](const BLE_SM_SLOT &x) { return x.userHandle == 40; });
    sup_mutex_lock(&s.mutex);
    s.encrypted = 1;
    setState(&s, BLE_SM_STATE_SECURED);
    sup_mutex_unlock(&s.mutex);
    // Exactly one request is expected, so a channel resumed twice would fail here too.
    ASSERT_TRUE(testing_board::eventually([&] { return requests() == 1; }));
    EXPECT_EQ(BtLCOCh[ch].leCredit->WaitingSecurity, 0);
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_L2CAP_CONNECT_RSP);
    BtL_Free_CO_Ch(ch);
}

TEST_F(Slots, ConfigurationRefusesWhatItCannotDo)
{
    EXPECT_EQ(BleSmConfig.useDebugKey, 0) << "the debug key is off after start";
    EXPECT_EQ(BleSmConfig.authReq, 0x01);
    EXPECT_EQ(BleSmConfig.ioCapability, 3);
    // Capability 3 can neither show nor type, so MITM protection is refused and the flags stay as
    // they were. With 4 the MITM bit is added: 0x01 | 0x04 = 0x05.
    EXPECT_EQ(BLE_SM_EnableMITM(3), 0u);
    EXPECT_EQ(BleSmConfig.authReq, 0x01);
    EXPECT_EQ(BLE_SM_EnableMITM(4), 1u);
    EXPECT_EQ(BleSmConfig.authReq, 0x05);
    EXPECT_EQ(BleSmConfig.ioCapability, 4);
    // 5 lies just past the last IO capability, 4, and changes nothing.
    EXPECT_EQ(BLE_SM_DisableMITM(5), 0u);
    EXPECT_EQ(BLE_SM_DisableMITM(3), 1u);
    EXPECT_EQ(BleSmConfig.authReq, 0x01);
    // Both values leave the former 7 in place without an error; 0x0F, which also has bit 3 set, is
    // taken.
    for (uint8_t keys : {0, 8}) {
        BLE_SM_SetMasterKeyDistrib(keys);
        EXPECT_EQ(BLE_SM_GetMasterKeyDistrib(), 7) << int(keys);
    }
    BLE_SM_SetMasterKeyDistrib(0x0F);
    EXPECT_EQ(BLE_SM_GetMasterKeyDistrib(), 0x0F);
    // The two sizes just outside the allowed 7 to 16. Either one is ignored, and the smallest
    // allowed size is then accepted.
    for (uint8_t size : {6, 17}) {
        BLE_SM_SetMaxKeySize(size);
        EXPECT_EQ(BLE_SM_GetMaxKeySize(), 16) << int(size);
    }
    BLE_SM_SetMaxKeySize(7);
    EXPECT_EQ(BLE_SM_GetMaxKeySize(), 7);
    // The same four octets repeat through the key, so the search of the log finds even a part of
    // it printed in hex.
    const uint8_t irk[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4,
                             0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4};
    BLE_SM_SetIrk(irk);
    uint8_t out[16] = {};
    BLE_SM_GetIrk(out);
    EXPECT_EQ(memcmp(out, irk, 16), 0);
    EXPECT_FALSE(testing_drivers::logged_containing("BT_SM", "a1b2c3d4"));
    BLE_SM_EnableUseDebugECDHKey(1);
    // A second start-up with values that differ from the defaults, which shows that it resets
    // neither of them.
    BLE_SM_Init();
    EXPECT_EQ(BleSmConfig.useDebugKey, 1) << "start-up keeps the flag and the key";
    BLE_SM_GetIrk(out);
    EXPECT_EQ(memcmp(out, irk, 16), 0);
}

TEST_F(Slots, ClearingKeepsOnlyThePeersIdentity)
{
    BLE_SM_PAIRING_INFO record;
    // Fills every octet with a non-zero value, so a field that the clearing missed would still
    // read 0x5A.
    memset(&record, 0x5A, sizeof record);
    record.peer.keys = 0x1F;
    ASSERT_EQ(BLE_SM_ClearPairingStructure(&record), 0u);
    // 0x1F & 0x0C: only the bits for the IRK and the identity address stay, matching the fields
    // that keep their 0x5A below.
    EXPECT_EQ(record.peer.keys, 0x0C);
    EXPECT_EQ(record.peer.irk[0], 0x5A);
    EXPECT_EQ(record.peer.identityAddress[5], 0x5A);
    EXPECT_EQ(record.peer.identityAddressType, 0x5A);
    EXPECT_EQ(record.peer.ltk[0], 0);
    EXPECT_EQ(record.peer.csrk[0], 0);
    EXPECT_EQ(record.local.ltk[15], 0);
    EXPECT_EQ(record.authenticated + record.secureConnections + record.keySize, 0);
    // A null record and a user without a slot both give the error 8.
    EXPECT_EQ(BLE_SM_ClearPairingStructure(nullptr), 8u);
    EXPECT_EQ(BLE_SM_ClearPairing(39), 8u);
}

} // namespace

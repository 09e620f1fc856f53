// What the LE host and the layers above it register at their inits, seen at work: the LE fixed
// channels and the LE host's answers with L2CAP, the GATT client with the Security Manager, the
// GAP service with LE GAP.
#include "BLE_GAP_GattService.h"
#include "BLE_SM_Engine.h"
#include "BLE_SM_GattClient.h"
#include "bt_att_gatt_server.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_sig.h"
#include "fixed_channel_recorders.h"
#include "le_bench.h"
#include "le_peer.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace
{

using le_bench::Bytes;

constexpr uint16_t kRecordsHandle = 0x0041;

class Records : public le_bench::LeBench
{
  protected:
    // The peer's credit-based channels are taken with the bench's settings.
    static uint32_t accept(uint8_t, void **ul, void **ertr)
    {
        *ul = const_cast<BtL_ULsettings *>(&le_bench::kChannelSettings);
        *ertr = const_cast<BtL_ERTRsettings *>(&le_bench::kChannelMode);
        return 1;
    }
};

// A PDU on each LE fixed channel of a user's link reaches its layer through the row the
// layer's init registered: ATT hands the peer's Read Request to the GATT server, LE signalling
// rejects a command it does not know, the Security Manager answers a Pairing Request.
TEST_F(Records, EachLeFixedChannelsPduReachesItsLayer)
{
    const azurn_testing::ScopedRecord<BT_ATT_GATT_SERVER> server(
        Bt_ATT_RegisterGattServer, Bt_ATT_GattServer, azurn_testing::recording_gatt_server());
    azurn_testing::controller_buffers(0, 60);
    advertising_enabled();
    const uint16_t index = connect(le_bench::public_address(1), kRecordsHandle);
    azurn_testing::clear_layer_calls();
    const azurn_testing::ScriptedLePeer peer(fake_, kRecordsHandle);
    peer.send(BTL_CID_ATT, {0x0A, 0x03, 0x00}, 27);
    peer.send(BTL_CID_LE_SIGNALING, {0x20, 7, 0, 0}, 27);
    peer.send(BTL_CID_SM, {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, 27);
    EXPECT_TRUE(testing_board::eventually([&] {
        const auto calls = azurn_testing::layer_calls();
        return std::find(calls.begin(), calls.end(),
                         "BLP_GATT_Server_ReadRequest " + std::to_string(index) + " 0x0003") !=
               calls.end();
    })) << "the Read Request reaches the GATT server";
    ASSERT_TRUE(peer.wait_pdus(2, std::chrono::seconds(30)));
    std::vector<std::pair<uint16_t, uint8_t>> answers;
    for (const auto &pdu : peer.received())
        answers.emplace_back(pdu.cid, pdu.payload.empty() ? 0 : pdu.payload[0]);
    EXPECT_NE(std::find(answers.begin(), answers.end(),
                        std::pair<uint16_t, uint8_t>(BTL_CID_LE_SIGNALING, 0x01)),
              answers.end())
        << "LE signalling's Command Reject";
    EXPECT_NE(
        std::find(answers.begin(), answers.end(), std::pair<uint16_t, uint8_t>(BTL_CID_SM, 0x02)),
        answers.end())
        << "the Security Manager's Pairing Response";
}

// L2CAP's LE credit-based channels reach the LE host through the record its init registered:
// they ask it the user of a link and the user's security to answer a peer's request for a
// channel, and send their commands through LE signalling; a peer's answer asking for more
// security has the Security Manager raise it.
TEST_F(Records, L2capsLeChannelsReachTheLeHostThroughItsRecord)
{
    azurn_testing::controller_buffers(0, 60);
    advertising_enabled();
    const uint16_t index = connect(le_bench::public_address(1), kRecordsHandle);
    const azurn_testing::ScriptedLePeer peer(fake_, kRecordsHandle);
    // The next command the peer received on LE signalling or the Security Manager's channel.
    size_t seen = 0;
    const auto next = [&] {
        EXPECT_TRUE(peer.wait_pdus(seen + 1, std::chrono::seconds(30)));
        const auto pdus = peer.received();
        return pdus.size() > seen ? pdus[seen++] : azurn_testing::ScriptedLePeer::Pdu{};
    };
    const auto request = [&](uint8_t id, uint16_t cid) {
        peer.send(BTL_CID_LE_SIGNALING,
                  azurn_testing::encode_le_signal({0x14, id, {0x0080, cid, 100, 100, 5}}), 27);
    };
    const auto slot = [](const std::function<void(BLE_SM_SLOT &)> &change) {
        AzurnLocked held(BleSmSlots[0].mutex);
        change(BleSmSlots[0]);
    };
    const BtL_PSMSettings kept = BtL_PSMsettings[BTL_PSM_ROWS - 1];
    BtL_PSMsettings[BTL_PSM_ROWS - 1] = {0x0080, BTL_IF_BUFFERS, 7, accept, 0, 0};
    // The user's pairing gave a key, the link is not encrypted: insufficient encryption (8).
    slot([](BLE_SM_SLOT &s) { s.pairing.peer.keys |= BLE_SM_KEY_LTK; });
    request(3, 0x0040);
    EXPECT_EQ(next().payload, azurn_testing::encode_le_signal({0x15, 3, {0, 0, 0, 0, 8}}));
    // Encrypted with an authenticated key of 6 bytes: insufficient key size (7).
    slot([](BLE_SM_SLOT &s) {
        s.encrypted = 1;
        s.pairing.authenticated = 1;
        s.pairing.keySize = 6;
    });
    request(4, 0x0041);
    EXPECT_EQ(next().payload, azurn_testing::encode_le_signal({0x15, 4, {0, 0, 0, 0, 7}}));
    // With 16 bytes the channel opens; its credits go back and its end is asked for.
    slot([](BLE_SM_SLOT &s) { s.pairing.keySize = 16; });
    request(5, 0x0042);
    const auto opened = next();
    const uint8_t in =
        azurn_testing::k7_locked([&] { return BtL_Find_CO_Ch(BtHConn[index].bdAddr, 0x0080); });
    BtL_PSMsettings[BTL_PSM_ROWS - 1] = kept;
    ASSERT_NE(in, BTL_INVALID_CH);
    const uint16_t local = BtLCOCh[in].localCid;
    EXPECT_EQ(opened.payload, azurn_testing::encode_le_signal({0x15, 5, {local, 512, 23, 23, 0}}));
    azurn_testing::k7_locked([&] {
        {
            AzurnLocked held(BtLCOCh[in].leCredit->mutex);
            BtLCOCh[in].leCredit->RxCredits = 3;
        }
        BtL_SP_SendCredits_LECBFC(in);
    });
    const auto credits = next();
    ASSERT_GE(credits.payload.size(), 2u);
    EXPECT_EQ(credits.payload,
              azurn_testing::encode_le_signal({0x16, credits.payload[1], {local, 20}}));
    azurn_testing::k7_locked([&] { BtL_SP_Disconnect_LECBFC(in); });
    const auto ending = next();
    EXPECT_EQ(ending.cid, BTL_CID_LE_SIGNALING);
    ASSERT_GE(ending.payload.size(), 2u);
    EXPECT_EQ(ending.payload,
              azurn_testing::encode_le_signal({0x06, ending.payload[1], {0x0042, local}}));
    // Our request the peer answers with insufficient authentication (5): the Security Manager
    // raises the link's security (as peripheral, a Security Request) and the channel waits.
    slot([](BLE_SM_SLOT &s) { s.encrypted = 0; });
    BtL_PSMSettings row = {0x0082, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
    const uint8_t ours = BtL_SP_Connect_LECBFC(
        BtHConn[index].bdAddr, 0x0082, &le_bench::kChannelSettings, &le_bench::kChannelMode, &row);
    ASSERT_NE(ours, BTL_INVALID_CH);
    const auto asked = next();
    ASSERT_GE(asked.payload.size(), 2u);
    EXPECT_EQ(asked.payload[0], 0x14);
    peer.send(BTL_CID_LE_SIGNALING,
              azurn_testing::encode_le_signal({0x15, asked.payload[1], {0, 0, 0, 0, 5}}), 27);
    const auto raised = next();
    EXPECT_EQ(raised.cid, BTL_CID_SM);
    EXPECT_EQ(raised.payload, (Bytes{0x0B, 0x01})) << "a Security Request for bonding";
    EXPECT_EQ(azurn_testing::k7_locked([&] { return BtLCOCh[ours].leCredit->WaitingSecurity; }), 1);
    azurn_testing::k7_locked([&] {
        BtL_Free_CO_Ch(ours);
        BtL_Free_CO_Ch(in);
    });
}

// The LE users tell each LE fixed channel of a link they take, from the Security Manager's up to
// ATT's, and of its end the other way. Without rows the link is still the user's.
TEST_F(Records, TheLeUsersStartAndEndTheLinksFixedChannels)
{
    const BLE_GAP_ADDRESS peer = le_bench::public_address(1);
    uint16_t index = 0;
    std::vector<std::string> life;
    {
        const azurn_testing::RecordedFixedChannels recorders;
        azurn_testing::clear_layer_calls();
        index = hci_link(peer, 0x0041, 0);
        BLE_User_ConnectCb(peer, 0x0041, index, 0, 24, 0, 400, nullptr, 0);
        life = azurn_testing::take_layer_calls();
        BLE_User_DisconnectCb(index, 1);
        for (const std::string &call : azurn_testing::take_layer_calls())
            life.push_back(call);
    }
    drop_link(index);
    const std::string i = std::to_string(index);
    EXPECT_EQ(life, (std::vector<std::string>{"SM connected " + i, "LE signalling connected " + i,
                                              "ATT connected " + i, "ATT disconnected " + i,
                                              "LE signalling disconnected " + i,
                                              "SM disconnected " + i}));
    {
        const auto att = azurn_testing::fixed_channel_row(BTL_CID_ATT, nullptr);
        const auto signaling = azurn_testing::fixed_channel_row(BTL_CID_LE_SIGNALING, nullptr);
        const auto sm = azurn_testing::fixed_channel_row(BTL_CID_SM, nullptr);
        index = hci_link(peer, 0x0042, 0);
        BLE_User_ConnectCb(peer, 0x0042, index, 0, 24, 0, 400, nullptr, 0);
        EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(index), 40);
        BLE_User_DisconnectCb(index, 1);
    }
    drop_link(index);
}

// ATT's and the Security Manager's rows open the link's bearer and slot from what its user
// holds: the user, the link's handle and role, the peer's address as the link has it, the user's
// stored pairing; the link's end closes both.
TEST_F(Records, ALinkOpensAttsBearerAndTheSecurityManagersSlotOfItsUser)
{
    const BLE_GAP_ADDRESS peer = le_bench::public_address(1);
    uint16_t index = hci_link(peer, 0x0041, 0);
    BLE_User_ConnectCb(peer, 0x0041, index, 0, 24, 0, 400, nullptr, 0);
    BLE_SM_PAIRING_INFO stored{};
    stored.keySize = 16;
    stored.authenticated = 1;
    memset(stored.peer.ltk, 0xA5, sizeof stored.peer.ltk);
    ASSERT_EQ(BLE_User_UpdatePairing(40, &stored), 1u);
    BLE_User_DisconnectCb(index, 1);
    drop_link(index);
    index = hci_link(peer, 0x0042, 1);
    BLE_User_ConnectCb(peer, 0x0042, index, 1, 24, 0, 400, nullptr, 0);
    {
        const BLE_SM_SLOT &slot = BleSmSlots[0];
        AzurnLocked held(BleSmSlots[0].mutex);
        EXPECT_EQ(slot.state, BLE_SM_STATE_CONNECTED);
        EXPECT_EQ(slot.userHandle, 40);
        EXPECT_EQ(slot.connHandle, 0x0042);
        EXPECT_EQ(slot.connIdx, index);
        EXPECT_EQ(slot.initiator, 1);
        EXPECT_EQ(memcmp(&slot.peerAddress, &peer, sizeof peer), 0);
        EXPECT_EQ(memcmp(&slot.pairing, &stored, sizeof stored), 0);
    }
    EXPECT_EQ(BtAttBearer[index].userHandle, 40);
    EXPECT_EQ(BtAttBearer[index].connHandle, 0x0042);
    EXPECT_EQ(BtAttBearer[index].channelIndex, BT_ATT_LE_CHANNEL);
    BLE_User_DisconnectCb(index, 1);
    EXPECT_EQ(BtAttBearer[index].userHandle, BT_ATT_NO_USER);
    EXPECT_EQ(BleSmSlots[0].userHandle, 0xFFFF);
    drop_link(index);
}

// LE GAP hands each new name and appearance to the GAP service: the recording service sees
// them in order; without a service LE GAP keeps them alone.
TEST_F(Records, LeGapGivesItsNameAndAppearanceToTheGattService)
{
    static const BLE_GAP_GATT_SERVICE recording = {
        [](const char *name) -> uint32_t {
            azurn_testing::record_layer_call(std::string("setDeviceName ") + name);
            return 0;
        },
        [](uint16_t appearance) -> uint32_t {
            azurn_testing::record_call("setAppearance 0x%04x", appearance);
            return 0;
        },
    };
    azurn_testing::clear_layer_calls();
    {
        const azurn_testing::ScopedRecord<BLE_GAP_GATT_SERVICE> recorder(
            BLE_GAP_RegisterGattService, BLE_GAP_GattService, &recording);
        BLE_GAP_SetDeviceName("Quadlinkrelay");
        BLE_GAP_SetAppearance(0x0480);
        BLE_GAP_SetDeviceName(nullptr);
    }
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              (std::vector<std::string>{"setDeviceName Quadlinkrelay", "setAppearance 0x0480"}));
    {
        const azurn_testing::ScopedRecord<BLE_GAP_GATT_SERVICE> none(BLE_GAP_RegisterGattService,
                                                                     BLE_GAP_GattService, nullptr);
        BLE_GAP_SetDeviceName("Alone");
        BLE_GAP_SetAppearance(0x0041);
    }
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
    char name[32] = {};
    BLE_GAP_GetDeviceName(name, sizeof name);
    EXPECT_STREQ(name, "Alone");
    uint16_t appearance = 0;
    BLE_GAP_GetAppearance(&appearance);
    EXPECT_EQ(appearance, 0x0041);
}

// A pairing that fails tells the GATT client so: the recording client sees the outcome.
TEST_F(Records, AFailedPairingIsTheGattClientsOutcomeZero)
{
    BLE_SM_PAIRING_INFO record{};
    BLE_SM_ConnectionCb(40, le_bench::public_address(1), 0x0041, 0, 0, &record);
    azurn_testing::clear_layer_calls();
    BLE_SM_SLOT &s = BleSmSlots[0];
    sup_mutex_lock(&s.mutex);
    notifyPairingFailed(&s);
    sup_mutex_unlock(&s.mutex);
    EXPECT_EQ(azurn_testing::layer_calls(),
              std::vector<std::string>{"BLP_GATT_Client_SecurityEvent 0 0"});
    // Without a client nobody hears of it; the applications still do.
    azurn_testing::clear_layer_calls();
    azurn_testing::clear_le_module_messages();
    {
        const azurn_testing::ScopedRecord<BLE_SM_GATT_CLIENT> none(BLE_SM_RegisterGattClient,
                                                                   BLE_SM_GattClient, nullptr);
        sup_mutex_lock(&s.mutex);
        notifyPairingFailed(&s);
        sup_mutex_unlock(&s.mutex);
    }
    EXPECT_EQ(posts_when(1), (le_bench::Posts{{MBLE_PAIRING_FAILED, 40}}));
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
}

} // namespace

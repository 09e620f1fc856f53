// What the LE host and the layers above it register at their inits: the LE fixed channels and
// the LE host's answers with L2CAP, the GATT client with the Security Manager, the GAP service
// with LE GAP.
#include "BLE_GAP_GattService.h"
#include "BLE_SM_Engine.h"
#include "BLE_SM_GattClient.h"
#include "fixed_channel_taps.h"
#include "blp_gatt_client.h"
#include "bls_gap_server.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_le_host.h"
#include "le_bench.h"

namespace
{

class Records : public le_bench::LeBench
{
};

TEST_F(Records, EachLayerRegistersItsOwnFunctions)
{
    const struct {
        const char *name;
        uint16_t cid;
        void (*receive)(uint16_t, BLM_BUF *);
    } rows[] = {
        {"ATT", BTL_CID_ATT, Bt_ATT_DataCb},
        {"LE signalling", BTL_CID_LE_SIGNALING, BLE_L2CAP_Signaling_DataCb},
        {"Security Manager", BTL_CID_SM, BLE_SM_DataCb},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const BTL_FIXED_CHANNEL *row = BtL_FixedChannel(r.cid);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->cid, r.cid);
        EXPECT_EQ(row->receive, r.receive);
    }
    const BTL_LE_HOST *host = BtL_LeHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->userOfConnIdx, BLE_User_GetUserHandleFromConnIdx);
    EXPECT_EQ(host->securityLevel, BLE_SM_GetSecurityLevel);
    EXPECT_EQ(host->hasEncryptInfo, BLE_SM_HasEncryptInfo);
    EXPECT_EQ(host->keySize, BLE_SM_GetKeySize);
    EXPECT_EQ(host->improveSecurity, BLE_SM_ImproveSecurityLevel);
    EXPECT_EQ(host->sendConnectionRequest, BLE_L2CAP_Signaling_SendConnectionRequest);
    EXPECT_EQ(host->sendConnectionResponse, BLE_L2CAP_Signaling_SendConnectionResponse);
    EXPECT_EQ(host->sendLEFlowControlCredit, BLE_L2CAP_Signaling_SendLEFlowControlCredit);
    EXPECT_EQ(host->sendDisconnectionRequest, BLE_L2CAP_Signaling_SendDisconnectionRequest);
    EXPECT_EQ(host->sendDisconnectionResponse, BLE_L2CAP_Signaling_SendDisconnectionResponse);
    // The bench records the client's outcomes; without it the client's own record is in force.
    gattClient_.reset();
    const BLE_SM_GATT_CLIENT *client = BLE_SM_GattClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->securityEvent, BLP_GATT_Client_SecurityEvent);
    const BLE_GAP_GATT_SERVICE *service = BLE_GAP_GattService();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->setDeviceName, BLS_GAP_Server_SetDeviceName);
    EXPECT_EQ(service->setAppearance, BLS_GAP_Server_SetAppearance);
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
        const azurn_testing::ScopedRecord<BLE_GAP_GATT_SERVICE> tap(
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

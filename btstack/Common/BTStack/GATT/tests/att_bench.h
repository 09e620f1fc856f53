// The ATT tests' bench: the stack over the fake controller with the LE host started and an LE
// link the controller reports, whose bearer the LE host opens for its user 40, PDUs handed in
// as L2CAP hands them, and what the scripted peer received.
#pragma once

#include "BLE_GAP_Context.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "att_codec.h"
#include "azurn_locked.h"
#include "azurn_msgs.h"
#include "bt_att.h"
#include "bt_att_bearer.h"
#include "bt_hci_host.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "byte_fields.h"
#include "eventually.h"
#include "k7_locked.h"
#include "le_peer.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_link.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace att_bench
{

using azurn_testing::Bytes;
using azurn_testing::cat;

constexpr uint16_t kLe = 0x0040;
constexpr uint16_t kUser = 40;
constexpr uint16_t kSmp = 6;
const uint8_t kPeer[6] = {1, 2, 3, 4, 5, 6};

// The recording GATT server and client in place of the registered ones, for a scope.
struct RecordedGatt {
    azurn_testing::ScopedRecord<BT_ATT_GATT_SERVER> server{
        Bt_ATT_RegisterGattServer, Bt_ATT_GattServer, azurn_testing::recording_gatt_server()};
    azurn_testing::ScopedRecord<BT_ATT_GATT_CLIENT> client{
        Bt_ATT_RegisterGattClient, Bt_ATT_GattClient, azurn_testing::recording_gatt_client()};
};

class AttBench : public ::testing::Test
{
  protected:
    // What reaches the module GATT is recorded before it handles it.
    azurn_testing::GattModuleRecorded gattRecorder_;

  protected:
    void SetUp() override
    {
        ASSERT_TRUE(azurn_testing::start_le_users(fake_));
        azurn_testing::controller_buffers(0, 60);
        free_ = azurn_testing::free_buffer_nodes();
        if (recorded_gatt_)
            gatt_.emplace();
        conn_ = link_up(kPeer, kLe, kUser);
        ASSERT_NE(conn_, BLE_USER_NOT_CONNECTED);
        gatt_messages_when(1);
        azurn_testing::clear_layer_calls();
    }
    void TearDown() override
    {
        link_down(kLe, kUser);
        gatt_.reset();
        EXPECT_TRUE(testing_board::eventually([&] {
            return azurn_testing::free_buffer_nodes() == free_;
        })) << "buffers out of the pools";
        BtHHost.mainState = BTH_MAINST_IDLE;
    }

    // An LE link the controller reports while the stack advertises, the peer central: the
    // LE host's user of the link, expected as user, opens its bearer. Its HCI connection index
    // (BLE_USER_NOT_CONNECTED when no bearer opened for the user).
    uint16_t link_up(const uint8_t (&address)[6], uint16_t handle, uint16_t user)
    {
        {
            AzurnLocked held(BleGapContext.lock);
            BleGapContext.advState = BLE_GAP_ADV_ENABLED;
        }
        azurn_testing::ScriptedLeCentral(fake_, handle, address).connect();
        uint16_t index = BLE_USER_NOT_CONNECTED;
        EXPECT_TRUE(testing_board::eventually([&] {
            for (uint16_t i = 0; i < BT_ATT_MAX_BEARERS; ++i)
                if (opened(i, handle, user))
                    index = i;
            return index != BLE_USER_NOT_CONNECTED;
        })) << "no bearer of LE user "
            << user;
        settled();
        return index;
    }
    // The link's Disconnection Complete: the LE host closes the bearer and L2CAP's record.
    void link_down(uint16_t handle, uint16_t user)
    {
        fake_.inject_event(0x05, Bytes{0x00, static_cast<uint8_t>(handle),
                                       static_cast<uint8_t>(handle >> 8), 0x13});
        EXPECT_TRUE(testing_board::eventually([&] {
            for (uint16_t i = 0; i < BT_ATT_MAX_BEARERS; ++i)
                if (opened(i, handle, user))
                    return false;
            return true;
        })) << "the bearer of LE user "
            << user << " still open";
        settled();
    }
    // The receive task handles the link's event under the K7 mutex and tells the GATT client and
    // server of the bearer after it changed it: once the mutex is free, they have heard.
    static void settled()
    {
        azurn_testing::k7_locked([] {});
    }
    static bool opened(uint16_t index, uint16_t handle, uint16_t user)
    {
        AzurnLocked held(bearer(index).lock);
        return bearer(index).userHandle == user && bearer(index).connHandle == handle;
    }

    // One PDU as L2CAP hands it over, without the K7 mutex; split: bytes in a first node, the
    // rest in a second.
    void deliver(const Bytes &pdu, size_t split = 0) const
    {
        const size_t first = split == 0 || split >= pdu.size() ? pdu.size() : split;
        BLM_BUF *head = node(pdu.data(), first);
        if (first < pdu.size())
            BLM_Buf_Append(head, node(pdu.data() + first, pdu.size() - first));
        Bt_ATT_DataCb(conn_, head);
        BtK_Buf_FreeEx(head);
    }
    // The one call of a case (null: none).
    static void expect_call(const char *call)
    {
        const auto got = calls();
        if (call == nullptr) {
            EXPECT_TRUE(got.empty()) << got.front();
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], call);
        }
    }
    // The calls into ATT's neighbours (GATT, signing, L2CAP's channels) since the last look,
    // and forgotten; the GATT module's messages are read from gatt_messages().
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (std::string &c : azurn_testing::take_layer_calls())
            if (c.starts_with("BLP_GATT_") || c.starts_with("BLE_SM_") || c.starts_with("BtL_"))
                out.push_back(std::move(c));
        return out;
    }
    // A bond as the LE users keep it after pairing, also in the link's Security Manager slot.
    static void bond(const BLE_SM_PAIRING_INFO &pairing)
    {
        ASSERT_EQ(BLE_User_UpdatePairing(kUser, &pairing), 1u);
        BLE_SM_SLOT &slot = BleSmSlots[kUser - BLE_USER_FIRST_HANDLE];
        sup_mutex_lock(&slot.mutex);
        slot.pairing = pairing;
        sup_mutex_unlock(&slot.mutex);
    }
    // A bond whose signing keys, the stack's and the peer's, are one key, no signed PDU
    // received yet: what the stack signs, its check accepts.
    static void bond_signing_keys()
    {
        BLE_SM_PAIRING_INFO pairing{};
        for (BLE_SM_KEY_SET *set : {&pairing.local, &pairing.peer}) {
            set->keys = BLE_SM_KEY_CSRK;
            for (uint8_t i = 0; i < 16; ++i)
                set->csrk[i] = static_cast<uint8_t>(0x50 + i);
        }
        memset(pairing.peer.signCounter, 0xFF, sizeof pairing.peer.signCounter);
        bond(pairing);
    }
    // The image signed as the peer signs it, with the key of bond_signing_keys.
    static Bytes signed_by_peer(Bytes image)
    {
        const size_t length = image.size();
        image.resize(length + 12);
        EXPECT_EQ(BLE_SM_SignData(kUser, image.data(), static_cast<uint16_t>(length)), 1u);
        return image;
    }
    // The Security Manager's PDUs the peer received so far.
    std::vector<Bytes> smp_received() const
    {
        std::vector<Bytes> out;
        for (const auto &p : peer_.received())
            if (p.cid == kSmp)
                out.push_back(p.payload);
        return out;
    }
    // What the peer's ATT received since the last look: the stack's queue is drained first through
    // a Write Response of our own (or a confirmation, for benches whose stack answers writes),
    // which is left out.
    std::vector<Bytes> sent()
    {
        EXPECT_EQ(confirmation_sentinel_ ? Bt_ATT_SendHandleValueConfirmation(conn_)
                                         : Bt_ATT_SendWriteResponse(conn_),
                  BT_ATT_OK);
        const Bytes sentinel{static_cast<uint8_t>(confirmation_sentinel_ ? 0x1E : 0x13)};
        std::vector<Bytes> out;
        EXPECT_TRUE(testing_board::eventually([&] {
            const auto pdus = peer_.received();
            if (pdus.size() <= seen_ || pdus.back().payload != sentinel)
                return false;
            out.clear();
            for (size_t i = seen_; i + 1 < pdus.size(); ++i) {
                // Besides ATT, only the Security Manager speaks on the link.
                EXPECT_TRUE(pdus[i].cid == 4 || pdus[i].cid == kSmp) << pdus[i].cid;
                if (pdus[i].cid == 4)
                    out.push_back(pdus[i].payload);
            }
            seen_ = pdus.size();
            return true;
        }));
        return out;
    }
    // What the peer received, its controller buffers given back.
    std::vector<Bytes> drained()
    {
        std::vector<Bytes> out = sent();
        size_t packets = 0;
        for (const auto &p : peer_.received())
            packets += p.sizes.size();
        for (; acl_seen_ < packets; acl_seen_ += 200)
            azurn_testing::completed_packets(
                kLe, static_cast<uint8_t>(packets - acl_seen_ < 200 ? packets - acl_seen_ : 200));
        acl_seen_ = packets;
        return out;
    }
    // n bytes counting up from a value.
    static Bytes count(size_t n, uint8_t from = 0)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(from + i);
        return b;
    }
    static Bytes encode(uint8_t opcode, std::vector<uint32_t> fields, Bytes tail = {})
    {
        return azurn_testing::att::encode({opcode, std::move(fields), std::move(tail)});
    }
    static Bytes error_response(uint8_t op, uint16_t handle, uint8_t code)
    {
        return encode(0x01, {op, handle, code});
    }
    static BtAttBearerRec &bearer(uint16_t conn) { return BtAttBearer[conn]; }
    static bool timer_running(uint16_t conn)
    {
        sup_mutex_lock(&bearer(conn).lock);
        const bool running = bearer(conn).timer != BT_ATT_NO_TIMER;
        sup_mutex_unlock(&bearer(conn).lock);
        return running;
    }
    // The GATT module's messages but the outcome of reading a new user's name, which the LE
    // host asks for at each connection of an unnamed user: what ATT and GATT posted.
    static std::vector<std::pair<uint32_t, uint32_t>> gatt_messages()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto &m : azurn_testing::gatt_messages())
            if (m.first != MGATT_CLIENT_DEVICE_NAME_AVAILABLE)
                out.push_back(m);
        return out;
    }
    static std::vector<std::pair<uint32_t, uint32_t>> gatt_messages_when(size_t n)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        testing_board::eventually([&] {
            out = gatt_messages();
            return out.size() >= n;
        });
        return out;
    }

    // ATT's own cases stand in for the GATT server and client with recording records
    // (recorded_gatt_ set before SetUp); the server's and client's benches keep the real ones.
    bool recorded_gatt_ = false;
    std::optional<RecordedGatt> gatt_;

    azurn_testing::FakeController fake_;
    azurn_testing::ScriptedLePeer peer_{fake_, kLe};
    uint16_t conn_ = 0;
    size_t seen_ = 0;
    uint32_t free_ = 0;
    bool confirmation_sentinel_ = false;
    size_t acl_seen_ = 0;

  private:
    static BLM_BUF *node(const uint8_t *bytes, size_t n)
    {
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(n), 4);
        memcpy(b->b_datap, bytes, n);
        b->b_datalen = static_cast<uint32_t>(n);
        return b;
    }
};

} // namespace att_bench

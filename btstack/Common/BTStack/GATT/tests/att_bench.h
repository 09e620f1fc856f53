// The ATT tests' bench: the stack over the fake controller with an LE link whose bearer is
// open for user 40, PDUs handed in as L2CAP hands them, and what the scripted peer received.
#pragma once

#include "att_codec.h"
#include "bt_att.h"
#include "bt_att_bearer.h"
#include "bt_hci_host.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "eventually.h"
#include "fake_layers.h"
#include "le_peer.h"
#include "platform_threads.h"
#include "scoped_record.h"
#include "stack_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace att_bench
{

using azurn_testing::Bytes;

constexpr uint16_t kLe = 0x0040;
constexpr uint16_t kUser = 40;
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
    void SetUp() override
    {
        ASSERT_GE(azurn_testing::start_le_stack(fake_), 0);
        azurn_testing::controller_buffers(0, 60);
        conn_ = azurn_testing::le_link_up(kPeer, kLe);
        free_ = azurn_testing::free_buffer_nodes();
        if (recorded_gatt_)
            gatt_.emplace();
        Bt_ATT_ConnectionCb(kUser, kLe, conn_, BT_ATT_LE_CHANNEL);
        gatt_messages_when(1);
        azurn_testing::clear_layer_calls();
    }
    void TearDown() override
    {
        Bt_ATT_DisconnectionCb(conn_);
        gatt_.reset();
        BtL_Remove_Conn(kPeer, BTH_CTRLR_TYPE_LE);
        EXPECT_TRUE(testing_board::eventually([&] {
            return azurn_testing::free_buffer_nodes() == free_;
        })) << "buffers out of the pools";
        BtHHost.mainState = BTH_MAINST_IDLE;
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
        for (std::string &c : azurn_testing::layer_calls())
            if (c.starts_with("BLP_GATT_") || c.starts_with("BLE_SM_") || c.starts_with("BtL_"))
                out.push_back(std::move(c));
        azurn_testing::clear_layer_calls();
        return out;
    }
    // What the peer received since the last look: the stack's queue is drained first through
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
                EXPECT_EQ(pdus[i].cid, 4);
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
    // Bytes joined, and n bytes counting up from a value.
    static Bytes cat(Bytes head, const Bytes &tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }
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
    static std::vector<std::pair<uint32_t, uint32_t>> gatt_messages_when(size_t n)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        testing_board::eventually([&] {
            out = azurn_testing::gatt_messages();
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

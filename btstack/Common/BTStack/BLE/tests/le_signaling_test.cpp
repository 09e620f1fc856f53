// The LE signalling channel: the peer's commands answered or handed on, lengths checked
// before any field, and the connection parameter rules.
#include "azurn_locked.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "le_bench.h"
#include "stack_log.h"

#include <deque>

namespace
{

using le_bench::Bytes;
using le_bench::Posts;

constexpr uint16_t kHandle = 0x0041;

class Signaling : public le_bench::LeBench
{
  protected:
    // A link of user 40, the local side central or peripheral.
    void link(uint8_t central)
    {
        azurn_testing::controller_buffers(0, 60);
        if (central != 0)
            BleGapContext.connState = BLE_GAP_CONN_CREATED;
        else
            advertising_enabled();
        index_ = connect(le_bench::public_address(1), kHandle, central);
        // A peripheral link's user hears from the GATT module, on its own task, that no name will
        // be read: the link's posts end there.
        if (central == 0)
            posts_until({MGATT_CLIENT_DEVICE_NAME_AVAILABLE, 40});
        azurn_testing::clear_layer_calls();
        azurn_testing::clear_le_module_messages();
    }
    // One command as the receive path hands it over (behind the basic header).
    void deliver(const Bytes &pdu) const
    {
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(pdu.size()), 4);
        memcpy(b->b_datap, pdu.data(), pdu.size());
        b->b_datalen = static_cast<uint32_t>(pdu.size());
        BLE_L2CAP_Signaling_DataCb(index_, b);
        BtK_Buf_FreeEx(b);
    }
    // The commands the peer received on CID 5 since the last look.
    std::vector<Bytes> answers()
    {
        // A credit of our own marks the end of what the stack queued before it.
        const BLE_L2CAP_SIG_CREDIT marker{0x7F, 0x7F};
        EXPECT_EQ(
            BLE_L2CAP_Signaling_SendLEFlowControlCredit(BtL_GetCidxFromConnIdx(index_), &marker),
            1u);
        std::vector<Bytes> out;
        EXPECT_TRUE(testing_board::eventually([&] {
            const auto pdus = peer_.received();
            if (pdus.size() <= seen_ || pdus.back().payload.size() != 8 ||
                pdus.back().payload[0] != 0x16)
                return false;
            out.clear();
            for (size_t i = seen_; i + 1 < pdus.size(); ++i) {
                EXPECT_EQ(pdus[i].cid, 5);
                out.push_back(pdus[i].payload);
            }
            seen_ = pdus.size();
            return true;
        }));
        return out;
    }
    static Bytes command(uint8_t code, uint8_t id, std::initializer_list<uint16_t> fields)
    {
        Bytes b{code, id, static_cast<uint8_t>(fields.size() * 2), 0};
        for (uint16_t f : fields) {
            b.push_back(static_cast<uint8_t>(f));
            b.push_back(static_cast<uint8_t>(f >> 8));
        }
        return b;
    }
    // The channel in use of that PSM to the peer, BTL_INVALID_CH when none.
    uint8_t channel_of(uint16_t psm) const
    {
        return azurn_testing::k7_locked(
            [&] { return BtL_Find_CO_Ch(BtHConn[index_].bdAddr, psm); });
    }
    static uint16_t tx_credits(uint8_t channel)
    {
        AzurnLocked held(BtLCOCh[channel].leCredit->mutex);
        return BtLCOCh[channel].leCredit->TxCredits;
    }
    // A credit-based channel of ours to the peer's PSM: its index once the request is queued.
    uint8_t connect_to(uint16_t psm)
    {
        rows_.push_back({psm, BTL_IF_BUFFERS, 0, nullptr, 0, 0});
        return BtL_SP_Connect_LECBFC(BtHConn[index_].bdAddr, psm, &le_bench::kChannelSettings,
                                     &le_bench::kChannelMode, &rows_.back());
    }
    // The peer's channels on PSM 0x80 are taken with the settings above.
    static uint32_t accept(uint8_t, void **ul, void **ertr)
    {
        *ul = const_cast<BtL_ULsettings *>(&le_bench::kChannelSettings);
        *ertr = const_cast<BtL_ERTRsettings *>(&le_bench::kChannelMode);
        return 1;
    }
    void TearDown() override
    {
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE)
                BtL_Free_CO_Ch(i);
        LeBench::TearDown();
    }

    std::deque<BtL_PSMSettings> rows_;

    uint16_t index_ = 0;
    size_t seen_ = 0;
    azurn_testing::ScriptedLePeer peer_{fake_, kHandle};
};

TEST_F(Signaling, AParameterUpdateAsCentralFollowsTheConnectionRules)
{
    link(1);
    const struct {
        const char *name;
        uint16_t min, max, latency, timeout;
        uint16_t result;
    } cases[] = {
        {"the widest valid request", 6, 3200, 0, 3200, 0},
        {"latency 499 with a timeout that covers it", 6, 6, 499, 3200, 0},
        {"latency 500", 6, 3200, 500, 3200, 1},
        {"latency 499 with maximum 3200: the timeout cannot cover it", 6, 3200, 499, 3200, 1},
        {"minimum above maximum", 10, 6, 0, 100, 1},
        {"interval 5", 5, 6, 0, 100, 1},
        {"timeout 9", 6, 6, 0, 9, 1},
    };
    uint8_t id = 1;
    size_t updates = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(command(0x12, id, {c.min, c.max, c.latency, c.timeout}));
        EXPECT_EQ(answers(), std::vector<Bytes>{command(0x13, id, {c.result})});
        if (c.result == 0) {
            ++updates;
            ASSERT_TRUE(testing_board::eventually([&] { return sent(0x2013).size() == updates; }));
            EXPECT_EQ(sent(0x2013).back(),
                      (Bytes{0x41, 0, static_cast<uint8_t>(c.min), static_cast<uint8_t>(c.min >> 8),
                             static_cast<uint8_t>(c.max), static_cast<uint8_t>(c.max >> 8),
                             static_cast<uint8_t>(c.latency), static_cast<uint8_t>(c.latency >> 8),
                             static_cast<uint8_t>(c.timeout), static_cast<uint8_t>(c.timeout >> 8),
                             0, 0, 0xFF, 0xFF}));
        } else {
            EXPECT_EQ(sent(0x2013).size(), updates) << "the controller is not asked";
        }
        ++id;
    }
}

TEST_F(Signaling, ThePeripheralRejectsParameterUpdatesAndUnknownCommands)
{
    link(0);
    deliver(command(0x12, 7, {6, 3200, 499, 3200}));
    deliver(command(0x0A, 8, {1}));
    // The role is looked at before the length.
    deliver(command(0x12, 9, {6, 3200, 499}));
    EXPECT_EQ(answers(), (std::vector<Bytes>{command(0x01, 7, {0}), command(0x01, 8, {0}),
                                             command(0x01, 9, {0})}));
}

TEST_F(Signaling, LengthsAreCheckedBeforeAnyField)
{
    link(1);
    const struct {
        const char *name;
        Bytes pdu;
        std::vector<Bytes> answers;
    } cases[] = {
        {"a request whose length field exceeds the bytes present",
         {0x12, 3, 8, 0, 6, 0},
         {command(0x13, 3, {1})}},
        {"a request whose length field is below the bytes present",
         {0x12, 4, 2, 0, 6, 0, 6, 0},
         {command(0x13, 4, {1})}},
        {"a request of the wrong size for its code",
         command(0x14, 5, {0x80, 0x40, 23, 23}),
         {command(0x15, 5, {0, 0, 0, 0, 4})}},
        {"a response of the wrong size: only logged", command(0x13, 6, {0, 0}), {}},
        {"a credit without its fields: only logged", {0x16, 7, 0, 0}, {}},
        {"a command reject without its reason: only logged", {0x01, 8, 0, 0}, {}},
        {"a header cut short", {0x12, 9}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(c.pdu);
        EXPECT_EQ(answers(), c.answers);
    }
    // The credit-based channels log what finds no channel of theirs.
    EXPECT_FALSE(testing_drivers::logged_containing("rt_post", "no CO CH"));
    EXPECT_TRUE(sent(0x2013).empty());
}

TEST_F(Signaling, RequestsOfTheWrongLengthGetTheirCommandsRefusal)
{
    link(1);
    const struct {
        const char *name;
        Bytes pdu;
        Bytes answer;
    } cases[] = {
        {"a parameter update without its timeout", command(0x12, 1, {6, 3200, 0}),
         command(0x13, 1, {1})},
        {"a parameter update with a field more", command(0x12, 2, {6, 3200, 0, 3200, 0}),
         command(0x13, 2, {1})},
        {"a credit-based request without its credits", command(0x14, 3, {0x80, 0x40, 23, 23}),
         command(0x15, 3, {0, 0, 0, 0, 4})},
        {"a credit-based request with a field more", command(0x14, 4, {0x80, 0x40, 23, 23, 5, 0}),
         command(0x15, 4, {0, 0, 0, 0, 4})},
        {"a disconnection request without its source CID", command(0x06, 5, {0x40}),
         command(0x01, 5, {0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Through the controller, as the peer sends it.
        const size_t before = peer_.received().size();
        peer_.send(5, c.pdu, 27);
        ASSERT_TRUE(testing_board::eventually([&] { return peer_.received().size() > before; }));
        EXPECT_EQ(answers(), std::vector<Bytes>{c.answer});
    }
    EXPECT_TRUE(sent(0x2013).empty()) << "the controller is not asked";
    EXPECT_EQ(channel_of(0x0080), BTL_INVALID_CH);
    for (const char *line :
         {"0 invalid ParameterUpdate request size", "0 invalid LECBFC connection request size"})
        EXPECT_TRUE(azurn_testing::logged("BT_LE_L2CAP_SIGN", line)) << line;
}

TEST_F(Signaling, CreditBasedCommandsAreCheckedThenHandedOn)
{
    link(0);
    // PSM 0x80 accepts, as a built-in row.
    const BtL_PSMSettings kept = BtL_PSMsettings[BTL_PSM_ROWS - 1];
    BtL_PSMsettings[BTL_PSM_ROWS - 1] = {0x0080, BTL_IF_BUFFERS, 0, accept, 0, 0};
    deliver(command(0x14, 1, {0x0080, 0x0035, 100, 100, 5}));
    deliver(command(0x14, 2, {0x0080, 0x0040, 22, 100, 5}));
    deliver(command(0x14, 3, {0x0080, 0x0040, 100, 100, 5}));
    BtL_PSMsettings[BTL_PSM_ROWS - 1] = kept;
    const uint8_t in = channel_of(0x0080);
    ASSERT_NE(in, BTL_INVALID_CH);
    const uint16_t local = BtLCOCh[in].localCid;
    EXPECT_EQ(answers(), (std::vector<Bytes>{command(0x15, 1, {0, 0, 0, 0, 9}),
                                             command(0x15, 2, {0, 0, 0, 0, 4}),
                                             command(0x15, 3, {local, 512, 23, 23, 0})}));
    EXPECT_EQ(BtLCOCh[in].remoteCid, 0x0040);
    EXPECT_EQ(BtLCOCh[in].remCfg.mtu, 100);
    EXPECT_EQ(BtLCOCh[in].remRfc.mps, 100);
    EXPECT_EQ(tx_credits(in), 5);

    deliver(command(0x16, 7, {0x0040, 3}));
    EXPECT_EQ(tx_credits(in), 8) << "the credits reach the channel of the peer's CID";

    // Our own requests: one the peer answers with a CID outside the dynamic range, one it
    // rejects.
    const uint8_t out = connect_to(0x0082);
    const uint8_t refused = connect_to(0x0084);
    ASSERT_NE(out, BTL_INVALID_CH);
    ASSERT_NE(refused, BTL_INVALID_CH);
    const uint8_t outId = BtLCOCh[out].localSigId, refusedId = BtLCOCh[refused].localSigId;
    const uint16_t outCid = BtLCOCh[out].localCid, refusedCid = BtLCOCh[refused].localCid;
    EXPECT_EQ(answers(),
              (std::vector<Bytes>{command(0x14, outId, {0x0082, outCid, 512, 23, 23}),
                                  command(0x14, refusedId, {0x0084, refusedCid, 512, 23, 23})}));
    EXPECT_EQ(BtLCOCh[out].state, BTL_ST_W4_L2CAP_CONNECT_RSP);
    deliver(command(0x15, outId, {0x0030, 100, 100, 5, 0}));
    deliver(command(0x01, refusedId, {0}));
    deliver(command(0x01, 9, {2, 0x40, 0x41}));
    // The response is handed on marked invalid: the channel that waited for it is to close.
    EXPECT_EQ(answers(), std::vector<Bytes>{});
    EXPECT_EQ(BtLCOCh[out].state, BTL_ST_W4_CLOSE);
    EXPECT_EQ(BtLCOCh[refused].state, BTL_ST_IDLE) << "the rejected request ends its channel";
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "cmd reject received - no CO CH"));

    deliver(command(0x06, 4, {0x007E, 0x0042}));
    deliver(command(0x06, 5, {local, 0x0040}));
    EXPECT_EQ(answers(), (std::vector<Bytes>{command(0x01, 4, {2, 0x007E, 0x0042}),
                                             command(0x07, 5, {local, 0x0040})}));
    EXPECT_EQ(BtLCOCh[in].state, BTL_ST_IDLE) << "the peer's disconnection closes the channel";
}

TEST_F(Signaling, ARejectedUpdateIsReportedToTheApplications)
{
    link(0);
    deliver(command(0x13, 1, {0}));
    deliver(command(0x13, 2, {1}));
    EXPECT_EQ(posts_when(1), (Posts{{MBLE_CONNECTION_UPDATE_ERROR, 40}}));
    // The peripheral's own request goes out as a command of its own.
    const BLE_GAP_CONN_UPDATE_PARAMS wanted{6, 10, 0, 500, 0, 0xFFFF};
    ASSERT_EQ(BLE_User_UpdateConnection(40, &wanted), 1u);
    const auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 0x12);
    EXPECT_EQ(Bytes(got[0].begin() + 2, got[0].end()),
              (Bytes{8, 0, 6, 0, 10, 0, 0, 0, 0xF4, 0x01}));
}

} // namespace

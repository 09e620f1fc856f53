// The LE signalling channel: the peer's commands answered or handed on, lengths checked
// before any field, and the connection parameter rules.
#include "btk_buf.h"
#include "le_bench.h"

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
        azurn_testing::clear_le_posts();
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
        EXPECT_EQ(BLE_L2CAP_Signaling_SendLEFlowControlCredit(BtL_GetCidxFromConnIdx(index_), &marker), 1u);
        std::vector<Bytes> out;
        EXPECT_TRUE(testing_board::eventually([&] {
            const auto pdus = peer_.received();
            if (pdus.size() <= seen_ || pdus.back().payload.size() != 8 || pdus.back().payload[0] != 0x16)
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
    static std::vector<std::string> lecbfc_calls()
    {
        std::vector<std::string> out;
        for (const auto &c : azurn_testing::layer_calls())
            if (c.starts_with("BtL_LECBFC_"))
                out.push_back(c);
        return out;
    }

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
            EXPECT_EQ(sent(0x2013).back(), (Bytes{0x41, 0, static_cast<uint8_t>(c.min), static_cast<uint8_t>(c.min >> 8),
                                           static_cast<uint8_t>(c.max), static_cast<uint8_t>(c.max >> 8),
                                           static_cast<uint8_t>(c.latency), static_cast<uint8_t>(c.latency >> 8),
                                           static_cast<uint8_t>(c.timeout), static_cast<uint8_t>(c.timeout >> 8), 0, 0,
                                           0xFF, 0xFF}));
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
    EXPECT_EQ(answers(), (std::vector<Bytes>{command(0x01, 7, {0}), command(0x01, 8, {0})}));
}

TEST_F(Signaling, LengthsAreCheckedBeforeAnyField)
{
    link(1);
    const struct {
        const char *name;
        Bytes pdu;
        std::vector<Bytes> answers;
    } cases[] = {
        {"a request whose length field exceeds the bytes present", {0x12, 3, 8, 0, 6, 0}, {command(0x01, 3, {0})}},
        {"a request whose length field is below the bytes present", {0x12, 4, 2, 0, 6, 0, 6, 0}, {command(0x01, 4, {0})}},
        {"a request of the wrong size for its code", command(0x14, 5, {0x80, 0x40, 23, 23}), {command(0x01, 5, {0})}},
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
    EXPECT_TRUE(lecbfc_calls().empty());
    EXPECT_TRUE(sent(0x2013).empty());
}

TEST_F(Signaling, CreditBasedCommandsAreCheckedThenHandedOn)
{
    link(0);
    deliver(command(0x14, 1, {0x0080, 0x0035, 100, 100, 5}));
    deliver(command(0x14, 2, {0x0080, 0x0040, 22, 100, 5}));
    deliver(command(0x14, 3, {0x0080, 0x0040, 100, 100, 5}));
    deliver(command(0x06, 4, {0x0041, 0x0042}));
    azurn_testing::set_lecbfc_channel(0x0041);
    deliver(command(0x06, 5, {0x0041, 0x0042}));
    azurn_testing::set_lecbfc_channel(0);
    deliver(command(0x15, 6, {0x0030, 100, 100, 5, 0}));
    deliver(command(0x16, 7, {0x0040, 3}));
    deliver(command(0x01, 8, {0}));
    deliver(command(0x01, 9, {2, 0x40, 0x41}));
    EXPECT_EQ(answers(), (std::vector<Bytes>{command(0x15, 1, {0, 0, 0, 0, 9}), command(0x15, 2, {0, 0, 0, 0, 4}),
                                             command(0x01, 4, {2, 0x0041, 0x0042})}));
    EXPECT_EQ(lecbfc_calls(),
              (std::vector<std::string>{"BtL_LECBFC_ProcessConnectionRequest 0 3 0x0080 0x0040 100 100 5",
                                        "BtL_LECBFC_ProcessDisconnectionRequest 0 4 0x0041 0x0042",
                                        "BtL_LECBFC_ProcessDisconnectionRequest 0 5 0x0041 0x0042",
                                        "BtL_LECBFC_ProcessConnectionResponse 0 6 0x0030 100 100 5 0 0",
                                        "BtL_LECBFC_ProcessLEFlowControlCredit 0 0x0040 3",
                                        "BtL_LECBFC_ProcessCommandReject 0 8 0",
                                        "BtL_LECBFC_ProcessCommandReject 0 9 2"}));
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
    EXPECT_EQ(Bytes(got[0].begin() + 2, got[0].end()), (Bytes{8, 0, 6, 0, 10, 0, 0, 0, 0xF4, 0x01}));
}

} // namespace

// Writes: the relay's command characteristics, the write checks, the callback's answers and
// who is notified after them, and the client configuration of each user.
#include "platform_threads.h"
#include "server_bench.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::RelayWrite;

// Works on the relay's own attribute table with the single user 40. The tests look at both ends of
// a write: what the peer gets back, and what relay_writes() recorded from the callback.
class RelayWrites : public server_bench::ServerBench
{
  protected:
    void SetUp() override
    {
        // The base set-up has to come first: it destroys and recreates the server, so a database
        // registered before it would be lost.
        ServerBench::SetUp();
        ASSERT_EQ(azurn_testing::register_relay_database(&handles_), 0u);
    }
    azurn_testing::RelayHandles handles_;
};

TEST_F(RelayWrites, AWriteCommandReachesTheCallbackAndIsStored)
{
    const uint16_t h = handles_.write[5];
    // The command characteristics lie three handles apart from handle 34, so index 5 gives 34 + 15
    // = 49.
    ASSERT_EQ(h, 34 + 3 * 5);
    // A 21-byte value makes a PDU of 1 + 2 + 21 = 24 bytes, one more than the minimum MTU of 23.
    // With the MTU raised, the attribute's own length limit is what drops it.
    exchange_mtu(517);
    const Bytes twenty = count(20, 0x40);
    EXPECT_TRUE(answers(encode(0x52, {h}, twenty)).empty());
    EXPECT_EQ(azurn_testing::relay_writes(),
              (std::vector<RelayWrite>{RelayWrite{att_bench::kUser, h, twenty}}));
    uint8_t stored[20];
    uint16_t length = sizeof stored;
    ASSERT_EQ(BLP_GATT_API_Server_GetCharacteristicValueContent(h, stored, &length), 0u);
    EXPECT_EQ(Bytes(stored, stored + length), twenty);
    // 21 bytes are dropped.
    azurn_testing::clear_relay_writes();
    // A Write Command gets no response even when it is refused, so the drop shows only in the
    // untouched callback record and in the log.
    EXPECT_TRUE(answers(encode(0x52, {h}, count(21))).empty());
    EXPECT_TRUE(azurn_testing::relay_writes().empty());
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "40 - Invalid attribute length"));
    // A Write Request needs the Write property, which the command characteristics lack.
    EXPECT_EQ(answer(encode(0x12, {h}, {1})), error_response(0x12, h, 0x03));
    // The notify characteristics take no write.
    EXPECT_TRUE(answers(encode(0x52, {handles_.notify[0]}, {1})).empty());
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "40 - Write not permitted"));
    EXPECT_TRUE(azurn_testing::relay_writes().empty());
}

TEST_F(RelayWrites, TheFileServicesAreForTheLeBearerOnly)
{
    // Only the server's record is switched to BR/EDR; the link underneath stays LE. Handles 274
    // and 306 then answer 0x80, while the relay's command characteristic still takes its write.
    record().bearerType = BTH_CTRLR_TYPE_BREDR;
    EXPECT_EQ(answer(encode(0x0A, {274})), error_response(0x0A, 274, 0x80));
    EXPECT_EQ(answer(encode(0x12, {306}, {1})), error_response(0x12, 306, 0x80));
    EXPECT_TRUE(answers(encode(0x52, {handles_.write[0]}, {1})).size() == 0);
    EXPECT_EQ(azurn_testing::relay_writes().size(), 1u);
}

class Writes : public server_bench::TwoUsers
{
};

TEST_F(Writes, ConfigurationWritesAreChecked)
{
    // 0x0A is Read (0x02) plus Write (0x08), with neither Notify nor Indicate. Configurations 1
    // and 2 are therefore refused with 0xFD, the undefined bit 4 with 0xFF and a third byte with
    // 0x0D.
    build(0x0A);
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {1, 0})), error_response(0x12, ccc_, 0xFD));
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {2, 0})), error_response(0x12, ccc_, 0xFD));
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {4, 0})), error_response(0x12, ccc_, 0xFF));
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {1, 0, 0})), error_response(0x12, ccc_, 0x0D));
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {0, 0})), Bytes{0x13});
    // The callback saw only the accepted write of zero; the four refused ones ended before it.
    EXPECT_EQ(callbacks_, (std::vector<RelayWrite>{{att_bench::kUser, ccc_, {0, 0}}}));
}

TEST_F(Writes, EachReaderSeesItsOwnConfigurationUntilItDisconnects)
{
    // 0x3A adds Notify (0x10) and Indicate (0x20) to Read and Write, so one user may choose 1 and
    // the other 2 on the same descriptor.
    build(0x3A);
    uint16_t second = 0;
    BLP_GATT_ATTRIBUTE_VALUE v = server_bench::variable(20, 4);
    ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristic(nullptr, 0x3A,
                                                         server_bench::uuid16(0x2A01), nullptr, &v),
              0u);
    ASSERT_EQ(
        BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(&second, nullptr, nullptr),
        0u);
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {1, 0})), Bytes{0x13});
    EXPECT_EQ(other_answers(encode(0x12, {ccc_}, {2, 0})), std::vector<Bytes>{Bytes{0x13}});
    EXPECT_EQ(other_answers(encode(0x12, {second}, {1, 0})), std::vector<Bytes>{Bytes{0x13}});
    EXPECT_EQ(answer(encode(0x0A, {ccc_})), (Bytes{0x0B, 1, 0}));
    EXPECT_EQ(other_answers(encode(0x0A, {ccc_})), (std::vector<Bytes>{Bytes{0x0B, 2, 0}}));
    EXPECT_EQ(answer(encode(0x0A, {second})), (Bytes{0x0B, 0, 0}));
    // The other user goes: its slot is cleared in every descriptor.
    Bt_ATT_DisconnectionCb(other_);
    for (uint16_t h : {ccc_, second}) {
        // Slot 1 belongs to the second link. The slots are read directly from the database because
        // the departed peer can no longer ask for them.
        const BLP_GATT_CCC_VALUE *slots =
            blp_gatt_ccc(BLP_GATT_Database_SearchAttributeByHandle(&BlpGATTServer.database, h));
        ASSERT_NE(slots, nullptr);
        EXPECT_EQ(slots->slot[1].configuration, 0);
    }
    Bt_ATT_ConnectionCb(kOther, kOtherLe, other_, BT_ATT_LE_CHANNEL);
    EXPECT_EQ(other_answers(encode(0x0A, {second})), (std::vector<Bytes>{Bytes{0x0B, 0, 0}}));
    const uint8_t bytes[2] = {9, 9};
    // Only the first user's configuration of 1 is left by now. The second user's earlier 2 did not
    // survive the reconnection, so its peer receives nothing.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicValueContent(value_, bytes, 2, 1), 0u);
    EXPECT_TRUE(other_sent().empty());
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, {9, 9})});
}

TEST_F(Writes, TheCallbacksAnswerDecidesTheResponseTheValueAndWhoIsNotified)
{
    build(0x1A);
    // Both users subscribe to notifications first. The helper also empties the callback record, so
    // the count of 1 in each round covers the value write alone.
    subscribe(0x0001);
    struct Case {
        uint32_t result;
        Bytes response; // empty: none
        bool stored, writer, other;
    };
    // Results 0 to 3 all answer 0x13 but differ in the rest. With 1 the write is acknowledged but
    // not kept: the second round writes 21 21, and both users are notified of the 20 20 from the
    // first.
    const Case cases[] = {
        {0, {0x13}, true, false, true},
        {1, {0x13}, false, true, true},
        {2, {0x13}, true, true, true},
        {3, {0x13}, true, false, true},
        {66, {0x01, 0x12, 0, 0, 0xFF}, false, false, false},
        {0x8080, {0x01, 0x12, 0, 0, 0x80}, false, false, false},
        {6, {}, false, false, false},
    };
    uint8_t next = 0x20;
    for (Case c : cases) {
        SCOPED_TRACE(c.result);
        // Five bytes mean an error response, whose handle is known only after build(). Just its
        // low byte is filled in, so the handle has to stay below 256.
        if (c.response.size() == 5)
            c.response[2] = static_cast<uint8_t>(value_);
        answer_ = c.result;
        const Bytes written{next, next};
        const Bytes before = [&] {
            uint8_t b[20];
            uint16_t n = sizeof b;
            BLP_GATT_API_Server_GetCharacteristicValueContent(value_, b, &n);
            return Bytes(b, b + n);
        }();
        // The order counts in the comparison: the writer gets its response before its own
        // notification.
        std::vector<Bytes> expected;
        if (!c.response.empty())
            expected.push_back(c.response);
        const Bytes after = c.stored ? written : before;
        if (c.writer)
            expected.push_back(notification(value_, after));
        EXPECT_EQ(answers(encode(0x12, {value_}, written)), expected);
        EXPECT_EQ(other_sent(),
                  c.other ? std::vector<Bytes>{notification(value_, after)} : std::vector<Bytes>{});
        EXPECT_EQ(callbacks_.size(), 1u);
        callbacks_.clear();
        // A new value each round differs from the stored one, so a kept value can be told from an
        // overwritten one.
        ++next;
    }
}

} // namespace

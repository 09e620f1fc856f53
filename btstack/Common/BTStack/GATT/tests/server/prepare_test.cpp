// Prepared writes: the shared queue of fifteen, execution into one write, cancelling, and a
// disconnection dropping its user's fragments only.
#include "server_bench.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::cat;
using azurn_testing::RelayWrite;

// Both users work on one readable and writable characteristic with room for 20 bytes. prepare
// builds a request and prepared the response that must echo it, so each fragment's offset and
// bytes are checked on the way in. Whether anything was written is judged by callbacks_, and the
// server's queue is read directly through queued.
class Prepare : public server_bench::TwoUsers
{
  protected:
    void SetUp() override
    {
        TwoUsers::SetUp();
        build(0x0A);
    }
    Bytes prepare(uint16_t offset, const Bytes &value)
    {
        return encode(0x16, {value_, offset}, value);
    }
    Bytes prepared(uint16_t offset, const Bytes &value)
    {
        return encode(0x17, {value_, offset}, value);
    }
    // Counts the fragments of all users together, not those of one link.
    static uint32_t queued() { return BlpGATTServer.preparedWrites.count; }
};

TEST_F(Prepare, FragmentsOfOneHandleAreExecutedAsOneWrite)
{
    // 18 bytes is the most a fragment holds at MTU 23: opcode, handle and offset take 5.
    EXPECT_EQ(answer(prepare(0, count(18))), prepared(0, count(18)));
    EXPECT_EQ(answer(prepare(18, {0xA0, 0xA1})), prepared(18, {0xA0, 0xA1}));
    EXPECT_TRUE(callbacks_.empty());
    EXPECT_EQ(answer(encode(0x18, {1})), Bytes{0x19});
    Bytes whole = count(18);
    whole.push_back(0xA0);
    whole.push_back(0xA1);
    EXPECT_EQ(callbacks_, (std::vector<RelayWrite>{{att_bench::kUser, value_, whole}}));
    EXPECT_EQ(answer(encode(0x0A, {value_})), cat({0x0B}, whole));
    EXPECT_EQ(queued(), 0u);
}

TEST_F(Prepare, ExecutionChecksOffsetsAndLengths)
{
    // Preparing accepts any offset; the checks wait for the execution. Offset 21 is past the
    // 20-byte value and gives 0x07, while 19 + 2 = 21 starts inside it but ends outside and gives
    // 0x0D.
    EXPECT_EQ(answer(prepare(21, {1})), prepared(21, {1}));
    EXPECT_EQ(answer(encode(0x18, {1})), error_response(0x18, value_, 0x07));
    EXPECT_EQ(answer(prepare(19, {1, 2})), prepared(19, {1, 2}));
    EXPECT_EQ(answer(encode(0x18, {1})), error_response(0x18, value_, 0x0D));
    EXPECT_TRUE(callbacks_.empty());
    EXPECT_EQ(queued(), 0u);
}

TEST_F(Prepare, ExecuteZeroCancelsAndTwoIsRefused)
{
    for (uint8_t flags : {0, 2}) {
        SCOPED_TRACE(flags);
        answer(prepare(0, {1, 2}));
        EXPECT_EQ(queued(), 1u);
        EXPECT_EQ(answer(encode(0x18, {flags})),
                  flags == 0 ? Bytes{0x19} : error_response(0x18, 0xFFFF, 0x0E));
        // The refused flag empties the queue too, so the client has to prepare again.
        EXPECT_EQ(queued(), 0u);
    }
    EXPECT_TRUE(callbacks_.empty());
}

TEST_F(Prepare, TheQueueOfFifteenIsShared)
{
    // Ten fragments of one user and five of the other fill the queue, after which either of them
    // gets Prepare Queue Full.
    for (int i = 0; i < 10; ++i)
        answer(prepare(static_cast<uint16_t>(i), {1}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(other_answers(prepare(0, {2})).size(), 1u);
    EXPECT_EQ(queued(), 15u);
    EXPECT_EQ(answer(prepare(0, {3})), error_response(0x16, 0xFFFF, 0x09));
    EXPECT_EQ(other_answers(prepare(0, {3})),
              std::vector<Bytes>{error_response(0x16, 0xFFFF, 0x09)});
    // The other user goes: only its fragments go with it.
    Bt_ATT_DisconnectionCb(other_);
    EXPECT_EQ(queued(), 10u);
    Bt_ATT_ConnectionCb(kOther, kOtherLe, other_, BT_ATT_LE_CHANNEL);
    EXPECT_EQ(answer(encode(0x18, {1})), Bytes{0x19});
    // The ten one-byte fragments at offsets 0 to 9 join into a single write.
    EXPECT_EQ(callbacks_.size(), 1u);
}

TEST_F(Prepare, PreparedWritesAreCheckedAsWrites)
{
    // Handle and permission are checked when the fragment arrives, so a refused one takes no place
    // in the queue.
    EXPECT_EQ(answer(encode(0x16, {0x0999, 0}, {1})), error_response(0x16, 0x0999, 0x01));
    // The declaration is read-only.
    EXPECT_EQ(answer(encode(0x16, {static_cast<uint16_t>(value_ - 1), 0}, {1})),
              error_response(0x16, value_ - 1, 0x03));
    EXPECT_EQ(queued(), 0u);
}

} // namespace

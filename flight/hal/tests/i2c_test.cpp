/*
 * Checks the I2C batch calls against a fake bus. The prepare calls only queue messages and
 * transmit bytes in the HAL_i2c_bus, and HAL_i2c_msg_send hands them over as one combined transfer
 * and empties the batch, even when it fails. The tests therefore look at two places: the counters
 * nb_msgs and tx_used before a send, and the transfers recorded by the fake after it.
 * HAL_i2c_single_read works on the bare descriptor and bypasses the batch.
 */
#include "hal_i2c.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_i2c.h"
#include "tests/hal_test_env.h"

namespace
{

using testing_drivers::FakeI2cBus;

// The fake is a member, so it exists before SetUp opens its path and outlives the close in
// TearDown.
class I2cBatch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        ASSERT_EQ(HAL_i2c_msg_open(&bus, "/dev/i2c-0"), 0);
    }
    void TearDown() override { HAL_i2c_msg_close(&bus); }

    FakeI2cBus fake{"/dev/i2c-0"};
    HAL_i2c_bus bus{};
};

TEST_F(I2cBatch, QueuedReadsAndWritesLeaveInOneCombinedTransfer)
{
    fake.set_registers(0x68, 0x3B, {1, 2, 3, 4});
    fake.registers(0x77);
    uint8_t data[4] = {};
    const uint8_t values[2] = {0xAA, 0xBB};
    ASSERT_EQ(HAL_i2c_msg_prepare_read(&bus, 0x68, 0x3B, data, 4), 0);
    ASSERT_EQ(HAL_i2c_msg_prepare_write(&bus, 0x77, 0x10, values, 2), 0);
    ASSERT_EQ(HAL_i2c_msg_send(&bus), 0);

    auto transfers = fake.combined_transfers();
    ASSERT_EQ(transfers.size(), 1u);
    const auto &m = transfers[0].messages;
    // The read takes two messages, the register byte and then the data. The write takes one per
    // value, each with its own register number: 0x10 with 0xAA, then 0x11 with 0xBB.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].data, std::vector<uint8_t>({0x3B}));
    EXPECT_EQ(m[1].flags, I2C_M_RD);
    EXPECT_EQ(m[2].data, std::vector<uint8_t>({0x10, 0xAA}));
    EXPECT_EQ(m[3].data, std::vector<uint8_t>({0x11, 0xBB}));
    // The read's buffer is filled by the send, not by the prepare call, so it must stay valid
    // until then.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(fake.reg(0x77, 0x11), 0xBB);
}

TEST_F(I2cBatch, The45thReadIsRefusedForMessagesAfterStoringItsRegisterByte)
{
    uint8_t data[1];
    for (int i = 0; i < 44; i++)
        ASSERT_EQ(HAL_i2c_msg_prepare_read(&bus, 0x68, static_cast<uint8_t>(i), data, 1), 0);
    // Two messages per read make 88 after 44 reads; one more read would need 90.
    EXPECT_EQ(bus.nb_msgs, 88);
    EXPECT_EQ(HAL_i2c_msg_prepare_read(&bus, 0x68, 0x50, data, 1),
              HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW);
    EXPECT_EQ(bus.nb_msgs, 88);
    // 44 bytes come from the accepted reads and one from the refused read, whose register byte is
    // stored before the message check.
    EXPECT_EQ(bus.tx_used, 45);
    EXPECT_TRUE(hal_test::logged("libHAL",
                                 "HAL_i2c_msg_prepare_read(): HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW"));
}

struct Limit {
    const char *name;
    int (*queue)(HAL_i2c_bus *bus, uint8_t count);
    uint8_t admitted; // largest count taken on a fresh bus
    int refused;      // code for one more
};

int write_regs(HAL_i2c_bus *bus, uint8_t count)
{
    // 90 bytes cover the largest count a case asks for, one more than the 89 admitted.
    static const uint8_t values[90] = {};
    return HAL_i2c_msg_prepare_write(bus, 0x10, 0, values, count);
}
int write_no_reg(HAL_i2c_bus *bus, uint8_t count)
{
    static const uint8_t bytes[90] = {};
    return HAL_i2c_msg_prepare_write_no_reg(bus, 0x10, bytes, count);
}
int write2(HAL_i2c_bus *bus, uint8_t count)
{
    static const uint8_t bytes[90] = {};
    return HAL_i2c_write2_msg(bus, 0x10, bytes, count);
}

class I2cLimits : public I2cBatch, public ::testing::WithParamInterface<Limit>
{
};

TEST_P(I2cLimits, LargestBatchIsTakenAndOneMoreIsRefusedWithNothingQueued)
{
    const Limit &l = GetParam();
    // The refusal comes first, on a fresh bus, so the zero counters show that it queued nothing
    // and the full batch after it shows that no room was lost.
    EXPECT_EQ(l.queue(&bus, static_cast<uint8_t>(l.admitted + 1)), l.refused);
    EXPECT_EQ(bus.nb_msgs, 0);
    EXPECT_EQ(bus.tx_used, 0);
    EXPECT_EQ(l.queue(&bus, l.admitted), 0);
    EXPECT_EQ(l.queue(&bus, 1), l.refused);
}

// A register write takes two transmit bytes per value: 44 values use 88 and 45 would need 90. The
// other two kinds are refused at 90 bytes as well, having taken 89.
INSTANTIATE_TEST_SUITE_P(Writes, I2cLimits,
                         ::testing::Values(Limit{"prepare_write", write_regs, 44,
                                                 HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW},
                                           Limit{"write_no_reg", write_no_reg, 89,
                                                 HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW},
                                           Limit{"write2_msg", write2, 89,
                                                 HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(I2cBatch, MessageLimitIsCheckedAfterTransmitSpace)
{
    // 44 reads use 44 transmit bytes and 88 messages: a two-value write still has transmit
    // room but no message room.
    uint8_t data[1];
    for (int i = 0; i < 44; i++)
        ASSERT_EQ(HAL_i2c_msg_prepare_read(&bus, 0x68, 0, data, 1), 0);
    // Two values would bring the transmit bytes to 48, well within the 89 that fit, but the
    // messages to 90, so the code returned tells which check refused.
    EXPECT_EQ(write_regs(&bus, 2), HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW);
    EXPECT_EQ(write2(&bus, 2), HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW);
}

TEST_F(I2cBatch, EmptySendMakesNoTransferAndAFailedSendStillEmptiesTheBatch)
{
    EXPECT_EQ(HAL_i2c_msg_send(&bus), 0);
    EXPECT_TRUE(fake.transfers().empty());

    uint8_t data[2];
    HAL_i2c_msg_prepare_read(&bus, 0x42, 0, data, 2); // nobody at 0x42
    EXPECT_EQ(HAL_i2c_msg_send(&bus), HAL_I2C_ERROR_MSGS);
    EXPECT_TRUE(hal_test::logged("libHAL", "one or more i2c addresses are not correct"));
    EXPECT_EQ(bus.nb_msgs, 0);
    EXPECT_EQ(bus.tx_used, 0);
    // Forgets what the failed send may have recorded, so the next check sees only the second,
    // empty send.
    fake.clear_transfers();
    EXPECT_EQ(HAL_i2c_msg_send(&bus), 0);
    EXPECT_TRUE(fake.transfers().empty());
}

TEST_F(I2cBatch, OpeningTwiceKeepsTheFirstDescriptorAndAMissingBusIsReported)
{
    int fd = bus.fd;
    EXPECT_EQ(HAL_i2c_msg_open(&bus, "/dev/i2c-0"), HAL_I2C_ERROR_ALREADY_OPEN);
    EXPECT_EQ(bus.fd, fd);
    HAL_i2c_bus other{};
    EXPECT_EQ(HAL_i2c_msg_open(&other, "/dev/i2c-9"), HAL_I2C_ERROR_OPEN);
    EXPECT_TRUE(hal_test::logged("libHAL", "i2c_path /dev/i2c-9 may not be good"));
    // A failed open leaves the bus marked as not open.
    EXPECT_EQ(other.bus_fd_init, 0);
}

TEST_F(I2cBatch, SingleReadIsOneImmediateTwoMessageTransfer)
{
    fake.set_register(0x68, 0x75, 0x68);
    uint8_t who = 0;
    EXPECT_EQ(HAL_i2c_single_read(bus.fd, 0x68, 0x75, &who), 0);
    EXPECT_EQ(who, 0x68);
    ASSERT_EQ(fake.combined_transfers().size(), 1u);
    EXPECT_EQ(fake.combined_transfers()[0].messages.size(), 2u);
    // No device was set up at 0x21, so the immediate read reports the same error as a failed
    // batch.
    EXPECT_EQ(HAL_i2c_single_read(bus.fd, 0x21, 0x75, &who), HAL_I2C_ERROR_MSGS);
}

} // namespace

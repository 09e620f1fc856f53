/*
 * Drives the ozl_i2c calls against a simulated bus and checks both sides: what the caller gets
 * back and which transfers the bus recorded. A case creates its FakeI2cBus before it opens a
 * device, because the open has to find the bus, and then puts registers or a chip object behind an
 * address. Plain tx and rx return byte counts, while open and ozl_i2c_msg return 0 or a positive
 * errno value. The last two cases check the fake itself.
 */
#include "ozl/ozl_i2c.h"

#include "board_tree.h"
#include "fake_i2c.h"

#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

namespace
{

using testing_drivers::FakeI2cBus;
using testing_drivers::I2cChip;

constexpr uint16_t chip_address = 0x68;

TEST(I2cDriver, OpensTheDefaultBusAndRefusesUsbI2c)
{
    FakeI2cBus bus;
    ozl_i2c_device device;
    ASSERT_EQ(ozl_i2c_open(&device, nullptr, chip_address), 0);
    EXPECT_EQ(bus.opens(), 1);
    EXPECT_EQ(device.address, chip_address);
    EXPECT_EQ(ozl_i2c_close(&device), 0);

    // This path is refused with ENODEV, unlike an absent bus, which gives ENOENT.
    EXPECT_EQ(ozl_i2c_open(&device, "/dev/usb-i2c", chip_address), ENODEV);
}

TEST(I2cDriver, MissingBusGivesTheOpenError)
{
    testing_board::BoardTree tree;
    ozl_i2c_device device;
    EXPECT_EQ(ozl_i2c_open(&device, "/dev/i2c-7", chip_address), ENOENT);
}

TEST(I2cDriver, PlainWriteThenReadGoesThroughTheRegisterPointer)
{
    FakeI2cBus bus("/dev/i2c-1");
    bus.set_registers(chip_address, 0x3B, {1, 2, 3, 4});
    ozl_i2c_device device;
    ASSERT_EQ(ozl_i2c_open(&device, "/dev/i2c-1", chip_address), 0);

    // A one-byte write only moves the register pointer. The read then starts at 0x3B and steps on
    // per byte, so 1, 2, 3, 4 come from 0x3B to 0x3E.
    const uint8_t select[] = {0x3B};
    EXPECT_EQ(ozl_i2c_tx(&device, select, 1), 1);
    uint8_t got[4] = {};
    EXPECT_EQ(ozl_i2c_rx(&device, got, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    // With two bytes the first selects the register and the second is stored there.
    const uint8_t store[] = {0x6B, 0x80};
    EXPECT_EQ(ozl_i2c_tx(&device, store, 2), 2);
    EXPECT_EQ(bus.reg(chip_address, 0x6B), 0x80);
    EXPECT_TRUE(bus.combined_transfers().empty());
    ozl_i2c_close(&device);
}

TEST(I2cDriver, SlaveWithoutAcknowledgeReadsAndWritesNothing)
{
    FakeI2cBus bus;
    ozl_i2c_device device;
    ASSERT_EQ(ozl_i2c_open(&device, nullptr, 0x20), 0);
    uint8_t byte = 0;
    // Nothing was put at address 0x20. Both calls report that as 0 bytes moved, not as an errno
    // value.
    EXPECT_EQ(ozl_i2c_tx(&device, &byte, 1), 0);
    EXPECT_EQ(ozl_i2c_rx(&device, &byte, 1), 0);
    ozl_i2c_close(&device);
}

TEST(I2cDriver, CombinedTransferLimitIsTwentyMessages)
{
    FakeI2cBus bus;
    bus.registers(chip_address);
    ozl_i2c_device device;
    ASSERT_EQ(ozl_i2c_open(&device, nullptr, chip_address), 0);
    uint8_t bytes[21][2] = {};
    ozl_i2c_message msgs[21];
    for (int i = 0; i < 21; ++i)
        msgs[i] = ozl_i2c_message{bytes[i], 2, 0};

    EXPECT_EQ(ozl_i2c_msg(&device, msgs, 21), EINVAL);
    // The refusal comes before any message reaches the bus, so no part of an overlong list is
    // carried out.
    EXPECT_TRUE(bus.transfers().empty());

    EXPECT_EQ(ozl_i2c_msg(&device, msgs, 20), 0);
    auto transfers = bus.combined_transfers();
    ASSERT_EQ(transfers.size(), 1u);
    // All twenty messages must arrive as one transfer, not split into several.
    EXPECT_EQ(transfers[0].messages.size(), 20u);
    for (const auto &m : transfers[0].messages)
        EXPECT_EQ(m.addr, chip_address);
    ozl_i2c_close(&device);
}

TEST(I2cDriver, CombinedRegisterReadAndFailure)
{
    FakeI2cBus bus;
    bus.set_registers(chip_address, 0x75, {0x68, 0x11});
    ozl_i2c_device device;
    ASSERT_EQ(ozl_i2c_open(&device, nullptr, chip_address), 0);
    uint8_t reg = 0x75;
    uint8_t got[2] = {};
    // The register number and the read travel in one transfer; I2C_M_RD turns got into the
    // destination.
    ozl_i2c_message msgs[] = {{&reg, 1, 0}, {got, 2, I2C_M_RD}};
    ASSERT_EQ(ozl_i2c_msg(&device, msgs, 2), 0);
    EXPECT_EQ(got[0], 0x68);
    EXPECT_EQ(got[1], 0x11);
    auto t = bus.combined_transfers().at(0);
    EXPECT_EQ(t.messages[0].data, std::vector<uint8_t>{0x75});
    EXPECT_EQ(t.messages[1].flags, I2C_M_RD);
    EXPECT_EQ(t.messages[1].data, (std::vector<uint8_t>{0x68, 0x11}));

    bus.fail_with(EIO);
    EXPECT_EQ(ozl_i2c_msg(&device, msgs, 2), EIO);
    ozl_i2c_close(&device);
}

// A chip with a FIFO port: each read of register 0x74 pops the next byte.
class FifoChip : public testing_drivers::I2cRegisterChip
{
  public:
    std::deque<uint8_t> fifo;
    // Reads ordinary registers from regs and pops the queue for 0x74. A three-byte read calls this
    // three times; with the pointer held at 0x74 it yields 9, 8, 7 instead of running on into 0x75
    // and 0x76. An empty queue reads as 0.
    uint8_t read_register(uint8_t reg) override
    {
        if (reg != 0x74)
            return regs[reg];
        --pointer; // the port does not advance the pointer
        if (fifo.empty())
            return 0;
        uint8_t b = fifo.front();
        fifo.pop_front();
        return b;
    }
};

TEST(FakeI2cBus, AttachedChipsSeeEveryByte)
{
    FakeI2cBus bus;
    auto fifo = std::make_shared<FifoChip>();
    fifo->fifo = {9, 8, 7};
    bus.attach(chip_address, fifo);
    ozl_i2c_device device;
    ASSERT_EQ(ozl_i2c_open(&device, nullptr, chip_address), 0);
    uint8_t reg = 0x74;
    uint8_t got[3] = {};
    ozl_i2c_message msgs[] = {{&reg, 1, 0}, {got, 3, I2C_M_RD}};
    ASSERT_EQ(ozl_i2c_msg(&device, msgs, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{9, 8, 7}));
    ozl_i2c_close(&device);
}

TEST(FakeI2cBus, FileLeftOpenOutlivesTheFake)
{
    ozl_i2c_device device;
    {
        // The inner scope destroys the fake while the device is still open. A later transfer must
        // then fail with ENODEV, and the close must still succeed.
        FakeI2cBus bus;
        bus.registers(chip_address);
        ASSERT_EQ(ozl_i2c_open(&device, nullptr, chip_address), 0);
    }
    uint8_t reg = 0;
    ozl_i2c_message msgs[] = {{&reg, 1, 0}};
    EXPECT_EQ(ozl_i2c_msg(&device, msgs, 1), ENODEV);
    EXPECT_EQ(ozl_i2c_close(&device), 0);
}

} // namespace

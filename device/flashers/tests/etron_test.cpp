/*
 * Tests the bridge access library directly, without the command, by comparing the raw requests it
 * sends with the bytes the bridge expects. The fixture opens the fake bridge before each test and
 * closes it afterwards, and its helpers pick requests out of the log by selector and direction. An
 * EEPROM transfer is bracketed: the library sets the pins and the clock, sends page-sized
 * requests, then puts pin control and clock back. Several tests follow what remains of that
 * bracket when a transfer fails.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "etron/etron.h"
#include "fake_etron_bridge.h"

namespace
{

using sim_devices::FakeEtronBridge;

constexpr const char *bridge_path = "/dev/video0";

class EtronAccess : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(etron_open(bridge_path, &dev_), 0); }
    // Also runs after a test that closed dev_ itself, so a second etron_close on the same variable
    // has to be harmless.
    void TearDown() override { etron_close(&dev_); }

    // The requests of one selector and direction, as sent.
    std::vector<FakeEtronBridge::Request> sent(uint32_t selector, bool set) const
    {
        std::vector<FakeEtronBridge::Request> out;
        for (const auto &r : bridge_.requests())
            if (r.selector == selector && r.set == set)
                out.push_back(r);
        return out;
    }
    // The count byte of each EEPROM request (after the header of a 16-bit address).
    std::vector<int> eeprom_counts(bool set) const
    {
        std::vector<int> counts;
        // Byte 4 is the count only with a two-byte address; parts with a one-byte address have it
        // in byte 3.
        for (const auto &r : sent(ETRON_XU_EEPROM, set))
            counts.push_back(r.data[4]);
        return counts;
    }
    // The values written into a hardware register, in order.
    std::vector<int> hw_writes(uint8_t reg) const
    {
        std::vector<int> values;
        for (const auto &r : sent(ETRON_XU_REGISTER, true))
            if (r.data[0] == 0x00 && r.data[1] == reg)
                values.push_back(r.data[2]);
        return values;
    }

    FakeEtronBridge bridge_{bridge_path};
    etron_dev *dev_ = nullptr;
};

TEST_F(EtronAccess, OpenReadsBothVersionRegistersAndRefusesABridgeThatCannotAnswer)
{
    auto reads = sent(ETRON_XU_REGISTER, false);
    ASSERT_EQ(reads.size(), 2u);
    // 0xA0 is 0x80 for a read plus 0x20 for a firmware register. The major version is asked for
    // first, then the chip version.
    EXPECT_EQ(reads[0].data, (std::vector<uint8_t>{0xA0, ETRON_FW_MAJOR, 0}));
    EXPECT_EQ(reads[1].data, (std::vector<uint8_t>{0xA0, ETRON_FW_CHIP_VERSION, 0}));

    etron_dev *other = nullptr;
    bridge_.fail_with(EIO);
    // Whatever error the bridge gives while its versions are read, the caller sees -EOPNOTSUPP;
    // only a failure to open the path keeps its own code.
    EXPECT_EQ(etron_open(bridge_path, &other), -EOPNOTSUPP);
    EXPECT_EQ(other, nullptr);
    bridge_.fail_with(0);
    EXPECT_EQ(etron_open("/dev/no_such_bridge", &other), -ENOENT);
    EXPECT_EQ(other, nullptr);
}

TEST_F(EtronAccess, WritesAreCutAtPagesAndReadBack)
{
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(etron_write_eeprom(dev_, 20, data.size(), data.data()), 100);
    // Pages are 32 bytes and the write starts at 20: 12 bytes reach address 32, two full pages
    // follow, and 24 bytes remain. Reads are cut at the same places.
    EXPECT_EQ(eeprom_counts(true), (std::vector<int>{12, 32, 32, 24}));
    std::vector<uint8_t> image = bridge_.eeprom();
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 20, image.begin() + 120), data);

    std::vector<uint8_t> back(100);
    ASSERT_EQ(etron_read_eeprom(dev_, 20, back.size(), back.data()), 100);
    EXPECT_EQ(back, data);
    EXPECT_EQ(eeprom_counts(false), (std::vector<int>{12, 32, 32, 24}));
    // The bracket left the clock as it found it.
    EXPECT_EQ(bridge_.reg(ETRON_HW_EECLK, false), FakeEtronBridge::default_divider);
}

TEST_F(EtronAccess, SmallPartsUseOneAddressByteAndTheirOwnPages)
{
    bridge_.set_eeprom_geometry(512, 16);
    // The type given here must match the geometry of the fake, because the library takes page size
    // and address width from the type.
    ASSERT_EQ(etron_set(dev_, 5), 0);
    std::vector<uint8_t> data(20, 0x5A);
    ASSERT_EQ(etron_write_eeprom(dev_, 250, data.size(), data.data()), 20);
    auto writes = sent(ETRON_XU_EEPROM, true);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data[0], 0x00);
    EXPECT_EQ(writes[0].data[1], 0xA0);
    // The address fits one byte, so the count moves up to byte 3. The remaining 14 bytes start at
    // 256, beyond what one address byte can hold, and the read back shows that they arrive there.
    EXPECT_EQ(writes[0].data[2], 250);
    EXPECT_EQ(writes[0].data[3], 6); // up to the page at 256
    EXPECT_EQ(writes[1].data[3], 14);
    std::vector<uint8_t> back(20);
    ASSERT_EQ(etron_read_eeprom(dev_, 250, back.size(), back.data()), 20);
    EXPECT_EQ(back, data);
    EXPECT_EQ(sent(ETRON_XU_EEPROM, false)[0].data[0], 0x80);
}

TEST_F(EtronAccess, TheChipVersionChoosesTheEepromPins)
{
    struct Case {
        uint8_t chip;
        uint8_t mask;
    };
    for (Case c : {Case{0xDC, 0x18}, Case{0xD8, 0x28}, Case{0x42, 0x08}}) {
        SCOPED_TRACE(c.chip);
        // Has to be set before etron_open, which reads the chip version. The GPIO values give
        // every mask bit a visible effect: clear in the control register, set in the data
        // register.
        bridge_.set_register(ETRON_FW_CHIP_VERSION, c.chip, true);
        bridge_.set_register(ETRON_HW_GPIO1_CONTROL, 0x81, false);
        bridge_.set_register(ETRON_HW_GPIO1_DATA, 0xFF, false);
        etron_dev *dev = nullptr;
        ASSERT_EQ(etron_open(bridge_path, &dev), 0);
        // Drops the requests made by opening, so the lists below hold the transfer alone.
        bridge_.clear();
        uint8_t byte = 0;
        ASSERT_EQ(etron_read_eeprom(dev, 0, 1, &byte), 1);
        // Control is set for the transfer and then put back: with mask 0x18 it goes 0x81, 0x99,
        // 0x81. The data register is written once and keeps its new value.
        EXPECT_EQ(hw_writes(ETRON_HW_GPIO1_CONTROL), (std::vector<int>{0x81 | c.mask, 0x81}));
        // No write protection on the default part: its pin is driven low.
        EXPECT_EQ(hw_writes(ETRON_HW_GPIO1_DATA), (std::vector<int>{0xFF & ~c.mask}));
        EXPECT_EQ(hw_writes(ETRON_HW_EECLK),
                  (std::vector<int>{ETRON_EEPROM_CLOCK_DIVIDER, FakeEtronBridge::default_divider}));
        etron_close(&dev);
    }
}

TEST_F(EtronAccess, WriteProtectedPartsRaiseTheirPin)
{
    // Starts from 0 so that raised bits show, the reverse of the test above. The value 0x28 is the
    // mask listed there for chip 0xD8.
    bridge_.set_register(ETRON_HW_GPIO1_DATA, 0x00, false);
    ASSERT_EQ(etron_set(dev_, 0), 0);
    uint8_t byte = 0;
    ASSERT_EQ(etron_read_eeprom(dev_, 0, 1, &byte), 1);
    EXPECT_EQ(hw_writes(ETRON_HW_GPIO1_DATA), (std::vector<int>{0x28}));
}

TEST_F(EtronAccess, BusyAndShortAnswersEndTheTransferWithTheClockStillOn)
{
    struct Case {
        const char *name;
        bool busy;
        int expected;
    };
    for (Case c : {Case{"busy", true, -EBUSY}, Case{"short", false, -EPROTO}}) {
        SCOPED_TRACE(c.name);
        if (c.busy)
            bridge_.busy_answers(1);
        else
            bridge_.short_answers(1);
        // 100 bytes take four requests; the first bad answer ends the transfer with its own error.
        std::vector<uint8_t> buffer(100);
        EXPECT_EQ(etron_read_eeprom(dev_, 0, buffer.size(), buffer.data()), c.expected);
        // The next transfer works and restores the original divider. The library must therefore
        // remember the value from before the failure, and not take the fast clock it finds for the
        // original.
        EXPECT_EQ(etron_write_eeprom(dev_, 0, 4, buffer.data()), 4);
    }
    EXPECT_EQ(bridge_.reg(ETRON_HW_EECLK, false), FakeEtronBridge::default_divider);
    bridge_.short_answers(1);
    uint8_t byte = 0;
    EXPECT_EQ(etron_read_eeprom(dev_, 0, 1, &byte), -EPROTO);
    // After a failure with no further transfer the clock stays at the EEPROM divider until
    // etron_close puts it back.
    EXPECT_EQ(bridge_.reg(ETRON_HW_EECLK, false), ETRON_EEPROM_CLOCK_DIVIDER);
    etron_close(&dev_);
    EXPECT_EQ(bridge_.reg(ETRON_HW_EECLK, false), FakeEtronBridge::default_divider);
}

TEST_F(EtronAccess, SensorRequestsCarryTheirSizesInTheHeader)
{
    struct Case {
        int flags;
        std::vector<uint8_t> read_header;
        std::vector<uint8_t> write_header;
        uint16_t value;
    };
    // The first byte is 0x01 plus 0x02 for a 16-bit address, 0x04 for a 16-bit value and 0x80 for
    // a read: 0x87 is a read with both. Addresses and values go high byte first.
    const Case cases[] = {
        {0, {0x81, 0x3C, 0x12}, {0x01, 0x3C, 0x12, 0xAB}, 0xAB},
        {ETRON_I2C_ADDR16, {0x83, 0x3C, 0x30, 0x12}, {0x03, 0x3C, 0x30, 0x12, 0xAB}, 0xAB},
        {ETRON_I2C_ADDR16 | ETRON_I2C_VALUE16,
         {0x87, 0x3C, 0x30, 0x12},
         {0x07, 0x3C, 0x30, 0x12, 0xBE, 0xEF},
         0xBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        uint16_t reg = (c.flags & ETRON_I2C_ADDR16) ? 0x3012 : 0x12;
        // Starts from 0, so a match after the write can only come from the write.
        bridge_.set_sensor_register(0x3C, reg, 0);
        bridge_.clear();
        ASSERT_EQ(etron_write_i2c(dev_, 0x3C, c.flags, reg, c.value), 0);
        EXPECT_EQ(bridge_.sensor_register(0x3C, reg), c.value);
        uint16_t value = 0;
        ASSERT_EQ(etron_read_i2c(dev_, 0x3C, c.flags, reg, &value), 0);
        EXPECT_EQ(value, c.value);
        auto requests = bridge_.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].data, c.write_header);
        EXPECT_EQ(requests[1].data, c.read_header);
    }
    uint16_t value = 0;
    EXPECT_EQ(etron_read_i2c(dev_, 0x21, 0, 0x12, &value), -ENXIO); // nobody acknowledges
    bridge_.busy_answers(1);
    // A busy bridge gives -ENXIO for a sensor, where an EEPROM transfer gives -EBUSY.
    EXPECT_EQ(etron_write_i2c(dev_, 0x3C, 0, 0x12, 1), -ENXIO);
}

TEST_F(EtronAccess, RegistersAndTypes)
{
    ASSERT_EQ(etron_write_asic(dev_, 0x20, 0x01, 0), 0);
    ASSERT_EQ(etron_write_asic(dev_, 0x30, 0x02, 1), 0);
    EXPECT_EQ(bridge_.reg(0x20, false), 0x01);
    EXPECT_EQ(bridge_.reg(0x30, true), 0x02);
    uint8_t value = 0;
    ASSERT_EQ(etron_read_asic(dev_, ETRON_HW_EECLK, &value, 0), 0);
    EXPECT_EQ(value, FakeEtronBridge::default_divider);
    auto writes = sent(ETRON_XU_REGISTER, true);
    ASSERT_EQ(writes.size(), 2u);
    // The last argument of etron_write_asic picks the register set and shows in the first byte:
    // 0x00 for hardware, 0x20 for firmware.
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{0x00, 0x20, 0x01}));
    EXPECT_EQ(writes[1].data, (std::vector<uint8_t>{0x20, 0x30, 0x02}));
    bridge_.fail_with(EPIPE);
    // Register accesses pass the device's error on unchanged, unlike etron_open.
    EXPECT_EQ(etron_write_asic(dev_, 0x20, 0x01, 0), -EPIPE);
    EXPECT_EQ(etron_read_asic(dev_, 0x20, &value, 0), -EPIPE);

    // Types run from 0 to 9. etron_set refuses others with -EINVAL, and etron_eeprom_size gives 0
    // for 10.
    EXPECT_EQ(etron_set(dev_, 10), -EINVAL);
    EXPECT_EQ(etron_set(dev_, -1), -EINVAL);
    EXPECT_EQ(etron_eeprom_size(10), 0u);
    EXPECT_EQ(etron_eeprom_size(2), 8192u);
    EXPECT_EQ(etron_eeprom_size(9), 32768u);
    EXPECT_EQ(etron_eeprom_size(4), 256u);
}

} // namespace

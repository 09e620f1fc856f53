/*
 * Places two chips on the bus, a register chip at the given address and a reset listener at its
 * own. Both hold the same register chip, so the two-byte reset sequence clears the registers and
 * pointer that ordinary traffic uses.
 */
#include "fake_pca9633.h"

#include <cerrno>

namespace sim_devices
{

FakePca9633::FakePca9633(testing_drivers::FakeI2cBus &bus, uint16_t address)
    : chip_(std::make_shared<testing_drivers::I2cRegisterChip>()), reset_(std::make_shared<Reset>())
{
    reset_->chip = chip_;
    bus.attach(address, chip_);
    bus.attach(reset_address, reset_);
}

int FakePca9633::Reset::write(const uint8_t *data, size_t len)
{
    if (len != 2 || data[0] != 0xA5 || data[1] != 0x5A)
        return -EREMOTEIO; // anything else is not acknowledged
    chip->regs.fill(0);
    chip->pointer = 0;
    count++;
    return 0;
}

// The reset address answers no reads.
int FakePca9633::Reset::read(uint8_t *, size_t)
{
    return -EREMOTEIO;
}

} // namespace sim_devices

// The LED PWM generator on the board's I2C bus: its registers (the channel duties from 0x02)
// behind a register pointer, and the bus-wide software reset: the bytes 0xA5 0x5A written to
// address 0x03 bring every register back to its power-on value.
#pragma once

#include <cstdint>
#include <memory>

#include "fake_i2c.h"

namespace sim_devices
{

class FakePca9633
{
  public:
    static constexpr uint16_t reset_address = 0x03;

    // Puts the generator at address on bus, and its reset at 0x03.
    FakePca9633(testing_drivers::FakeI2cBus &bus, uint16_t address);

    uint8_t reg(uint8_t reg) const { return chip_->regs[reg]; }
    void set_reg(uint8_t reg, uint8_t value) { chip_->regs[reg] = value; }
    int resets() const { return reset_->count; }

  private:
    struct Reset : testing_drivers::I2cChip {
        std::shared_ptr<testing_drivers::I2cRegisterChip> chip;
        int count = 0;
        int write(const uint8_t *data, size_t len) override;
        int read(uint8_t *data, size_t len) override;
    };
    std::shared_ptr<testing_drivers::I2cRegisterChip> chip_;
    std::shared_ptr<Reset> reset_;
};

} // namespace sim_devices

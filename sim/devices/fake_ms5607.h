// A fake of the I2C pressure sensor for the fake bus: a PROM of eight words, conversion
// commands that load D1 or D2 into the ADC register, and the 24-bit ADC read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "fake_i2c.h"

namespace sim_devices
{

class FakeMs5607 : public testing_drivers::I2cChip
{
  public:
    // The PROM: C0, C1..C6, then word 7 with the CRC in its low nibble.
    std::array<uint16_t, 8> prom{};
    std::atomic<uint32_t> d1{0}, d2{0};
    std::atomic<int> resets{0};

    int write(const uint8_t *data, size_t len) override;
    int read(uint8_t *data, size_t len) override;

  private:
    uint8_t command_ = 0;
    uint32_t adc_ = 0;
};

} // namespace sim_devices

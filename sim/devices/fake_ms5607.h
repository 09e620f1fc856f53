// A fake of the I2C pressure sensor for the fake bus: a PROM of eight words, conversion
// commands that load D1 or D2 into the ADC register, and the 24-bit ADC read. Scripted, a test
// sets the PROM and D1, D2; attached to the plant, the chip holds the typical coefficients and
// converts the air at the drone's altitude. Faults: stuck (the conversions repeat the last
// values), out of range (the pressure conversion reads full scale).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "fake_i2c.h"

namespace sim
{
class Plant;
}

namespace sim_devices
{

class FakeMs5607 : public testing_drivers::I2cChip
{
  public:
    // The PROM: C0, C1..C6, then word 7 with the CRC in its low nibble.
    std::array<uint16_t, 8> prom{};
    std::atomic<uint32_t> d1{0}, d2{0};
    std::atomic<int> resets{0};
    // Pressure conversions read out: the program's new pressures.
    std::atomic<int> pressures_read{0};

    enum class Fault { none, stuck, out_of_range };

    // Reads the plant from now on (null: scripted again).
    void attach(const sim::Plant *plant);
    void set_fault(Fault fault);
    // The conversions the compensation turns back into the pressure (Pa) and temperature (K).
    static void encode(const std::array<uint16_t, 8> &prom, double pressure_Pa,
                       double temperature_K, uint32_t &d1, uint32_t &d2);

    int write(const uint8_t *data, size_t len) override;
    int read(uint8_t *data, size_t len) override;

  private:
    void convert_plant();

    uint8_t command_ = 0;
    uint8_t converted_ = 0; // the last conversion command
    uint32_t adc_ = 0;
    std::atomic<const sim::Plant *> plant_{nullptr};
    std::atomic<Fault> fault_{Fault::none};
};

} // namespace sim_devices

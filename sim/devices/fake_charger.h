// The battery charger on the board's I2C bus: 8-bit registers whose configuration (0x00 to
// 0x3F) only takes writes while 0x41 sits in the write-enable register 0x40. The current-limit
// search can still be running for the first reads of its status, and a slowly inserted cable
// on a standard port is detected again when 0x11 bit 0 rises (it then shows what it really is,
// unless it is a floating charger).
#pragma once

#include <cstdint>

#include "fake_i2c.h"

namespace sim_devices
{

class FakeCharger : public testing_drivers::I2cRegisterChip
{
  public:
    static constexpr uint16_t address = 0x1C;
    static constexpr uint8_t write_enable = 0x40;
    static constexpr uint8_t source_type = 0x4B;
    static constexpr uint8_t source_detail = 0x4C;
    static constexpr uint8_t aicl_status = 0x53;

    // Reads of the status register before the search reports done (bit 4).
    void aicl_pending_reads(int n) { aicl_pending_ = n; }
    // After the next re-detection the source registers read these values.
    void redetect_as(uint8_t type, uint8_t detail);

    uint8_t read_register(uint8_t reg) override;
    void write_register(uint8_t reg, uint8_t value) override;

  private:
    int aicl_pending_ = 0;
    bool redetect_ = false;
    uint8_t redetect_type_ = 0, redetect_detail_ = 0;
};

} // namespace sim_devices

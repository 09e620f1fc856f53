/*
 * Simulates a charger's registers on top of the regs array, adding a write lock, a delayed status
 * bit and a source change triggered by a register write.
 */
#include "fake_charger.h"

namespace sim_devices
{

namespace
{
constexpr uint8_t writes_enabled = 0x41;
constexpr uint8_t config_end = 0x40;
constexpr uint8_t apsd_control = 0x11;
constexpr uint8_t aicl_done = 0x10;
} // namespace

void FakeCharger::redetect_as(uint8_t type, uint8_t detail)
{
    redetect_ = true;
    redetect_type_ = type;
    redetect_detail_ = detail;
}

uint8_t FakeCharger::read_register(uint8_t reg)
{
    if (reg == aicl_status && aicl_pending_ > 0) {
        aicl_pending_--;
        return static_cast<uint8_t>(regs[reg] & ~aicl_done);
    }
    return regs[reg];
}

void FakeCharger::write_register(uint8_t reg, uint8_t value)
{
    if (reg < config_end && regs[write_enable] != writes_enabled)
        return;
    // Worked out before the store below, since it compares the old bit 0 with the new one; writing
    // 1 over 1 triggers nothing.
    bool rising = reg == apsd_control && (regs[reg] & 0x01) == 0 && (value & 0x01) != 0;
    regs[reg] = value;
    if (rising && redetect_) {
        regs[source_type] = redetect_type_;
        regs[source_detail] = redetect_detail_;
    }
}

} // namespace sim_devices

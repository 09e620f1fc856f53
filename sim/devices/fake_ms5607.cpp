#include "fake_ms5607.h"

namespace sim_devices
{

int FakeMs5607::write(const uint8_t *data, size_t len)
{
    if (len == 0)
        return 0;
    command_ = data[0];
    if (command_ == 0x1E)
        resets++;
    else if ((command_ & 0xF0) == 0x40)
        adc_ = d1;
    else if ((command_ & 0xF0) == 0x50)
        adc_ = d2;
    return 0;
}

int FakeMs5607::read(uint8_t *data, size_t len)
{
    if (command_ >= 0xA0 && command_ <= 0xAE && len == 2) {
        uint16_t w = prom[(command_ - 0xA0) / 2];
        data[0] = static_cast<uint8_t>(w >> 8);
        data[1] = static_cast<uint8_t>(w);
        return 0;
    }
    if (command_ == 0x00 && len == 3) {
        data[0] = static_cast<uint8_t>(adc_ >> 16);
        data[1] = static_cast<uint8_t>(adc_ >> 8);
        data[2] = static_cast<uint8_t>(adc_);
        adc_ = 0; /* a second read without conversion gives 0, as the chip does */
        return 0;
    }
    return -5;
}

} // namespace sim_devices

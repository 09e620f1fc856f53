/*
 * Answers the pressure sensor's I2C commands, with conversions scripted through d1 and d2 or
 * computed from the plant's air. A write stores the command, and a conversion command also loads
 * the ADC register; the read that follows is decoded from the stored command. For the plant, the
 * driver's own compensation is inverted by search, so the driver gets back the simulated pressure
 * and temperature.
 */
#include "fake_ms5607.h"

#include <cmath>

#include "Sources/Baro/hal_ms5607.h"
#include "plant.h"

namespace sim_devices
{

namespace
{

constexpr uint32_t adc_full_scale = (1u << 24) - 1;

// The smallest 24-bit value whose compensated result reaches target (results grow with it).
template <typename Result> uint32_t search(int64_t target, Result result)
{
    // A target the compensation never reaches ends at full scale, and one already met at zero ends
    // at 0.
    uint32_t lo = 0, hi = adc_full_scale;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (result(mid) < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

void FakeMs5607::attach(const sim::Plant *plant)
{
    if (plant != nullptr) {
        prom = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 6; i++)
            prom[i + 1] = HAL_ms5607_typical_coefficients[i];
        uint32_t words[HAL_MS5607_PROM_WORDS];
        for (int i = 0; i < HAL_MS5607_PROM_WORDS; i++)
            words[i] = prom[i];
        // The CRC is taken while word 7 is still zero, then stored there.
        prom[7] = static_cast<uint16_t>(HAL_ms5607_crc4(words));
    }
    plant_ = plant;
}

void FakeMs5607::set_fault(Fault fault)
{
    fault_ = fault;
}

void FakeMs5607::encode(const std::array<uint16_t, 8> &prom, double pressure_Pa,
                        double temperature_K, uint32_t &d1, uint32_t &d2)
{
    int64_t c[6];
    for (int i = 0; i < 6; i++)
        c[i] = prom[i + 1];
    HAL_ms5607_values_t v;
    // Hundredths of a degree Celsius, the unit of v.temp: 293.15 K becomes 2000.
    int64_t centi_celsius = std::llround((temperature_K - 273.15) * 100);
    d2 = search(centi_celsius, [&](uint32_t x) {
        HAL_ms5607_compensate(c, 0, x, &v);
        return v.temp;
    });
    // Pressure compensation depends on temperature, so D2 is settled first and held fixed while D1
    // is searched.
    uint32_t t = d2;
    d1 = search(std::llround(pressure_Pa), [&](uint32_t x) {
        HAL_ms5607_compensate(c, x, t, &v);
        return v.p;
    });
}

void FakeMs5607::convert_plant()
{
    const sim::Plant *plant = plant_;
    // Returning early leaves d1 and d2 as they are: the scripted values without a plant, the
    // previous conversion when stuck.
    if (plant == nullptr || fault_ == Fault::stuck)
        return;
    sim::Air air = plant->air();
    uint32_t p, t;
    encode(prom, air.pressure_Pa, air.temperature_K, p, t);
    d1 = fault_ == Fault::out_of_range ? adc_full_scale : p;
    d2 = t;
}

int FakeMs5607::write(const uint8_t *data, size_t len)
{
    if (len == 0)
        return 0;
    command_ = data[0];
    if (command_ == 0x1E) {
        resets++;
    } else if ((command_ & 0xF0) == 0x40) {
        convert_plant();
        adc_ = d1;
        converted_ = command_;
    } else if ((command_ & 0xF0) == 0x50) {
        convert_plant();
        adc_ = d2;
        converted_ = command_;
    }
    return 0;
}

int FakeMs5607::read(uint8_t *data, size_t len)
{
    if (command_ >= 0xA0 && command_ <= 0xAE && len == 2) {
        // Command codes step by two for each word, so 0xA6 reads prom[3], high byte first.
        uint16_t w = prom[(command_ - 0xA0) / 2];
        data[0] = static_cast<uint8_t>(w >> 8);
        data[1] = static_cast<uint8_t>(w);
        return 0;
    }
    if (command_ == 0x00 && len == 3) {
        data[0] = static_cast<uint8_t>(adc_ >> 16);
        data[1] = static_cast<uint8_t>(adc_ >> 8);
        data[2] = static_cast<uint8_t>(adc_);
        // Temperature reads are not counted, and clearing converted_ keeps a repeated read from
        // counting the same pressure twice.
        if ((converted_ & 0xF0) == 0x40)
            pressures_read++;
        converted_ = 0;
        adc_ = 0; /* a second read without conversion gives 0, as the chip does */
        return 0;
    }
    return -5;
}

} // namespace sim_devices
